#pragma once
// TClientObject: one direct connection with another client, incoming or
// outgoing, for a chat, a user-information request, a file offer or a memo.
// Owned by the session (TTalvo), listed in its ServerClients and removed
// 500 ms after a close request, never inside its own socket event.

#include "net/asyncsocket.h"
#include "net/linecipher.h"
#include "session/sessiontypes.h"
#include "session/talvochat.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class QTcpSocket;
class TTalvo;

class TClientObject : public QObject {
public:
    static constexpr int kMaxPeerMemoLines = 1000;
    static constexpr qsizetype kMaxPeerMemoChars = 64 * 1024;
    static constexpr int kMaxPeerMemoSubject = 255;
    static constexpr int kMaxPeerMemoDate = 64;
    // Whether a memo's lines fit what a partner takes over a peer connection
    // (a longer memo is refused whole there).
    static bool PeerMemoFits(const QStringList& lines);
    explicit TClientObject(TTalvo* owner);
    ~TClientObject() override;

    const QString& TID() const { return FTID; }
    const QString& TidName() const { return FTidName; }
    const QString& PeerName() const { return FPeerName; }
    // The local address of the connection (the one on the route to the peer).
    QString LocalAddress() const { return FSocket.LocalAddress(); }
    // The address the peer's end of the connection has.
    QString PeerAddress() const { return FSocket.PeerAddress(); }
    const QDateTime& ClientLogin() const { return FClientLogin; }
    TTalvoChat* TalvoChat() const { return FChat; }
    void setTalvoChat(TTalvoChat* chat);
    TPeerMode Mode() const { return FMode; }
    bool Authorised() const { return FAuthorised; }
    bool Connected() const { return FSocket.State() == wsConnected; }
    bool CloseRequested() const { return FCloseTimer.isActive(); }
    // An incoming connection whose HELLO has not been answered yet (no HELLO,
    // or the user is being asked).
    bool Unanswered() const { return FIncoming && !FAuthorised && !FCloseTimer.isActive(); }
    // An incoming connection whose user question is open.
    bool Asking() const { return Unanswered() && FHelloSeen && !FAnswered; }
    // How long an incoming connection may stay silent before its HELLO.
    static constexpr int kHelloTimeoutMs = 10000;

    void Accept();
    void Refuse();
    void SendPeer(const QString& verb, const QString& data = QString());
    void RequestClose();

    // Processes one received, deciphered peer line (public for tests and the
    // fuzz target; the socket feeds it).
    void ProcessPeerLine(const QString& line);

private:
    friend class TTalvo;
    bool connectOutgoing(const QString& record, const QString& hello, TPeerMode mode, const QString& extra);
    void attachIncoming(QTcpSocket* socket);
    void wire();
    void onConnected(int error);
    void onData();
    void onCloseTimer();
    void handleUnauthorised(const QString& verb, const QString& tail);
    void handleAuthorised(const QString& verb, const QString& tail);
    void openChatWindow(const QString& chatTid, const QString& sender, const QString& message, bool query);
    void bindChat(TTalvoChat* chat);
    void sendRaw(const QString& line);
    QString ownTid() const;

    TTalvo* FOwner;
    QString FTID, FTidName, FPeerName;
    QDateTime FClientLogin;
    QPointer<TTalvoChat> FChat;
    TPeerMode FMode = pm_Chat;
    bool FAuthorised = false;
    bool FHelloSeen = false;
    bool FIncoming = false;
    bool FAnswered = false;  // the user accepted or refused
    bool FOfferSeen = false; // a file connection carries one offer
    // A memo connection carries one memo, of at most so many lines and
    // characters (what comes beyond is dropped).
    enum TMemoState { ms_None, ms_Receiving, ms_Done } FMemoState = ms_None;
    int FMemoLineCount = 0;
    qsizetype FMemoChars = 0;
    QTimer FHelloTimer;
    QString FHello;
    QString FExtra;
    QStringList FMemoLines;
    TAsyncSocket FSocket;
    TLineFramer FFramer;
    QTimer FCloseTimer;
};
