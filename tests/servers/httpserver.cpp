#include "httpserver.h"

#include <QDir>
#include <QFile>

bool TestHttpServer::Start(const QString& root, QString* error)
{
    FRoot = root.isEmpty() ? FDir.filePath(QStringLiteral("www")) : root;
    if (root.isEmpty())
        QDir().mkpath(FRoot);
    FProc.setProcessChannelMode(QProcess::SeparateChannels);
    FProc.start(QStringLiteral("python3"),
                {QStringLiteral(TALVO_TEST_SERVERS_DIR "/httpserver.py"), QStringLiteral("--root"), FRoot,
                 QStringLiteral("--log"), FDir.filePath(QStringLiteral("requests.log"))});
    if (!FProc.waitForStarted(5000)) {
        if (error)
            *error = QStringLiteral("python3 did not start: ") + FProc.errorString();
        return false;
    }
    while (FProc.canReadLine() || FProc.waitForReadyRead(10000)) {
        const QByteArray line = FProc.readLine().trimmed();
        if (line.startsWith("PORT ")) {
            FPort = quint16(line.mid(5).toUInt());
            return FPort != 0;
        }
        if (FProc.state() == QProcess::NotRunning)
            break;
    }
    if (error)
        *error = QStringLiteral("the HTTP server did not report its port: ") +
                 QString::fromLocal8Bit(FProc.readAllStandardError());
    Stop();
    return false;
}

void TestHttpServer::Stop()
{
    if (FProc.state() == QProcess::NotRunning)
        return;
    FProc.terminate();
    if (!FProc.waitForFinished(5000)) {
        FProc.kill();
        FProc.waitForFinished(5000);
    }
}

QString TestHttpServer::Url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(FPort).arg(path);
}

QStringList TestHttpServer::Requests() const
{
    QFile f(FDir.filePath(QStringLiteral("requests.log")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void TestHttpServer::ClearRequests() const
{
    QFile::remove(FDir.filePath(QStringLiteral("requests.log")));
}
