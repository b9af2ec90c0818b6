#pragma once
// TMemberList: the member list of a channel window, a list view over a
// model that is the room's IUserList (the room chat edits it as members
// come, go and change). Items are display names: "@bob", "+anna", "carl".
// The list is sorted by rank (the server's member prefixes, highest first,
// so operators come before voiced members and those before the rest), then
// by nick without regard to case. What is known about a member (InfoOf: the
// room chat's record) shows as the row's tooltip, and a member who is away
// is shown grey.
//
// Big rooms stay cheap: a lookup is a binary search, and every single change
// touches one row of the view (a join inserts it, a part removes it), so a
// room of thousands of members follows a busy stream of joins and parts
// without rebuilding anything. Members added in a burst between BeginUpdate
// and EndUpdate (a NAMES reply) are collected aside: the list knows them at
// once, and the view shows them when the event loop next runs, sorted in
// all together, however many replies came in one go.

#include "irc/userlist.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <functional>
#include <vector>

class TMemberListModel : public QAbstractListModel, public IUserList {
    Q_OBJECT
public:
    explicit TMemberListModel(QObject* parent = nullptr);
    ~TMemberListModel() override;

    // IUserList
    int Count() const override { return int(FEntries.size()) + FPendingCount; }
    QString FindItem(const QString& item) const override;
    void AddItem(const QString& item) override;
    bool RemoveItem(const QString& item) override;
    QStringList Items() const override;
    void BeginUpdate() override;
    void EndUpdate() override;

    // The list model
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Rows are what the view shows: members of a burst not yet shown have
    // none.
    QString Item(int row) const;
    // The row of an item (without regard to case); -1 when it is not shown.
    int RowOf(const QString& item) const;
    // Shows the members of past bursts now (otherwise the event loop does).
    void ShowPending();

    // The member prefix symbols, highest first ("@+" until set); items are
    // sorted again when they change.
    void SetPrefixSymbols(const QString& symbols);
    const QString& PrefixSymbols() const { return FSymbols; }
    // How nicks compare (the server's case mapping); Unicode case folding
    // until set.
    void SetFold(TNameFold fold) override;
    void MemberInfoChanged(const QString& item) override;

    // What is known about the member of a nick, and the tooltip text for
    // an item; without them the tooltip is the item itself.
    std::function<TMemberInfo(const QString& nick)> InfoOf;
    std::function<QString(const QString& item, const TMemberInfo& info)> ToolTipOf;
    // The nick of an item (without its prefix symbols).
    QString NickOfItem(const QString& item) const;

private:
    struct Entry {
        QString key;
        QString item;
    };
    QString keyOf(const QString& item) const;
    // The first entry whose key is not below key.
    std::vector<Entry>::const_iterator lowerBound(const QString& key) const;
    void resort();
    // A sorted list with the members bursts added merged in.
    std::vector<Entry> merged(std::vector<Entry> sorted) const;

    std::vector<Entry> FEntries;
    // Added during a burst, not sorted in yet: key -> items, oldest first.
    QHash<QString, std::vector<QString>> FPending;
    int FPendingCount = 0;
    QString FSymbols = QStringLiteral("@+");
    TNameFold FFold;
    int FUpdateDepth = 0;
    bool FShowQueued = false;
};

class TMemberList : public QListView {
    Q_OBJECT
public:
    explicit TMemberList(QWidget* parent = nullptr);

    TMemberListModel* Model() const { return FModel; }
    // The item at a point of the viewport; empty when there is none.
    QString ItemAt(const QPoint& viewportPos) const;
    // Selects an item (none: clears the selection).
    void SelectItem(const QString& item);

    // Mouse events of the window: a right click on an item (selected first),
    // a left press that is no double click's, a double click on an item.
    std::function<void(TMemberList& sender, const QString& item, const QPoint& globalPos)> OnItemContext;
    std::function<void(TMemberList& sender)> OnLeftPress;
    std::function<void(TMemberList& sender, const QString& item)> OnItemDoubleClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    TMemberListModel* FModel;
};
