#pragma once
// Logging in to an IRC account while registering (SASL PLAIN): the
// AUTHENTICATE exchange and the numerics that answer it. The capability
// negotiation around it (CAP LS, REQ :sasl, CAP END) is TIrcCaps'.
//
// The password leaves only inside the AUTHENTICATE payload; it is never put
// into a diagnostic or a status text. What the server says is data: its
// texts are shown, never acted on beyond the numerics below.

#include <QString>
#include <functional>

class IrcMessage;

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

    // Whether the login is to be tried on a connection (secure: TLS).
    bool Wanted() const { return !FAccount.isEmpty(); }
    bool MayUse(bool secure) const { return secure || FAllowPlain; }

    // The server acknowledged sasl: the exchange starts (AUTHENTICATE PLAIN).
    void Begin();
    // Nothing is pending any more (a new connection, or the end of one).
    void Reset() { FState = Idle; }
    // The exchange has started and has no outcome yet.
    bool Exchanging() const { return FState != Idle; }
    // AUTHENTICATE lines and the SASL numerics (900 to 908); true when the
    // line belonged to the login. expecting: the login is wanted and has
    // no outcome yet, so a failure numeric counts even before Begin.
    bool Handle(const IrcMessage& m, bool expecting);
    // Calls the exchange off (AUTHENTICATE * once the credentials were
    // asked for); no outcome is reported.
    void Abort();

    // Lines to send (without line end).
    std::function<void(const QString& line)> Send;
    // The outcome of an exchange; detail is the server's text, if any.
    std::function<void(TSaslResult result, const QString& detail)> OnResult;

private:
    enum State { Idle, WaitChallenge, WaitResult };
    void finish(TSaslResult result, const QString& detail);
    void sendPayload();

    QString FAccount, FPassword;
    bool FAllowPlain = false, FOptional = false;
    State FState = Idle;
    QString FLoggedInText; // the server's 900 text
};
