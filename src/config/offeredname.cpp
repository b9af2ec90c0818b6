/*
 * Turns a name a partner offers into a plain file name, a target path and a free part file name.
 * SafeOfferedFileName checks the whole offered text for control characters and direction marks,
 * then keeps the last path component, drops a drive prefix and trims. It refuses what is left when
 * it is empty, holds ':', is a device name or is too long. OfferedFileTarget builds on it and
 * checks the joined path once more. FreePartFile then picks an unused part file name next to that
 * target.
 */
#include "config/offeredname.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {
bool isDeviceName(const QString& name)
{
    // Only the part before the first dot counts, trimmed and upper-cased, so "com1.txt" and "nul
    // .log" are device names; COM and LPT need exactly one digit 1 to 9, so "COM10" and "COM0"
    // pass.
    const QString base = name.section(u'.', 0, 0).trimmed().toUpper();
    static const QStringList devices = {QStringLiteral("CON"),    QStringLiteral("PRN"),    QStringLiteral("AUX"),
                                        QStringLiteral("NUL"),    QStringLiteral("CLOCK$"), QStringLiteral("CONIN$"),
                                        QStringLiteral("CONOUT$")};
    if (devices.contains(base))
        return true;
    return base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))) &&
           base[3] >= u'1' && base[3] <= u'9';
}

bool isDirectionMark(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}
} // namespace

QString SafeOfferedFileName(const QString& offered, QString* why)
{
    const auto refuse = [why](const char* reason) {
        if (why)
            *why = QString::fromLatin1(reason);
        return QString();
    };
    // The checks run on the offered text before anything is stripped, so a bad character even in a
    // discarded directory part refuses the whole name.
    for (QChar c : offered) {
        // Control characters of both halves (C0, DEL and C1).
        if (c.category() == QChar::Other_Control)
            return refuse("control character in the name");
        if (isDirectionMark(c))
            return refuse("text direction mark in the name");
    }
    QString n = offered;
    const qsizetype cut = std::max(n.lastIndexOf(u'/'), n.lastIndexOf(u'\\'));
    if (cut >= 0)
        n = n.mid(cut + 1);
    // A drive prefix without a separator, as in "C:evil.exe", is removed too, leaving "evil.exe".
    if (n.size() >= 2 && n[1] == u':' && n[0].isLetter())
        n = n.mid(2);
    while (!n.isEmpty() && n.front() == u' ')
        n.remove(0, 1);
    // Trailing dots go as well, so ".." and "..." end up empty and are refused below, and "CON."
    // becomes "CON" and is caught as a device.
    while (!n.isEmpty() && (n.back() == u'.' || n.back() == u' '))
        n.chop(1);
    if (n.isEmpty())
        return refuse("no usable file name");
    if (n.contains(u':'))
        return refuse("':' in the name");
    if (isDeviceName(n))
        return refuse("device name");
    // The limit counts bytes of the local file name encoding, not characters.
    if (QFile::encodeName(n).size() > kMaxOfferedNameBytes)
        return refuse("name too long");
    if (why)
        why->clear();
    return n;
}

QString OfferedFileTarget(const QString& dir, const QString& offered, QString* why)
{
    const QString name = SafeOfferedFileName(offered, why);
    if (name.isEmpty())
        return QString();
    const QString base = QDir(dir).absolutePath();
    const QString target = QDir(base).filePath(name);
    // Belt and braces: the file's folder is the download folder itself.
    if (QFileInfo(target).absolutePath() != base) {
        if (why)
            *why = QStringLiteral("name leaves the download folder");
        return QString();
    }
    return target;
}

QString FreePartFile(const QString& target)
{
    for (int i = 0; i < kMaxPartFiles; ++i) {
        const QString name =
            i == 0 ? target + QStringLiteral(".part") : target + u'.' + QString::number(i) + QStringLiteral(".part");
        const QFileInfo info(name);
        // Tries "x.part", then "x.1.part" up to "x.99.part"; a link counts as taken even when its
        // target is missing, since exists() follows the link.
        if (!info.exists() && !info.isSymLink())
            return name;
    }
    return QString();
}
