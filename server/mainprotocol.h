#pragma once
// The main server's side of one connection. Its first line names the
// session with the key the login handed out (AUTH <key>); only then does the
// server greet with 200. No such line in time, a wrong key or any other first
// line: 104 and close. With address sessions the connection belongs to the
// session logged in from its remote address and is greeted at once. The
// session is checked on every line, so a connection of an ended or replaced
// session gets 104 and is closed; "104 replaced" or "104 expired" when the
// session was replaced by a new login or timed out (also for its key, as
// long as the server remembers it).
//
// With a certificate, STARTTLS as the connection's first line gets 110 and
// the TLS handshake; AUTH follows inside TLS (with address sessions, 200
// comes again inside TLS). The auth time-out counts the handshake. With
// RequireTls a connection that names its session (or, with address
// sessions, sends anything) in plain text gets 104 and is closed.

#include "server/lineprotocol.h"
#include "server/servercore.h"

class TMainProtocol : public ILineProtocol {
public:
    TMainProtocol(TServerCore& core, quint32 peerAddress);

    void Open(TProtocolOutput& out) override;
    void HandleLine(const QString& line, TProtocolOutput& out) override;
    void LineTooLong(TProtocolOutput& out) override;
    qint64 DeadlineMs() const override;
    void Expired(TProtocolOutput& out) override;
    void TlsStarted(TProtocolOutput& out) override;

    // The session this connection serves (0 before it is named, after QUIT
    // or after a refusal).
    quint64 SessionId() const { return FSessionId; }
    // The session it was bound to, kept after the end.
    quint64 BoundSessionId() const { return FBoundId; }
    bool WritingMemo() const { return FMemo.has_value(); }

    // Fired when the connection is bound to its session.
    std::function<void(quint64 sessionId)> OnBound;

private:
    void authenticate(const QString& line, TProtocolOutput& out);
    void bind(TSession& s, TProtocolOutput& out);
    void refuse(const char* why, TProtocolOutput& out, const QString& reply = QStringLiteral("104"));
    void change(TSession& s, const QString& tail, TProtocolOutput& out);
    void whois(const QString& tail, TProtocolOutput& out);
    void profileChange(TSession& s, const QString& tail, TProtocolOutput& out);
    void profileSearch(TSession& s, const QString& tail, TProtocolOutput& out);
    void memoHead(TSession& s, const QString& tail, TProtocolOutput& out);
    void memoLine(const QString& tail, TProtocolOutput& out);
    void memoEnd(TSession& s, TProtocolOutput& out);
    void memoInfo(TSession& s, TProtocolOutput& out);
    void memoGet(TSession& s, const QString& tail, TProtocolOutput& out);
    void memoDelete(TSession& s, const QString& tail, TProtocolOutput& out);
    // False when refused (a bad nick, no changes left, a store failure).
    bool changeNick(TSession& s, const QString& nick);
    bool deliver(qint64 recipient, TMemo& memo, const char*& why);
    void storeFailed(TProtocolOutput& out);

    struct TOpenMemo {
        QString Recipient; // as given; checked when the memo ends
        QString Subject;
        QStringList Lines;
        qsizetype Chars = 0;
    };

    TServerCore& FCore;
    quint32 FPeer;
    quint64 FSessionId = 0;
    quint64 FBoundId = 0;
    bool FAwaitingKey = false;
    bool FFirstLine = true;
    bool FTls = false; // the handshake is done
    std::optional<TOpenMemo> FMemo;
};
