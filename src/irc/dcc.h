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
//   dropped. Empty lines are dropped; at most kLinesPerTurn lines are
//   handled per turn of the event loop, the rest in the turns after.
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

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>

class QTcpServer;
class QTcpSocket;
class TTomIRC;

class TCustomDCC : public QObject {
public:
    explicit TCustomDCC(QObject* parent = nullptr);
    ~TCustomDCC() override;

    // The partner's nick.
    const QString& Nick() const { return FNick; }
    void setNick(const QString& nick) { FNick = nick; }
    // Remote port and address of the data connection once it is up.
    quint16 Port() const { return FPort; }
    const QString& Adr() const { return FAdr; }
    // The session that carries offers (not owned).
    TTomIRC* IRC() const;
    void setIRC(TTomIRC* irc);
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
    // Connects to address (dotted or long form) and port; false when they
    // are not usable.
    bool connectTo(const QString& address, const QString& port);
    // Sends "\001" + ctcp + "\001" to Nick through IRC and tells OnCTCPMsg;
    // false when there is neither.
    bool sendCtcp(const QString& ctcp);
    QString offerAddressLong() const;
    void closeData();
    void restartIdle();

    virtual void dataConnected() {}
    virtual void dataArrived() = 0;
    virtual void dataClosed() {}
    // Whether silence on a connection under way is a fault.
    virtual bool idleMatters() const { return false; }
    // Whether bytes taken from the socket still wait to be handled.
    virtual bool restPending() const { return false; }

    QString FNick, FAdr, FOfferAddress;
    quint16 FPort = 0;
    QPointer<TTomIRC> FIRC;
    quint16 FTimeOut = 60;
    bool FConnected = false;
    bool FCancelled = false;
    bool FClosePending = false; // the connection ended; its rest is still being read
    bool FContinuing = false;   // the next turn is asked for
    QTcpServer* FListener = nullptr;
    QTcpSocket* FData = nullptr;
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
    // Peer lines handled in one turn of the event loop.
    static constexpr int kLinesPerTurn = 200;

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

class TDCCSend : public TCustomDCC {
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
    // Receiving: continue a part file from its end when the sender agrees.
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

    // Whether a transfer still under way (or waiting for its partner) reads
    // or writes file or "<file>.part": a receive into it would truncate or
    // resume another's bytes.
    static bool FileInUse(const QString& file);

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
    void finishSend();
    void fail(const QString& what);
    void progress(qint64 done);

    int FSndPacketSize = 1024;
    QString FFilename, FOfferName, FPartFilename, FRemoteAddress, FRemotePort;
    qint64 FFileSize = 0, FPosition = 0, FAcked = 0, FStart = 0, FResumeAt = 0;
    TDccSendMode FMode = dm_send;
    bool FComplete = false, FAllowOverwrite = false, FAllowResume = true;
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
    QTimer FResumeWait;
};

// Tests: the call that makes a descriptor non-blocking again after a wait
// in place (null: fcntl).
void SetDccRestoreFlagsForTesting(int (*restore)(int fd, int flags));

// The full path an offered file goes to inside dir, or empty when the name
// is refused (why says why): directory parts are stripped, empty and
// dot-only names, control characters and names too long for "<name>.part"
// are refused, and the result must lie directly in dir.
QString DccTargetPath(const QString& dir, const QString& offered, QString* why = nullptr);
// Whether an incoming offer can be taken: an address that can be a
// partner's (not 0.x.x.x, multicast or reserved), a port from 1024 on, a
// size of 0 or more that fits into the free space of dir. via: the address
// of the IRC server the offer came through; an offer that points at this
// machine (127.x.x.x) is taken only when that server is here too (empty:
// no server, no such rule). why says what is wrong.
bool DccOfferUsable(const QString& address, const QString& port, const QString& size, const QString& dir, QString* why,
                    const QString& via = QString());
