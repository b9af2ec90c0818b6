#pragma once
// Enumerations of the account-server session and the buddy list. The
// ordinals matter: the server sends the login refusal reason as a number.

enum TUserState {
    us_Login,
    us_NewUser,
    us_loginFailed,
    us_Idle,
    us_IdleAway,
    us_BuddyConnect,
    us_Quit,
    us_Offline,
    us_CantConnect
};

enum TWhyCantLogin {
    wcl_NoProblem,
    wcl_Isonline,
    wcl_invaliduser,
    wcl_inactiveUser,
    wcl_invalidpassword,
    wcl_serverproblem,
    wcl_loginTimeout,
    Wcl_unknown
};

enum TLoginMode { lm_normal, lm_NewUser };
enum TTalvoMode { onNone, onLogin, onMain };

// What a presence reply changed in the online list (the IRC session's
// ISON answers use the same kinds: irc/irctypes.h).
#ifndef TALVO_BUDDY_EVENT_KIND
#define TALVO_BUDDY_EVENT_KIND
enum TBuddyEventKind { bk_NoChange = 0, bk_Online = 1, bk_Offline = 2, bk_Empty = 3 };
#endif

// Peer connection modes.
enum TPeerMode { pm_Chat = 0, pm_UserInfo = 1, pm_File = 2, pm_Memo = 3, pm_Other = 4 };
