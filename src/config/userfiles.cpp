/*
 * Gives the program's own user-file names, reads a shipped list of such names keeping only plain
 * relative paths, and tests a relative path against that list. A name ending in '/' stands for a
 * folder and everything below it.
 */
#include "config/userfiles.h"

#include <QFile>

QStringList UserFileNames()
{
    using namespace UserFiles;
    QStringList names;
    // The declared order, without kListFile.
    for (const char* name : {kTalvoIni, kServersIni, kChannelsIni, kIrcCerts, kAccountCerts, kKeyCache, kLock,
                             kUpdateResult, kShippedFiles, kWordList, kDb, kFiles, kCache})
        names << QLatin1String(name);
    return names;
}

namespace {
// The installer reads the same lines with the shell: only names it takes
// as they stand.
bool plainName(const QString& name)
{
    // Rejects empty, absolute and over-200-character names; only ASCII letters and digits, '.',
    // '_', '-' and '/' pass, with no '.' or '..' component and no doubled slash.
    if (name.isEmpty() || name.startsWith(u'/') || name.size() > 200)
        return false;
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'.' && c != u'_' && c != u'-' && c != u'/')
            return false;
    for (const QString& part : name.split(u'/'))
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return !name.contains(QLatin1String("//"));
}
} // namespace

QStringList ReadUserFileList(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    // Only the first 64 KiB is read; lines past it are dropped, and a line cut at the limit keeps
    // its start if that is still a plain name.
    for (const QByteArray& raw : f.read(64 * 1024).split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || !plainName(line))
            continue;
        names << line;
    }
    return names;
}

bool IsUserFile(const QString& relativePath, const QStringList& list)
{
    for (const QString& name : list) {
        // Example: with "db/" on the list, "db/words.txt" and "db" match but "dbx" does not; a
        // name without a trailing '/' must match exactly.
        if (name.endsWith(u'/') ? (relativePath.startsWith(name) || relativePath + u'/' == name) : relativePath == name)
            return true;
    }
    return false;
}
