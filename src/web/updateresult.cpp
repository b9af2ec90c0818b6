/*
 * Reads the installer's one-shot outcome file in the program directory and deletes it. Deletion is
 * attempted whether or not the content could be read, so the same file is not reported again at
 * the next start.
 */
#include "web/updateresult.h"

#include "config/appdir.h"
#include "config/codec.h"
#include "config/diag.h"
#include "config/userfiles.h"

#include <QFile>
#include <QFileInfo>

namespace {
// The installer writes two short lines; anything far larger is not its.
constexpr qint64 kMaxResultFile = 8 * 1024;
constexpr int kMaxText = 500;
} // namespace

QString UpdateResultPath()
{
    return AppDir() + QLatin1String(UserFiles::kUpdateResult);
}

TUpdateResult TakeUpdateResult()
{
    TUpdateResult r;
    const QString path = UpdateResultPath();
    const QFileInfo info(path);
    // A dangling symlink does not exist but is still a link, so it counts as present and is
    // removed.
    if (!info.exists() && !info.isSymLink())
        return r;
    r.Present = true;
    QByteArray bytes;
    // Symlinks, non-regular files and files over 8 KiB are never read. Their bytes stay empty, so
    // the first line matches neither word.
    if (info.isFile() && !info.isSymLink() && info.size() <= kMaxResultFile) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            bytes = f.read(kMaxResultFile);
    }
    if (!QFile::remove(path))
        DebugOut(QStringLiteral("cannot remove %1").arg(path));
    const QList<QByteArray> lines = bytes.split('\n');
    // Only the first two lines count. Trimming lets "ok\r" match, but the words must be lower
    // case.
    r.Ok = lines.value(0).trimmed() == "ok";
    const bool known = r.Ok || lines.value(0).trimmed() == "failed";
    if (!known)
        return r;
    QString text = FromUtf8OrAnsi(lines.value(1)).trimmed();
    // Shown as plain text: no control characters, a bounded length.
    text.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
    // Example: a 600-character message is kept as its first 500 characters plus "...".
    if (text.size() > kMaxText)
        text = text.left(kMaxText) + QStringLiteral("...");
    r.Text = text;
    return r;
}
