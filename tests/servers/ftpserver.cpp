#include "ftpserver.h"

#include <QDir>

bool TestFtpServer::Start(const QString& root, int rate, QString* error)
{
    FRoot = root.isEmpty() ? FDir.filePath(QStringLiteral("ftp")) : root;
    QDir().mkpath(FRoot);
    QStringList args{QStringLiteral(TALVO_TEST_SERVERS_DIR "/ftpserver.py"), QStringLiteral("--root"), FRoot};
    if (rate > 0)
        args << QStringLiteral("--rate") << QString::number(rate);
    // Debian's interpreter: that is where python3-pyftpdlib is installed.
    FProc.start(QStringLiteral("/usr/bin/python3"), args);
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
        *error = QStringLiteral("the FTP server did not report its port: ") +
                 QString::fromLocal8Bit(FProc.readAllStandardError());
    Stop();
    return false;
}

void TestFtpServer::Stop()
{
    if (FProc.state() == QProcess::NotRunning)
        return;
    FProc.terminate();
    if (!FProc.waitForFinished(5000)) {
        FProc.kill();
        FProc.waitForFinished(5000);
    }
}
