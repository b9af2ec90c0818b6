/*
 * Starts the pyftpdlib script through the shared script-server helpers, which fill in FPort. Stop
 * hands the same process back to them.
 */
#include "ftpserver.h"

#include "portscript.h"

#include "testpaths.h"
#include <QDir>

bool TestFtpServer::Start(const QString& root, int rate, QString* error)
{
    // An empty root means a directory inside the temporary one. mkpath creates either kind.
    FRoot = root.isEmpty() ? FDir.filePath(QStringLiteral("ftp")) : root;
    QDir().mkpath(FRoot);
    QStringList args{TestSourceDir() + QStringLiteral("/tests/servers/ftpserver.py"), QStringLiteral("--root"), FRoot};
    if (rate > 0)
        args << QStringLiteral("--rate") << QString::number(rate);
    // Debian's interpreter: that is where python3-pyftpdlib is installed.
    return StartScriptServer(FProc, QStringLiteral("/usr/bin/python3"), args, QStringLiteral("FTP"), &FPort, error);
}

void TestFtpServer::Stop()
{
    StopScriptServer(FProc);
}
