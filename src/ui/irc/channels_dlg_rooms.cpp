// The room list of the chat-room dialog's Channels page.
#include "ui/irc/channels_dlg.h"

#include <algorithm>

// A three-column table model of chat rooms that buffers incoming rows: add puts each row in a
// pending list, and flush moves the whole pending list into the visible rows with one insert
// notification. While hold(true) is in force, add only queues and views see nothing. hold(false),
// sortBy and an outside flush all drain the pending list, so a sort always covers every row
// received so far. clear drops both lists inside a model reset. Header texts come from setHeaders
// and answer horizontal display requests only.
TRoomListModel::TRoomListModel(QObject* parent) : QAbstractTableModel(parent) {}

int TRoomListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: a valid parent index has no children.
    return parent.isValid() ? 0 : int(FRows.size());
}

int TRoomListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant TRoomListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || size_t(index.row()) >= FRows.size())
        return {};
    const TRow& r = FRows[size_t(index.row())];
    switch (index.column()) {
    case colName:
        return r.Name;
    case colUsers:
        return r.Users;
    case colDescription:
        return r.Description;
    default:
        return {};
    }
}

QVariant TRoomListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < FHeaders.size())
        return FHeaders.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void TRoomListModel::setHeaders(const QStringList& headers)
{
    FHeaders = headers;
    // Only columns 0 to 2 are announced, the three the model has; extra header strings are never
    // asked for.
    emit headerDataChanged(Qt::Horizontal, 0, 2);
}

void TRoomListModel::clear()
{
    beginResetModel();
    // Swapping with an empty vector also frees the capacity, which reserve may have made large;
    // clear() alone would keep it.
    std::vector<TRow>().swap(FRows);
    std::vector<TRow>().swap(FPending);
    endResetModel();
}

void TRoomListModel::reserve(int rows)
{
    // A negative count is treated as zero, so the size_t cast never wraps.
    FRows.reserve(size_t(std::max(0, rows)));
}

void TRoomListModel::add(TRow row)
{
    FPending.push_back(std::move(row));
    // While held, rows only pile up in FPending until hold(false) or flush.
    if (!FHeld)
        flush();
}

void TRoomListModel::hold(bool on)
{
    FHeld = on;
    if (!on)
        flush();
}

void TRoomListModel::flush()
{
    if (FPending.empty())
        return;
    const int first = int(FRows.size());
    // One insertion for the whole batch: with 3 shown rows and 5 pending, rows 3 to 7 are
    // announced. The empty check above keeps the last row from falling below the first.
    beginInsertRows({}, first, first + int(FPending.size()) - 1);
    std::move(FPending.begin(), FPending.end(), std::back_inserter(FRows));
    FPending.clear();
    endInsertRows();
}

void TRoomListModel::sortBy(TColumn column, int direction)
{
    // Pending rows join first, so the sort covers them and no insertion happens inside the layout
    // change.
    flush();
    emit layoutAboutToBeChanged();
    // stable_sort keeps rows with equal keys in their present order. Every column other than
    // colUsers sorts by name; direction > 0 is ascending, anything else descending.
    if (column == colUsers)
        std::stable_sort(FRows.begin(), FRows.end(), [direction](const TRow& a, const TRow& b) {
            return direction > 0 ? a.Users < b.Users : a.Users > b.Users;
        });
    else
        std::stable_sort(FRows.begin(), FRows.end(), [direction](const TRow& a, const TRow& b) {
            const int c = QString::localeAwareCompare(a.Name, b.Name);
            return direction > 0 ? c < 0 : c > 0;
        });
    emit layoutChanged();
}
