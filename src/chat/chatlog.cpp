#include "chat/chatlog.h"

#include "chat/chattext.h"
#include "config/codec.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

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

// The file name (without ".txt") of a chat's log. Every chat gets a name of
// its own: what could not stand in a file name, or would make it a path, is
// written as %XX (%uXXXX for a lone surrogate), and so is '%' itself, so two
// chat names never give one file. A private chat never starts like a room
// ("#talk" the room, "%23talk" a partner a server calls "#talk"), and no
// name ends like the continuation of an older log (".utf8", ".utf8-2").
QString TChatLog::FileNameFor(const QString& name, bool privateChat)
{
    if (name.isEmpty())
        return QString();
    QString out;
    out.reserve(name.size() + 8);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        const char16_t u = c.unicode();
        const bool pair = c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate();
        if (pair) {
            out += c;
            out += name[++i];
            continue;
        }
        if (c.isSurrogate()) {
            out += QStringLiteral("%u") + QString::number(u, 16).toUpper().rightJustified(4, u'0');
            continue;
        }
        const bool roomStart = u == u'#' || u == u'&' || u == u'!' || u == u'+';
        if (u < 32 || u == 127 || u == u'%' || u == u'/' || u == u'\\' || (i == 0 && u == u'.') ||
            (i == 0 && privateChat && roomStart))
            out += u'%' + QString::number(u, 16).toUpper().rightJustified(2, u'0');
        else
            out += c;
    }
    // Nothing a file system would take for something else: no trailing dot
    // or blank, no device name (CON, NUL, COM1, ... with or without an
    // ending).
    if (out.endsWith(u'.') || out.endsWith(u' '))
        out.replace(out.size() - 1, 1, out.endsWith(u'.') ? QStringLiteral("%2E") : QStringLiteral("%20"));
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|CLOCK\\$|COM[1-9]|LPT[1-9])(\\..*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (device.match(out).hasMatch())
        out.replace(0, 1, u'%' + QString::number(out[0].unicode(), 16).toUpper().rightJustified(2, u'0'));
    static const QRegularExpression continuation(QStringLiteral("\\.utf8(-[0-9]+)?$"));
    if (const QRegularExpressionMatch m = continuation.match(out); m.hasMatch())
        out.replace(m.capturedStart(), 1, QStringLiteral("%2E"));
    // Within what file systems take, with room for the continuation's suffix:
    // a long name keeps its head and gets a digest of the whole.
    constexpr qsizetype kMaxBytes = 200;
    if (out.toUtf8().size() > kMaxBytes) {
        const QString head = LeftUtf8(out, kMaxBytes - 34);
        const QByteArray digest =
            QCryptographicHash::hash((privateChat ? "p:" : "r:") + name.toUtf8(), QCryptographicHash::Sha256);
        out = head + u'~' + QString::fromLatin1(digest.toHex().left(32));
    }
    return out;
}

QString TChatLog::FilePath() const
{
    const QString name = FileNameFor(FFold && !FName.isEmpty() ? FFold(FName) : FName, FPrivate);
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

void TChatLog::SetFold(TFold fold)
{
    // A log that is open goes on in the file of the new fold.
    const bool wasOpen = FFile.isOpen();
    close();
    FFold = std::move(fold);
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

void TChatLog::SetPrivate(bool privateChat)
{
    if (privateChat == FPrivate)
        return;
    close();
    FPrivate = privateChat;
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

void TChatLog::LogLine(const QString& nick, const QString& text, const QString& stamp)
{
    if (!FEnabled)
        return;
    if (!FFile.isOpen() && !open())
        return;
    if (!write(stamp + u'<' + nick + u'>' + text)) {
        close();
        FEnabled = false;
    }
}
