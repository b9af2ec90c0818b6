#pragma once
// Kinds and sets the IRC session reports with.

#include <QtGlobal>

// A change of a room's member list.
enum TUserEventKind {
    ru_Join = 0,
    ru_part = 1,
    ru_getop = 2,
    ru_looseop = 3,
    ru_kick = 4,
    ru_quit = 5,
    ru_Nick = 6,
    ru_getvoice = 7,
    ru_looseVoice = 8
};

// A set of TUserEventKind: bit n for ordinal n.
using TEnabledRoomEvents = quint16;
constexpr TEnabledRoomEvents AllRoomEvents = 0x1FF;
constexpr TEnabledRoomEvents RoomEventBit(TUserEventKind k)
{
    return TEnabledRoomEvents(1u << unsigned(k));
}

// What a room shows that is no change of its member list.
enum TRoomStatusKind {
    rs_Invite = 0,   // a member invited someone: who the inviter, names the invited
    rs_NetSplit = 1, // members lost in a netsplit: who the servers, names the members
    rs_NetJoin = 2   // members back after it: who the servers, names the members
};

// A name or text the user gave that is longer than the server takes.
enum TLimitKind {
    lk_NickLen = 0,    // a nick: not sent
    lk_ChannelLen = 1, // a room name: not joined
    lk_TopicLen = 2    // a topic: cut to the length
};

enum TSystemMessageKind {
    sm_Server = 0, // a server line no handler takes
    sm_CTCP = 1,   // a CTCP request arrived
    sm_Error = 2,  // an error numeric, a parameter error or an unknown command
    sm_Flood = 3,  // a line refused by flood protection
    sm_Notice = 4  // a NOTICE
};

// The account session reports its buddies with the same kinds
// (session/sessiontypes.h); one definition serves both.
#ifndef TALVO_BUDDY_EVENT_KIND
#define TALVO_BUDDY_EVENT_KIND
enum TBuddyEventKind {
    bk_NoChange = 0,
    bk_Online = 1,  // at least one buddy came online
    bk_Offline = 2, // none came online, at least one went offline
    bk_Empty = 3    // nobody is online any more
};
#endif

// Who may open a private window by messaging us.
enum TPrivExceptValues { pi_all = 0, pi_Buddys = 1, pi_none = 2 };
