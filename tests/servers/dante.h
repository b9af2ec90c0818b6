#pragma once
// A real SOCKS 4/5 proxy (dante) on a free loopback port, started as a child
// of the test in its own temporary directory and stopped by PID.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class TestDante {
public:
    enum Auth { NoAuth, UserPassword };
    // The system account the user/password method checks (created on demand
    // when the tests run as root).
    static const char* const kUser;
    static const char* const kPassword;
    static bool EnsureUser(QString* error);

    ~TestDante() { Stop(); }
    bool Start(Auth auth, QString* error);
    void Stop();
    quint16 Port() const { return FPort; }
    QString Log() const;

private:
    QTemporaryDir FDir;
    QProcess FProc;
    quint16 FPort = 0;
};
