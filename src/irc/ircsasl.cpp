#include "irc/ircsasl.h"

#include <QList>

namespace {
// A server line as prefix, command (upper case) and parameters; the last
// parameter may be the trailing one after " :".
struct Line {
    QString command;
    QList<QStringView> params;
};

Line parse(QStringView l)
{
    Line out;
    if (l.startsWith(u':')) {
        const qsizetype sp = l.indexOf(u' ');
        l = sp < 0 ? QStringView() : l.mid(sp + 1);
    }
    bool first = true;
    while (!l.isEmpty()) {
        while (l.startsWith(u' '))
            l = l.mid(1);
        if (l.isEmpty())
            break;
        if (!first && l.startsWith(u':')) {
            out.params << l.mid(1);
            break;
        }
        const qsizetype sp = l.indexOf(u' ');
        const QStringView word = sp < 0 ? l : l.left(sp);
        if (first)
            out.command = word.toString().toUpper();
        else
            out.params << word;
        first = false;
        l = sp < 0 ? QStringView() : l.mid(sp + 1);
    }
    return out;
}

QStringView param(const Line& l, int i)
{
    return i < l.params.size() ? l.params[i] : QStringView();
}

// The server's text of a numeric (its last parameter), kept short.
QString textOf(const Line& l)
{
    return l.params.isEmpty() ? QString() : l.params.last().left(300).toString();
}

bool hasToken(QStringView list, QLatin1String name)
{
    for (QStringView t : list.split(u' ', Qt::SkipEmptyParts))
        if (t.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}
} // namespace

void TIrcSasl::Start(bool secure)
{
    FState = Idle;
    FCaps.clear();
    FCapLines = 0;
    FLoggedInText.clear();
    if (FAccount.isEmpty())
        return;
    if (!secure && !FAllowPlain) {
        if (OnResult)
            OnResult(sasl_NotSecure, QString());
        return;
    }
    FState = WaitLs;
    if (Send)
        Send(QStringLiteral("CAP LS 302"));
}

void TIrcSasl::Welcome()
{
    if (Busy())
        finish(sasl_NotOffered, QString(), false);
}

void TIrcSasl::GiveUp()
{
    if (!Busy())
        return;
    if ((FState == WaitChallenge || FState == WaitResult) && Send)
        Send(QStringLiteral("AUTHENTICATE *"));
    finish(sasl_NoAnswer, QString(), true);
}

void TIrcSasl::finish(TSaslResult result, const QString& detail, bool capEnd)
{
    FState = Idle;
    FCaps.clear();
    if (capEnd && (result == sasl_LoggedIn || FOptional) && Send)
        Send(QStringLiteral("CAP END"));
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

bool TIrcSasl::Handle(QStringView text)
{
    if (FState == Idle)
        return false;
    const Line l = parse(text);
    const QString& cmd = l.command;
    if (cmd == QLatin1String("CAP")) {
        const QStringView sub = param(l, 1);
        if (FState == WaitLs && sub.compare(QLatin1String("LS"), Qt::CaseInsensitive) == 0) {
            // CAP <nick> LS [*] :caps; "*" says more lines follow.
            const bool more = param(l, 2) == u'*' && l.params.size() >= 4;
            const QStringView caps = more ? param(l, 3) : param(l, 2);
            ++FCapLines;
            if (FCaps.size() + caps.size() < kMaxCapText)
                FCaps += caps.toString() + u' ';
            if (more && FCapLines < kMaxCapLines && FCaps.size() < kMaxCapText)
                return true;
            bool sasl = false, plain = false;
            for (QStringView t : QStringView(FCaps).split(u' ', Qt::SkipEmptyParts)) {
                const qsizetype eq = t.indexOf(u'=');
                if (t.left(eq < 0 ? t.size() : eq).compare(QLatin1String("sasl"), Qt::CaseInsensitive) != 0)
                    continue;
                sasl = true;
                // sasl=PLAIN,EXTERNAL lists the mechanisms; plain "sasl" names none.
                plain = eq < 0;
                for (QStringView m : t.mid(eq + 1).split(u','))
                    if (eq >= 0 && m.compare(QLatin1String("PLAIN"), Qt::CaseInsensitive) == 0)
                        plain = true;
            }
            FCaps.clear();
            if (!sasl || !plain) {
                finish(sasl_NotOffered, QString(), true);
                return true;
            }
            FState = WaitAck;
            Send(QStringLiteral("CAP REQ :sasl"));
            return true;
        }
        if (FState == WaitAck && sub.compare(QLatin1String("ACK"), Qt::CaseInsensitive) == 0) {
            if (!hasToken(param(l, 2), QLatin1String("sasl"))) {
                // Not what we asked for: the server would hold registration
                // for an answer that never comes.
                finish(sasl_NotOffered, QString(), true);
                return true;
            }
            FState = WaitChallenge;
            Send(QStringLiteral("AUTHENTICATE PLAIN"));
            return true;
        }
        if (FState == WaitAck && sub.compare(QLatin1String("NAK"), Qt::CaseInsensitive) == 0) {
            finish(sasl_NotOffered, QString(), true);
            return true;
        }
        return true; // NEW, DEL, LIST or junk: nothing we asked for
    }
    if (cmd == QLatin1String("AUTHENTICATE")) {
        if (FState != WaitChallenge)
            return true;
        if (param(l, 0) == u'+') {
            FState = WaitResult;
            sendPayload();
        } else {
            // PLAIN has no challenge: anything else is not the server we
            // expect, and gets nothing of ours.
            Send(QStringLiteral("AUTHENTICATE *"));
            finish(sasl_Failed, QString(), true);
        }
        return true;
    }
    if (cmd == QLatin1String("421")) {
        if (FState != WaitLs || param(l, 1).compare(QLatin1String("CAP"), Qt::CaseInsensitive) != 0)
            return false;
        finish(sasl_NotOffered, QString(), false); // it knows no CAP: nothing to end
        return true;
    }
    if (cmd == QLatin1String("410")) {
        finish(sasl_NotOffered, textOf(l), true);
        return true;
    }
    if (cmd == QLatin1String("900")) {
        FLoggedInText = textOf(l);
        return true;
    }
    if (cmd == QLatin1String("901") || cmd == QLatin1String("908"))
        return true;
    if (cmd == QLatin1String("903") || cmd == QLatin1String("907")) {
        // Only an answer to our credentials counts as a login.
        if (FState != WaitChallenge && FState != WaitResult)
            return true;
        finish(sasl_LoggedIn, FLoggedInText.isEmpty() ? textOf(l) : FLoggedInText, true);
        return true;
    }
    if (cmd == QLatin1String("902") || cmd == QLatin1String("904") || cmd == QLatin1String("905") ||
        cmd == QLatin1String("906")) {
        finish(sasl_Failed, textOf(l), true);
        return true;
    }
    return false;
}
