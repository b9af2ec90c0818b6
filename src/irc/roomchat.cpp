#include "irc/roomchat.h"

#include "irc/tomirc.h"

TRoomChat::TRoomChat(QObject* parent) : TCustomChat(RoomKind, parent) {}

TRoomChat::~TRoomChat()
{
    setIRC(nullptr);
}

bool TRoomChat::SelfIsOperator() const
{
    return FUserList && IRC() && FUserList->HasItem(u'@' + IRC()->Nick());
}

void TRoomChat::RequestFullName(const QString& nick)
{
    FFullNamePending = true;
    FFullNameNick = nick;
    if (IRC())
        IRC()->Execute(QStringLiteral("/WHO ") + nick);
}

QString TRoomChat::FindMember(const QString& nick) const
{
    if (!FUserList)
        return QString();
    QString item = FUserList->FindItem(nick);
    if (item.isNull())
        item = FUserList->FindItem(u'@' + nick);
    if (item.isNull())
        item = FUserList->FindItem(u'+' + nick);
    return item;
}
