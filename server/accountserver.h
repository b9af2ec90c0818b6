#pragma once
// The account server process: a login listener and a main listener on one
// event loop, their connections, and the timers that close login
// connections past their deadline and end silent sessions.

#include "server/servercore.h"

#include <QHostAddress>
#include <QList>
#include <QMultiHash>
#include <QObject>
#include <QThreadPool>

#include <memory>
#include <unordered_map>

class QTcpServer;
class QTimer;
class TServerConnection;
class TTlsContext;

struct TListenSettings {
    // The roles of this process: login server, main server or both.
    bool Login = true;
    bool Main = true;
    QHostAddress BindAddress = QHostAddress::AnyIPv4;
    quint16 LoginPort = 20000; // 0: any free port
    quint16 MainPort = 20001;
    // The main-server address sent with 101; empty: the address the login
    // connection arrived on.
    QString AnnounceAddress;
    int MaxConnections = 16'000;
    // Connections from one IPv4 address that have not (yet) named a
    // session: login connections, and main connections before AUTH. Main
    // connections of sessions are bounded per session instead, so users
    // behind one NAT address are not limited.
    int MaxConnectionsPerAddress = 8;
};

class TAccountServer : public QObject {
public:
    TAccountServer(TServerCore& core, TListenSettings listen, QObject* parent = nullptr);
    ~TAccountServer() override;

    // The certificate for STARTTLS on both listeners (null: none). The
    // context may be reloaded meanwhile: each handshake takes the one
    // current when it begins.
    void SetTls(TTlsContext* tls) { FTls = tls; }

    bool Listen(QString& error);
    quint16 LoginPort() const;
    quint16 MainPort() const;
    QHostAddress BindAddress() const { return FListen.BindAddress; }
    qsizetype ConnectionCount() const { return qsizetype(FConnections.size()); }

    // Ends every session (104 to their main connections), closes listeners
    // and connections and waits for running password work.
    void Shutdown();

private:
    void accept(QTcpServer* listener, bool login);
    void sweep();
    void sessionEnded(const TSession& session, TSessionEnd why);
    void sessionMoved(const TSession& session);
    void bound(TServerConnection& connection, quint64 session);
    void finished(TServerConnection& connection);
    void countUnbound(quint32 address, int change);

    struct TOpen {
        bool Login = false;
        bool Unbound = true; // counted in FUnboundAt
    };

    TServerCore& FCore;
    TListenSettings FListen;
    QTcpServer* FLoginListener = nullptr;
    QTcpServer* FMainListener = nullptr;
    QTimer* FSweep = nullptr;
    QThreadPool FPool;
    TTlsContext* FTls = nullptr;
    std::unordered_map<TServerConnection*, TOpen> FConnections;
    std::unordered_map<quint32, int> FUnboundAt;            // connections without a session, by address
    QMultiHash<quint64, TServerConnection*> FMainBySession; // main connections by session Id
    bool FShuttingDown = false;
};
