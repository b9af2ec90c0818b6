#include "config/appdir.h"

#include <QCoreApplication>
#include <QDir>

namespace {
QString g_appDir;

QString withSlash(QString dir)
{
    dir = QDir::cleanPath(QDir(dir).absolutePath());
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}
}  // namespace

QString AppDir()
{
    if (g_appDir.isEmpty()) {
        const QString env = qEnvironmentVariable("TALVO_APPDIR");
        if (!env.isEmpty())
            g_appDir = withSlash(env);
        else if (QCoreApplication::instance())
            g_appDir = withSlash(QCoreApplication::applicationDirPath());
        else
            g_appDir = withSlash(QDir::currentPath());
    }
    return g_appDir;
}

QStringList InitAppDir(const QStringList& args)
{
    QStringList rest;
    QString dir;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--appdir") && i + 1 < args.size()) {
            dir = args[++i];
        } else if (a.startsWith(QLatin1String("--appdir="))) {
            dir = a.mid(9);
        } else {
            rest << a;
        }
    }
    if (dir.isEmpty())
        dir = qEnvironmentVariable("TALVO_APPDIR");
    if (dir.isEmpty())
        dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    g_appDir = withSlash(dir);
    return rest;
}

void SetAppDir(const QString& dir)
{
    g_appDir = withSlash(dir);
}
