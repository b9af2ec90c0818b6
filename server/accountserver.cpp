#include "server/accountserver.h"

#include "server/loginprotocol.h"
#include "server/mainprotocol.h"
#include "server/serverconnection.h"

#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {
// Accept bursts without SYN drops: all the clients of a main server come
// back at once after its restart (the kernel caps it at somaxconn, 4096 on
// current Linux).
constexpr int kListenBacklog = 4096;
// When the server shuts down, how long the last 104 lines may take.
constexpr int kShutdownGraceMs = 2000;
// Main connections one session may hold; a client has one, and a second
// while it reconnects. Beyond this the oldest gives way, so a client whose
// old connection went dead without a close can always come back.
constexpr int kMainConnectionsPerSession = 4;
} // namespace

TAccountServer::TAccountServer(TServerCore& core, TListenSettings listen, QObject* parent)
    : QObject(parent), FCore(core), FListen(std::move(listen))
{
    // Password hashing runs here; the event loop keeps answering meanwhile.
    FPool.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    FCore.OnSessionEnded = [this](const TSession& s, TSessionEnd why) { sessionEnded(s, why); };
    FCore.OnSessionMoved = [this](const TSession& s) { sessionMoved(s); };
    FSweep = new QTimer(this);
    const qint64 shortest = std::min(FCore.Settings().LoginTimeoutMs, FCore.Settings().SessionTimeoutMs);
    FSweep->setInterval(int(std::clamp<qint64>(shortest / 10, 20, 1000)));
    connect(FSweep, &QTimer::timeout, this, [this] { sweep(); });
}

TAccountServer::~TAccountServer()
{
    Shutdown();
    FCore.OnSessionEnded = nullptr;
    FCore.OnSessionMoved = nullptr;
}

bool TAccountServer::Listen(QString& error)
{
    if (FListen.Login)
        FLoginListener = new QTcpServer(this);
    if (FListen.Main)
        FMainListener = new QTcpServer(this);
    for (QTcpServer* l : {FLoginListener, FMainListener}) {
        if (!l)
            continue;
        l->setListenBacklogSize(kListenBacklog);
        l->setMaxPendingConnections(kListenBacklog);
    }
    if (FLoginListener && !FLoginListener->listen(FListen.BindAddress, FListen.LoginPort)) {
        error = QStringLiteral("login server %1:%2: %3")
                    .arg(FListen.BindAddress.toString())
                    .arg(FListen.LoginPort)
                    .arg(FLoginListener->errorString());
        return false;
    }
    if (FMainListener && !FMainListener->listen(FListen.BindAddress, FListen.MainPort)) {
        error = QStringLiteral("main server %1:%2: %3")
                    .arg(FListen.BindAddress.toString())
                    .arg(FListen.MainPort)
                    .arg(FMainListener->errorString());
        if (FLoginListener)
            FLoginListener->close();
        return false;
    }
    if (FLoginListener)
        connect(FLoginListener, &QTcpServer::newConnection, this, [this] { accept(FLoginListener, true); });
    if (FMainListener)
        connect(FMainListener, &QTcpServer::newConnection, this, [this] { accept(FMainListener, false); });
    FSweep->start();
    return true;
}

quint16 TAccountServer::LoginPort() const
{
    return FLoginListener ? FLoginListener->serverPort() : 0;
}

quint16 TAccountServer::MainPort() const
{
    return FMainListener ? FMainListener->serverPort() : 0;
}

void TAccountServer::accept(QTcpServer* listener, bool login)
{
    while (listener->hasPendingConnections()) {
        QTcpSocket* socket = listener->nextPendingConnection();
        bool ipv4 = false;
        const quint32 peer = socket->peerAddress().toIPv4Address(&ipv4);
        const QString peerText = socket->peerAddress().toString() + u':' + QString::number(socket->peerPort());
        // Presence records, address sessions and the login guard know IPv4
        // addresses only.
        const char* refuse = nullptr;
        if (!ipv4)
            refuse = "not an IPv4 peer";
        else if (qsizetype(FConnections.size()) >= FListen.MaxConnections)
            refuse = "too many connections";
        else if (auto at = FUnboundAt.find(peer);
                 at != FUnboundAt.end() && at->second >= FListen.MaxConnectionsPerAddress)
            refuse = "too many connections from this address";
        else if (FShuttingDown)
            refuse = "shutting down";
        if (refuse) {
            FCore.LogFrom(peer, QStringLiteral("%1 %2 refused: %3").arg(login ? "login" : "main", peerText, refuse));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        std::unique_ptr<ILineProtocol> protocol;
        TMainProtocol* main = nullptr;
        if (login) {
            const QString announce = FListen.AnnounceAddress.isEmpty()
                                         ? QHostAddress(socket->localAddress().toIPv4Address()).toString()
                                         : FListen.AnnounceAddress;
            protocol = std::make_unique<TLoginProtocol>(FCore, peer, announce, MainPort());
        } else {
            auto p = std::make_unique<TMainProtocol>(FCore, peer);
            main = p.get();
            protocol = std::move(p);
        }
        auto* c = new TServerConnection(FCore, socket, login ? TServerConnection::rLogin : TServerConnection::rMain,
                                        std::move(protocol), FPool, FTls, this);
        FConnections.emplace(c, TOpen{login, true});
        countUnbound(peer, +1);
        if (main)
            main->OnBound = [this, c](quint64 session) { bound(*c, session); };
        c->OnFinished = [this](TServerConnection& sender) { finished(sender); };
        c->Start();
    }
}

void TAccountServer::countUnbound(quint32 address, int change)
{
    int& n = FUnboundAt[address];
    n += change;
    if (n <= 0)
        FUnboundAt.erase(address);
}

void TAccountServer::bound(TServerConnection& c, quint64 session)
{
    const auto it = FConnections.find(&c);
    if (it == FConnections.end())
        return;
    if (it->second.Unbound) {
        it->second.Unbound = false;
        countUnbound(c.PeerAddress(), -1);
    }
    c.SetBound();
    // Newest first; the oldest beyond the limit are closed without a word
    // (their session goes on; a 104 would tell a client it is logged out).
    const QList<TServerConnection*> all = FMainBySession.values(session);
    int open = 1;
    for (TServerConnection* other : all) {
        if (other == &c || other->Closing() || FConnections.count(other) == 0)
            continue;
        if (++open > kMainConnectionsPerSession)
            other->CloseWith({}, QStringLiteral("a newer main connection of its session took its place"));
    }
    FMainBySession.insert(session, &c);
}

void TAccountServer::finished(TServerConnection& c)
{
    const auto it = FConnections.find(&c);
    if (it == FConnections.end())
        return;
    if (it->second.Unbound)
        countUnbound(c.PeerAddress(), -1);
    FConnections.erase(it);
    if (c.Role() == TServerConnection::rMain)
        FMainBySession.remove(static_cast<TMainProtocol&>(c.Protocol()).BoundSessionId(), &c);
    c.deleteLater();
}

void TAccountServer::sessionEnded(const TSession& session, TSessionEnd why)
{
    // The connection that sent QUIT has answered already and no longer
    // claims the session; the others learn it from a 104, with the reason
    // when the client can act on it.
    const QList<TServerConnection*> at = FMainBySession.values(session.Id);
    for (TServerConnection* c : at) {
        if (FConnections.count(c) == 0 || c->Closing())
            continue;
        if (static_cast<TMainProtocol&>(c->Protocol()).SessionId() == session.Id)
            c->CloseWith({SessionEndReply(why)}, QString());
    }
}

void TAccountServer::sessionMoved(const TSession& session)
{
    // Another main server serves the session now (its client connected
    // there): the connections here give way without a word, as the oldest
    // of a session's connections do.
    const QList<TServerConnection*> at = FMainBySession.values(session.Id);
    for (TServerConnection* c : at)
        if (FConnections.count(c) && !c->Closing())
            c->CloseWith({}, QStringLiteral("its session is served by another main server now"));
}

void TAccountServer::sweep()
{
    // Sessions first: their connections get a 104 before any quiet close.
    FCore.ExpireSessions();
    FCore.Guard().Prune(FCore.Now());
    FCore.FlushLogLimits();
    FCore.PruneChangeBuckets();
    const qint64 now = FCore.Now();
    const TServerSettings& s = FCore.Settings();
    // A login connection has its deadline from the start: a peer that
    // trickles a byte now and then cannot hold it open. A main connection
    // is closed when silent.
    QList<QPair<TServerConnection*, QString>> due;
    for (const auto& [c, open] : FConnections) {
        if (c->Closing())
            continue;
        if (open.Login) {
            if (now - c->OpenedMs() > s.LoginTimeoutMs)
                due.append({c, QStringLiteral("no answer within %1 ms of connecting").arg(s.LoginTimeoutMs)});
        } else if (now - c->LastActivityMs() > s.SessionTimeoutMs) {
            due.append({c, QStringLiteral("silent for %1 ms").arg(now - c->LastActivityMs())});
        }
    }
    for (const auto& [c, why] : due) {
        if (FConnections.count(c))
            c->CloseWith({}, why);
    }
}

void TAccountServer::Shutdown()
{
    if (!FShuttingDown) {
        FShuttingDown = true;
        if (FSweep)
            FSweep->stop();
        if (FLoginListener)
            FLoginListener->close();
        if (FMainListener)
            FMainListener->close();
        FCore.EndAllSessions(TSessionEnd::Shutdown);
        QList<TServerConnection*> open;
        for (const auto& [c, info] : FConnections)
            open.append(c);
        for (TServerConnection* c : open)
            if (FConnections.count(c))
                c->CloseWith({}, QString());
        // Let the last replies go out.
        if (!FConnections.empty()) {
            QEventLoop loop;
            QTimer limit;
            limit.setSingleShot(true);
            connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
            QTimer poll;
            connect(&poll, &QTimer::timeout, &loop, [&] {
                if (FConnections.empty())
                    loop.quit();
            });
            limit.start(kShutdownGraceMs);
            poll.start(10);
            loop.exec();
        }
    }
    FPool.waitForDone();
    // Whatever did not close in time goes now.
    QList<TServerConnection*> rest;
    for (const auto& [c, info] : FConnections)
        rest.append(c);
    FConnections.clear();
    FUnboundAt.clear();
    FMainBySession.clear();
    for (TServerConnection* c : rest) {
        c->OnFinished = nullptr;
        delete c;
    }
}
