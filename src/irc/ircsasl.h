#pragma once
// Logging in to an IRC account while registering: the capability
// negotiation that SASL needs and nothing more (CAP LS 302, CAP REQ :sasl,
// AUTHENTICATE PLAIN, CAP END). A server that knows no CAP answers 421 or
// registers us without a word; both end the negotiation, and registration
// goes on as it always did.
//
// The password leaves only inside the AUTHENTICATE payload; it is never put
// into a diagnostic or a status text. What the server says is data: its
// texts are shown, never acted on beyond the numerics below.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>

enum TSaslResult {
    sasl_LoggedIn,   // 903 (or 907: already logged in)
    sasl_NotOffered, // the server knows no CAP, or offers no SASL PLAIN
    sasl_Failed,     // 902/904/905/906, a refused request or a bad challenge
    sasl_NotSecure,  // no TLS and plain text not allowed: not tried
    sasl_NoAnswer,   // the server kept us waiting: called off
};

class TIrcSasl {
public:
    // An empty account switches SASL off.
    void setAccount(const QString& account, const QString& password)
    {
        FAccount = account;
        FPassword = password;
    }
    const QString& Account() const { return FAccount; }
    // Send the password over a connection without TLS.
    void setAllowPlain(bool on) { FAllowPlain = on; }
    bool AllowPlain() const { return FAllowPlain; }
    // On failure, register without the login instead of quitting.
    void setOptional(bool on) { FOptional = on; }
    bool Optional() const { return FOptional; }

    // A new connection, before NICK and USER: starts the negotiation when
    // an account is set. secure: the connection is encrypted.
    void Start(bool secure);
    // The connection is gone: nothing is pending any more.
    void Reset() { FState = Idle; }
    // While true, Handle wants to see every received line.
    bool Busy() const { return FState != Idle; }
    // One received line; true when it belonged to the negotiation.
    bool Handle(QStringView line);
    // The server welcomed us (001): a negotiation still open is over.
    void Welcome();
    // The server kept the negotiation waiting too long: the login is called
    // off (AUTHENTICATE * once the credentials were asked for) and ends like
    // a failed one.
    void GiveUp();

    // Lines to send (without line end).
    std::function<void(const QString& line)> Send;
    // The outcome, once per negotiation; detail is the server's text, if any.
    std::function<void(TSaslResult result, const QString& detail)> OnResult;

    // Limits on what the server may send while we negotiate.
    static constexpr int kMaxCapLines = 32;
    static constexpr int kMaxCapText = 8192;

private:
    enum State { Idle, WaitLs, WaitAck, WaitChallenge, WaitResult };
    void finish(TSaslResult result, const QString& detail, bool capEnd);
    void sendPayload();

    QString FAccount, FPassword;
    bool FAllowPlain = false, FOptional = false;
    State FState = Idle;
    QString FCaps;
    int FCapLines = 0;
    QString FLoggedInText; // the server's 900 text
};
