#include "chat/chatlog.h"

#include "chat/chattext.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace {
const QByteArray kBom("\xEF\xBB\xBF");

// A file we may append UTF-8 to: missing, empty, or starting with the mark.
bool takesUtf8(const QString& path)
{
    QFile f(path);
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(kBom.size());
    return head.isEmpty() || head == kBom;
}
} // namespace

QString ChatLogFileName(const QString& name)
{
    // Room for ".utf8-999.txt" within a file name of 255 bytes.
    constexpr qsizetype kMaxBytes = 200;
    QString n;
    n.reserve(name.size());
    for (QChar c : name) {
        const char16_t u = c.unicode();
        const bool bad = u < 32 || u == 127 || (u >= 0x80 && u < 0xA0) || QStringView(u"/\\:*?\"<>|").contains(c);
        n += bad ? QChar(u'_') : c;
    }
    // No "..", no hidden file, nothing Windows would cut off at the end.
    while (n.contains(QLatin1String("..")))
        n.replace(QLatin1String(".."), QLatin1String("__"));
    if (n.startsWith(u'.'))
        n[0] = u'_';
    if (n.endsWith(u'.') || n.endsWith(u' '))
        n[n.size() - 1] = u'_';
    static const QStringList devices = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                        QStringLiteral("NUL"), QStringLiteral("CLOCK$")};
    const QString base = n.section(u'.', 0, 0).trimmed().toUpper();
    const bool numbered = base.size() == 4 &&
                          (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))) &&
                          base[3] >= u'1' && base[3] <= u'9';
    if (devices.contains(base) || numbered)
        n.prepend(u'_');
    while (n.toUtf8().size() > kMaxBytes)
        n.chop(n.size() >= 2 && n[n.size() - 1].isLowSurrogate() ? 2 : 1);
    return n;
}

QString TChatLog::FilePath() const
{
    const QString name = ChatLogFileName(FName);
    if (FDir.isEmpty() || name.isEmpty())
        return QString();
    QString dir = FDir;
    if (!dir.endsWith(u'/'))
        dir += u'/';
    const QString first = dir + name + QStringLiteral(".txt");
    if (takesUtf8(first))
        return first;
    // An older log in another encoding stays untouched; the new one goes
    // beside it.
    for (int n = 1; n < 1000; ++n) {
        const QString next =
            dir + name + (n == 1 ? QStringLiteral(".utf8.txt") : QStringLiteral(".utf8-%1.txt").arg(n));
        if (takesUtf8(next))
            return next;
    }
    return QString();
}

bool TChatLog::write(const QString& line)
{
    return FFile.write(line.toUtf8() + "\r\n") >= 0 && FFile.flush();
}

bool TChatLog::open()
{
    close();
    const QString path = FilePath();
    if (path.isEmpty()) {
        FEnabled = false;
        return false;
    }
    QDir().mkpath(FDir);
    FFile.setFileName(path);
    if (!FFile.open(QIODevice::WriteOnly | QIODevice::Append)) {
        FEnabled = false;
        return false;
    }
    const QString header = QString(ChatCode::Bold) + QStringLiteral(" --------- ") +
                           QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat) +
                           QStringLiteral(" --------- ");
    if ((FFile.size() == 0 && FFile.write(kBom) != kBom.size()) || !write(header)) {
        close();
        FEnabled = false;
        return false;
    }
    return true;
}

void TChatLog::close()
{
    if (FFile.isOpen())
        FFile.close();
}

void TChatLog::SetDirectory(const QString& dir)
{
    if (dir == FDir)
        return;
    const bool wasOpen = FFile.isOpen();
    close();
    FDir = dir;
    if (FEnabled && wasOpen)
        open();
}

void TChatLog::SetName(const QString& name)
{
    if (name == FName)
        return;
    close();
    FName = name;
}

void TChatLog::SetEnabled(bool on)
{
    FEnabled = on;
    if (!on) {
        close();
        return;
    }
    if (FDir.isEmpty()) {
        FEnabled = false;
        return;
    }
    if (!FName.isEmpty() && !FFile.isOpen())
        open();
}

void TChatLog::LogLine(const QString& nick, const QString& text)
{
    if (!FEnabled)
        return;
    if (!FFile.isOpen() && !open())
        return;
    if (!write(u'<' + nick + u'>' + text)) {
        close();
        FEnabled = false;
    }
}
