#pragma once
// The messenger's list of stored messages: one row per message with the ID,
// the sender's nick, the sender's TID, the subject and the date, as a table
// model behind the window's list view, with the list's sort rules.

#include "messenger/messagestore.h"

#include <QAbstractTableModel>
#include <functional>

// The date of a message file as a day count since 30 December 1899 (a '.'
// or ',' before the fraction); false when it is not a number.
bool MessageDateValue(const QString& text, double& days);
// The date as the list shows it: local short date, two blanks, local time;
// "n.a." when the text is not a number.
QString MessageDateText(const QString& text);

class TMessageListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { colId, colSender, colTid, colSubject, colDate, colCount };
    struct TRow {
        QString Id, Nick, Tid, Subject, DateText;
        double Days = 0;
        bool HasDate = false;
    };

    explicit TMessageListModel(QObject* parent = nullptr);

    // The nick shown for a TID (the session's look-up); the TID itself
    // when unset.
    std::function<QString(const QString& tid)> NameOf;

    void SetMessages(const QList<TStoredMessage>& messages);
    // Adds a row at the end; its index.
    int AddMessage(const TStoredMessage& message);
    void RemoveMessage(int row);
    void Clear();
    const TRow& Row(int row) const { return FRows[row]; }
    int RowOfId(const QString& id) const;
    int Count() const { return int(FRows.size()); }
    // Looks the nicks up again (after the buddy names changed).
    void RefreshNames();

    // Sorts by a column in a direction (+1 ascending, -1 descending). IDs
    // and texts compare without regard to case, dates by their value (a
    // row without date before every dated row); equal rows keep their order.
    void Sort(int column, int direction);
    // The comparison of the sort, multiplied by the direction by the caller.
    static int Compare(const TRow& a, const TRow& b, int column);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;

private:
    TRow rowOf(const TStoredMessage& m) const;
    QList<TRow> FRows;
    QString FHeaders[colCount];
};

// The list's sort state. A click on a column header sorts by that column in
// the current direction and then turns the direction round; showing the
// Receive page sorts newest first and starts the next click ascending.
class TMessageSortState {
public:
    int Column() const { return FColumn; }
    int Direction() const { return FDirection; }
    // The column and direction to sort by for a click.
    std::pair<int, int> Click(int column);
    // Showing the Receive page: newest first now, ascending at the next click.
    std::pair<int, int> PageShown();

private:
    int FColumn = TMessageListModel::colDate;
    int FDirection = 1;
};
