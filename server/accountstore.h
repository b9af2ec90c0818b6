#pragma once
// What the account server keeps: accounts, public profile fields and stored
// memos. The server talks only to this interface, so a shared database for a
// deployment over several machines can stand in for the embedded one.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <algorithm>

enum class TStoreResult { Ok, NotFound, Failed };

// TID 0 is the server itself (sender of bounce memos); accounts start at this.
inline constexpr qint64 kFirstTID = 100000;
inline constexpr qint64 kSystemTID = 0;

struct TAccount {
    qint64 TID = 0;
    QString Nick;     // the name others see (presence records, search, profiles)
    QString UserName; // the name given at registration or with CHG USERNAME
    QString Email;    // private: never shown to other users
    bool Active = true;
    QString PasswordHash; // see passwordhash.h
};

// Profile fields of one account, (field name in upper case, value), sorted by
// field name.
using TProfileFields = QList<QPair<QString, QString>>;

// A search criterion: the field USERNAME (or NICK) means the account's nick,
// any other name a profile field. An account matches when it has the field
// and its value matches the pattern (see profilepattern.h).
struct TSearchCriterion {
    QString Field;
    QString Pattern;
};

struct TSearchHit {
    qint64 TID = 0;
    QString Nick;
    QStringList Values; // one per criterion, in the order given
};

struct TMemoHeader {
    qint64 Number = 0;  // unique over the whole store, never reused
    qint64 Sender = 0;  // TID, 0 for the server
    qint64 Created = 0; // seconds since 1970-01-01 UTC
    QString Subject;
};

struct TMemo {
    TMemoHeader Header;
    QStringList Lines;
};

class IAccountStore {
public:
    virtual ~IAccountStore() = default;

    // Text of the last failure, for the log.
    virtual QString LastError() const = 0;

    // Assigns the next free TID (at least kFirstTID) to account.TID.
    virtual TStoreResult CreateAccount(TAccount& account) = 0;
    virtual TStoreResult GetAccount(qint64 tid, TAccount& account) = 0;
    // Writes nick, user name, e-mail, active flag and password hash.
    virtual TStoreResult UpdateAccount(const TAccount& account) = 0;
    virtual TStoreResult CountAccounts(qint64& count) = 0;

    virtual TStoreResult GetProfile(qint64 tid, TProfileFields& fields) = 0;
    // An empty value removes the field.
    virtual TStoreResult SetProfileField(qint64 tid, const QString& field, const QString& value) = 0;
    // Active accounts that meet every criterion, in TID order, at most limit.
    virtual TStoreResult SearchProfiles(const QList<TSearchCriterion>& criteria, int limit,
                                        QList<TSearchHit>& hits) = 0;

    // Stores the memo for recipient and sets memo.Header.Number; the memo is
    // durable when this returns Ok.
    virtual TStoreResult AddMemo(qint64 recipient, TMemo& memo) = 0;
    // The oldest waiting memos first; at most limit of them (0: all).
    virtual TStoreResult ListMemos(qint64 recipient, QList<TMemoHeader>& memos, int limit = 0) = 0;
    // NotFound when the memo does not exist or belongs to another recipient.
    virtual TStoreResult GetMemo(qint64 recipient, qint64 number, TMemo& memo) = 0;
    virtual TStoreResult DeleteMemo(qint64 recipient, qint64 number) = 0;
    virtual TStoreResult CountMemos(qint64 recipient, qint64& count) = 0;
    // The memos waiting for recipient, and their subjects' and texts'
    // characters together.
    virtual TStoreResult MailboxUsage(qint64 recipient, qint64& count, qint64& characters) = 0;
    // Counts one more memo of sender at now (seconds since 1970) in its
    // window of windowSeconds (a new window begins with the first memo
    // after the last one ran out); sent receives the memos counted in the
    // window, this one included, windowStart when the window began.
    virtual TStoreResult CountMemoSent(qint64 sender, qint64 now, qint64 windowSeconds, qint64& sent,
                                       qint64& windowStart) = 0;
};

// The characters a memo adds to its recipient's mailbox (as MailboxUsage
// counts them: the lines are kept joined by one character).
inline qint64 MemoCharacters(const TMemo& memo)
{
    qint64 n = memo.Header.Subject.size() + std::max<qint64>(0, memo.Lines.size() - 1);
    for (const QString& line : memo.Lines)
        n += line.size();
    return n;
}
