#pragma once
// One joined room: its member list, topic, topic setter and modes.

#include "irc/customchat.h"
#include "irc/irctypes.h"
#include "irc/userlist.h"

#include <QHash>
#include <functional>

class TRoomChat : public TCustomChat {
public:
    explicit TRoomChat(QObject* parent = nullptr);
    ~TRoomChat() override;

    // Shows the line; a member's line (not our own coming back) is told
    // through OnIncommingMessage first.
    void AddLine(const QString& sender, const QString& text) override;

    IUserList* UserList() const { return FUserList.get(); }
    void setUserList(IUserList* list);

    const QString& Topic() const { return FTopic; }
    void setTopic(const QString& s) { FTopic = s; }
    const QString& Founder() const { return FFounder; }
    void setFounder(const QString& s) { FFounder = s; }
    const QString& Modes() const { return FModes; }
    void setModes(const QString& s) { FModes = s; }

    // True when the own nick is listed as an operator, or with a mark the
    // server ranks above the operator's.
    bool SelfIsOperator() const;
    // Asks the server who nick is; the answer arrives through OnFullName.
    // FullNamePending() tells whether the question went out.
    void RequestFullName(const QString& nick);
    bool FullNamePending() const { return FFullNamePending; }
    const QString& FullNameNick() const { return FFullNameNick; }

    // The member item for nick: the nick itself or nick behind one of the
    // session's member prefix symbols ("@", "+", and "~", "&", "%" when the
    // server uses them), whichever is found first; a null string when none
    // is.
    QString FindMember(const QString& nick) const;
    // What the session knows about a listed member (host, account, real
    // name, away); empty for one it knows nothing about.
    TMemberInfo MemberInfo(const QString& nick) const;

    // Events; the sender is the session (OnFullName has none).
    std::function<void(TTomIRC& sender, const QString& ARoom, const QString& AUser, const QString& aOtherUser,
                       const QString& AReason, TUserEventKind aKind)>
        OnUserChange;
    std::function<void(TTomIRC& sender)> OnInfoChange;
    // A member wrote to the room: the member's nick and the text.
    std::function<void(TTomIRC& sender, const QString& ANick, const QString& Astr)> OnIncommingMessage;
    std::function<void(TTomIRC& sender)> OnPartRoom;
    std::function<void(const QString& ANick, const QString& aUser, const QString& AHost)> OnFullName;
    std::function<void(TTomIRC& sender, const QString& ARoom, const QString& OptVal)> OnRoomBanList;
    std::function<void(TTomIRC& sender, const QString& ARoom, const QString& OptVal)> OnBanListEnd;
    // A status line for the room: an invitation by a member, members lost
    // or back in a netsplit (one event for all of them).
    std::function<void(TTomIRC& sender, TRoomStatusKind kind, const QString& who, const QStringList& names)>
        OnRoomStatus;

private:
    friend class TTomIRC;
    TControlRef<IUserList> FUserList;
    QString FTopic, FFounder, FModes;
    // Every member mode seen per member (folded nick -> mode letters,
    // highest first), so that taking one shows the next lower one.
    QHash<TNameKey, QString> FMemberModes;
    // What is known about listed members (folded nick -> info); a member
    // that leaves takes its entry along.
    QHash<TNameKey, TMemberInfo> FMemberInfo;
    bool FFullNamePending = false;
    QString FFullNameNick;
};
