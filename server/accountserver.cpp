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
// Accept bursts (many clients logging in after a restart) without SYN drops.
constexpr int kListenBacklog = 1024;
// When the server shuts down, how long the last 104 lines may take.
constexpr int kShutdownGraceMs = 2000;
} // namespace

TAccountServer::TAccountServer(TServerCore& core, TListenSettings listen, QObject* parent)
    : QObject(parent), FCore(core), FListen(std::move(listen))
{
    // Password hashing runs here; the event loop keeps answering meanwhile.
    FPool.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    FCore.OnSessionEnded = [this](const TSession& s, TSessionEnd) { sessionEnded(s); };
    FSweep = new QTimer(this);
    const qint64 shortest = std::min(FCore.Settings().LoginTimeoutMs, FCore.Settings().SessionTimeoutMs);
    FSweep->setInterval(int(std::clamp<qint64>(shortest / 10, 20, 1000)));
    connect(FSweep, &QTimer::timeout, this, [this] { sweep(); });
}

TAccountServer::~TAccountServer()
{
    Shutdown();
    FCore.OnSessionEnded = nullptr;
}

bool TAccountServer::Listen(QString& error)
{
    FLoginListener = new QTcpServer(this);
    FMainListener = new QTcpServer(this);
    for (QTcpServer* l : {FLoginListener, FMainListener}) {
        l->setListenBacklogSize(kListenBacklog);
        l->setMaxPendingConnections(kListenBacklog);
    }
    if (!FLoginListener->listen(FListen.BindAddress, FListen.LoginPort)) {
        error = QStringLiteral("login server %1:%2: %3")
                    .arg(FListen.BindAddress.toString())
                    .arg(FListen.LoginPort)
                    .arg(FLoginListener->errorString());
        return false;
    }
    if (!FMainListener->listen(FListen.BindAddress, FListen.MainPort)) {
        error = QStringLiteral("main server %1:%2: %3")
                    .arg(FListen.BindAddress.toString())
                    .arg(FListen.MainPort)
                    .arg(FMainListener->errorString());
        FLoginListener->close();
        return false;
    }
    connect(FLoginListener, &QTcpServer::newConnection, this, [this] { accept(FLoginListener, true); });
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
        else if (FShuttingDown)
            refuse = "shutting down";
        if (refuse) {
            FCore.Log(QStringLiteral("%1 %2 refused: %3").arg(login ? "login" : "main", peerText, refuse));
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
                                        std::move(protocol), FPool, this);
        FConnections.emplace(c, login);
        if (main)
            main->OnBound = [this, c](quint64 session) { FMainBySession.insert(session, c); };
        c->OnFinished = [this](TServerConnection& sender) { finished(sender); };
        c->Start();
    }
}

void TAccountServer::finished(TServerConnection& c)
{
    if (FConnections.erase(&c) == 0)
        return;
    if (c.Role() == TServerConnection::rMain)
        FMainBySession.remove(static_cast<TMainProtocol&>(c.Protocol()).BoundSessionId(), &c);
    c.deleteLater();
}

void TAccountServer::sessionEnded(const TSession& session)
{
    // The connection that sent QUIT has answered already and no longer
    // claims the session; the others learn it from a 104.
    const QList<TServerConnection*> at = FMainBySession.values(session.Id);
    for (TServerConnection* c : at) {
        if (FConnections.count(c) == 0 || c->Closing())
            continue;
        if (static_cast<TMainProtocol&>(c->Protocol()).SessionId() == session.Id)
            c->CloseWith({QStringLiteral("104")}, QString());
    }
}

void TAccountServer::sweep()
{
    // Sessions first: their connections get a 104 before any quiet close.
    FCore.ExpireSessions();
    FCore.Guard().Prune(FCore.Now());
    const qint64 now = FCore.Now();
    const TServerSettings& s = FCore.Settings();
    QList<TServerConnection*> silent;
    for (const auto& [c, login] : FConnections) {
        if (c->Closing())
            continue;
        const qint64 limit = login ? s.LoginTimeoutMs : s.SessionTimeoutMs;
        if (now - c->LastActivityMs() > limit)
            silent.append(c);
    }
    for (TServerConnection* c : silent) {
        if (FConnections.count(c))
            c->CloseWith({}, QStringLiteral("silent for %1 ms").arg(now - c->LastActivityMs()));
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
        for (const auto& [c, login] : FConnections)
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
    for (const auto& [c, login] : FConnections)
        rest.append(c);
    FConnections.clear();
    FMainBySession.clear();
    for (TServerConnection* c : rest) {
        c->OnFinished = nullptr;
        delete c;
    }
}
