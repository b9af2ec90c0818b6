#include "irc/ircsasl.h"

#include "irc/ircmessage.h"

namespace {
// The server's text of a numeric (its last parameter), kept short.
QString textOf(const IrcMessage& m)
{
    if (m.ParamCount() == 0)
        return QString();
    const QByteArrayView v = m.LastParam();
    return QString::fromUtf8(v.data(), std::min<qsizetype>(v.size(), 300));
}
} // namespace

void TIrcSasl::Begin()
{
    FState = WaitChallenge;
    FLoggedInText.clear();
    if (Send)
        Send(QStringLiteral("AUTHENTICATE PLAIN"));
}

void TIrcSasl::Abort()
{
    if ((FState == WaitChallenge || FState == WaitResult) && Send)
        Send(QStringLiteral("AUTHENTICATE *"));
    FState = Idle;
}

void TIrcSasl::finish(TSaslResult result, const QString& detail)
{
    FState = Idle;
    if (OnResult)
        OnResult(result, detail);
}

void TIrcSasl::sendPayload()
{
    QByteArray raw = FAccount.toUtf8();
    raw += '\0';
    raw += FAccount.toUtf8();
    raw += '\0';
    raw += FPassword.toUtf8();
    const QByteArray b64 = raw.toBase64();
    // 400 bytes a line; a payload that fills its last line exactly is
    // closed by an empty one.
    for (qsizetype at = 0; at < b64.size(); at += 400)
        Send(QStringLiteral("AUTHENTICATE ") + QString::fromLatin1(b64.mid(at, 400)));
    if (b64.size() % 400 == 0)
        Send(QStringLiteral("AUTHENTICATE +"));
}

bool TIrcSasl::Handle(const IrcMessage& m, bool expecting)
{
    if (m.Is("AUTHENTICATE")) {
        if (FState != WaitChallenge)
            return expecting;
        if (m.Param(0) == "+") {
            FState = WaitResult;
            sendPayload();
        } else {
            // PLAIN has no challenge: anything else is not the server we
            // expect, and gets nothing of ours.
            Send(QStringLiteral("AUTHENTICATE *"));
            finish(sasl_Failed, QString());
        }
        return true;
    }
    const int n = m.Numeric();
    if (n < 900 || n > 908 || !expecting)
        return false;
    switch (n) {
    case 900:
        FLoggedInText = textOf(m);
        return true;
    case 903:
    case 907:
        // Only an answer to our credentials counts as a login.
        if (FState == WaitChallenge || FState == WaitResult)
            finish(sasl_LoggedIn, FLoggedInText.isEmpty() ? textOf(m) : FLoggedInText);
        return true;
    case 902:
    case 904:
    case 905:
    case 906:
        finish(sasl_Failed, textOf(m));
        return true;
    default:
        return true; // 901, 908: nothing to do
    }
}
