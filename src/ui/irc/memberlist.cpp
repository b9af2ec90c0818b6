/*
 * Keeps a room's member items (a nick, possibly after rank symbols) sorted for a QListView by a
 * key of rank, then folded nick. Items added between BeginUpdate and the outermost EndUpdate wait
 * in a pending map keyed the same way. A queued ShowPending then merges them in with one model
 * reset, instead of one row insert each. Lookups and removal check the shown entries first, then
 * the pending ones. TMemberList shows the model and turns right clicks and double clicks on a row
 * into its callbacks.
 */
#include "ui/irc/memberlist.h"

#include <QColor>
#include <QMouseEvent>
#include <algorithm>
#include <iterator>

TMemberListModel::TMemberListModel(QObject* parent) : QAbstractListModel(parent) {}

TMemberListModel::~TMemberListModel() = default;

QString TMemberListModel::keyOf(const QString& item) const
{
    // Rank first (as one character below every printable one), then the
    // nick as the server compares it.
    qsizetype rank = item.isEmpty() ? -1 : FSymbols.indexOf(item[0]);
    // Only the first character counts as a rank. With symbols "@+", "@bob" gets rank 0, "+amy"
    // rank 1 and "zed" rank 2 (the count of symbols), so operators sort before voiced members and
    // voiced before plain ones.
    QStringView nick(item);
    if (rank >= 0)
        nick = nick.mid(1);
    else
        rank = FSymbols.size();
    return QChar(char16_t(1 + rank)) + (FFold ? FFold(nick.toString()) : nick.toString().toCaseFolded());
}

std::vector<TMemberListModel::Entry>::const_iterator TMemberListModel::lowerBound(const QString& key) const
{
    // Binary search over FEntries, which is only valid because every change keeps FEntries sorted
    // by key.
    return std::lower_bound(FEntries.begin(), FEntries.end(), key,
                            [](const Entry& e, const QString& k) { return e.key < k; });
}

QString TMemberListModel::FindItem(const QString& item) const
{
    const QString key = keyOf(item);
    const auto it = lowerBound(key);
    // The key folds case, so this returns the stored spelling: asking for "Bob" returns a listed
    // "bob".
    if (it != FEntries.end() && it->key == key)
        return it->item;
    const auto p = FPending.constFind(key);
    return p != FPending.constEnd() ? p->front() : QString();
}

int TMemberListModel::RowOf(const QString& item) const
{
    // Only shown entries have rows; a pending item gives -1.
    const QString key = keyOf(item);
    const auto it = lowerBound(key);
    return it != FEntries.end() && it->key == key ? int(it - FEntries.begin()) : -1;
}

void TMemberListModel::AddItem(const QString& item)
{
    Entry e{keyOf(item), item};
    if (FUpdateDepth > 0) {
        FPending[e.key].push_back(item);
        ++FPendingCount;
        return;
    }
    // Behind the items equal to it: the oldest spelling is found first.
    const auto it = std::upper_bound(FEntries.begin(), FEntries.end(), e.key,
                                     [](const QString& k, const Entry& x) { return k < x.key; });
    // Because lower_bound finds the oldest of equal keys, lookups and RemoveItem act on the oldest
    // spelling.
    const int row = int(it - FEntries.begin());
    beginInsertRows(QModelIndex(), row, row);
    FEntries.insert(FEntries.begin() + row, std::move(e));
    endInsertRows();
}

bool TMemberListModel::RemoveItem(const QString& item)
{
    // A shown member leaves its row at once; one not shown yet goes unseen.
    const int row = RowOf(item);
    if (row >= 0) {
        beginRemoveRows(QModelIndex(), row, row);
        FEntries.erase(FEntries.begin() + row);
        endRemoveRows();
        return true;
    }
    const auto p = FPending.find(keyOf(item));
    if (p == FPending.end())
        return false;
    // Of several pending items with the same key, the oldest goes.
    p->erase(p->begin());
    if (p->empty())
        FPending.erase(p);
    --FPendingCount;
    return true;
}

QStringList TMemberListModel::Items() const
{
    QStringList out;
    out.reserve(Count());
    // Count() is used as a capacity hint for both paths. When nothing is pending, the entries are
    // already in order.
    if (FPendingCount == 0) {
        for (const Entry& e : FEntries)
            out << e.item;
        return out;
    }
    // merged takes its vector by value, so FEntries is copied here and stays unchanged.
    for (const Entry& e : merged(FEntries))
        out << e.item;
    return out;
}

std::vector<TMemberListModel::Entry> TMemberListModel::merged(std::vector<Entry> sorted) const
{
    std::vector<Entry> added;
    added.reserve(size_t(FPendingCount));
    for (auto it = FPending.cbegin(); it != FPending.cend(); ++it)
        for (const QString& item : it.value())
            added.push_back(Entry{it.key(), item});
    // Equal keys keep their order: the listed ones first, then as they came.
    const auto byKey = [](const Entry& a, const Entry& b) { return a.key < b.key; };
    // Whatever order the pending map yields its keys in, this sort puts them in key order and
    // keeps each key's arrival order.
    std::stable_sort(added.begin(), added.end(), byKey);
    std::vector<Entry> out;
    out.reserve(sorted.size() + added.size());
    // On equal keys std::merge takes from the first range first, which puts the listed entries
    // ahead of the pending ones.
    std::merge(std::make_move_iterator(sorted.begin()), std::make_move_iterator(sorted.end()),
               std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()), std::back_inserter(out),
               byKey);
    return out;
}

void TMemberListModel::ShowPending()
{
    // The flag is cleared first, so a later EndUpdate can queue another showing.
    FShowQueued = false;
    if (FPendingCount == 0)
        return;
    beginResetModel();
    FEntries = merged(std::move(FEntries));
    FPending.clear();
    FPendingCount = 0;
    endResetModel();
}

void TMemberListModel::BeginUpdate()
{
    ++FUpdateDepth;
}

void TMemberListModel::EndUpdate()
{
    // The replies of one NAMES answer come one after the other: they are
    // shown together once the event loop is back.
    if (FUpdateDepth > 0 && --FUpdateDepth == 0 && FPendingCount > 0 && !FShowQueued) {
        FShowQueued = true;
        QMetaObject::invokeMethod(this, &TMemberListModel::ShowPending, Qt::QueuedConnection);
    }
}

int TMemberListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(FEntries.size());
}

QVariant TMemberListModel::data(const QModelIndex& index, int role) const
{
    // Pending items are not rows, so only FEntries is indexed.
    if (!index.isValid() || index.row() >= int(FEntries.size()))
        return QVariant();
    const QString& item = FEntries[size_t(index.row())].item;
    switch (role) {
    case Qt::DisplayRole:
        return item;
    case Qt::ToolTipRole:
        // A tooltip needs both callbacks; otherwise the item text itself is shown.
        if (InfoOf && ToolTipOf)
            return ToolTipOf(item, InfoOf(NickOfItem(item)));
        return item;
    case Qt::ForegroundRole:
        // Away members are greyed.
        if (InfoOf && InfoOf(NickOfItem(item)).away)
            return QColor(Qt::gray);
        return QVariant();
    default:
        return QVariant();
    }
}

QString TMemberListModel::NickOfItem(const QString& item) const
{
    qsizetype n = 0;
    // Unlike keyOf, every leading symbol is stripped here: "@+bob" gives "bob".
    while (n < item.size() && FSymbols.contains(item[n]))
        ++n;
    return item.mid(n);
}

void TMemberListModel::MemberInfoChanged(const QString& item)
{
    const int row = RowOf(item);
    if (row >= 0)
        emit dataChanged(index(row), index(row), {Qt::ToolTipRole, Qt::ForegroundRole});
}

QString TMemberListModel::Item(int row) const
{
    return row >= 0 && row < int(FEntries.size()) ? FEntries[size_t(row)].item : QString();
}

void TMemberListModel::resort()
{
    beginResetModel();
    // Keys depend on FSymbols and FFold, so every key is rebuilt, pending items included. The
    // stable sort keeps the earlier order of items whose keys are now equal.
    std::vector<Entry> all = merged(std::move(FEntries));
    FPending.clear();
    FPendingCount = 0;
    for (Entry& e : all)
        e.key = keyOf(e.item);
    std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    FEntries = std::move(all);
    endResetModel();
}

void TMemberListModel::SetPrefixSymbols(const QString& symbols)
{
    // An unchanged symbol set skips the full reset; a new fold always resorts.
    if (symbols == FSymbols)
        return;
    FSymbols = symbols;
    resort();
}

void TMemberListModel::SetFold(TNameFold fold)
{
    FFold = std::move(fold);
    resort();
}

// ---------------------------------------------------------------------------

TMemberList::TMemberList(QWidget* parent) : QListView(parent), FModel(new TMemberListModel(this))
{
    // One row height for all: no item is measured, however many there are.
    setUniformItemSizes(true);
    setModel(FModel);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With no horizontal scrollbar, a long nick is cut at the right end.
    setTextElideMode(Qt::ElideRight);
}

QString TMemberList::ItemAt(const QPoint& viewportPos) const
{
    const QModelIndex i = indexAt(viewportPos);
    return i.isValid() ? FModel->Item(i.row()) : QString();
}

void TMemberList::SelectItem(const QString& item)
{
    // An empty item, or one that is still pending, clears the selection.
    const int row = item.isEmpty() ? -1 : FModel->RowOf(item);
    if (row < 0) {
        clearSelection();
        return;
    }
    const QModelIndex i = FModel->index(row);
    setCurrentIndex(i);
    selectionModel()->select(i, QItemSelectionModel::ClearAndSelect);
}

void TMemberList::mousePressEvent(QMouseEvent* event)
{
    // A right click skips the base handling: the row is selected through SelectItem, and a click
    // on empty space does nothing at all.
    if (event->button() == Qt::RightButton) {
        const QString item = ItemAt(event->position().toPoint());
        if (item.isEmpty())
            return;
        SelectItem(item);
        if (OnItemContext)
            OnItemContext(*this, item, event->globalPosition().toPoint());
        return;
    }
    QListView::mousePressEvent(event);
    // The callback runs after the base has moved the current row.
    if (event->button() == Qt::LeftButton && OnLeftPress)
        OnLeftPress(*this);
}

void TMemberList::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The press of a double click does not move the focus: the query the
    // double click opens takes it.
    if (event->button() != Qt::LeftButton)
        return;
    const QString item = ItemAt(event->position().toPoint());
    if (!item.isEmpty() && OnItemDoubleClick)
        OnItemDoubleClick(*this, item);
}
