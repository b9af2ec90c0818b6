/*
 * Resolves names case-insensitively and screens names from outside before they become paths.
 * WriteFileAtomic writes through QSaveFile and syncs data and directory so the result survives a
 * crash.
 */
#include "config/fileutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <unistd.h>

QString FindFileCI(const QString& dir, const QString& relative)
{
    QString base = dir;
    if (!base.isEmpty() && !base.endsWith(u'/'))
        base += u'/';
    const QString exact = base + relative;
    // When the exact spelling exists, no directory is listed.
    if (QFileInfo::exists(exact))
        return exact;
    const QStringList parts = relative.split(u'/', Qt::SkipEmptyParts);
    // Walks one component at a time, keeping the spelling found on disk. An empty dir means the
    // current directory, and the result then starts with "./".
    QString cur = base.isEmpty() ? QStringLiteral("./") : base;
    for (int i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        QString next = cur + part;
        if (!QFileInfo::exists(next)) {
            QDir d(cur);
            // Hidden entries are included; among names that differ only in case, the first in
            // listing order wins.
            const QStringList names = d.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            QString found;
            for (const QString& n : names) {
                if (n.compare(part, Qt::CaseInsensitive) == 0) {
                    found = n;
                    break;
                }
            }
            // One unmatched component ends the search with the exact spelling.
            if (found.isEmpty())
                return exact;
            next = cur + found;
        }
        cur = next;
        if (i + 1 < parts.size())
            cur += u'/';
    }
    return cur;
}

bool FileExistsCI(const QString& dir, const QString& relative)
{
    return QFileInfo::exists(FindFileCI(dir, relative));
}

QString FindFileInside(const QString& dir, const QString& relative)
{
    QString rel = relative;
    rel.replace(u'\\', u'/');
    // Any name whose second character is ':' counts as having a drive letter.
    if (rel.isEmpty() || rel.startsWith(u'/') || (rel.size() >= 2 && rel[1] == u':'))
        return QString();
    for (QChar c : rel)
        if (c.unicode() < 32 || c.unicode() == 127)
            return QString();
    // Runs after backslashes became '/', so "a\..\b" is refused too.
    for (const QString& part : rel.split(u'/'))
        if (part == QLatin1String(".."))
            return QString();
    return FindFileCI(dir, rel);
}

QString SafeFileName(const QString& name)
{
    QString n = name;
    // Keeps only the text after the last separator of either kind: "dir\sub/a.txt" gives "a.txt".
    const qsizetype cut = std::max(n.lastIndexOf(u'/'), n.lastIndexOf(u'\\'));
    if (cut >= 0)
        n = n.mid(cut + 1);
    // Drive letters ("C:name") would be a path on the peer's system.
    if (n.size() >= 2 && n[1] == u':' && n[0].isLetter())
        n = n.mid(2);
    // A control character rejects the whole name instead of being removed.
    for (QChar c : n)
        if (c.unicode() < 32 || c.unicode() == 127)
            return QString();
    bool onlyDotsOrBlanks = true;
    for (QChar c : n)
        if (c != u'.' && c != u' ')
            onlyDotsOrBlanks = false;
    // Covers an empty name, ".", ".." and names like ". ."; "C:" also ends here after its drive
    // letter is dropped.
    if (onlyDotsOrBlanks)
        return QString();
    return n;
}

bool IsPlainFileName(const QString& name)
{
    // The empty check is needed because SafeFileName("") equals "".
    return !name.isEmpty() && SafeFileName(name) == name;
}

bool WriteFileAtomic(const QString& path, const QByteArray& data, QString* error)
{
    const QFileInfo fi(path);
    // The rename would replace a write-protected file; honour the protection.
    if (fi.exists() && IsWriteProtected(path)) {
        if (error)
            *error = QStringLiteral("file is write-protected");
        return false;
    }
    // A failure here surfaces when open fails.
    QDir().mkpath(fi.absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    // A short write is cancelled, so the target stays as it was.
    if (f.write(data) != data.size()) {
        if (error)
            *error = f.errorString();
        f.cancelWriting();
        return false;
    }
    // Flush the data before the rename, so a crash right after the rename
    // cannot leave an empty file behind.
    if (!f.flush() || ::fdatasync(int(f.handle())) != 0) {
        if (error)
            *error = f.errorString();
        f.cancelWriting();
        return false;
    }
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    // The rename itself is on disk once the directory is: callers delete
    // the only other copy (a memo on the server) when this returns.
    const int dir = ::open(QFile::encodeName(fi.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool IsWriteProtected(const QString& path)
{
    const QFileInfo fi(path);
    // A missing file is not protected, so WriteFileAtomic may create it.
    return fi.exists() && !(fi.permissions() & QFileDevice::WriteOwner);
}

bool ReadWholeFile(const QString& path, QByteArray& data)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    data = f.readAll();
    return true;
}
