/*
 * Keeps a request log file that is emptied when the object is built and gets one line per request.
 * Every line goes through writeLine, which flushes it at once. Once the file would pass kMaxSize,
 * writeLine writes a single closing notice and drops everything after.
 */
#include "web/requestlog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {
// Each C0 control character and DEL becomes '?', so a CR or LF in server text cannot split a log
// line.
QString printable(QString s)
{
    for (QChar& c : s)
        if (c.unicode() < 32 || c.unicode() == 127)
            c = u'?';
    return s;
}
} // namespace

TRequestLog::TRequestLog(const QString& path) : FFile(path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    FFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
}

QString TRequestLog::LoggedUrl(const QUrl& url)
{
    QString s = url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::FullyEncoded);
    if (url.hasQuery())
        s += QString::fromUtf8("?\u2026");
    return printable(s);
}

void TRequestLog::Add(const QString& method, const QUrl& url, int status, const QString& statusText, qint64 bytes,
                      qint64 elapsedMs)
{
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + u' ' +
                         printable(method) + u' ' + LoggedUrl(url) + u' ' + QString::number(status) + u' ' +
                         printable(statusText.left(200)) + QStringLiteral(" (") + QString::number(bytes) +
                         QStringLiteral(" bytes, ") + QString::number(elapsedMs) + QStringLiteral(" ms)");
    writeLine(line);
}

void TRequestLog::writeLine(const QString& line)
{
    if (!FFile.isOpen() || FFull)
        return;
    const QByteArray bytes = line.toUtf8() + '\n';
    // 64 bytes are kept back for the closing notice. Once FFull is set, even short later lines are
    // dropped.
    if (FFile.size() + bytes.size() > kMaxSize - 64) {
        FFull = true;
        FFile.write("-- the log is full; further requests are not recorded\n");
        FFile.flush();
        return;
    }
    FFile.write(bytes);
    FFile.flush();
}
