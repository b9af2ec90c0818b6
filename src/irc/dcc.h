#pragma once
// DCC: chat and file transfer on a direct TCP connection between two IRC
// users. One side offers (listens on a free port and sends its address and
// port as a CTCP through the IRC server), the other connects.
//
//   chat offer  PRIVMSG nick :\001DCC CHAT chat <address> <port>\001
//   file offer  PRIVMSG nick :\001DCC SEND <name> <address> <port> <size>\001
//
// The address is the IPv4 address as one unsigned decimal number. During a
// file transfer the receiver answers each read with the count of all bytes
// it has, 4 bytes, most significant first (the count modulo 2^32).
//
// Where we are stricter or do more than the bare protocol:
// - A DCC chat line from the peer is data, never a command, and at most
//   kMaxChatLine bytes: a longer line is cut there and the rest of it is
//   dropped. Empty lines are dropped; at most kLinesPerTurn lines (empty
//   ones count) and kBytesPerTurn bytes are handled per turn of the event
//   loop, the rest in the turns after.
// - The data connection's socket holds at most kReadBufferBytes we have not
//   read: a partner that sends faster than we handle is slowed down by TCP
//   instead of filling our memory.
// - The sender reads acknowledgements as a byte stream and takes the last
//   complete count when several arrive together; a partial count waits for
//   its remaining bytes.
// - An own file whose name has blanks is offered with '_' for each blank;
//   the file on disk keeps its name.
// - The receiver writes into "<target>.part" and renames it when every byte
//   is there; an existing target is replaced only when AllowOverwrite is
//   set (the window asks the user). A receiver never writes more than the
//   offered size. A zero-byte file completes at once on both sides.
// - Resuming (DCC RESUME / DCC ACCEPT, as most clients do it): a receiver
//   that has part of the file asks the sender to continue from there; a
//   sender that does not answer in time gets a plain receive from byte 0.
//   A sender answers one DCC RESUME per offer; repeats are ignored.
// - Send-ahead: our receiver acknowledges its start position once before
//   any data (an acknowledgement every sender takes as "nothing new"); our
//   sender takes that as the sign that the receiver reads ahead and keeps
//   up to SendAheadBlocks blocks in flight. With SendAhead set it does so
//   for every receiver.
// - A transfer under way whose partner stays silent for TimeOut seconds is
//   given up like an offer nobody takes; a receiver keeps its part file.
// - This machine stays private. While the IRC session goes through a proxy,
//   a connection to an offer goes through it too (SOCKS 4 or 5, as the
//   session) and own offers are refused: either would show partners the
//   address the proxy hides. Offers pointing at
//   this machine (loopback or any of its interface addresses) are refused
//   unless the IRC server the user configured is this machine. Own offers
//   carry a loopback or link-local address only then; otherwise an
//   interface address is offered (OfferAddressGuessed). An own offer takes
//   a connection only from the partner's address when that is known.

#include "config/filesinuse.h"
#include "net/asyncsocket.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>

class QHostAddress;
class QTcpServer;
class QTcpSocket;
class TTomIRC;

class TCustomDCC : public QObject {
public:
    // What the data connection's socket may hold that we have not read:
    // past it the socket stops reading and TCP slows the partner down.
    static constexpr qint64 kReadBufferBytes = 256 * 1024;

    explicit TCustomDCC(QObject* parent = nullptr);
    ~TCustomDCC() override;

    // The partner's nick.
    const QString& Nick() const { return FNick; }
    void setNick(const QString& nick) { FNick = nick; }
    // Remote port and address of the data connection once it is up.
    quint16 Port() const { return FPort; }
    const QString& Adr() const { return FAdr; }
    // The session that carries offers (not owned). Setting it also takes
    // the session's proxy and whether its configured server is this machine.
    TTomIRC* IRC() const;
    void setIRC(TTomIRC* irc);
    // The proxy the IRC session goes through (no server: none).
    const TSocksSettings& Proxy() const { return FProxy; }
    void setProxy(const TSocksSettings& s) { FProxy = s; }
    // Whether the IRC server the user configured is this machine (then
    // offers may point here, and own offers may carry a loopback address).
    // True until a session says otherwise.
    bool ServerHere() const { return FServerHere; }
    void setServerHere(bool here) { FServerHere = here; }
    // The partner's IPv4 address when it is known (dotted): an own offer
    // then takes a connection from there only. Empty: from anywhere.
    const QString& PartnerAddress() const { return FPartnerAddress; }
    void setPartnerAddress(const QString& dotted) { FPartnerAddress = DottedAddress(dotted); }
    // Why the last Offer, Accept or Receive was refused; empty when it was
    // not.
    const QString& Refusal() const { return FRefusal; }
    // The last own offer carries an interface address of this machine
    // because the IRC connection's own address is one partners cannot reach
    // (loopback or link-local, the server being elsewhere): DCC/OfferAddress
    // names the right one.
    bool OfferAddressGuessed() const { return FOfferGuessed; }
    // The address (dotted) the last own offer carried.
    const QString& OfferedAddress() const { return FOffered; }
    // Seconds an offer waits for its connection (and a connection for its
    // peer); 60 by default. A value of 0 counts as 1.
    quint16 TimeOut() const { return FTimeOut; }
    void setTimeOut(quint16 seconds);
    // The address written into own offers (dotted); empty: the local
    // address of the IRC session's connection when it is IPv4, else the
    // last IPv4 address of the machine.
    const QString& OfferAddress() const { return FOfferAddress; }
    void setOfferAddress(const QString& dotted) { FOfferAddress = dotted; }
    // The local port an own offer listens on (0 when not listening).
    quint16 ListenPort() const;
    bool Connected() const { return FConnected; }
    bool Cancelled() const { return FCancelled; }

    // Stops listening, closes the data connection and fires Oncancel (once).
    void Cancel();

    std::function<void(TCustomDCC& sender)> OnConnect;
    std::function<void(TCustomDCC& sender)> OnDisconnect;
    std::function<void(TCustomDCC& sender, bool aSelf, const QString& aNick, const QString& aMessage)> OnMessage;
    // The offer text, for owners without a session (and after an offer
    // through the session, for the window's status).
    std::function<void(TCustomDCC& sender, const QString& astr)> OnCTCPMsg;
    std::function<void(TCustomDCC& sender)> Oncancel;
    // A connection to an own offer came from another address than the
    // partner's and was refused; the offer waits on.
    std::function<void(TCustomDCC& sender, const QString& address)> OnStrangerRefused;

    // The address an own offer carries (dotted): the configured one, else
    // the address the IRC connection goes out from (connectionLocal) unless
    // that is loopback or link-local while the server is elsewhere, else the
    // last usable address of interfaces (then guessed is set when the
    // connection's address was passed over), else 127.0.0.1 when the server
    // is here and nothing (no offer can be made) when it is not.
    static QString ChooseOfferAddress(const QString& configured, const QString& connectionLocal, bool serverHere,
                                      const QList<QHostAddress>& interfaces, bool* guessed);
    // Whether a connection to an offer can go through proxy (none, or SOCKS
    // settings with a usable port).
    static bool ProxyUsable(const TSocksSettings& proxy);
    // "192.168.1.2" -> "3232235778"; empty when the text is no IPv4 address.
    static QString LongAddress(const QString& dotted);
    // "3232235778" or "192.168.1.2" -> "192.168.1.2"; empty when neither (or
    // 0.0.0.0 / 255.255.255.255, which reach nobody).
    static QString DottedAddress(const QString& text);
    // A port of an offer: 1 to 65535, else 0.
    static quint16 OfferPort(const QString& text);

protected:
    // Listens on any free port and starts the offer timer; false when no
    // port could be opened.
    bool listen();
    // Connects to address (dotted or long form) and port, through the
    // proxy when one is set; false (Refusal says why) when they are not
    // usable or the proxy cannot carry the connection.
    bool connectTo(const QString& address, const QString& port);
    // Whether an own offer may be made (no proxy); false sets Refusal.
    bool mayOffer();
    // Whether a connection to an offer can go the way the IRC session goes
    // (direct, or through its SOCKS proxy); false sets Refusal.
    bool proxyCarries();
    // The data connection's signals; and what it has for us to read (bytes
    // that came with the proxy's answer first).
    void wireData(QTcpSocket* s);
    qint64 availableData() const;
    QByteArray readData(qint64 max);
    void refuse(const QString& why) { FRefusal = why; }
    // An own offer: the partner's address from what the session saw of the
    // partner (an IPv4 host), unless one is set; ask: when nothing is known,
    // the session asks the server.
    void learnPartner(bool ask = true);
    // Sends "\001" + ctcp + "\001" to Nick through IRC and tells OnCTCPMsg;
    // false when there is neither.
    bool sendCtcp(const QString& ctcp);
    QString offerAddressLong();
    void closeData();
    void restartIdle();

    virtual void dataConnected() {}
    virtual void dataArrived() = 0;
    virtual void dataClosed() {}
    // Whether silence on a connection under way is a fault.
    virtual bool idleMatters() const { return false; }
    // Whether bytes taken from the socket still wait to be handled.
    virtual bool restPending() const { return false; }

    QString FNick, FAdr, FOfferAddress, FPartnerAddress, FRefusal, FOffered;
    TSocksSettings FProxy;
    bool FServerHere = true;
    bool FOfferGuessed = false;
    quint16 FPort = 0;
    QPointer<TTomIRC> FIRC;
    quint16 FTimeOut = 60;
    bool FConnected = false;
    bool FCancelled = false;
    bool FClosePending = false; // the connection ended; its rest is still being read
    bool FContinuing = false;   // the next turn is asked for
    QTcpServer* FListener = nullptr;
    QTcpSocket* FData = nullptr;
    // A connection through the proxy while its negotiation runs; the
    // target it was asked for; bytes that came with the proxy's answer.
    TAsyncSocket* FVia = nullptr;
    bool FProxied = false;
    QString FTargetAddr;
    quint16 FTargetPort = 0;
    QByteArray FEarly;
    QTimer FTimer;
    QElapsedTimer FLastActivity;

    // The data connection ended: what came with the close is handled, then
    // the events of the end.
    void socketClosed();
    // The rest of what came is handled in the next turn of the event loop
    // (what the socket buffered already brings no new readyRead), then the
    // end when the connection closed meanwhile. Asked for once at a time.
    void continueLater();

private:
    void takeConnection();
    void socketConnected();
    void timedOut();
};

class TDCCChat : public TCustomDCC {
public:
    static constexpr int kMaxChatLine = 4096;
    // Peer lines handled in one turn of the event loop, empty ones too, and
    // the bytes read for them.
    static constexpr int kLinesPerTurn = 200;
    static constexpr qsizetype kBytesPerTurn = 64 * 1024;

    explicit TDCCChat(QObject* parent = nullptr);

    // Listens and sends the chat offer to nick.
    bool Offer(const QString& nick);
    // Connects to the offer of nick.
    bool Accept(const QString& nick, const QString& port, const QString& address);
    // Sends one line (line breaks in text become blanks); OnMessage(true)
    // shows it. Blank text and a connection that is not up send nothing.
    bool Send(const QString& text);

protected:
    void dataArrived() override;
    bool restPending() const override { return FPendingFrom < FPending.size(); }

private:
    QByteArray FLine;
    bool FDropping = false; // the rest of a line that was too long
    QByteArray FPending;    // read from the socket, handled from FPendingFrom on
    qsizetype FPendingFrom = 0;
};

class TDCCSend : public TCustomDCC, public TFileHolder {
public:
    enum TDccSendMode { dm_send, dm_receive };
    // The transfer buffer: no block is larger, no read bigger.
    static constexpr int kMaxPacketSize = 8096;

    explicit TDCCSend(QObject* parent = nullptr);
    ~TDCCSend() override;

    // Bytes per block when sending, 1 to kMaxPacketSize (1024 by default).
    int SndPacketSize() const { return FSndPacketSize; }
    void setSndPacketSize(int bytes);
    // The local file: source when sending, target when receiving.
    const QString& Filename() const { return FFilename; }
    // The name on the wire: an own file's name with '_' for blanks, or the
    // name the partner offered.
    const QString& OfferName() const { return FOfferName; }
    qint64 FileSize() const { return FFileSize; }
    TDccSendMode Mode() const { return FMode; }
    // Bytes sent (sender) or written (receiver), counted from the file's
    // start; Acked: what the receiver confirmed (sender).
    qint64 Position() const { return FPosition; }
    qint64 Acked() const { return FAcked; }
    // Where this connection started in the file (a resumed transfer).
    qint64 StartPosition() const { return FStart; }
    bool Complete() const { return FComplete; }
    // Receiving: the file the bytes go to until they are complete.
    const QString& PartFilename() const { return FPartFilename; }
    bool AllowOverwrite() const { return FAllowOverwrite; }
    void setAllowOverwrite(bool on) { FAllowOverwrite = on; }
    // Receiving: continue an earlier part file from its end when the sender
    // agrees (the user said so; off by default: a new part file is used).
    bool AllowResume() const { return FAllowResume; }
    void setAllowResume(bool on) { FAllowResume = on; }
    // Sending: blocks in flight for any receiver, not only ours.
    bool SendAhead() const { return FSendAhead; }
    void setSendAhead(bool on) { FSendAhead = on; }
    int SendAheadBlocks() const { return FAheadBlocks; }
    // How often an answer of a quick partner was awaited in place.
    int QuickWaits() const { return FWaitHits; }
    void setSendAheadBlocks(int blocks) { FAheadBlocks = qBound(1, blocks, 1024); }
    // Receiving: announce that we read ahead (on by default; off makes our
    // sender go in lock-step, as for any other receiver).
    bool AnnounceReadAhead() const { return FAnnounce; }
    void setAnnounceReadAhead(bool on) { FAnnounce = on; }
    // Sending: the receiver announced that it reads ahead (ours does).
    bool PartnerReadsAhead() const { return FPartnerAhead; }
    // Receiving: a DCC RESUME was sent and its answer is awaited, for
    // ResumeWaitMs (kResumeAnswerSeconds, or TimeOut when that is less);
    // then the file is received from its start.
    static constexpr int kResumeAnswerSeconds = 8;
    bool Resuming() const { return FResumeWait.isActive(); }
    int ResumeWaitMs() const { return FResumeWait.interval(); }

    // Offers file to nick. size: the size to offer; not a number of at
    // least 0 (or more than the file has) gives the file's size. False
    // (after Oncancel or OnCantOpenFile) when the file does not exist or
    // cannot be read, no port can be opened or nobody carries the offer.
    bool Offer(const QString& nick, const QString& file, const QString& size);
    // Receives size bytes from nick's offer into file (the full target
    // path; offerName: the name as offered, for a resume request). False,
    // connecting nothing, when size, port or address are unusable, the
    // target exists and AllowOverwrite is off, or another transfer holds
    // the target or its part file (FileInUse). With AllowResume and a part
    // file shorter than size, asks the sender to resume first.
    bool Receive(const QString& nick, const QString& port, const QString& size, const QString& file,
                 const QString& address, const QString& offerName = QString());

    // Whether a transfer still under way (or waiting for its partner), of
    // any kind, reads or writes file or a part file of it: a receive into it
    // would truncate or resume another's bytes.
    static bool FileInUse(const QString& file) { return ::FileInUse(file); }
    QStringList FilesHeld() const override;

    // A DCC RESUME or DCC ACCEPT from nick through irc (null: transfers
    // without a session): given to the transfer it belongs to. True when
    // one took it.
    static bool HandleResumeCtcp(TTomIRC* irc, const QString& nick, const QString& kind, const QString& file,
                                 const QString& port, const QString& position);

    std::function<void(TDCCSend& sender, const QString& astr)> OnCantOpenFile;
    std::function<void(TDCCSend& sender, qint64 bytesTotal, qint64 bytesSent, qint64 ticksElapsed)> OnProgress;
    std::function<void(TDCCSend& sender)> OnComplete;

    // The name an own file is offered under: blanks become '_'.
    static QString WireName(const QString& file);
    // The acknowledgement of count bytes.
    static QByteArray AckBytes(quint64 count);
    // The full count an acknowledgement stands for, given what was sent:
    // the largest value up to position with these low 32 bits.
    static qint64 AckedCount(quint32 ack, qint64 position);

protected:
    void dataConnected() override;
    void dataArrived() override;
    void dataClosed() override;
    bool idleMatters() const override { return !FComplete; }

private:
    bool takeResume(const QString& port, qint64 position);
    bool takeAccept(const QString& port, qint64 position);
    void startConnect();
    void sendBlocks();
    void senderAcks();
    bool receiverData();
    bool waitingForPartner() const;
    // Reading and writing the data connection, past the socket's buffers
    // where they are empty.
    QByteArray takeData(qint64 max);
    bool putData(const QByteArray& bytes);
    void sentNow();
    void finishReceive();
    // Receiving: the complete part file takes the target's name; false
    // (after fail) when the disk or the rename refuses.
    bool placeFile();
    void finishSend();
    void fail(const QString& what);
    void progress(qint64 done);

    int FSndPacketSize = 1024;
    QString FFilename, FOfferName, FPartFilename, FRemoteAddress, FRemotePort;
    qint64 FFileSize = 0, FPosition = 0, FAcked = 0, FStart = 0, FResumeAt = 0;
    TDccSendMode FMode = dm_send;
    bool FComplete = false, FAllowOverwrite = false, FAllowResume = false;
    bool FSendAhead = false, FPartnerAhead = false, FFirstAck = true, FAnnounce = true;
    int FAheadBlocks = 32;
    QFile FFile;
    QByteArray FAckBuffer;
    QElapsedTimer FClock;
    qint64 FLastSent = -1;              // on FClock, ns: when our last block or count went out
    int FWaitHits = 0, FWaitMisses = 0; // waits for a quick partner that paid off, or not
    bool FPeerGone = false;             // the descriptor said the connection ended
    bool FQuickWaitable = false;        // waits in place have their time-out
    bool FResumeAnswered = false;       // sending: a DCC RESUME got its ACCEPT
    bool FPlaced = false;               // receiving: the file has its name
    QTimer FResumeWait;
};

// Tests: the call that makes a descriptor non-blocking again after a wait
// in place (null: fcntl).
void SetDccRestoreFlagsForTesting(int (*restore)(int fd, int flags));

// The full path an offered file goes to inside dir, or empty when the name
// is refused (why says why): the one check of offered names
// (config/offeredname.h) every download folder uses.
QString DccTargetPath(const QString& dir, const QString& offered, QString* why = nullptr);
// Whether an incoming offer can be taken: an address that can be a
// partner's (not 0.x.x.x, multicast or reserved), a port from 1024 on, a
// size of 0 or more that fits into the free space of dir. An offer that
// points at this machine (loopback or one of its interface addresses) is
// taken only when serverHere: the IRC server the user configured is this
// machine too. why says what is wrong.
bool DccOfferUsable(const QString& address, const QString& port, const QString& size, const QString& dir, QString* why,
                    bool serverHere = true);
// Whether address is one of this machine's: loopback, or an address of one
// of its interfaces.
bool IsOwnAddress(const QHostAddress& address);
// Whether the IRC server irc is configured for is this machine: its address
// as typed (a loopback or own address, or "localhost"), or, for a name,
// the address the session reached it at when it goes there directly. What
// a proxy or tunnel on this machine relays does not count.
bool DccServerIsHere(const TTomIRC& irc);
