#pragma once
// The member list of a room as the room chat sees it: items are display
// names (a nick, "@" + nick for an operator, "+" + nick for voice), found as
// whole items without regard to case, as the server compares names (the
// session hands the list its case mapping). The channel window implements
// it with its list box; TUserListItems is an indexed store it (and tests)
// can use, so a room of ten thousand members does not turn every lookup
// into a scan.

#include "chat/chatcontrols.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <vector>

// How names compare: two names are the same when their folds are equal.
using TNameFold = std::function<QString(const QString&)>;

// A folded name as the key of a table. Qt's string hash (SipHash where the
// CPU's AES is not used) was most of what a busy room cost; this one mixes
// eight bytes a step, starting from the table's seed (random per process),
// so a server cannot line names up on one spot without knowing it, and the
// tables a server fills are capped besides.
struct TNameKey {
    TNameKey(QString name) : folded(std::move(name)) {}
    QString folded;
    bool operator==(const TNameKey& other) const { return folded == other.folded; }
};
size_t qHash(const TNameKey& key, size_t seed) noexcept;

// What the session knows about a member beyond the nick (from the member's
// JOIN, the NAMES and WHO answers, and the capabilities that report
// changes): empty while unknown.
struct TMemberInfo {
    QString user, host;
    QString account;  // the account the member is logged in to
    QString realName; // from an extended JOIN or a WHO answer
    bool away = false;
    bool operator==(const TMemberInfo&) const = default;
    bool IsEmpty() const { return *this == TMemberInfo(); }
};

class IUserList : public virtual TChatControl {
public:
    virtual int Count() const = 0;
    // The stored spelling of an item equal to `item` without regard to case;
    // a null string when there is none.
    virtual QString FindItem(const QString& item) const = 0;
    bool HasItem(const QString& item) const { return !FindItem(item).isNull(); }
    // Adds the item; an equal one may already be there.
    virtual void AddItem(const QString& item) = 0;
    // Removes one item equal to `item` without regard to case; false when none.
    virtual bool RemoveItem(const QString& item) = 0;
    // Every item, in display order.
    virtual QStringList Items() const = 0;
    // Brackets a burst of changes (a NAMES reply) so a widget repaints once.
    virtual void BeginUpdate() {}
    virtual void EndUpdate() {}
    // How items compare from now on; Unicode case folding until set.
    virtual void SetFold(TNameFold fold) = 0;
    // What is known about the member of this item changed (its tooltip,
    // its away state); the room chat keeps the information.
    virtual void MemberInfoChanged(const QString& item) { (void)item; }
    // The item of nick: nick itself or nick behind one of the member
    // symbols, tried in that order; a null string when there is none.
    virtual QString FindNick(const QString& nick, QStringView symbols) const
    {
        QString item = FindItem(nick);
        for (qsizetype i = 0; item.isNull() && i < symbols.size(); ++i)
            item = FindItem(symbols[i] + nick);
        return item;
    }
};

// Items in a hash by their folded spelling; Items() lists them sorted by
// it, as the channel window's sorted list box shows them.
class TUserListItems : public IUserList {
public:
    int Count() const override { return FCount; }
    QString FindItem(const QString& item) const override;
    QString FindNick(const QString& nick, QStringView symbols) const override;
    void AddItem(const QString& item) override;
    bool RemoveItem(const QString& item) override;
    QStringList Items() const override;
    void SetFold(TNameFold fold) override;
    void Clear();

protected:
    // For a widget that shows the items.
    virtual void ItemAdded(const QString& item) {}
    virtual void ItemRemoved(const QString& item) {}

private:
    QString key(const QString& item) const { return FFold ? FFold(item) : item.toCaseFolded(); }
    void add(const QString& item);
    // Folded spelling -> the items with it, oldest first (almost always
    // one: the others wait in `more`).
    struct Slot {
        QString first;
        std::vector<QString> more;
    };
    QHash<TNameKey, Slot> FItems;
    int FCount = 0;
    TNameFold FFold;
    // The member symbols last asked for, and their folds; the buffer the
    // tries of FindNick are spelled in.
    mutable QString FSymbols, FFoldedSymbols, FProbe;
};
