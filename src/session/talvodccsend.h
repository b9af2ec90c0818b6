#pragma once
// Peer file transfer on a TCP connection of its own. The offer travels over
// a peer connection in file mode: the sender listens on a free port and
// sends `DCCSEND <long address>\1<port>\1<file name>\1<size>`; the receiver
// connects to that port, the file flows in blocks and the receiver answers
// every read with the 4-byte big-endian count of all bytes it has so far.
// One block is outstanding at a time, so any other client understands us.
//
// TTalvoCustomDCC holds what every transfer has (the offer timer, the
// listening and data sockets, the events); TTalvoDCCSend does both roles of
// a file transfer. One lives on each transfer window.
//
// Where we are stricter than a bare implementation of the protocol:
// - The sender reads acknowledgements as a byte stream: several counts that
//   arrive together are taken by the last complete one, a partial count
//   waits for its remaining bytes. A receiver that splits its reads, or a
//   network that joins its answers, never stalls the transfer.
// - A zero-byte file completes at once on both sides (there is no block to
//   acknowledge).
// - The receiver writes into `<target>.part` and renames it to the target
//   only when every byte is there. An existing target is replaced only when
//   AllowOverwrite was set (the window asks the user first); nothing is
//   truncated before that. A transfer that fails keeps what arrived under
//   the `.part` name (PartFilename()).
// - The sender takes the data connection only from the address of the peer
//   the offer went to, and only one; a cancelled offer stops listening.
// - The offered address is the session's bind address when it has one, else
//   the local address of the peer connection that carries the offer (the
//   address on the route to that peer, which the peer can reach), and only
//   without either the last address of the machine's list.
// - A receiver never writes more than the offered size.
// - A peer that goes silent in the middle of a transfer (no block, no
//   acknowledgement for TimeOut seconds) is given up like an offer nobody
//   takes; a receiver keeps what arrived.

#include "config/filesinuse.h"
#include "config/offeredname.h"
#include "net/asyncsocket.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>

class TClientObject;

enum TTalvoDccSendMode { dm_send, dm_receive };

class TTalvoCustomDCC : public QObject {
public:
    explicit TTalvoCustomDCC(QObject* parent = nullptr);
    ~TTalvoCustomDCC() override;

    // The peer connection that carries the offer (it goes away 500 ms after
    // the offer was sent; the transfer does not need it afterwards).
    TClientObject* ClientObject() const;
    void setClientObject(TClientObject* connection);
    const QString& TID() const { return FTID; }
    // Remote port and address of the data connection once it is up.
    const QString& Port() const { return FPort; }
    const QString& Adr() const { return FAdr; }
    // Seconds an offer waits for the receiver (and a receiver for its
    // connection to the sender), and a transfer under way for the other
    // side's next bytes: a peer that stays silent that long is given up.
    quint16 TimeOut() const { return FTimeOut; }
    void setTimeOut(quint16 seconds);
    bool Connected() const { return FConnected; }
    bool Cancelled() const { return FCancelled; }
    // Local address of the listening and the data socket ("" = any): the
    // session's bind address, so several clients can share one machine.
    const QString& BindAddress() const { return FBindAddress; }
    void setBindAddress(const QString& address) { FBindAddress = address.trimmed(); }

    // Gives the transfer up: no more connections are taken, an open data
    // connection is closed (OnDisconnect), and Oncancel fires.
    void Cancel();

    std::function<void(TTalvoCustomDCC& sender)> OnConnect;
    std::function<void(TTalvoCustomDCC& sender)> OnDisconnect;
    std::function<void(TTalvoCustomDCC& sender)> Oncancel;
    // Declared for windows that show transfer messages; not fired.
    std::function<void(TTalvoCustomDCC& sender, bool aSelf, QObject* aPrivWin, const QString& aMessage)> OnMessage;
    // The offer text was produced (and sent through ClientObject).
    std::function<void(TTalvoCustomDCC& sender, const QString& astr)> OnConnectMsg;

protected:
    // The data connection went down (after the derived class saw the rest
    // of its data).
    virtual void dataClosed() = 0;
    // The transfer was cancelled (before Oncancel fires).
    virtual void cancelled() {}
    virtual void dataArrived() = 0;
    virtual void dataConnected(int error) = 0;
    virtual void sessionAvailable() = 0;
    void fireConnect();
    void fireDisconnect();
    // The transfer is complete: silence is no fault any more.
    void stopWaiting() { FIdleTimer.stop(); }

    QPointer<TClientObject> FClientObject;
    QString FTID, FPort, FAdr, FBindAddress;
    quint16 FTimeOut = 60;
    bool FConnected = false;
    bool FCancelled = false;
    bool FCancelling = false;
    TAsyncSocket FListener;
    TAsyncSocket FData;
    QTimer FOfferTimer;
    QTimer FIdleTimer; // runs while connected, restarted by every read
};

class TTalvoDCCSend : public TTalvoCustomDCC, public TFileHolder {
public:
    // The transfer buffer: no block is larger, no read is taken in bigger
    // pieces by the other side.
    static constexpr int kMaxPacketSize = 8096;

    explicit TTalvoDCCSend(QObject* parent = nullptr);
    ~TTalvoDCCSend() override;

    // Block size when sending, 1 to kMaxPacketSize (1024 by default).
    int SndPacketSize() const { return FSndPacketSize; }
    void setSndPacketSize(int bytes);
    // The local file: source when sending, target when receiving.
    const QString& Filename() const { return FFilename; }
    qint64 FileSize() const { return FFileSize; }
    TTalvoDccSendMode Mode() const { return FMode; }
    // Bytes sent (sender) or written (receiver) so far.
    qint64 Position() const { return FPosition; }
    bool Complete() const { return FComplete; }
    // Receiving: the file the bytes go to until the transfer is complete;
    // after a failure it holds what arrived. Empty before the connection.
    const QString& PartFilename() const { return FPartFilename; }
    // Receiving: an existing target is replaced only when this is set.
    bool AllowOverwrite() const { return FAllowOverwrite; }
    void setAllowOverwrite(bool on) { FAllowOverwrite = on; }

    // Offers `file` to the peer of ClientObject. size: the size to offer;
    // when it is not a non-negative decimal number the size on disk is used.
    // False (after Oncancel) when there is nobody to tell, the file does not
    // exist or cannot be read, or no port can be opened.
    bool StartSend(const QString& tid, const QString& file, const QString& size);
    // Connects to the sender at address (dotted or the long decimal form)
    // and port and receives size bytes into file (the full target path).
    // False without connecting when size, port or address are not numbers
    // of their kind, or when file exists and AllowOverwrite is off.
    bool StartReceive(const QString& tid, const QString& port, const QString& size, const QString& file,
                      const QString& address);

    std::function<void(TTalvoDCCSend& sender, const QString& astr)> OnCantOpenFile;
    // After every acknowledged block (sender) or every read (receiver).
    std::function<void(TTalvoDCCSend& sender, qint64 bytesTotal, qint64 bytesSent, qint64 ticksElapsed)> OnProgress;
    std::function<void(TTalvoDCCSend& sender)> OnComplete;

    // 192.168.1.1 -> "3232235777"; empty when the text is not an IPv4 address.
    static QString LongAddress(const QString& dotted);
    // "3232235777" or "192.168.1.1" -> "192.168.1.1"; empty when neither.
    static QString DottedAddress(const QString& text);
    // The acknowledgement of count bytes: four bytes, most significant first.
    static QByteArray AckBytes(quint64 count);

    // The file sent, or the target and part file received, while the
    // transfer is under way.
    QStringList FilesHeld() const override;

protected:
    void dataClosed() override;
    void cancelled() override;
    void dataArrived() override;
    void dataConnected(int error) override;
    void sessionAvailable() override;

private:
    // Removes the part file of a receive that did not complete (the
    // protocol cannot continue it), unless its bytes are all there.
    void dropPart();
    QString offerAddress() const;
    void sendBlock();
    void senderAck();
    void receiverData();
    void finishReceive();
    void fail(const QString& file);
    bool openPartFile();

    int FSndPacketSize = 1024;
    QString FFilename, FPartFilename;
    qint64 FFileSize = 0;
    qint64 FPosition = 0;
    TTalvoDccSendMode FMode = dm_send;
    bool FComplete = false;
    bool FKeepPart = false; // complete, but its name could not be taken
    bool FEnded = false;    // the connection is gone
    bool FAllowOverwrite = false;
    // The address the data connection must come from (the offer's peer).
    QString FExpectedPeer;
    QFile FFile;
    QByteArray FAckBuffer;
    QByteArray FNextBlock; // read ahead while the last block is on its way
    QElapsedTimer FClock;
};

// Offered names are checked as every download folder checks them
// (config/offeredname.h).
