#pragma once
// The login server's side of one connection: greets with 100, then handles
// one LOG (log in) or NEW (register) and closes.
//
// With a certificate the greeting names STARTTLS (field 2 of its tail); a
// client that sends STARTTLS as its first line gets 110, the handshake, and
// the greeting again inside TLS (without the field). A login made inside
// TLS gets the main server's certificate fingerprint as field 5 of 101, so
// the client can pin it on the main connection (an address, not a name).
// With RequireTls a LOG or NEW in plain is refused as a server problem.
//
// Refusals carry the client's reason numbers: 1 on-line from another
// address, 2 unknown TID, 3 inactive account, 4 wrong password, 5 server
// problem (also: the address is locked after failed logins, or has
// registered too often), 7 bad registration data. The login guard
// (loginguard.h) decides about locks and delays.

#include "server/lineprotocol.h"
#include "server/servercore.h"

class TLoginProtocol : public ILineProtocol {
public:
    // mainAddress and mainPort go into the 101 reply.
    TLoginProtocol(TServerCore& core, quint32 peerAddress, QString mainAddress, quint16 mainPort);

    void Open(TProtocolOutput& out) override;
    void HandleLine(const QString& line, TProtocolOutput& out) override;
    void LineTooLong(TProtocolOutput& out) override;
    void TlsStarted(TProtocolOutput& out) override;

    bool InsideTls() const { return FTls; }

private:
    void login(const QString& tail, TProtocolOutput& out);
    void finishLogin(qint64 tid, bool visible, const QString& checked, const QString& stored, TProtocolOutput& out);
    void failed(qint64 tid, int code, const char* why, TProtocolOutput& out);
    void registerAccount(const QString& tail, TProtocolOutput& out);
    void refuse(qint64 tid, int code, const QString& why, TProtocolOutput& out);

    TServerCore& FCore;
    quint32 FPeer;
    QString FPeerText;
    QString FMainAddress;
    quint16 FMainPort;
    bool FDone = false; // the answer is out; the connection is closing
    bool FFirstLine = true;
    bool FTls = false; // the handshake is done; every line since came inside TLS
};
