#include "irc/irccaps.h"

#include "irc/ircmessage.h"

#include <algorithm>

namespace {
struct CapName {
    TIrcCap cap;
    const char16_t* name;
};
constexpr CapName kNames[] = {
    {cap_MultiPrefix, u"multi-prefix"},
    {cap_UserhostInNames, u"userhost-in-names"},
    {cap_AwayNotify, u"away-notify"},
    {cap_AccountNotify, u"account-notify"},
    {cap_ExtendedJoin, u"extended-join"},
    {cap_Chghost, u"chghost"},
    {cap_InviteNotify, u"invite-notify"},
    {cap_ServerTime, u"server-time"},
    {cap_MessageTags, u"message-tags"},
    {cap_Batch, u"batch"},
    {cap_EchoMessage, u"echo-message"},
    {cap_CapNotify, u"cap-notify"},
    {cap_Sasl, u"sasl"},
};

// A capability token of a list: "name", "name=value" (LS 302), or with a
// modifier in front ("-name": switched off).
QStringView nameOf(QStringView token)
{
    while (!token.isEmpty() && (token[0] == u'-' || token[0] == u'~' || token[0] == u'='))
        token = token.mid(1);
    const qsizetype eq = token.indexOf(u'=');
    return eq < 0 ? token : token.left(eq);
}

QString str(QByteArrayView v)
{
    return QString::fromUtf8(v.data(), v.size());
}
} // namespace

TIrcCaps::TIrcCaps(TIrcSasl& sasl) : FSasl(sasl)
{
    FSasl.OnResult = [this](TSaslResult result, const QString& detail) { saslDone(result, detail); };
}

TIrcCapSet TIrcCaps::FromName(QStringView name)
{
    for (const CapName& c : kNames)
        if (name == QStringView(c.name))
            return c.cap;
    return 0;
}

QString TIrcCaps::Name(TIrcCap cap)
{
    for (const CapName& c : kNames)
        if (c.cap == cap)
            return QString::fromUtf16(c.name);
    return QString();
}

void TIrcCaps::Reset()
{
    ++FGeneration;
    FState = Idle;
    FSaslPending = false;
    FSasl.Reset();
    FPending.clear();
    FLs.clear();
    FLsLines = 0;
    FEnabled = 0;
}

void TIrcCaps::Start(bool secure)
{
    Reset();
    const int generation = FGeneration;
    if (FSasl.Wanted()) {
        if (!FSasl.MayUse(secure)) {
            // The password stays home; the owner quits when the login was
            // required.
            if (!report(sasl_NotSecure, QString()) || generation != FGeneration)
                return;
        } else {
            FSaslPending = true;
        }
    }
    FState = WaitLs;
    if (Send)
        Send(QStringLiteral("CAP LS 302"));
}

bool TIrcCaps::report(TSaslResult result, const QString& detail)
{
    const int generation = FGeneration;
    if (OnSaslResult)
        OnSaslResult(result, detail);
    return generation == FGeneration;
}

void TIrcCaps::saslDone(TSaslResult result, const QString& detail)
{
    if (!FSaslPending)
        return;
    FSaslPending = false;
    if (result == sasl_LoggedIn || FSasl.Optional()) {
        if (report(result, detail))
            endIfDone();
        return;
    }
    // A required login failed: no CAP END, the owner quits.
    end(false);
    report(result, detail);
}

void TIrcCaps::endIfDone()
{
    if (FState != Idle && FState != WaitLs && FPending.empty() && !FSaslPending)
        end(true);
}

void TIrcCaps::end(bool capEnd)
{
    FState = Idle;
    FPending.clear();
    if (capEnd && Send)
        Send(QStringLiteral("CAP END"));
}

void TIrcCaps::Welcome()
{
    // The server registered us without waiting: it ignored CAP, or we were
    // too slow for it. Nothing of the negotiation is pending any more.
    if (FState == Idle)
        return;
    FSasl.Reset();
    end(false);
    if (FSaslPending)
        saslDone(sasl_NotOffered, QString());
}

void TIrcCaps::GiveUp()
{
    if (FState == Idle)
        return;
    FPending.clear();
    FSasl.Abort();
    // Nothing is awaited any more: the login's outcome ends it.
    FState = WaitAck;
    if (FSaslPending)
        saslDone(sasl_NoAnswer, QString());
    else
        end(true);
}

bool TIrcCaps::Handle(const IrcMessage& m)
{
    if (m.Is("CAP")) {
        // CAP <nick> <sub> [*] :<list>
        const QByteArrayView sub = m.Param(1);
        const QString list = m.ParamCount() >= 3 ? str(m.LastParam()) : QString();
        if (sub.compare("LS", Qt::CaseInsensitive) == 0) {
            if (FState == WaitLs)
                onLs(m);
        } else if (sub.compare("ACK", Qt::CaseInsensitive) == 0 || sub.compare("NAK", Qt::CaseInsensitive) == 0) {
            onAck(list, sub.compare("ACK", Qt::CaseInsensitive) == 0);
        } else if (sub.compare("NEW", Qt::CaseInsensitive) == 0) {
            onNew(list);
        } else if (sub.compare("DEL", Qt::CaseInsensitive) == 0) {
            onDel(list);
        }
        return true; // LIST or junk: nothing we asked for
    }
    if (FState == Idle)
        return false;
    if (FSasl.Handle(m, FSaslPending))
        return true;
    const int n = m.Numeric();
    if (n == 421 && FState == WaitLs && m.Param(1).compare("CAP", Qt::CaseInsensitive) == 0) {
        // It knows no CAP: nothing to end, registration goes on.
        end(false);
        if (FSaslPending)
            saslDone(sasl_NotOffered, QString());
        return true;
    }
    if (n == 410) {
        // It did not understand what we asked: over, without the login.
        FSasl.Reset();
        FPending.clear();
        FState = WaitAck;
        if (FSaslPending)
            saslDone(sasl_NotOffered, str(m.LastParam()).left(300));
        else
            end(true);
        return true;
    }
    return false;
}

void TIrcCaps::onLs(const IrcMessage& m)
{
    // "*" before the list says more lines follow.
    const bool more = m.ParamCount() >= 4 && m.Param(2) == "*";
    const QString caps = m.ParamCount() >= 3 ? str(m.LastParam()) : QString();
    ++FLsLines;
    if (FLs.size() + caps.size() < kMaxLsText)
        FLs += caps + u' ';
    if (more && FLsLines < kMaxLsLines && FLs.size() < kMaxLsText)
        return;
    QStringList wanted;
    bool saslPlain = false;
    for (QStringView t : QStringView(FLs).split(u' ', Qt::SkipEmptyParts)) {
        const QStringView name = nameOf(t);
        const TIrcCapSet cap = FromName(name);
        if (cap == cap_Sasl) {
            // sasl=PLAIN,EXTERNAL lists the mechanisms; plain "sasl" names none.
            const qsizetype eq = t.indexOf(u'=');
            saslPlain = eq < 0;
            for (QStringView mech : t.mid(eq + 1).split(u','))
                if (eq >= 0 && mech.compare(QLatin1String("PLAIN"), Qt::CaseInsensitive) == 0)
                    saslPlain = true;
        } else if ((cap & kUsed) && !wanted.contains(name)) {
            wanted << name.toString();
        }
    }
    FLs.clear();
    FState = WaitAck;
    if (!wanted.isEmpty())
        request(wanted, false);
    if (FSaslPending) {
        if (saslPlain) {
            request({QStringLiteral("sasl")}, false);
        } else {
            saslDone(sasl_NotOffered, QString());
            return;
        }
    }
    endIfDone();
}

void TIrcCaps::request(const QStringList& names, bool later)
{
    Request r;
    r.names = names;
    r.names.sort();
    r.sasl = names == QStringList{QStringLiteral("sasl")};
    const QString line = QStringLiteral("CAP REQ :") + names.join(u' ');
    if (later) {
        if (!SendLater || !SendLater(line))
            return;
    } else if (Send) {
        Send(line);
    }
    FPending.push_back(std::move(r));
}

void TIrcCaps::onAck(QStringView list, bool ack)
{
    // Answers come in the order of the requests; one we did not make
    // changes nothing.
    if (FPending.empty())
        return;
    const Request r = std::move(FPending.front());
    FPending.pop_front();
    QStringList got;
    for (QStringView t : list.split(u' ', Qt::SkipEmptyParts))
        got << nameOf(t).toString();
    got.sort();
    // An ACK that is not the answer to the request (another list) would
    // hold us waiting for the real one: taken as a refusal.
    const bool granted = ack && got == r.names;
    if (granted) {
        TIrcCapSet now = FEnabled;
        for (QStringView t : list.split(u' ', Qt::SkipEmptyParts)) {
            const TIrcCapSet cap = FromName(nameOf(t));
            now = t.startsWith(u'-') ? now & ~cap : now | cap;
        }
        FEnabled = now;
    }
    if (r.sasl && FSaslPending && FState != Idle) {
        if (granted)
            FSasl.Begin();
        else
            saslDone(sasl_NotOffered, QString());
        return;
    }
    endIfDone();
}

void TIrcCaps::onNew(QStringView list)
{
    QStringList wanted;
    for (QStringView t : list.split(u' ', Qt::SkipEmptyParts)) {
        const QStringView name = nameOf(t);
        const TIrcCapSet cap = FromName(name) & kUsed;
        if (!cap || Has(TIrcCap(cap)) || wanted.contains(name))
            continue;
        bool asked = false;
        for (const Request& r : FPending)
            asked = asked || r.names.contains(name);
        if (!asked)
            wanted << name.toString();
    }
    if (wanted.isEmpty() || int(FPending.size()) >= kMaxPendingLater)
        return;
    request(wanted, FState == Idle);
}

void TIrcCaps::onDel(QStringView list)
{
    for (QStringView t : list.split(u' ', Qt::SkipEmptyParts))
        FEnabled &= ~FromName(nameOf(t));
}
