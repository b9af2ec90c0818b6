#include "irc/roomchat.h"

#include "irc/ircwire.h"
#include "irc/tomirc.h"

TRoomChat::TRoomChat(QObject* parent) : TCustomChat(RoomKind, parent) {}

TRoomChat::~TRoomChat()
{
    setIRC(nullptr);
}

void TRoomChat::AddLine(const QString& sender, const QString& text)
{
    TTomIRC* irc = IRC();
    if (!text.isEmpty() && OnIncommingMessage && irc && !irc->IsOwnNick(NickOf(sender))) {
        QPointer<TRoomChat> self(this);
        OnIncommingMessage(*irc, NickOf(sender), text);
        if (!self)
            return;
    }
    TCustomChat::AddLine(sender, text);
}

void TRoomChat::setUserList(IUserList* list)
{
    FUserList.reset(list);
    if (list && IRC())
        list->SetFold(IRC()->NameFold());
}

bool TRoomChat::SelfIsOperator() const
{
    if (!FUserList || !IRC())
        return false;
    const TIrcSupport& sup = IRC()->Support();
    const QString item = FindMember(IRC()->Nick());
    if (item.isEmpty())
        return false;
    const qsizetype rank = sup.SymbolRank(item[0]);
    const qsizetype op = sup.ModeRank(u'o');
    return rank >= 0 && (op >= 0 ? rank <= op : item[0] == u'@');
}

void TRoomChat::RequestFullName(const QString& nick)
{
    // The nick usually comes from the member list, that is from the server:
    // it is sent as one word of a WHO line, never interpreted.
    // A question that never went out (flood protection, no connection)
    // must not stay armed: a later answer about nick would act on it.
    FFullNamePending = false;
    if (!IRC() || !IrcWire::IsPlainWord(nick) || !IRC()->SendOwnLine(QStringLiteral("WHO ") + nick))
        return;
    FFullNamePending = true;
    FFullNameNick = nick;
}

QString TRoomChat::FindMember(const QString& nick) const
{
    if (!FUserList)
        return QString();
    static const QString classic = QStringLiteral("@+");
    return FUserList->FindNick(nick, IRC() ? IRC()->Support().PrefixSymbols() : classic);
}

TMemberInfo TRoomChat::MemberInfo(const QString& nick) const
{
    if (FMemberInfo.isEmpty() || !IRC())
        return TMemberInfo();
    return FMemberInfo.value(IRC()->Support().Fold(nick));
}
