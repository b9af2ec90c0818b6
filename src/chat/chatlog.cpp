#include "chat/chatlog.h"

#include "chat/chattext.h"
#include "config/codec.h"
#include "config/fileutil.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>

QString TChatLog::FilePath() const
{
    // A room name like "#talk" is a file name; a nick can never name a path.
    const QString name = SafeFileName(FName);
    if (FDir.isEmpty() || name.isEmpty())
        return QString();
    QString dir = FDir;
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir + name + QStringLiteral(".txt");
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
    if (FFile.write(ToAnsi(header) + "\r\n") < 0 || !FFile.flush()) {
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
    if (FFile.write(ToAnsi(u'<' + nick + u'>' + text) + "\r\n") < 0 || !FFile.flush()) {
        close();
        FEnabled = false;
    }
}
