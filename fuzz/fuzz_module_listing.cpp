// A module server's name listing: every name taken from it is a plain
// module file name that stays in the modules folder, and none comes twice.
#include "config/fileutil.h"
#include "plugins/talvopluginloader.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString modules = QStringLiteral("/talvo/modules");
    const QStringList names = ModuleNamesFromListing(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    QSet<QString> seen;
    for (const QString& n : names) {
        if (!IsPlainFileName(n) || !n.endsWith(QLatin1String(".tpi"), Qt::CaseInsensitive))
            std::abort();
        if (QFileInfo(QDir(modules).filePath(n)).absolutePath() != modules)
            std::abort();
        if (seen.contains(n))
            std::abort();
        seen.insert(n);
    }
    return 0;
}
