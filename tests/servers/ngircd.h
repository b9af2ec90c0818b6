#pragma once
// A real IRC server (ngircd) on a free loopback port, started in the
// foreground as a child of the test with its own configuration in a
// temporary directory, and stopped by PID.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class TestNgircd {
public:
    static const char* const kServerName; // the name the server gives itself

    ~TestNgircd() { Stop(); }
    // With a password, clients must register with PASS.
    bool Start(QString* error, const QString& password = QString());
    // Before Start: the server asks the ident service (port 113) of every
    // client that connects, as many networks do. Clients' hosts then show
    // as "localhost" instead of 127.0.0.1.
    void SetIdentLookups(bool on) { FIdent = on; }
    void Stop();
    quint16 Port() const { return FPort; }
    qint64 Pid() const { return FProc.processId(); }

private:
    QTemporaryDir FDir;
    QProcess FProc;
    quint16 FPort = 0;
    bool FIdent = false;
};
