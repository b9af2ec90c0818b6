// The member lists of the joined rooms: joins, parts, kicks, quits, nick
// changes, NAMES replies and member modes. An item is the nick behind the
// symbol of the member's highest prefix mode ("@" for an operator, "%" for a
// half-operator, ... as the server's PREFIX says); the room chat keeps every
// member mode it has seen, so taking one mode shows the next lower one.
#include "config/diag.h"
#include "irc/ircwire.h"
#include "irc/privchat.h"
#include "irc/roomchat.h"
#include "irc/tomirc.h"
#include "irc/tomircutil.h"

#include <QPointer>

namespace {
constexpr qint64 kModeQueryWaitMs = 10000;

// The leading prefix symbols of a member item.
qsizetype symbolCount(const TIrcSupport& sup, QStringView item)
{
    qsizetype n = 0;
    while (n < item.size() && sup.SymbolRank(item[n]) >= 0)
        ++n;
    return n;
}

// Mode letters in rank order, highest first.
QString sortedModes(const TIrcSupport& sup, const QString& modes)
{
    QString out;
    for (QChar m : sup.PrefixModes())
        if (modes.contains(m))
            out += m;
    return out;
}

QString modesOfSymbols(const TIrcSupport& sup, QStringView symbols)
{
    QString modes;
    for (QChar s : symbols)
        if (const qsizetype r = sup.SymbolRank(s); r >= 0)
            modes += sup.PrefixModes()[r];
    return sortedModes(sup, modes);
}

QString itemFor(const TIrcSupport& sup, const QString& modes, const QString& nick)
{
    if (modes.isEmpty())
        return nick;
    const qsizetype r = sup.ModeRank(modes[0]);
    return r < 0 ? nick : sup.PrefixSymbols()[r] + nick;
}
} // namespace

QString TTomIRC::memberModes(const TRoomChat* r, const QString& item) const
{
    // What we stored, as long as the list still shows it; an item that
    // someone else put there speaks for itself.
    const qsizetype n = symbolCount(FSupport, item);
    if (n == 0 && r->FMemberModes.isEmpty())
        return QString();
    const QString nick = item.mid(n);
    const auto it = r->FMemberModes.constFind(FSupport.Fold(nick));
    if (it != r->FMemberModes.constEnd() && itemFor(FSupport, *it, nick) == item)
        return *it;
    return modesOfSymbols(FSupport, QStringView(item).left(n));
}

void TTomIRC::refoldMembers(TRoomChat* r, TIrcSupport::CaseMapping before)
{
    // The keys are folds under the old mapping, which cannot be undone: the
    // list's items give each member's spelling to fold again. Two members
    // that become one keep what was known of the first.
    IUserList* list = r->UserList();
    if (r->FMemberModes.isEmpty() && r->FMemberInfo.isEmpty())
        return;
    QHash<TNameKey, QString> modes;
    QHash<TNameKey, TMemberInfo> info;
    if (list)
        for (const QString& item : list->Items()) {
            const QString nick = item.mid(symbolCount(FSupport, item));
            const QString was = TIrcSupport::FoldWith(before, nick), now = FSupport.Fold(nick);
            if (const auto it = r->FMemberModes.constFind(was);
                it != r->FMemberModes.constEnd() && !modes.contains(now))
                modes.insert(now, *it);
            if (const auto it = r->FMemberInfo.constFind(was); it != r->FMemberInfo.constEnd() && !info.contains(now))
                info.insert(now, *it);
        }
    r->FMemberModes = std::move(modes);
    r->FMemberInfo = std::move(info);
}

void TTomIRC::userChange(const QString& room, const QString& user, TUserEventKind kind, const QString& reason,
                         const QString& other, const TMemberInfo* joinInfo, const QString& nick)
{
    const QString u = nick.isNull() ? NickOf(user) : nick;
    const bool enabled = FEnabledRoomEvents & RoomEventBit(kind);
    const auto fire = [&](TRoomChat* r, const QString& aroom) {
        // Part of a netsplit or netjoin: shown with the others when it ends.
        if (FCollect) {
            collect(r, u);
            return;
        }
        if (enabled && r->OnUserChange)
            r->OnUserChange(*this, aroom, user, other, reason, kind);
    };

    if (kind == ru_quit || kind == ru_Nick) {
        // A new nick longer than the server's nicks: the member is gone from
        // the lists rather than listed under it.
        const bool listNew = kind == ru_Nick && nickFits(other) && !other.isEmpty();
        // Handlers may close windows (and so unregister chats) while we walk.
        QPointer<TTomIRC> self(this);
        for (const QPointer<TRoomChat>& rp : snapshot(FRooms)) {
            if (!self)
                return;
            TRoomChat* r = rp.data();
            if (!r || r->IRC() != this || !r->UserList())
                continue;
            IUserList* list = r->UserList();
            const QString item = r->FindMember(u);
            if (item.isNull())
                continue;
            const QString modes = memberModes(r, item);
            list->RemoveItem(item);
            if (!r->FMemberModes.isEmpty())
                r->FMemberModes.remove(FSupport.Fold(u));
            const TMemberInfo info = r->FMemberInfo.isEmpty() ? TMemberInfo() : r->FMemberInfo.take(FSupport.Fold(u));
            if (listNew) {
                // The new nick is listed once, even when the server never
                // told us that its former holder left.
                if (const QString clash = r->FindMember(other); !clash.isNull())
                    list->RemoveItem(clash);
                list->AddItem(itemFor(FSupport, modes, other));
                if (!modes.isEmpty())
                    r->FMemberModes.insert(FSupport.Fold(other), modes);
                if (!info.IsEmpty())
                    r->FMemberInfo.insert(FSupport.Fold(other), info);
            }
            fire(r, QString());
        }
        for (const QPointer<TPrivChat>& cp : snapshot(FPrivs)) {
            if (!self)
                return;
            TPrivChat* c = cp.data();
            if (!c || c->IRC() != this || !SameNick(c->NickorRoomName(), u))
                continue;
            if (kind == ru_quit) {
                if (c->onNickQuit)
                    c->onNickQuit(*this);
            } else if (c->onNickChanged) {
                c->onNickChanged(*this, other);
            }
        }
        return;
    }

    TRoomChat* r = roomNamed(room);
    if (!r)
        return;
    IUserList* list = r->UserList();
    switch (kind) {
    case ru_Join:
        if (!nickFits(u) || u.isEmpty())
            return;
        if (list) {
            // A member is listed once: a JOIN for a nick listed already (a
            // server out of step, or one repeating itself) takes its place.
            if (const QString item = r->FindMember(u); !item.isNull())
                list->RemoveItem(item);
            else if (list->Count() >= FMaxMembers)
                break; // a full list takes nobody new; the line is still shown
            list->AddItem(u);
        }
        if (!r->FMemberModes.isEmpty())
            r->FMemberModes.remove(FSupport.Fold(u));
        // What the JOIN told about the member (the list asks for it when it
        // shows the new row).
        if (list && joinInfo && !joinInfo->IsEmpty())
            r->FMemberInfo.insert(FSupport.Fold(u), *joinInfo);
        else
            forgetMemberInfo(r, u);
        break;
    case ru_part:
    case ru_kick:
        if (const QString item = list ? r->FindMember(u) : QString(); !item.isNull())
            list->RemoveItem(item);
        if (!r->FMemberModes.isEmpty())
            r->FMemberModes.remove(FSupport.Fold(u));
        forgetMemberInfo(r, u);
        break;
    default:
        return;
    }
    fire(r, room);
}

void TTomIRC::memberMode(const QString& room, const QString& nick, QChar mode, bool plus, const QString& setter)
{
    TRoomChat* r = roomNamed(room);
    if (!r)
        return;
    IUserList* list = r->UserList();
    const QString item = list ? r->FindMember(nick) : QString();
    const bool found = !item.isNull();
    if (found) {
        QString modes = memberModes(r, item);
        if (plus && !modes.contains(mode))
            modes = sortedModes(FSupport, modes + mode);
        else if (!plus)
            modes.remove(mode);
        const QString now = itemFor(FSupport, modes, nick);
        if (now != item) {
            list->RemoveItem(item);
            list->AddItem(now);
        }
        if (modes.isEmpty())
            r->FMemberModes.remove(FSupport.Fold(nick));
        else
            r->FMemberModes.insert(FSupport.Fold(nick), modes);
    }
    // Operator and voice changes are reported; a new voice even for a member
    // we do not list. Other member modes (half-operator, ...) have no event.
    TUserEventKind kind;
    if (mode == u'o')
        kind = plus ? ru_getop : ru_looseop;
    else if (mode == u'v')
        kind = plus ? ru_getvoice : ru_looseVoice;
    else
        return;
    if (!found && kind != ru_getvoice)
        return;
    if ((FEnabledRoomEvents & RoomEventBit(kind)) && r->OnUserChange)
        r->OnUserChange(*this, room, nick, setter, QString(), kind);
}

void TTomIRC::modeChange(const QString& setter, const QString& modes, const QString& target)
{
    if (!FSupport.IsChannel(target))
        return;
    // "+ov-k alice bob key": each letter takes its argument in turn.
    const QList<QStringView> words = QStringView(modes).split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return;
    qsizetype next = 1;
    const auto argument = [&]() {
        return next < words.size() ? IrcText::dropColon(words[next++]).toString() : QString();
    };
    QPointer<TTomIRC> self(this);
    bool plus = true, roomModes = false;
    for (QChar c : words[0]) {
        if (c == u'+' || c == u'-') {
            plus = c == u'+';
            continue;
        }
        if (FSupport.ModeRank(c) >= 0) {
            const QString nick = argument();
            if (!nick.isEmpty())
                memberMode(target, nick, c, plus, setter);
            if (!self)
                return;
            continue;
        }
        switch (FSupport.ArgOf(c)) {
        case TIrcSupport::ma_List:
            argument(); // a ban or exception: no part of the room's modes
            continue;
        case TIrcSupport::ma_Always:
            argument();
            break;
        case TIrcSupport::ma_WhenSet:
            if (plus)
                argument();
            break;
        case TIrcSupport::ma_None:
            break;
        }
        roomModes = true;
    }
    if (roomModes)
        queryRoomModes(target); // the 324 answer updates Modes
}

void TTomIRC::queryRoomModes(const QString& room)
{
    // Asked for a room we are in, once until the answer comes (or a while
    // has passed), and within the budget of automatic replies.
    if (!IrcWire::IsPlainWord(room) || !roomNamed(room))
        return;
    const QString key = FSupport.Fold(room);
    const qint64 now = IrcTickMs();
    if (const auto it = FModeQueries.constFind(key); it != FModeQueries.constEnd() && now - *it < kModeQueryWaitMs)
        return;
    if (sendAutoReply(QStringLiteral("MODE ") + room, QStringLiteral("mode query")))
        FModeQueries.insert(key, now);
}

void TTomIRC::namesReply(TRoomChat* r, const QString& names)
{
    IUserList* list = r->UserList();
    const bool uhnames = FCaps.Has(cap_UserhostInNames);
    list->BeginUpdate();
    for (QStringView name : QStringView(names).split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype n = symbolCount(FSupport, name);
        // With userhost-in-names a name is nick!user@host.
        QStringView full = name.mid(n);
        const qsizetype bang = uhnames ? full.indexOf(u'!') : -1;
        const QString nick = (bang < 0 ? full : full.left(bang)).toString();
        if (nick.isEmpty() || !nickFits(nick))
            continue;
        const QString modes = modesOfSymbols(FSupport, name.left(n));
        const QString item = itemFor(FSupport, modes, nick);
        const QString old = r->FindMember(nick);
        if (old.isNull()) {
            if (list->Count() >= FMaxMembers) {
                if (!FFullListReported)
                    DebugOut(QStringLiteral("IRC %1: the member list of a room holds %2 names; no more are listed")
                                 .arg(FAddr)
                                 .arg(FMaxMembers));
                FFullListReported = true;
                continue;
            }
            list->AddItem(item);
        } else if (old != item) {
            list->RemoveItem(old);
            list->AddItem(item);
        }
        if (modes.isEmpty())
            r->FMemberModes.remove(FSupport.Fold(nick));
        else
            r->FMemberModes.insert(FSupport.Fold(nick), modes);
        if (const qsizetype at = full.lastIndexOf(u'@'); bang > 0 && at > bang) {
            const QStringView user = full.mid(bang + 1, at - bang - 1), host = full.mid(at + 1);
            rememberHost(nick, host);
            editMemberInfo(r, nick, [&](TMemberInfo& i) {
                i.user = user.left(64).toString();
                i.host = host.left(255).toString();
            });
        }
    }
    list->EndUpdate();
}
