#pragma once
// One accepted TCP connection of the login or main server: frames CR LF
// lines (at most kMaxLineBytes; a longer one is dropped and the handler
// answers it), deciphers and decodes them for its line handler, and writes
// the handler's answers back. Text on the wire is Windows-1252.
//
// When the handler asks for TLS (STARTTLS, answered in plain), the
// connection runs the server's side of the handshake on the event loop and
// from then on passes every byte through it, within the same caps; lines
// inside TLS are framed and enciphered as before. The handshake must be
// done within the login deadline (login connections) or the auth time-out
// (main connections), counted from the connect.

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
class TTlsChannel;
class TTlsContext;

class TServerConnection : public QObject {
public:
    enum TRole { rLogin, rMain };
    // A peer that does not read its replies is dropped beyond this.
    static constexpr qint64 kMaxUnsentBytes = 1 << 20;

    // tls: the certificate for handshakes the handler asks for (null: none).
    TServerConnection(TServerCore& core, QTcpSocket* socket, TRole role, std::unique_ptr<ILineProtocol> protocol,
                      QThreadPool& pool, TTlsContext* tls = nullptr, QObject* parent = nullptr);
    ~TServerConnection() override;

    TRole Role() const { return FRole; }
    ILineProtocol& Protocol() { return *FProtocol; }
    quint32 PeerAddress() const { return FPeer; }
    const QString& PeerText() const { return FPeerText; }
    qint64 LastActivityMs() const { return FLastActivity; }
    qint64 OpenedMs() const { return FOpened; }
    bool Closing() const { return FClosing; }
    // TLS was asked for (the handshake may still be under way).
    bool Tls() const { return FTls != nullptr; }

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
    // Bytes as they go on the wire (records, handshake messages).
    void writeRaw(const QByteArray& bytes);
    void startTls();
    // Received bytes through TLS into the framer; false when the connection
    // was dropped.
    bool receiveTls(const QByteArray& data);
    void beginClose();
    void onDisconnected();
    void log(const QString& text);

    TServerCore& FCore;
    QTcpSocket* FSocket;
    TRole FRole;
    std::unique_ptr<ILineProtocol> FProtocol;
    QThreadPool& FPool;
    TTlsContext* FTlsContext;
    std::unique_ptr<TTlsChannel> FTls;
    bool FTlsUp = false;         // the handshake is done and the handler told
    bool FTlsPeerClosed = false; // the peer ended TLS: close once its lines are handled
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
