// Answers to what the session asks the server: WHO replies (full-name
// queries of the rooms), WHOIS records with their address lookups, and the
// ISON buddy poll.
#include "config/diag.h"
#include "config/fields.h"
#include "irc/ircwire.h"
#include "irc/roomchat.h"
#include "irc/tomirc.h"
#include "irc/tomircutil.h"
#include "irc/whoisresult.h"

#include <QHostInfo>
#include <algorithm>

namespace {
// How long the answers of a poll are waited for before the next poll starts.
constexpr qint64 kIsonWaitMs = 30000;
} // namespace

void TTomIRC::PollBuddies()
{
    if (!IsConnected() || !FAutoBuddyChk)
        return;
    // The answers of the last poll are still coming: no second poll whose
    // answers would mix with them.
    const qint64 now = IrcTickMs();
    if (FIsonPending > 0 && now - FIsonSent < kIsonWaitMs)
        return;
    // As many ISON lines as the names need, each of whole names; the
    // answers are merged into one online list before it is compared.
    QStringList lines;
    QString line;
    qsizetype size = 0;
    const qsizetype head = IrcWire::WireSize(u"ISON ", FOutputAnsi);
    for (const QString& buddy : FBuddyLst) {
        const QString name = FieldOf(buddy, QChar(5), 1) + u' ';
        const qsizetype n = IrcWire::WireSize(name, FOutputAnsi);
        if (head + n > IrcWire::kMaxContent) {
            DebugOut(QStringLiteral("IRC %1: a buddy name too long for an ISON line is not polled").arg(FAddr));
            continue;
        }
        if (!line.isEmpty() && size + n > IrcWire::kMaxContent) {
            lines << line;
            line.clear();
        }
        if (line.isEmpty()) {
            line = QStringLiteral("ISON ");
            size = head;
        }
        line += name;
        size += n;
    }
    if (!line.isEmpty())
        lines << line;
    lines.removeIf([](const QString& l) { return TrimControls(l.mid(5)).isEmpty(); });
    if (lines.isEmpty())
        return;
    FIsonPending = int(lines.size());
    FIsonSent = now;
    FIsonNames.clear();
    for (const QString& l : std::as_const(lines))
        rawSend(l);
}

void TTomIRC::isonReply(const QString& prefix, const QString& names)
{
    // One answer per ISON line of a poll: the online list is compared once
    // all have come. An answer nobody polled for (a typed ISON) stands alone.
    QString all = names;
    if (FIsonPending > 0) {
        if (!names.isEmpty())
            FIsonNames << names;
        if (--FIsonPending > 0)
            return;
        all = FIsonNames.join(u' ');
        FIsonNames.clear();
    }
    QPointer<TTomIRC> self(this);
    buddyUpdate(all);
    if (self && OnIsOnResult)
        OnIsOnResult(*this, prefix, all);
}

void TTomIRC::whoReply(const QString& channel, const QString& user, const QString& host, const QString& server,
                       const QString& nick, const QString& flags, const QString& hops, const QString& realName)
{
    rememberHost(nick, host);
    QPointer<TTomIRC> self(this);
    for (const QPointer<TRoomChat>& rp : snapshot(FRooms)) {
        TRoomChat* r = rp.data();
        if (!r || r->IRC() != this || !r->FFullNamePending || r->FFullNameNick != nick)
            continue;
        r->FFullNamePending = false;
        if (r->OnFullName)
            r->OnFullName(nick, user, host);
        return;
    }
    // A member of a room we are in: what the answer says about it.
    if (TRoomChat* r = roomNamed(channel)) {
        const bool away = flags.contains(u'G');
        editMemberInfo(r, nick, [&](TMemberInfo& i) {
            i.user = user.left(64);
            i.host = host.left(255);
            i.realName = realName.left(160);
            i.away = away;
        });
    }
    // The answer to our own question after a join: not shown.
    if (!FAutoWho.isEmpty() && FAutoWho.contains(FSupport.Fold(channel)))
        return;
    if (!OnWhoResult)
        return;
    OnWhoResult(*this, channel, user, host, server, nick, flags.contains(u'G'), flags.contains(u'*'),
                flags.contains(u'@'), flags.contains(u'+'), QString(hops).remove(u':'), realName);
}

void TTomIRC::buddyUpdate(const QString& names)
{
    // Only the names we poll can be online buddies: an answer naming
    // thousands of others (a hostile server need not be asked) costs one
    // look-up per name and changes nothing.
    QSet<QString> polled;
    for (const QString& buddy : std::as_const(FBuddyLst)) {
        const QString name = FieldOf(buddy, QChar(5), 1).trimmed();
        if (!name.isEmpty())
            polled.insert(FSupport.Fold(name));
    }
    QHash<QString, QString> now; // folded -> as the server spelled it
    for (QStringView n : QStringView(names).split(u' ', Qt::SkipEmptyParts)) {
        if (now.size() >= polled.size())
            break;
        const QString key = FSupport.Fold(n);
        if (polled.contains(key) && !now.contains(key))
            now.insert(key, n.toString());
    }
    QSet<QString> before;
    for (const QString& n : std::as_const(FOnline))
        before.insert(FSupport.Fold(n));
    bool came = false, went = false;
    QStringList online;
    for (const QString& n : std::as_const(FOnline)) {
        if (const auto it = now.constFind(FSupport.Fold(n)); it != now.constEnd())
            online << n;
        else
            went = true;
    }
    for (auto it = now.constBegin(); it != now.constEnd(); ++it)
        if (!before.contains(it.key())) {
            online << it.value();
            came = true;
        }
    // Sorted as the server compares names.
    std::sort(online.begin(), online.end(),
              [this](const QString& a, const QString& b) { return FSupport.Fold(a) < FSupport.Fold(b); });
    FOnline = online;
    TBuddyEventKind kind = came ? bk_Online : went ? bk_Offline : bk_NoChange;
    if (now.isEmpty()) {
        // An empty answer: nobody is online.
        FOnline.clear();
        kind = bk_Empty;
    }
    if (OnBuddyEvent)
        OnBuddyEvent(*this, FOnline, kind);
}

void TTomIRC::startWhoisLookup(TWhoisResult* w, const QString& host)
{
    // Each record waits for its own lookup, so replies for several records,
    // or a second WHOIS before the first lookup ends, cannot cross.
    if (w->FLookupId >= 0)
        QHostInfo::abortHostLookup(w->FLookupId);
    w->FLookupPending = true;
    QPointer<TWhoisResult> wp(w);
    w->FLookupId = QHostInfo::lookupHost(host, this, [this, wp](const QHostInfo& info) {
        if (!wp || wp->IRC() != this)
            return;
        wp->FLookupId = -1;
        QString ip;
        for (const QHostAddress& a : info.addresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                ip = a.toString();
                break;
            }
        if (ip.isEmpty())
            return; // a failed lookup changes nothing
        wp->FIP = ip;
        wp->FLookupPending = false;
        wp->changed();
    });
}
