#pragma once
// The asynchronous TCP socket every network component of the client is built
// on: connect by name or address (the name lookup never blocks), listen and
// accept, raw send and receive, events for connected, data, closed and a
// pending connection, a SOCKS 4/5 client, and the machine's local IPv4
// addresses. Errors are reported through the events with WinSock-style codes
// (10061 refused, 10060 timed out, 11001 host not found, …), never thrown.
//
// With TLS switched on, the handshake follows the TCP connection (and the
// SOCKS negotiation); OnSessionConnected reports the end of the handshake.
//
// SOCKS 4 and 5 are spoken here rather than through Qt's proxy support,
// because a client bound to one local address must also reach its proxy from
// that address, and every stage of the negotiation reports its own error.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <functional>

class QTcpServer;
class QTcpSocket;

enum TSocketState { wsClosed, wsDnsLookup, wsConnecting, wsSocksConnecting, wsConnected, wsListening };

enum TSocksAuthentication { socksNoAuthentication, socksAuthenticateUsercode };
enum TSocksAuthState { socksAuthStart, socksAuthSuccess, socksAuthFailure, socksAuthNotRequired };

// WinSock-style error codes used by the events.
namespace SocketError {
constexpr int None = 0;
constexpr int AddrInUse = 10048;
constexpr int AddrNotAvail = 10049;
constexpr int NetUnreach = 10051;
constexpr int ConnAborted = 10053;
constexpr int ConnReset = 10054;
constexpr int NotConnected = 10057;
constexpr int TimedOut = 10060;
constexpr int ConnRefused = 10061;
constexpr int HostUnreach = 10065;
constexpr int HostNotFound = 11001;
constexpr int Access = 10013;
constexpr int Invalid = 10022;
// SOCKS negotiation failures.
constexpr int SocksProtocol = 20001;      // the proxy does not speak the expected version
constexpr int SocksNoMethod = 20002;      // no acceptable authentication method
constexpr int SocksAuthFailed = 20003;    // user code or password refused
constexpr int SocksRequestFailed = 20004; // SOCKS 4: request rejected
constexpr int SocksReplyBase = 20010;     // SOCKS 5: 20010 + reply code 1..8
constexpr int SocksClosed = 20020;        // the proxy closed during the negotiation
constexpr int SocksBadSettings = 20021;   // SOCKS server or port missing or invalid
// TLS failures.
constexpr int TlsHandshake = 20030; // the handshake failed (or TLS is not available)
constexpr int TlsUntrusted = 20031; // the peer's certificate was not verified and not accepted
} // namespace SocketError

struct TSocksSettings {
    QString Level = QStringLiteral("5"); // "4" or "5"
    QString Server;                      // empty: no proxy
    QString Port;
    QString Usercode;
    QString Password;
    TSocksAuthentication Authentication = socksNoAuthentication;
    bool enabled() const { return !Server.trimmed().isEmpty(); }
};

// A readable text for a socket or SOCKS error code.
QString SocketErrorText(int code);

class TAsyncSocket : public QObject {
public:
    explicit TAsyncSocket(QObject* parent = nullptr);
    ~TAsyncSocket() override;

    TSocketState State() const { return FState; }
    int LastError() const { return FLastError; }

    // Outgoing connections leave from this local address ("" = any).
    void setBindAddress(const QString& addr) { FBindAddress = addr; }
    const QString& BindAddress() const { return FBindAddress; }

    // TLS for the next Connect. peerName is the name the certificate must
    // carry (the host the user gave); empty: the host passed to Connect.
    void setTls(bool on, const QString& peerName = QString())
    {
        FTls = on;
        FTlsPeerName = peerName;
    }
    bool Tls() const { return FTls; }
    // The current connection is encrypted (the handshake is done).
    bool Encrypted() const;
    // A connection that starts plain and turns to TLS when its protocol
    // says so: the next Connect makes one, and StartTls begins the handshake
    // on it.
    void setStartTls(bool on) { FStartTls = on; }
    // Starts the client side of TLS on the open plain connection. peerName
    // is the name the certificate must carry; empty: no name is checked (the
    // caller checks the certificate itself, e.g. by its fingerprint, in
    // OnTlsErrors and when OnTlsStarted reports success). Whatever arrived
    // before and was not read is dropped: it came unencrypted. False when
    // there is no plain connection made for it; otherwise OnTlsStarted
    // follows, with 0 once the connection is encrypted, or with the error
    // just before the connection closes.
    bool StartTls(const QString& peerName);
    bool TlsStarting() const { return FTlsStarting; }
    // The protocol of the encrypted connection ("TLS 1.3"); empty when plain.
    QString TlsProtocolName() const;
    // How long the TLS handshake may take before the attempt ends with
    // TlsHandshake.
    void setTlsHandshakeTimeout(int ms) { FTlsHandshakeMs = ms; }
    // The certificate the peer showed in the last handshake, and what made
    // it unverifiable (empty when it was verified).
    const QSslCertificate& TlsPeerCertificate() const { return FTlsCert; }
    const QList<QSslError>& TlsErrors() const { return FTlsErrors; }

    void setSocks(const TSocksSettings& s) { FSocks = s; }
    const TSocksSettings& Socks() const { return FSocks; }

    // Starts connecting to host (name or dotted address) and port. False when
    // the call itself fails (bad port, socket busy); otherwise the outcome
    // arrives as OnSessionConnected.
    bool Connect(const QString& host, quint16 port);
    // Graceful close: pending output is sent first. OnSessionClosed follows.
    void Close();
    // Immediate close; OnSessionClosed follows.
    void Abort();

    // Queues bytes for sending; never blocks. False when not connected.
    bool Send(const QByteArray& data);
    // Like Send, but the bytes go to the system at once when nothing is
    // queued before them (instead of at the next turn of the event loop, and
    // without waking the loop to watch for room). For lock-step protocols,
    // where every round trip waits for the other side's answer.
    bool SendNow(const QByteArray& data);
    // Everything that has arrived and was not read yet.
    QByteArray Receive();
    qint64 BytesToWrite() const;

    // Listens on the address ("" or "0.0.0.0" = all) and port (0 = any free
    // port). False with LastError when that fails.
    bool Listen(const QString& addr, quint16 port);
    // Takes the next pending connection of a listening socket; nullptr when
    // none. Attach it to another TAsyncSocket.
    QTcpSocket* Accept();
    // Makes an accepted connection this object's connection.
    void Attach(QTcpSocket* socket);
    // Gives the connection (plain, after the proxy's negotiation) away to a
    // new owner, who takes what it sends from here on; early receives what
    // had come already. This object is closed afterwards, without events
    // for the connection. Null when there is no plain connection.
    QTcpSocket* Detach(QByteArray* early);

    // Asynchronous name lookup; OnDnsLookupDone(error) follows and
    // DnsResult() holds the IPv4 addresses found.
    void DnsLookup(const QString& host);
    const QStringList& DnsResult() const { return FDnsResult; }

    QString LocalAddress() const;
    quint16 LocalPort() const;
    QString PeerAddress() const;
    quint16 PeerPort() const;

    // The machine's local IPv4 addresses in dotted form: the non-loopback
    // ones in interface order, or 127.0.0.1 when there is none.
    static QStringList LocalIPList();

    std::function<void(TAsyncSocket& sender, int error)> OnSessionConnected;
    std::function<void(TAsyncSocket& sender, int error)> OnDataAvailable;
    std::function<void(TAsyncSocket& sender, int error)> OnSessionClosed;
    std::function<void(TAsyncSocket& sender, int error)> OnSessionAvailable;
    // A listening socket could not accept (out of descriptors or memory);
    // it stops accepting until it is closed and listens again.
    std::function<void(TAsyncSocket& sender, int error)> OnListenError;
    std::function<void(TAsyncSocket& sender, int error)> OnDnsLookupDone;
    std::function<void(TAsyncSocket& sender, TSocketState oldState, TSocketState newState)> OnChangeState;
    std::function<void(TAsyncSocket& sender, int error, const QString& msg)> OnSocksError;
    std::function<void(TAsyncSocket& sender, TSocksAuthState state)> OnSocksAuthState;
    // The peer's certificate could not be verified: true goes on with it,
    // false (or no handler) ends the attempt with TlsUntrusted.
    std::function<bool(TAsyncSocket& sender, const QSslCertificate& cert, const QList<QSslError>& errors)> OnTlsErrors;
    std::function<void(TAsyncSocket& sender, int error)> OnTlsStarted;

private:
    void setState(TSocketState s);
    void wireSocket();
    void onConnected();
    void onReadyRead();
    void onDisconnected();
    void onError();
    void socksStep();
    void socksFail(int code, const QString& msg);
    void finishConnect(int error);
    // The TCP connection (and the proxy) is ready: TLS handshake or done.
    void transportReady();
    void finishClose(int error);
    void tlsStartFailed(int error);

    QPointer<QTcpSocket> FSocket;
    QTcpServer* FServer = nullptr;
    TSocketState FState = wsClosed;
    int FLastError = 0;
    int FCloseError = 0; // error that ended the current connection
    QString FBindAddress;
    TSocksSettings FSocks;
    QStringList FDnsResult;
    int FDnsLookupId = -1;

    // Target of a proxied connection and the negotiation in progress.
    QString FTargetHost;
    quint16 FTargetPort = 0;
    int FSocksStage = 0;
    QByteArray FSocksBuf;
    bool FClosing = false;
    bool FConnectReported = false;

    bool FTls = false;
    bool FTlsAtConnect = false; // the current connection's handshake follows the TCP connection
    bool FStartTls = false;
    bool FTlsStarting = false; // StartTls's handshake is under way
    QString FTlsPeerName;
    QSslCertificate FTlsCert;
    QList<QSslError> FTlsErrors;
    bool FTlsRefused = false;
    int FTlsHandshakeMs = 30000;
};
