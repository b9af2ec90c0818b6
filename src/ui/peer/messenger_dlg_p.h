/*
 * Gives the messenger's source files one place for their language lookups. Text reads a numbered
 * entry of section "Messenger" and Console one of section "console", both through LangText. The
 * two enums hold the numbers those lookups take: TTag for captions set by tag, TKey for status and
 * prompt texts. Each key is thus named where it is used instead of written as a bare number.
 */
#pragma once
// Shared by the messenger's source files: language keys and small helpers.

#include "config/dformat.h"
#include "config/lang.h"

#include <QString>

namespace messenger {
// The one section that every caption and status text of the messenger is read from; each Text call
// passes it to LangText.
inline const QString kSection = QStringLiteral("Messenger");

inline QString Text(int key)
{
    return LangText(kSection, key);
}

// Reads section "console" instead, for texts the messenger shares with it; the Chat page's
// invitation popup takes key 63 from there.
inline QString Console(int key)
{
    return LangText(QStringLiteral("console"), key);
}

// Tags (captions by tag from section "Messenger"; hints at tag + 1000, list
// view columns at tag + 1000 + column). Status texts use keys 45 to 99 and
// 150 to 169, so no tag lies there.
enum TTag {
    tagReceiveTab = 1,
    tagSendTab = 2,
    tagFileTab = 3,
    tagChatTab = 4,
    tagSearchTab = 5,
    tagUserInfoTab = 6,
    tagSenderLabel = 7,
    tagSubjectLabel = 8,
    tagDateLabel = 9,
    tagUserListTab = 10,
    tagReceiveButton = 11,
    tagDeleteButton = 12,
    tagReplyButton = 13,
    tagSaveAs = 15,
    tagCopyAll = 16,
    tagCopyPart = 17,
    // The hints sit at tag + 1000 and the columns at 1000 + tag + column, so this list owns 1020
    // to 1024. Tags 21 to 24 stay unused because their hints would fall on this list's column
    // captions.
    tagMessageList = 20, // columns 1020..1024
    tagBuddyLabel = 25,
    tagTidLabel = 26,
    tagSubjectEditLabel = 27,
    tagSend = 28,
    tagClearAll = 29,
    tagLoadFile = 30,
    tagSaveBody = 31,
    tagCopy = 32,
    tagPaste = 33,
    tagFileLabel = 34,
    tagBrowse = 35,
    tagCommentLabel = 36,
    tagSendFile = 37,
    tagInvite = 38,
    tagWhois = 39,
    tagUserInfoList = 40, // columns 1040, 1041
    tagFieldLabel = 42,
    tagMatchLabel = 43,
    tagKeywordLabel = 44,
    // The Search and Userlist tags start above 100 because keys 45 to 99 are status texts. A tag
    // in that range would take a status text as its caption.
    tagSearch = 101,
    tagAddFound = 102,
    tagInfoFound = 103,
    tagAddUser = 104,
    tagDeleteUser = 105,
    tagSaveUsers = 106,
    tagSearchList = 110, // columns 1110, 1111
    tagUserList = 120,   // columns 1120, 1121
};

// Status texts.
enum TKey {
    keyCaption = 0,
    // These three share their numbers with tagSenderLabel, tagSubjectLabel and tagDateLabel, so a
    // saved memo names its fields with the same texts as the Receive page's labels.
    keySaveSender = 7,
    keySaveSubject = 8,
    keySaveDate = 9,
    keyFileOffered = 45,
    keyMemoSent = 46,
    keyNotABuddyAsk = 47,
    keySubjectOrTid = 48,
    keyNoFile = 49,
    keyFileNoTid = 50,
    keyFileTidNumeric = 51,
    keyFileMissing = 52,
    keyFileOwnTid = 53,
    keyBuddyOffline = 54,
    keyNotABuddy = 55,
    keyChatNoTid = 56,
    keyChatTidNumeric = 57,
    keyChatOwnTid = 58,
    keyAlreadyBuddy = 62,
    keyBuddyAdded = 63,
    keyNotAdded = 64,
    keySaved = 65,
    keyNotSaved = 66,
    keyOffline = 67,
    keyChooseField = 68,
    keyNoKeyword = 69,
    keyOnlyStars = 70,
    keyChatTimedOut = 73,
    keySaveTitle = 76,
    keyTypeEndsWith = 81,
    keyTypeStartsWith = 82,
    keyTypeContains = 83,
    keyUnknownField = 84,
    keyFieldWithoutKeyword = 85,
    keyNoCriterion = 86,
    keyUserListSaved = 87,
    keyUserListNotSaved = 88,
    keyAskNotABuddy = 90,
    keyAskNotABuddyTitle = 91,
    keyMemoNotSent = 92,
    keyNotDeleted = 93,
    keyNotWritten = 94,
    keyNotRead = 95,
    // Keys 150 to 169 are the second status range; tags 110 and 120 lie below it.
    keyServerName = 150,
    keyTooManyLines = 151,
    keyMemoNotLoggedIn = 152,
    keyMemoRefused = 153,
    keyMemoNoAnswer = 154,
    keyDraftBack = 155,
    keyDraftNotWritten = 156,
    keyFileNameNotAnsi = 157,
};
} // namespace messenger
