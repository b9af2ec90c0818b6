#pragma once
// TTalvo: the client's session with the account server. It logs in (or
// registers), keeps one command connection to the main server that it
// re-opens on demand, polls buddy presence, relays profile, search, presence
// and memo commands, listens for peers and owns every peer connection.

#include "net/asyncsocket.h"
#include "net/linecipher.h"
#include "session/sessiontypes.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

class TClientObject;
class TTalvoChat;

class TTalvo : public QObject {
public:
    explicit TTalvo(QObject* parent = nullptr);
    ~TTalvo() override;

    // Properties.
    const QString& TID() const { return FTID; }
    void setTID(const QString& v) { FTID = v; }
    const QString& Passwd() const { return FPasswd; }
    void setPasswd(const QString& v) { FPasswd = v; }
    const QString& UserName() const { return FUserName; }
    void setUserName(const QString& v) { FUserName = v; }
    const QString& EMAIL() const { return FEMAIL; }
    void setEMAIL(const QString& v) { FEMAIL = v; }
    TUserState Userstate() const { return FUserstate; }
    TWhyCantLogin WhyCantLogin() const { return FWhyCantLogin; }
    TLoginMode LoginMode() const { return FLoginMode; }
    TTalvoMode TalvoMode() const { return FTalvoMode; }
    const QString& AwayMsg() const { return FAwayMsg; }
    void setAwayMsg(const QString& v) { FAwayMsg = v; }
    const QString& IRCINFO() const { return FIRCINFO; }
    void setIRCINFO(const QString& v) { FIRCINFO = v; }
    const QList<TClientObject*>& ServerClients() const { return FServerClients; }
    int BuddyInterval() const { return FBuddyInterval; }
    void setBuddyInterval(int ms) { FBuddyInterval = ms; }
    const QString& LoginAddr() const { return FLoginAddr; }
    void setLoginAddr(const QString& v) { FLoginAddr = v; }
    const QString& LoginPort() const { return FLoginPort; }
    void setLoginPort(const QString& v) { FLoginPort = v; }
    bool crypt() const { return FCrypt; }
    void setcrypt(bool v) { FCrypt = v; }
    const QString& ServerPort() const { return FServerPort; }
    void setServerPort(const QString& v) { FServerPort = v; }
    QStringList& BuddyLst() { return FBuddyLst; }
    QStringList& TidNames() { return FTidNames; }
    const TSocksSettings& Socks() const { return FSocket.Socks(); }
    void setSocks(const TSocksSettings& s) { FSocket.setSocks(s); }
    // Local address of every connection and of the peer listener ("" = any),
    // so several clients can share one machine.
    const QString& BindAddress() const { return FBindAddress; }
    void setBindAddress(const QString& a);

    // State that is not a property but that owners and tests read.
    bool Visible() const { return FVisible; }
    const QStringList& OnlineList() const { return FOnlineList; }
    const QStringList& CommandQueue() const { return FQueue; }
    TAsyncSocket& Socket() { return FSocket; }
    // Set while the main server cannot be reached and the session tries it
    // again after a growing delay; the failed attempts so far.
    // Why the server ended the session with its last 104 ("replaced",
    // "expired", or empty when it gave no reason).
    const QString& LogoutReason() const { return FLogoutReason; }
    bool Reconnecting() const { return FReconnect.isActive(); }
    int ReconnectAttempts() const { return FReconnectAttempts; }
    int ReconnectDelay() const { return FReconnectDelay; }
    // Why the memo OnMemoNotSent tells of was not sent: no session on the
    // main server (also one that ended while the memo waited), the server
    // refused it (499), no answer came (the connection closed, the server
    // stopped answering), or it has more lines than the server takes.
    enum TMemoFailure { mf_NotLoggedIn, mf_Refused, mf_NoAnswer, mf_TooLong };
    TMemoFailure MemoFailure() const { return FMemoFailure; }
    // The most lines of one memo the server stores.
    static constexpr int kMaxMemoLines = 1000;
    // The memo number the server's last 165 named (newer servers add it to
    // the answer of MEMOGET), -1 when it named none.
    qint64 MemoNumber() const { return FMemoNumber; }
    // Memos waiting to be sent through the server (the first is in progress).
    qsizetype PendingMemos() const { return FMemos.size(); }
    bool PeerListening() const { return FListener.State() == wsListening; }
    QString MainAddress() const { return FMainAddr; }
    QString MainPort() const { return FMainPort; }
    // True while the object is one of ServerClients (a safe check for late
    // answers to a peer's request).
    bool IsPeer(const TClientObject* peer) const;
    // After a refusal, or a request whose asker went away before the answer,
    // further requests from that address are refused without asking for a
    // while.
    bool RefusesUnasked(const QString& address) const;
    void RefuseUnaskedFor(const QString& address);
    static constexpr int kQuietAfterRefusalMs = 60000;
    // The peer connection whose file offer OnDCCSend is reporting; null
    // outside that event. The transfer of an own offer sends through it.
    TClientObject* DCCPeer() const { return FDCCPeer; }

    // Operations.
    bool Login(bool visible);
    bool LoginNewUser();
    void QueueCommand(const QString& line);
    // Queues a command whose answer the caller waits for: `answered` gets
    // the line that ended the server's answer (a CHG is answered 200 when
    // taken, 499 when refused), or an empty text when no answer will come
    // (not logged in, the connection closed before the answer, the server
    // stopped answering). A line queued but not sent yet waits, as every
    // queued line does, for the next connection to the main server.
    void AskServer(const QString& line, std::function<void(const QString& reply)> answered);
    void SendLine(const QString& command, const QString& args = QString());
    void Whois(const QString& tid);
    void Quit();
    void ChangeProfile(const QString& field, const QString& value);
    void SearchProfile(const QString& name1, const QString& name2, const QString& name3, const QString& value1,
                       const QString& value2, const QString& value3);
    void ChangeUserName(const QString& v);
    void ChangeEmail(const QString& v);
    void ChangePassword(const QString& v);
    void SendMemo(const QString& tid, const QString& subject, const QStringList& lines);
    void MemoInfo();
    void MemoGet(int n);
    void MemoDelete(int n);
    void SetVisible(bool v);
    void Away();
    void Back();
    void RefreshBuddies();
    bool ConnectPeerChat(const QString& record, const QString& hello);
    bool ConnectPeerFile(const QString& record, const QString& hello, qint64 size, const QString& file);
    void StopPeers();
    QString LookupTidName(const QString& tid) const;
    QString DisplayName(const QString& tid) const;
    static QString PeerAddress(const QString& record);

    // Events.
    std::function<void(TTalvo& sender)> OnStatus;
    std::function<void(QObject& sender, const QString& aVerb, const QString& aTail)> OnMsgLine;
    std::function<void(TTalvo& sender)> OnError;
    std::function<void(TTalvo& sender, int error, const QString& msg)> OnSocksError;
    std::function<void(TTalvo& sender, TSocksAuthState state)> OnSocksAuthState;
    std::function<void(TTalvo& sender, const QStringList& aBuddy, TBuddyEventKind aKind)> OnBuddyEvent;
    std::function<void(TTalvo& sender, TTalvoChat*& talvoChat, const QString& aChatTid, const QString& aSender,
                       const QString& aMessage, bool aQuery)>
        OnNewchatWindow;
    std::function<void(TClientObject& sender, const QString& aTid, const QString& aTidName, const QString& aHelloText)>
        OnDirectLogin;
    std::function<void(TTalvo& sender, bool login, const QString& peerName)> OnDirect;
    std::function<void(TTalvo& sender, bool aSelf, const QString& aTid, const QString& aAddr, const QString& aPort,
                       const QString& aFile, const QString& aSize)>
        OnDCCSend;
    std::function<void(TTalvo& sender, const QString& aTid, const QString& aTidname, const QString& ircInfo,
                       const QString& additionalServices)>
        OnUserInfo;
    std::function<void(TTalvo& sender, const QString& aTid, const QString& astr)> OnUserAway;
    std::function<void(TTalvo& sender, const QString& aTid)> OnProfileStart;
    std::function<void(TTalvo& sender, const QString& aTid)> OnProfileEnd;
    std::function<void(TTalvo& sender, const QString& aTid)> OnNoProfile;
    std::function<void(TTalvo& sender, const QString& aTid, const QString& aField, const QString& aValue)>
        OnProfileLine;
    std::function<void(TTalvo& sender, const QString& astr)> onSearchProfileHeader;
    std::function<void(TTalvo& sender, const QString& astr)> onSearchProfileLine;
    std::function<void(TTalvo& sender)> onSearchProfileEnd;
    std::function<void(TTalvo& sender, const QString& atid)> OnNewOK;
    std::function<void(TTalvo& sender)> OncmdUnKnown;
    std::function<void(TTalvo& sender, int aInt)> OnMemoInfo;
    std::function<void(TTalvo& sender, int aInt)> OnMemoNotFound;
    std::function<void(TTalvo& sender, const QString& mailNr, const QString& absender, const QString& datumUhrzeit,
                       const QString& betreff)>
        OnMemoHeaderlist;
    std::function<void(TTalvo& sender, const QString& absender, const QString& datumUhrzeit, const QString& betreff)>
        OnMemoHeader;
    std::function<void(TTalvo& sender, const QString& astr)> OnMemoLine;
    std::function<void(TTalvo& sender)> OnMemoEnds;
    std::function<void(TTalvo& sender, int aInt)> OnBeatTime;
    std::function<void(TTalvo& sender, const QString& astr)> OnProfchanged;
    // The main server answered a command sent on the main connection (told
    // in the order sent; commands still unanswered when the connection
    // closes or the server stops answering are never told).
    std::function<void(TTalvo& sender, const QString& command)> OnCommandAnswered;
    // A memo handed to SendMemo was stored by the server (172), or could not
    // be sent (refused, connection lost, logged out, or not logged in).
    std::function<void(TTalvo& sender, const QString& aTid, const QString& aSubject)> OnMemoSent;
    std::function<void(TTalvo& sender, const QString& aTid, const QString& aSubject, const QStringList& aLines)>
        OnMemoNotSent;

    // The peer port could not be opened: buddies cannot reach this client.
    std::function<void(TTalvo& sender, const QString& address, const QString& reason)> OnListenError;

    // At most this many TIDs go into one ISON line, so that the line and the
    // server's answer (up to about 62 bytes a record) stay within a line.
    // --- encryption ---------------------------------------------------------
    // Every connection asks for TLS where the server offers it (login: the
    // word STARTTLS in the greeting; main: the fingerprint in 101 after an
    // encrypted login). Plain text is used only where the user allows it and
    // the server never spoke TLS to this client.
    enum TTlsProblem {
        tp_None,
        tp_Untrusted,       // the login server's certificate is not verified and not accepted
        tp_PinChanged,      // it differs from the one accepted for this server before
        tp_Downgrade,       // no TLS where it is required (may be an attack)
        tp_Handshake,       // the TLS handshake failed
        tp_MainCertificate, // the main server's certificate is not the one the login named
    };
    bool AllowPlain() const { return FAllowPlain; }
    void setAllowPlain(bool v) { FAllowPlain = v; }
    // The file of accepted certificates and of the servers that spoke TLS.
    const QString& TlsStoreFile() const { return FTlsStoreFile; }
    void setTlsStoreFile(const QString& f) { FTlsStoreFile = f; }
    // The session's lines travel encrypted (its login was, and so is its
    // main connection).
    bool SessionEncrypted() const { return FSessionEncrypted; }
    // The protocol ("TLS 1.3") and the main server's certificate
    // fingerprint (hex pairs) of an encrypted session.
    const QString& TlsProtocol() const { return FTlsProtocol; }
    QString MainFingerprint() const;
    // What ended the last attempt, with the certificate it was about.
    TTlsProblem TlsProblem() const { return FTlsProblem; }
    const QSslCertificate& TlsProblemCertificate() const { return FTlsProblemCert; }
    const QList<QSslError>& TlsProblemErrors() const { return FTlsProblemErrors; }
    // Fired before the connection closes; the close's OnStatus follows.
    std::function<void(TTalvo& sender, TTlsProblem problem)> OnTlsProblem;
    // The session's encryption changed (for the status icon).
    std::function<void(TTalvo& sender)> OnEncryption;
    static constexpr int kTlsAnswerMs = 30000;

    static constexpr int kIsonChunk = 1000;
    // The first retry of a lost main server connection, and the longest gap.
    static constexpr int kReconnectFirstMs = 2000;
    static constexpr int kReconnectMaxMs = 60000;
    // Incoming peer connections: at most this many unanswered ones from one
    // address, unanswered ones in all, and connections in all.
    static constexpr int kMaxUnansweredPerAddress = 3;
    static constexpr int kMaxUnanswered = 16;
    static constexpr int kMaxPeers = 64;
    // How long the main server may leave a command unanswered.
    static constexpr int kReplyTimeoutMs = 30000;
    // Tests shorten it.
    void setReplyTimeout(int ms) { FReplyTimer.setInterval(ms); }

    // Processes one received, deciphered server line (public for tests and
    // the fuzz target; the socket feeds it).
    void ProcessServerLine(const QString& line);

private:
    friend class TClientObject;
    void onConnected(int error);
    void onData();
    void onClosed(int error);
    void onKeepAlive();
    void onBuddyTick();
    void nextCommand();
    void sendCommand(const QString& line);
    void countReply(int code, const QString& line);
    void loseInFlight();
    void onReplyTimeout();
    void handleLine(const QString& verb, const QString& tail);
    void presence(const QString& tail);
    void memoStep(int lineNo);
    void memoDone(bool sent, TMemoFailure why = mf_NoAnswer);
    void failAllMemos();
    void dropQueued(const std::function<bool(const QString&)>& which);
    void connectMain();
    void scheduleReconnect();
    void onReconnect();
    void abandonPoll();
    void startPeerListener();
    void onPeerAvailable();
    TClientObject* newPeer();
    void removePeer(TClientObject* peer);
    void sendRaw(const QString& line);
    void sendWire(const QString& line);
    bool plainAllowed() const;
    void requestTls();
    void onTlsAnswer(bool ok);
    void onTlsStarted(int error);
    bool tlsAcceptable(const QSslCertificate& cert) const;
    void tlsFail(TTlsProblem problem);
    void mainTlsRefused();
    void endSession(const QString& reason);
    void setSessionEncrypted(bool on, const QString& protocol);

    QString FTID, FPasswd, FUserName, FEMAIL, FAwayMsg, FIRCINFO, FLoginAddr, FLoginPort;
    QString FServerPort = QStringLiteral("20050");
    QString FBindAddress;
    TUserState FUserstate = us_Offline;
    TWhyCantLogin FWhyCantLogin = wcl_NoProblem;
    TLoginMode FLoginMode = lm_normal;
    TTalvoMode FTalvoMode = onNone;
    int FBuddyInterval = 120000;
    bool FCrypt = false;
    bool FVisible = true;
    bool FGotData = false;
    QStringList FBuddyLst, FTidNames, FQueue, FOnlineList;
    struct OutgoingMemo {
        QString head; // the MEMOHEAD line
        QString tid, subject;
        QStringList lines;
    };
    QList<OutgoingMemo> FMemos; // the head memo is the one being sent
    bool FMemoInFlight = false; // its MEMOHEAD went out, no 172 yet
    qint64 FMemoNumber = -1;    // named by the last 165
    TMemoFailure FMemoFailure = mf_NotLoggedIn;
    bool FAway = false; // the server last said away (107 J)
    bool FLost = false; // the main connection failed; cleared by a line from it
    // Presence poll in parts: ISON lines of the poll not yet answered (queued
    // or sent), those sent, and the records gathered so far.
    int FPollOpen = 0;
    int FPollSent = 0;
    QStringList FPollRecords;
    // Commands sent on the main connection and not answered yet, and the 161
    // lines still to come after a 160; a memo starts only when nothing is
    // outstanding. A server silent for long with answers due is given up.
    int FPending = 0;
    QStringList FInFlight; // the commands FPending counts, oldest first
    struct TAsk {
        QString Line;
        std::function<void(const QString& reply)> Answered;
    };
    QList<TAsk> FAsks; // commands whose answer somebody waits for, oldest first
    // The main server's first line on a connection is its greeting (200 once
    // the session is known), no answer to a command: nothing is sent before
    // it, so that answers are told to the commands they belong to.
    bool FGreeted = false;
    int FListLines = 0;
    QTimer FReplyTimer;
    int FReconnectAttempts = 0;
    int FReconnectDelay = kReconnectFirstMs;
    QTimer FReconnect;
    QString FMainAddr, FMainPort;
    // The session key from 101, named (AUTH) first on every main-server
    // connection; empty for servers that hand out none.
    QString FSessionKey;
    QString FLogoutReason;
    bool FToMain = false; // the connection being opened goes to the main server
    QList<TClientObject*> FServerClients;
    QHash<QString, qint64> FQuietUntil; // address -> monotonic ms
    TClientObject* FDCCPeer = nullptr;
    enum TTlsStage { tl_Plain, tl_Requested, tl_Handshake, tl_Encrypted };
    TTlsStage FTlsStage = tl_Plain;
    int FTlsAttempt = 0;    // tells a late answer timer from the current one
    int FIgnoredPlain = 0;  // plain lines before the answer to STARTTLS
    bool FLoginTls = false; // the login of this session was encrypted
    // The main server did not show the certificate named: the session was
    // ended once for a fresh login (a renewed certificate); the next time
    // it is reported.
    bool FMainCertRetried = false;
    bool FAllowPlain = true;
    QString FTlsStoreFile;
    QString FMainFingerprint; // upper-case hex, no separators
    bool FSessionEncrypted = false;
    QString FTlsProtocol;
    TTlsProblem FTlsProblem = tp_None;
    QSslCertificate FTlsProblemCert;
    QList<QSslError> FTlsProblemErrors;
    TAsyncSocket FSocket;
    TAsyncSocket FListener;
    TLineFramer FFramer;
    QTimer FKeepAlive;
    QTimer FBuddyTimer;
};
