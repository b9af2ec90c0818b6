#pragma once
// The account server process: a login listener and a main listener on one
// event loop, their connections, and the timers that close silent login
// connections and end silent sessions.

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

struct TListenSettings {
    QHostAddress BindAddress = QHostAddress::AnyIPv4;
    quint16 LoginPort = 20000; // 0: any free port
    quint16 MainPort = 20001;
    // The main-server address sent with 101; empty: the address the login
    // connection arrived on.
    QString AnnounceAddress;
    int MaxConnections = 16'000;
};

class TAccountServer : public QObject {
public:
    TAccountServer(TServerCore& core, TListenSettings listen, QObject* parent = nullptr);
    ~TAccountServer() override;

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
    void sessionEnded(const TSession& session);
    void finished(TServerConnection& connection);

    TServerCore& FCore;
    TListenSettings FListen;
    QTcpServer* FLoginListener = nullptr;
    QTcpServer* FMainListener = nullptr;
    QTimer* FSweep = nullptr;
    QThreadPool FPool;
    std::unordered_map<TServerConnection*, bool> FConnections; // value: login role
    QMultiHash<quint64, TServerConnection*> FMainBySession;    // main connections by session Id
    bool FShuttingDown = false;
};
