#pragma once
// The main server's side of one connection. The connection belongs to the
// session logged in from its remote address (checked on every line, so a
// connection of an ended or replaced session gets 104 and is closed).

#include "server/lineprotocol.h"
#include "server/servercore.h"

class TMainProtocol : public ILineProtocol {
public:
    TMainProtocol(TServerCore& core, quint32 peerAddress);

    void Open(TProtocolOutput& out) override;
    void HandleLine(const QString& line, TProtocolOutput& out) override;

    // The session this connection was opened for (0 before Open or without one).
    quint64 SessionId() const { return FSessionId; }
    bool WritingMemo() const { return FMemo.has_value(); }

private:
    void change(TSession& s, const QString& tail, TProtocolOutput& out);
    void whois(const QString& tail, TProtocolOutput& out);
    void profileChange(TSession& s, const QString& tail, TProtocolOutput& out);
    void profileSearch(const QString& tail, TProtocolOutput& out);
    void memoHead(const QString& tail, TProtocolOutput& out);
    void memoLine(const QString& tail, TProtocolOutput& out);
    void memoEnd(TSession& s, TProtocolOutput& out);
    void memoInfo(TSession& s, TProtocolOutput& out);
    void memoGet(TSession& s, const QString& tail, TProtocolOutput& out);
    void memoDelete(TSession& s, const QString& tail, TProtocolOutput& out);
    bool changeNick(qint64 tid, const QString& nick);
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
    std::optional<TOpenMemo> FMemo;
};
