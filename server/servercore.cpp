#include "server/servercore.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QVarLengthArray>

#include <algorithm>

#include <cstdio>

const char* SessionEndText(TSessionEnd why)
{
    switch (why) {
    case TSessionEnd::Quit:
        return "quit";
    case TSessionEnd::Expired:
        return "expired";
    case TSessionEnd::Replaced:
        return "replaced by a new login";
    case TSessionEnd::Shutdown:
        return "server shutdown";
    }
    return "?";
}

TServerCore::TServerCore(IAccountStore& store, TServerSettings settings) : FStore(store), FSettings(std::move(settings))
{
    Clock = [] {
        static QElapsedTimer timer = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return timer.elapsed();
    };
}

TSession* TServerCore::SessionAt(quint32 address)
{
    auto it = FByAddress.find(address);
    return it == FByAddress.end() ? nullptr : &it->second;
}

TSession* TServerCore::SessionOf(qint64 tid)
{
    auto it = FSessionOfTid.find(tid);
    return it == FSessionOfTid.end() ? nullptr : it->second;
}

TSession& TServerCore::StartSession(quint32 address, qint64 tid, const QString& nick, bool visible)
{
    EndSession(address, TSessionEnd::Replaced);
    // The caller refuses a TID that is on-line elsewhere; should one slip
    // through, the older session gives way so the index stays one-to-one.
    if (TSession* other = SessionOf(tid))
        EndSession(other->Address, TSessionEnd::Replaced);
    TSession& s = FByAddress[address];
    s.Id = FNextId++;
    s.TID = tid;
    s.Address = address;
    s.AddressText = QHostAddress(address).toString();
    s.Nick = nick;
    s.Visible = visible;
    s.Away = false;
    s.LastSeenMs = Now();
    updateRecord(s);
    FSessionOfTid[tid] = &s;
    return s;
}

void TServerCore::EndSession(quint32 address, TSessionEnd why)
{
    auto it = FByAddress.find(address);
    if (it == FByAddress.end())
        return;
    if (auto t = FSessionOfTid.find(it->second.TID); t != FSessionOfTid.end() && t->second == &it->second)
        FSessionOfTid.erase(t);
    const TSession ended = std::move(it->second);
    FByAddress.erase(it);
    Log(QStringLiteral("session of TID %1 at %2 ended: %3")
            .arg(ended.TID)
            .arg(ended.AddressText, QLatin1String(SessionEndText(why))));
    if (OnSessionEnded)
        OnSessionEnded(ended, why);
}

void TServerCore::EndAllSessions(TSessionEnd why)
{
    while (!FByAddress.empty())
        EndSession(FByAddress.begin()->first, why);
}

void TServerCore::SetVisible(TSession& session, bool visible)
{
    session.Visible = visible;
    updateRecord(session);
}

void TServerCore::SetAway(TSession& session, bool away)
{
    session.Away = away;
    updateRecord(session);
}

void TServerCore::SetNick(qint64 tid, const QString& nick)
{
    if (TSession* s = SessionOf(tid)) {
        s->Nick = nick;
        updateRecord(*s);
    }
}

int TServerCore::ExpireSessions()
{
    const qint64 now = Now();
    QList<quint32> silent;
    for (const auto& [address, s] : FByAddress)
        if (now - s.LastSeenMs > FSettings.SessionTimeoutMs)
            silent.append(address);
    for (quint32 address : silent)
        EndSession(address, TSessionEnd::Expired);
    return int(silent.size());
}

void TServerCore::updateRecord(TSession& s)
{
    s.Record =
        QString::number(s.TID) + u'@' + s.AddressText + (s.Away ? QLatin1String(":J:") : QLatin1String(":N:")) + s.Nick;
}

namespace {
// A TID as sent in ISON: decimal digits, blanks around them allowed. The
// hot path of the server, so no locale-aware number parsing.
qint64 parseTid(QStringView text)
{
    text = text.trimmed();
    if (text.isEmpty() || text.size() > 18)
        return -1;
    qint64 n = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < u'0' || u > u'9')
            return -1;
        n = n * 10 + (u - u'0');
    }
    return n;
}
} // namespace

QString TServerCore::IsonReply(const QString& tail) const
{
    QString reply;
    reply.reserve(256);
    reply += QLatin1String("120");
    // A buddy named twice is reported once.
    QVarLengthArray<qint64, 32> seen;
    bool first = true;
    for (QStringView part : QStringView(tail).tokenize(u'\1')) {
        const qint64 tid = parseTid(part);
        if (tid <= 0)
            continue;
        auto at = FSessionOfTid.find(tid);
        if (at == FSessionOfTid.end())
            continue;
        const TSession& s = *at->second;
        if (!s.Visible || std::find(seen.begin(), seen.end(), tid) != seen.end())
            continue;
        seen.append(tid);
        reply += first ? u' ' : u'\1';
        reply += s.Record;
        first = false;
    }
    return reply;
}

void TServerCore::Log(const QString& text) const
{
    if (OnLog) {
        OnLog(text);
        return;
    }
    const QByteArray line =
        (QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + u' ' + text + u'\n').toLocal8Bit();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}
