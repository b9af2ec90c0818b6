#include "config/usertree.h"

#include "config/diag.h"
#include "config/userfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

#include <unistd.h>

namespace {
// The installed tree's own program files: they run from there.
const char* const kProgramFiles[] = {"talvo",          "talvo-remote", "talvo-setup", "talvo-server",
                                     "libTalvoRes.so", "talvo-buddy",  "talvo-pack",  UserTree::kPackageMark};

QString withSlash(QString dir)
{
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

bool isProgramFile(const QString& rel)
{
    for (const char* name : kProgramFiles)
        if (rel == QLatin1String(name))
            return true;
    return false;
}

// A path from the list of shipped files (a file the user can edit): only
// plain relative names inside the directory.
bool plainRelative(const QString& rel)
{
    if (rel.isEmpty() || rel.startsWith(u'/') || rel.contains(u'\\') || rel.contains(QChar(0)))
        return false;
    for (const QString& part : rel.split(u'/'))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

QByteArray digestOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!h.addData(&f))
        return {};
    return h.result().toHex();
}

// Reads the list of shipped files: a version line, then "digest path".
QHash<QString, QByteArray> readShipped(const QString& path, QString* version)
{
    QHash<QString, QByteArray> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    bool first = true;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine(64 * 1024).trimmed();
        if (first) {
            first = false;
            if (line.startsWith("version "))
                *version = QString::fromUtf8(line.mid(8));
            continue;
        }
        const qsizetype blank = line.indexOf(' ');
        if (blank != 64)
            continue;
        out.insert(QString::fromUtf8(line.mid(blank + 1)), line.left(blank));
    }
    return out;
}

// Copies src over dst through a temporary file beside it: a failed copy
// leaves dst as it was, and a link at dst is replaced, not followed.
bool copyOver(const QString& src, const QString& dst, QString* error)
{
    QDir().mkpath(QFileInfo(dst).absolutePath());
    QFile in(src);
    QSaveFile out(dst);
    out.setDirectWriteFallback(false);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot copy %1 to %2: %3")
                     .arg(src, dst, in.isOpen() ? out.errorString() : in.errorString());
        return false;
    }
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 16);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            *error = QStringLiteral("cannot write %1: %2").arg(dst, out.errorString());
            return false;
        }
    }
    if (!out.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(dst, out.errorString());
        return false;
    }
    // Shipped files are the user's to change (the installed tree's are
    // read-only).
    QFile::setPermissions(dst, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}
} // namespace

QString PackagedVersion(const QString& dir)
{
    QFile f(withSlash(dir) + QLatin1String(UserTree::kPackageMark));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString v = QString::fromUtf8(f.read(200)).trimmed();
    return v.isEmpty() ? QStringLiteral("0") : v;
}

bool IsPackagedTree(const QString& dir)
{
    return QFileInfo(withSlash(dir) + QLatin1String(UserTree::kPackageMark)).isFile();
}

QString PackagedUserDir()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/talvo"));
}

bool PrepareUserTree(const QString& installedDir, const QString& userDir, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    const QString from = withSlash(QDir::cleanPath(installedDir));
    const QString to = withSlash(QDir::cleanPath(userDir));
    const QString version = PackagedVersion(from);
    const QString listPath = to + QLatin1String(UserFiles::kShippedFiles);
    // Modules run from here and settings hold passwords: a directory another
    // user owns or may write into is not the user's own.
    if (const QFileInfo dir(to); dir.exists()) {
        if (dir.ownerId() != ::geteuid()) {
            *error = QStringLiteral("the program directory %1 belongs to another user").arg(to);
            return false;
        }
        if (dir.permissions() & (QFile::WriteGroup | QFile::WriteOther))
            QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString hadVersion;
    const QHash<QString, QByteArray> had = readShipped(listPath, &hadVersion);
    if (!hadVersion.isEmpty() && hadVersion == version)
        return true;

    if (!QDir().mkpath(to)) {
        *error = QStringLiteral("cannot make the program directory %1").arg(to);
        return false;
    }
    // Settings, keys and messages live here.
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QStringList users = ReadUserFileList(from + QLatin1String(UserFiles::kListFile));

    QByteArray list = "version " + version.toUtf8() + '\n';
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QStringList files;
    QSet<QString> shippedNow;
    while (it.hasNext())
        files << it.next();
    files.sort();
    for (const QString& src : files) {
        const QString rel = src.mid(from.size());
        if (rel.isEmpty() || rel.startsWith(u'/') || rel.split(u'/').contains(QStringLiteral("..")) ||
            isProgramFile(rel) || rel == QLatin1String(UserFiles::kShippedFiles))
            continue;
        const QString dst = to + rel;
        const QFileInfo there(dst);
        const bool exists = there.exists() || there.isSymLink();
        if (IsUserFile(rel, users)) {
            // The user's own: a default only where there is none.
            if (!exists && !copyOver(src, dst, error))
                return false;
            continue;
        }
        const QByteArray shipped = digestOf(src);
        if (shipped.isEmpty()) {
            *error = QStringLiteral("cannot read %1").arg(src);
            return false;
        }
        list += shipped + ' ' + rel.toUtf8() + '\n';
        shippedNow.insert(rel);
        if (!exists) {
            if (!copyOver(src, dst, error))
                return false;
            continue;
        }
        if (there.isSymLink() || !there.isFile())
            continue;
        const QByteArray current = digestOf(dst);
        if (current == shipped)
            continue;
        // A file that could not be read is never taken for one left alone.
        if (!current.isEmpty() && had.value(rel) == current) {
            if (!copyOver(src, dst, error))
                return false;
        } else {
            DebugOut(QStringLiteral("update: %1 was changed here and stays as it is").arg(rel));
        }
    }
    // What this version no longer ships goes, unless the user changed it (an
    // old module left behind would still be loaded).
    const QString root = QFileInfo(to).canonicalFilePath() + u'/';
    for (auto i = had.constBegin(); i != had.constEnd(); ++i) {
        const QString& rel = i.key();
        if (shippedNow.contains(rel) || !plainRelative(rel) || isProgramFile(rel) || IsUserFile(rel, users) ||
            rel == QLatin1String(UserFiles::kShippedFiles))
            continue;
        const QFileInfo there(to + rel);
        if (there.isSymLink() || !there.isFile() || !there.canonicalFilePath().startsWith(root) ||
            digestOf(there.filePath()) != i.value())
            continue;
        if (!QFile::remove(there.filePath()))
            DebugOut(QStringLiteral("update: %1 is no longer shipped but cannot be removed").arg(rel));
    }
    QSaveFile out(listPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(list) != list.size() || !out.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(listPath, out.errorString());
        return false;
    }
    return true;
}
