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
    // Before Start: a TLS port as well, with this certificate and key (PEM
    // files); port 0 takes a free one.
    void SetTls(const QString& certFile, const QString& keyFile, quint16 port = 0)
    {
        FCert = certFile;
        FKey = keyFile;
        FTlsPort = port;
    }
    quint16 TlsPort() const { return FTlsPort; }
    // A self-signed certificate for commonName, made with openssl into
    // dir as <name>.crt and <name>.key.
    static bool MakeCertificate(const QString& dir, const QString& name, const QString& commonName, QString* certFile,
                                QString* keyFile, QString* error);
    void Stop();
    quint16 Port() const { return FPort; }
    qint64 Pid() const { return FProc.processId(); }

private:
    QTemporaryDir FDir;
    QProcess FProc;
    quint16 FPort = 0;
    bool FIdent = false;
    QString FCert, FKey;
    quint16 FTlsPort = 0;
};
