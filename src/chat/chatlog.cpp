#include "chat/chatlog.h"

#include "chat/chattext.h"
#include "config/fileutil.h"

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

QString TChatLog::FilePath() const
{
    // A room name like "#talk" is a file name; a nick can never name a path.
    const QString name = SafeFileName(FName);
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
