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
bool containsCI(const QStringList& list, const QString& s)
{
    for (const QString& x : list)
        if (x.compare(s, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool lessCI(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) < 0;
}
} // namespace

void TTomIRC::PollBuddies()
{
    if (!IsConnected() || !FAutoBuddyChk)
        return;
    // Only whole names, as many as one line holds: a nick cut in half would
    // ask for somebody else.
    QString line = QStringLiteral("ISON ");
    int left = 0;
    for (const QString& buddy : FBuddyLst) {
        const QString name = FieldOf(buddy, QChar(5), 1) + u' ';
        if (IrcWire::WireSize(line, FOutputAnsi) + IrcWire::WireSize(name, FOutputAnsi) > IrcWire::kMaxContent)
            ++left;
        else
            line += name;
    }
    if (left)
        DebugOut(QStringLiteral("IRC %1: %2 buddies do not fit the ISON line and are not polled").arg(FAddr).arg(left));
    if (!TrimControls(line.mid(5)).isEmpty())
        rawSend(line);
}

void TTomIRC::whoReply(const QString& rest)
{
    const QString nick = FieldOf(rest, u' ', 5);
    const QString user = FieldOf(rest, u' ', 2);
    const QString host = FieldOf(rest, u' ', 3);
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
    if (!OnWhoResult)
        return;
    const QString flags = FieldOf(rest, u' ', 6);
    OnWhoResult(*this, FieldOf(rest, u' ', 1), user, host, FieldOf(rest, u' ', 4), nick, flags.contains(u'G'),
                flags.contains(u'*'), flags.contains(u'@'), flags.contains(u'+'), FieldOf(rest, u' ', 7).remove(u':'),
                TailAfter(rest, u' ', 7));
}

void TTomIRC::buddyUpdate(const QString& names)
{
    QStringList set = names.split(u' ');
    std::sort(set.begin(), set.end(), lessCI);
    set.erase(std::unique(set.begin(), set.end(),
                          [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }),
              set.end());
    bool came = false, went = false;
    for (const QString& n : set)
        if (!containsCI(FOnline, n)) {
            FOnline << n;
            came = true;
        }
    for (qsizetype i = FOnline.size() - 1; i >= 0; --i)
        if (!containsCI(set, FOnline[i])) {
            FOnline.removeAt(i);
            went = true;
        }
    std::sort(FOnline.begin(), FOnline.end(), lessCI);
    TBuddyEventKind kind = came ? bk_Online : went ? bk_Offline : bk_NoChange;
    if (FOnline.size() == 1 && FOnline.first().isEmpty()) {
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
