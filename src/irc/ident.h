#pragma once
// Tident: a minimal ident server (RFC 1413). Many IRC servers ask the ident
// service of a connecting client who it is before they accept it; this one
// answers every request with one fixed user name and system name and closes
// the connection. The chat-room dialog switches it on before it connects.
//
// The request is echoed as received (minus its first CR and first LF), so
// what a stranger may make us echo is bounded: a request longer than
// kMaxRequest bytes or holding control characters is answered with an
// RFC 1413 error line that echoes nothing of it, and nobody's handler sees
// it. Each connection gets one answer and lives at most ClientTimeout ms;
// connections beyond MaxClients at once, or MaxClientsPerAddress from one
// address, are closed unanswered as they arrive, so a flood can neither
// exhaust our descriptors nor crowd out the IRC server's own question.

#include "net/asyncsocket.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QTimer;

// One accepted connection with its own time limit.
class TidentClient : public TAsyncSocket {
public:
    explicit TidentClient(int timeoutMs, QObject* parent = nullptr);
    // True once the answer went out: later bytes are dropped unread.
    bool Answered() const { return FAnswered; }
    void setAnswered() { FAnswered = true; }

private:
    QTimer* FTimer = nullptr;
    bool FAnswered = false;
};

class Tident : public QObject {
public:
    static constexpr int kDefaultTimeoutMs = 60000;
    static constexpr int kMaxRequest = 1000;
    static constexpr int kDefaultMaxClients = 32;
    static constexpr int kDefaultMaxClientsPerAddress = 4;

    explicit Tident(QObject* parent = nullptr);
    ~Tident() override;

    // Listening. Setting the value it already has does nothing; a port that
    // cannot be bound leaves it false with the reason in LastError. It turns
    // false by itself when the listening socket fails.
    bool Enabled() const { return FEnabled; }
    void setEnabled(bool on);

    // Stored only; a new port takes effect at the next enabling. "0" picks a
    // free port (ListeningPort tells which).
    const QString& Port() const { return FPort; }
    void setPort(const QString& s) { FPort = s; }
    const QString& Ident() const { return FIdent; }
    void setIdent(const QString& s) { FIdent = s; }
    const QString& System() const { return FSystem; }
    void setSystem(const QString& s) { FSystem = s; }

    // The address to listen on, "0.0.0.0" (every interface) unless set;
    // tests keep to loopback.
    const QString& ListenAddress() const { return FListenAddress; }
    void setListenAddress(const QString& s) { FListenAddress = s; }
    // Limits for strangers; they apply to connections accepted later.
    int ClientTimeout() const { return FClientTimeout; }
    void setClientTimeout(int ms) { FClientTimeout = ms; }
    int MaxClients() const { return FMaxClients; }
    void setMaxClients(int n) { FMaxClients = n; }
    int MaxClientsPerAddress() const { return FMaxPerAddress; }
    void setMaxClientsPerAddress(int n) { FMaxPerAddress = n; }

    // The socket error of the last enabling that failed or of the listening
    // socket's failure (0 when none), and the port that was tried.
    int LastError() const { return FLastError; }
    const QString& FailedPort() const { return FFailedPort; }
    quint16 ListeningPort() const;
    // Connections open at the moment.
    int ClientCount() const;

    // A request arrived from addr; the handler may change reply.
    std::function<void(Tident& sender, const QString& addr, const QString& request, QString& reply)> OnIdentRequest;

private:
    QByteArray answer(const QString& addr, const QByteArray& received);
    void sessionAvailable();
    void listenError(int error);
    void clientData(TidentClient& client);
    void clientClosed(TidentClient& client);
    int clientsFrom(const QString& addr) const;

    TAsyncSocket* FListener = nullptr;
    QList<QPointer<TidentClient>> FClients;
    bool FEnabled = false;
    QString FPort = QStringLiteral("113");
    QString FIdent = QStringLiteral("user");
    QString FSystem = QStringLiteral("UNIX");
    QString FListenAddress = QStringLiteral("0.0.0.0");
    int FClientTimeout = kDefaultTimeoutMs;
    int FMaxClients = kDefaultMaxClients;
    int FMaxPerAddress = kDefaultMaxClientsPerAddress;
    int FLastError = 0;
    QString FFailedPort;
    bool FTurningAway = false;
};
