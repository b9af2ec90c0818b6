/*
 * Builds one HTML engine context per process on the first call, loading the default style sheet
 * from the program's resources; later calls return that same context.
 */
#include "htmlview/uastylesheet.h"

#include <litehtml/litehtml.h>

#include <QFile>

litehtml::context* UserAgentContext()
{
    static litehtml::context* ctx = [] {
        auto* c = new litehtml::context;
        QFile f(QStringLiteral(":/htmlview/ua.css"));
        // A resource that cannot be opened gives an empty sheet rather than a failure.
        const QByteArray css = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        c->load_master_stylesheet(css.constData());
        return c;
    }();
    return ctx;
}
