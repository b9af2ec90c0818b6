#pragma once
// TPing: one ICMP echo request at a time. It uses an unprivileged datagram
// ping socket when the system allows it and a raw socket otherwise. Problems
// are reported through ErrorText and a result of 0 replies, never thrown.

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QSocketNotifier;
class TAsyncSocket;

class TPing : public QObject {
public:
    explicit TPing(QObject* parent = nullptr);
    ~TPing() override;

    const QString& Address() const { return FAddress; }
    void setAddress(const QString& a) { FAddress = a; }
    int Size() const { return FSize; }
    void setSize(int s) { FSize = s; }
    int Timeout() const { return FTimeout; }
    void setTimeout(int ms) { FTimeout = ms; }
    int TTL() const { return FTTL; }
    void setTTL(int t) { FTTL = t; }
    const QString& ErrorText() const { return FErrorText; }
    // True when the last echo request could not be sent at all (no ping
    // socket for this user, or sending not permitted): its 0 replies say
    // nothing about the network.
    bool Unavailable() const { return FUnavailable; }
    // Which kinds of ICMP socket may be tried (both by default). A user
    // without either gets Unavailable().
    void setSocketKinds(bool datagram, bool raw)
    {
        FAllowDatagram = datagram;
        FAllowRaw = raw;
    }
    // The dotted address found by the last successful DnsLookup.
    const QString& DnsResult() const { return FDnsResult; }

    // Asynchronous name lookup; a dotted address completes at once (with
    // error 0). A lookup still running is cancelled first (error 10004).
    void DnsLookup(const QString& host);
    // Sends one echo request to Address and waits at most Timeout ms;
    // returns the number of replies (0 or 1). Blocks the caller.
    int Ping();
    // The same without blocking: OnEchoDone reports the replies.
    void StartPing();
    void CancelPing();

    std::function<void(TPing& sender, int error)> OnDnsLookupDone;
    std::function<void(TPing& sender, int replies)> OnEchoDone;

private:
    bool openSocket(quint32& dst);
    bool sendEcho(quint32 dst);
    int readReply();  // 1 when our reply was read, 0 for other packets, -1 on error
    void finish(int replies);

    QString FAddress, FErrorText, FDnsResult;
    int FSize = 56;
    int FTimeout = 8000;
    int FTTL = 64;
    int FFd = -1;
    bool FRaw = false;
    bool FUnavailable = false;
    bool FAllowDatagram = true;
    bool FAllowRaw = true;
    quint16 FId = 0;
    quint16 FSeq = 0;
    int FLookupId = -1;
    std::unique_ptr<QSocketNotifier> FNotifier;
    QTimer FTimer;
};
