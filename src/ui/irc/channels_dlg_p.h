#pragma once
// Shared by the chat-room dialog's source files: language tags and texts.

#include "config/lang.h"

#include <QString>

namespace channels {
inline const QString kSection = QStringLiteral("channels");

inline QString Text(int key)
{
    return LangText(kSection, key);
}

// Tags (caption key = tag, hint key = tag + 1000, list columns at
// tag + 1000 + column). The status texts use other keys.
enum TTag {
    tagConnectTab = 1,
    tagFavoritesTab = 2,
    tagChannelsTab = 3,
    tagPersonalsTab = 4,
    tagControlTab = 5,
    tagConnect = 6,
    tagDisconnect = 7,
    tagJoin = 8,
    tagLeave = 9,
    tagRoomList = 10, // columns 1010 Channel, 1011 User, 1012 Description
    tagOptions = 13,
    tagFavJoin = 14,
    tagFavDelete = 15,
    tagFavSave = 16,
    tagFavAdd = 17,
    tagChanJoin = 18,
    tagList = 19,
    tagWho = 20,
    tagWhois = 21,
    tagPing = 22,
    tagFinger = 23,
    tagVersion = 24,
    tagTime = 25,
    tagNickLabel = 26,
    tagGetInfo = 27,
    tagUpdate = 28,
    tagUnban = 29,
    tagRoomLabel = 30,
    tagTopicLabel = 31,
    tagInviteOnly = 32,
    tagPrivate = 33,
    tagSecret = 34,
    tagNoExternal = 35,
    tagTopicOps = 36,
    tagModerated = 37,
    tagLimit = 38,
    tagKey = 39,
    tagBansLabel = 40,
    tagCommandLabel = 41,
    tagFavList = 44,  // columns 1044, 1045
    tagUserView = 46, // columns 1046, 1047
    tagJoinOk = 48,
    tagJoinCancel = 49,
};

inline const QString kNoTopic = QStringLiteral("++ (no topic so far) ++");
} // namespace channels
