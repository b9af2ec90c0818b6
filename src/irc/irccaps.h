#pragma once
// The capabilities (CAP) the session negotiates with the server while it
// registers, and those that come and go afterwards (CAP NEW and DEL).
//
// At connect: CAP LS 302 (an answer may take several lines, each but the
// last marked "*"), then one CAP REQ for the capabilities the server offers
// among those the session uses, and a REQ of its own for sasl when a login
// is wanted (its AUTHENTICATE exchange is TIrcSasl's), then CAP END. A
// server that knows no CAP answers 421 or simply registers us: registration
// goes on as it always did. The owner bounds the whole negotiation with a
// timer (GiveUp): registration is never held for ever.
//
// What a server sends here is bounded: the LS answer is read up to
// kMaxLsLines lines and kMaxLsText characters, and answers to requests we
// did not make change nothing.

#include "irc/ircsasl.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>

class IrcMessage;

enum TIrcCap : quint32 {
    cap_MultiPrefix = 1u << 0,     // every member prefix in NAMES
    cap_UserhostInNames = 1u << 1, // nick!user@host in NAMES
    cap_AwayNotify = 1u << 2,      // AWAY of members as it changes
    cap_AccountNotify = 1u << 3,   // ACCOUNT of members as they log in and out
    cap_ExtendedJoin = 1u << 4,    // JOIN with account and real name
    cap_Chghost = 1u << 5,         // CHGHOST instead of a quit and a join
    cap_InviteNotify = 1u << 6,    // INVITEs of others to our rooms
    cap_ServerTime = 1u << 7,      // the time tag on every line
    cap_MessageTags = 1u << 8,     // tags of other clients, TAGMSG
    cap_Batch = 1u << 9,           // lines grouped (netsplits, history)
    cap_EchoMessage = 1u << 10,    // our own messages come back from the server
    cap_CapNotify = 1u << 11,      // CAP NEW and DEL
    cap_Sasl = 1u << 12,           // the login (requested on its own)
};
using TIrcCapSet = quint32;

class TIrcCaps {
public:
    // What the session asks for whenever a server offers it (sasl apart).
    static constexpr TIrcCapSet kUsed = (cap_CapNotify << 1) - 1;
    static constexpr int kMaxLsLines = 32;
    static constexpr int kMaxLsText = 8192;
    // Requests made after registration (CAP NEW) still unanswered, at most.
    static constexpr int kMaxPendingLater = 8;

    explicit TIrcCaps(TIrcSasl& sasl);

    // The capability a name stands for; 0 for one we do not use.
    static TIrcCapSet FromName(QStringView name);
    static QString Name(TIrcCap cap);

    // A new connection, before NICK and USER: sends CAP LS 302. secure: the
    // connection is encrypted (the login is tried only then, or when plain
    // text is allowed). A login that may not be tried is reported at once.
    void Start(bool secure);
    // The connection is gone.
    void Reset();
    // Registration waits for the negotiation.
    bool Negotiating() const { return FState != Idle; }
    // A received line: CAP (at any time), and while negotiating the login's
    // lines and the numerics that end the negotiation. True when consumed.
    bool Handle(const IrcMessage& m);
    // The server welcomed us (001): a negotiation still open is over.
    void Welcome();
    // The negotiation took too long: a login is called off (reported as
    // sasl_NoAnswer) and registration goes on.
    void GiveUp();

    bool Has(TIrcCap cap) const { return (FEnabled & cap) != 0; }
    TIrcCapSet Enabled() const { return FEnabled; }

    // Lines during registration, sent at once (without line end).
    std::function<void(const QString& line)> Send;
    // Lines after registration (a REQ after CAP NEW); false when dropped.
    std::function<bool(const QString& line)> SendLater;
    // The login's outcome, once per connection when a login was wanted.
    std::function<void(TSaslResult result, const QString& detail)> OnSaslResult;

private:
    enum State { Idle, WaitLs, WaitAck, WaitSasl };
    struct Request {
        QStringList names; // sorted
        bool sasl = false;
    };
    void onLs(const IrcMessage& m);
    void onAck(QStringView list, bool ack);
    void onNew(QStringView list);
    void onDel(QStringView list);
    void request(const QStringList& names, bool later);
    void saslDone(TSaslResult result, const QString& detail);
    // Reports the login's outcome; false when the owner ended the
    // negotiation meanwhile (a required login failed: it quits).
    bool report(TSaslResult result, const QString& detail);
    void endIfDone();
    void end(bool capEnd);

    TIrcSasl& FSasl;
    State FState = Idle;
    bool FSaslPending = false; // a login is wanted and has no outcome yet
    int FGeneration = 0;       // counts Start and Reset
    TIrcCapSet FEnabled = 0;
    QString FLs;
    int FLsLines = 0;
    std::deque<Request> FPending;
};
