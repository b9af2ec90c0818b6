#pragma once
// A real FTP server (tests/servers/ftpserver.py on pyftpdlib) on a free
// loopback port, serving a directory read-only to anonymous users; started
// as a child of the test and stopped by PID. A rate slows its downloads.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class TestFtpServer {
public:
    ~TestFtpServer() { Stop(); }
    // Serves root (a fresh temporary directory when empty); rate in bytes
    // per second, 0 for full speed.
    bool Start(const QString& root = QString(), int rate = 0, QString* error = nullptr);
    void Stop();
    quint16 Port() const { return FPort; }
    QString Root() const { return FRoot; }

private:
    QTemporaryDir FDir;
    QProcess FProc;
    QString FRoot;
    quint16 FPort = 0;
};
