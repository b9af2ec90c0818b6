/*
 * Turns stored message headers into table rows and keeps them sorted. rowOf builds each TRow once
 * from a TStoredMessage. It takes the nick through NameOf, and it parses the date into a day count
 * for sorting and formats it for display. Rows change only through the add, remove, reset,
 * RefreshNames and Sort calls, and each is wrapped in the model signals the view needs. Sort
 * reorders rows with Compare and moves persistent indexes along with them, and TMessageSortState
 * supplies the column and direction to pass it.
 */
#include "messenger/messagelist.h"

#include <QDate>
#include <QLocale>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace {
// The range of dates the format can name (years 1 to 9999).
constexpr double kMinDays = -693593.0;
constexpr double kMaxDays = 2958466.0;
} // namespace

bool MessageDateValue(const QString& text, double& days)
{
    // A ',' decimal mark becomes '.' and the C locale parses, so "45000,5" and "45000.5" read
    // alike in any user locale; NaN, infinity and out-of-range values are rejected.
    QString t = text.trimmed();
    t.replace(u',', u'.');
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(v) || v < kMinDays || v >= kMaxDays)
        return false;
    days = v;
    return true;
}

QString MessageDateText(const QString& text)
{
    double days = 0;
    if (!MessageDateValue(text, days))
        return QStringLiteral("n.a.");
    // The whole part counts days, the fraction is the time of that day
    // (also for dates before 1899).
    const double whole = std::trunc(days);
    // Example: -1.25 splits into whole -1 and fraction 0.25, giving 29 December 1899 at 06:00;
    // fabs makes a negative fraction count forward from midnight. Rounding can reach 86400000 ms,
    // which the clamp holds at 23:59:59.999.
    const qint64 ms = std::llround(std::fabs(days - whole) * 86400000.0);
    QDate date = QDate(1899, 12, 30).addDays(qint64(whole));
    QTime time = QTime(0, 0).addMSecs(int(std::min<qint64>(ms, 86399999)));
    const QLocale l;
    QString timeFormat = l.timeFormat(QLocale::LongFormat);
    // The long format may name the time zone; the stored time has none.
    timeFormat.remove(QLatin1Char('t'));
    return l.toString(date, QLocale::ShortFormat) + QStringLiteral("  ") + l.toString(time, timeFormat.trimmed());
}

TMessageListModel::TMessageListModel(QObject* parent) : QAbstractTableModel(parent)
{
    const char* const titles[colCount] = {"ID", "Sender", "TID", "Subject", "Date/Time"};
    for (int i = 0; i < colCount; ++i)
        FHeaders[i] = QLatin1String(titles[i]);
}

TMessageListModel::TRow TMessageListModel::rowOf(const TStoredMessage& m) const
{
    TRow r;
    r.Id = m.Id;
    r.Tid = m.Sender;
    r.Nick = NameOf ? NameOf(m.Sender) : m.Sender;
    r.Subject = m.Subject;
    // Days stays 0 when the date does not parse; Compare reads Days only when both rows have a
    // date.
    r.HasDate = MessageDateValue(m.Date, r.Days);
    r.DateText = MessageDateText(m.Date);
    return r;
}

void TMessageListModel::SetMessages(const QList<TStoredMessage>& messages)
{
    beginResetModel();
    FRows.clear();
    for (const TStoredMessage& m : messages)
        FRows << rowOf(m);
    endResetModel();
}

int TMessageListModel::AddMessage(const TStoredMessage& message)
{
    // The new row goes at the end, so its index is the count before the insert.
    const int row = int(FRows.size());
    beginInsertRows(QModelIndex(), row, row);
    FRows << rowOf(message);
    endInsertRows();
    return row;
}

void TMessageListModel::RemoveMessage(int row)
{
    if (row < 0 || row >= FRows.size())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    FRows.removeAt(row);
    endRemoveRows();
}

void TMessageListModel::Clear()
{
    beginResetModel();
    FRows.clear();
    endResetModel();
}

int TMessageListModel::RowOfId(const QString& id) const
{
    for (int i = 0; i < FRows.size(); ++i)
        if (FRows[i].Id == id)
            return i;
    return -1;
}

void TMessageListModel::RefreshNames()
{
    for (TRow& r : FRows)
        r.Nick = NameOf ? NameOf(r.Tid) : r.Tid;
    // Only the sender column changes, so one dataChanged covers that column from first to last
    // row; an empty list sends none.
    if (!FRows.isEmpty())
        emit dataChanged(index(0, colSender), index(int(FRows.size()) - 1, colSender));
}

int TMessageListModel::Compare(const TRow& a, const TRow& b, int column)
{
    switch (column) {
    case colDate:
        // A dated row compares greater than an undated one, so ascending puts undated rows first;
        // two undated rows are equal.
        if (a.HasDate != b.HasDate)
            return a.HasDate ? 1 : -1;
        if (!a.HasDate || a.Days == b.Days)
            return 0;
        return a.Days < b.Days ? -1 : 1;
    case colSender:
        return a.Nick.compare(b.Nick, Qt::CaseInsensitive);
    case colTid:
        return a.Tid.compare(b.Tid, Qt::CaseInsensitive);
    case colSubject:
        return a.Subject.compare(b.Subject, Qt::CaseInsensitive);
    // colId and any unknown column compare IDs as text, so "10" sorts before "9".
    default:
        return a.Id.compare(b.Id, Qt::CaseInsensitive);
    }
}

void TMessageListModel::Sort(int column, int direction)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    QList<int> order(FRows.size());
    std::iota(order.begin(), order.end(), 0);
    // Indices are sorted instead of rows so the old-to-new mapping is known afterwards.
    // Multiplying by direction reverses the order for -1, and stable_sort keeps rows that compare
    // equal in their previous order.
    std::stable_sort(order.begin(), order.end(),
                     [&](int x, int y) { return Compare(FRows[x], FRows[y], column) * direction < 0; });
    QList<TRow> sorted;
    sorted.reserve(FRows.size());
    QList<int> newRowOf(FRows.size());
    for (int i = 0; i < order.size(); ++i) {
        sorted << FRows[order[i]];
        // The row that was at order[i] now sits at i.
        newRowOf[order[i]] = i;
    }
    FRows = sorted;
    const QModelIndexList old = persistentIndexList();
    QModelIndexList moved;
    for (const QModelIndex& i : old)
        moved << index(newRowOf.value(i.row(), i.row()), i.column());
    changePersistentIndexList(old, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int TMessageListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(FRows.size());
}

int TMessageListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : colCount;
}

QVariant TMessageListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= FRows.size())
        return QVariant();
    const TRow& r = FRows[index.row()];
    // UserRole gives the ID in every column, so any cell leads to its message.
    if (role == Qt::UserRole)
        return r.Id;
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QVariant();
    switch (index.column()) {
    case colId:
        return r.Id;
    case colSender:
        return r.Nick;
    case colTid:
        return r.Tid;
    case colSubject:
        return r.Subject;
    case colDate:
        return r.DateText;
    default:
        return QVariant();
    }
}

QVariant TMessageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= colCount)
        return QVariant();
    return FHeaders[section];
}

bool TMessageListModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role)
{
    if (orientation != Qt::Horizontal || section < 0 || section >= colCount || role != Qt::EditRole)
        return false;
    FHeaders[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}

std::pair<int, int> TMessageSortState::Click(int column)
{
    // The sort uses the direction before the flip: after PageShown stored +1, the first click
    // sorts ascending and the next descending.
    const std::pair<int, int> sort{column, FDirection};
    FColumn = column;
    FDirection = -FDirection;
    return sort;
}

std::pair<int, int> TMessageSortState::PageShown()
{
    FColumn = TMessageListModel::colDate;
    FDirection = 1;
    // Sorts descending now but stores +1, so the following Click sorts ascending.
    return {TMessageListModel::colDate, -1};
}
