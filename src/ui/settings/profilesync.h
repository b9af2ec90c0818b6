#pragma once
// The own profile between the store (Profile and Hobbies sections of
// talvo.ini) and the account server: the whole stored profile sent after the
// first login of a new account, and the server's copy merged into empty local
// keys after an existing account was entered.

#include <QString>
#include <QStringList>

class TTalvo;

// Separates the items of the interests string, and the parts of Likes,
// Dislikes and VIDEODISPLAY.
inline constexpr char16_t kProfileItemSep = 0xB6;

// A text of several lines as one profile value: the store and the wire keep
// one line each, so line breaks become blanks (compared in this form, an
// unchanged text is not sent again).
QString ProfileLineText(const QString& text);

// The hobby categories (section Hobbies) in the order of the hobbies page.
const QStringList& HobbyCategories();

// For each category of `categories` with a stored value: the key, ":", the
// detail (nothing for "X") and the separator.
QString InterestsString(const QStringList& categories);

// Sends every non-empty stored profile field named in the language file's
// DBSections section; the nick, e-mail and password go with their CHG
// commands. Returns the command lines queued, so the caller can tell when
// the server has answered all of them.
QStringList UploadProfile(TTalvo& session);

// One line of the own profile as the server sent it: stored into the keys
// that are still empty, never over a local value. Lines of other accounts
// and the server's own counters are ignored; false when nothing was taken.
bool MergeServerProfileLine(const QString& ownTid, const QString& tid, const QString& field, const QString& value);
