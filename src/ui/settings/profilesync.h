#pragma once
// The own profile between the store (Profile and Hobbies sections of
// talvo.ini) and the account server: the whole stored profile sent after the
// first login of a new account, and the server's copy merged into empty local
// keys after an existing account was entered.

#include <QMap>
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

// The own profile as the server sends it (one line per field), merged into
// the keys that are still empty here, never over a local value. Only the
// fields the program knows (the language file's DBSections, the password
// excepted) are taken, each of at most kMaxValueChars characters: lines of
// other accounts, the server's own counters and anything else are ignored.
// What is taken is written to talvo.ini once, by Commit.
class TServerProfileMerge {
public:
    static constexpr int kMaxValueChars = 1000;
    explicit TServerProfileMerge(QString ownTid);
    // False when the line is not taken.
    bool Line(const QString& tid, const QString& field, const QString& value);
    // Writes what was taken (one write of talvo.ini); false when it could
    // not be written.
    bool Commit();

private:
    QString FOwnTid;
    // Field (upper case) -> value; a field sent twice keeps its last value.
    QMap<QString, QString> FFields;
    QMap<QString, QString> FSpelling; // field (upper case) -> as the server spelt it
};

// One line merged and written at once (a merge of a single line).
bool MergeServerProfileLine(const QString& ownTid, const QString& tid, const QString& field, const QString& value);
