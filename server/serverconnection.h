#pragma once
// One accepted TCP connection of the login or main server: frames CR LF
// lines (at most kMaxLineBytes; a longer one is dropped and the handler
// answers it), deciphers and decodes them for its line handler, and writes
// the handler's answers back. Text on the wire is Windows-1252.

#include "server/lineprotocol.h"

#include "net/linecipher.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QTcpSocket;
class QThreadPool;
class TServerCore;

class TServerConnection : public QObject {
public:
    enum TRole { rLogin, rMain };
    // A peer that does not read its replies is dropped beyond this.
    static constexpr qint64 kMaxUnsentBytes = 1 << 20;

    TServerConnection(TServerCore& core, QTcpSocket* socket, TRole role, std::unique_ptr<ILineProtocol> protocol,
                      QThreadPool& pool, QObject* parent = nullptr);
    ~TServerConnection() override;

    TRole Role() const { return FRole; }
    ILineProtocol& Protocol() { return *FProtocol; }
    quint32 PeerAddress() const { return FPeer; }
    const QString& PeerText() const { return FPeerText; }
    qint64 LastActivityMs() const { return FLastActivity; }
    qint64 OpenedMs() const { return FOpened; }
    bool Closing() const { return FClosing; }

    // Sends the greeting and starts reading.
    void Start();
    // Sends lines (may be none), then closes.
    void CloseWith(const QStringList& lines, const QString& why);
    // Drops the connection at once.
    void Abort(const QString& why);
    // The connection named its session: its lines are logged in full from
    // now on (those of connections without one are limited per address).
    void SetBound() { FBound = true; }

    // Fired once, when the socket is closed; the owner deletes the object later.
    std::function<void(TServerConnection& sender)> OnFinished;

private:
    void onReadyRead();
    void apply(TProtocolOutput& out);
    void resume();
    void send(const QStringList& lines);
    void beginClose();
    void onDisconnected();
    void log(const QString& text);

    TServerCore& FCore;
    QTcpSocket* FSocket;
    TRole FRole;
    std::unique_ptr<ILineProtocol> FProtocol;
    QThreadPool& FPool;
    TLineFramer FFramer{kMaxLineBytes};
    quint32 FPeer = 0;
    QString FPeerText;
    qint64 FLastActivity = 0;
    qint64 FOpened = 0;
    // Set once the connection closes: deferred work not begun yet is
    // skipped, and its result is not used.
    std::shared_ptr<std::atomic_bool> FGone = std::make_shared<std::atomic_bool>(false);
    bool FClosing = false; // no further line is handled
    bool FCloseStarted = false;
    bool FWaiting = false; // deferred work is running, or a delayed answer waits
    bool FFinished = false;
    bool FBound = false;
    QString FCloseReason;
};
