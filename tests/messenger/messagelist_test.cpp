// The message list: rows with nick and date, the date text, the sort
// comparisons and the header-click direction rules.
#include "messenger/messagelist.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QLocale>
#include <QTime>

namespace {
TStoredMessage msg(const char* id, const char* sender, const char* subject, const char* date)
{
    TStoredMessage m;
    m.Id = QLatin1String(id);
    m.Sender = QLatin1String(sender);
    m.Subject = QLatin1String(subject);
    m.Date = QLatin1String(date);
    return m;
}

QStringList column(const TMessageListModel& model, int c)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << model.data(model.index(r, c)).toString();
    return out;
}

QString localText(const QDate& d, const QTime& t)
{
    const QLocale l;
    QString tf = l.timeFormat(QLocale::LongFormat);
    tf.remove(QLatin1Char('t'));
    return l.toString(d, QLocale::ShortFormat) + QStringLiteral("  ") + l.toString(t, tf.trimmed());
}
} // namespace

TEST(MessageList, DateText)
{
    // 46000.5 is noon of 9 December 2025; 2 is 1 January 1900.
    EXPECT_EQ(MessageDateText(QStringLiteral("46000.5")), localText(QDate(2025, 12, 9), QTime(12, 0)));
    EXPECT_EQ(MessageDateText(QStringLiteral("46000,75")), localText(QDate(2025, 12, 9), QTime(18, 0)));
    EXPECT_EQ(MessageDateText(QStringLiteral(" 2 ")), localText(QDate(1900, 1, 1), QTime(0, 0)));
    for (const char* bad : {"", "n.a.", "yesterday", "1e400", "nan", "46000.5x", "99999999"})
        EXPECT_EQ(MessageDateText(QLatin1String(bad)), QStringLiteral("n.a.")) << bad;
}

TEST(MessageList, RowsShowNickTidSubjectAndDate)
{
    TMessageListModel model;
    model.NameOf = [](const QString& tid) { return tid == QLatin1String("100002") ? QStringLiteral("Anna") : tid; };
    model.SetMessages({msg("11111111", "100002", "Hello", "46000.5"), msg("22222222", "100009", "Other", "junk")});
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(column(model, TMessageListModel::colId),
              (QStringList{QStringLiteral("11111111"), QStringLiteral("22222222")}));
    EXPECT_EQ(column(model, TMessageListModel::colSender),
              (QStringList{QStringLiteral("Anna"), QStringLiteral("100009")}));
    EXPECT_EQ(column(model, TMessageListModel::colTid),
              (QStringList{QStringLiteral("100002"), QStringLiteral("100009")}));
    EXPECT_EQ(column(model, TMessageListModel::colSubject),
              (QStringList{QStringLiteral("Hello"), QStringLiteral("Other")}));
    EXPECT_EQ(model.data(model.index(1, TMessageListModel::colDate)).toString(), QStringLiteral("n.a."));
    // A buddy renamed: the nicks are looked up again.
    model.NameOf = [](const QString&) { return QStringLiteral("Renamed"); };
    model.RefreshNames();
    EXPECT_EQ(column(model, TMessageListModel::colSender),
              (QStringList{QStringLiteral("Renamed"), QStringLiteral("Renamed")}));
}

TEST(MessageList, SortsByEachColumnInBothDirections)
{
    TMessageListModel model;
    model.NameOf = [](const QString& tid) {
        return tid == QLatin1String("1")   ? QStringLiteral("bert")
               : tid == QLatin1String("2") ? QStringLiteral("Anna")
                                           : QStringLiteral("carl");
    };
    // Dates: two days, an older one whose text sorts after theirs, and no
    // date at all.
    model.SetMessages({msg("30000000", "1", "beta", "46000.9"), msg("10000000", "2", "Alpha", "46001.1"),
                       msg("20000000", "3", "gamma", "n.a."), msg("40000000", "2", "ALPHA", "9999.5")});
    struct Case {
        int column, direction;
        QStringList ids;
    } cases[] = {
        {TMessageListModel::colId, 1, {"10000000", "20000000", "30000000", "40000000"}},
        {TMessageListModel::colId, -1, {"40000000", "30000000", "20000000", "10000000"}},
        // Nicks without regard to case; equal rows keep their order (the
        // sorts run one after the other).
        {TMessageListModel::colSender, 1, {"40000000", "10000000", "30000000", "20000000"}},
        {TMessageListModel::colSubject, 1, {"40000000", "10000000", "30000000", "20000000"}},
        {TMessageListModel::colTid, -1, {"20000000", "40000000", "10000000", "30000000"}},
        // Dates by value; the row without a date comes before every date.
        {TMessageListModel::colDate, 1, {"20000000", "40000000", "30000000", "10000000"}},
        {TMessageListModel::colDate, -1, {"10000000", "30000000", "40000000", "20000000"}},
    };
    for (const Case& c : cases) {
        model.Sort(c.column, c.direction);
        EXPECT_EQ(column(model, TMessageListModel::colId), c.ids) << c.column << " " << c.direction;
    }
}

TEST(MessageList, SortKeepsTheSelectionOnItsRow)
{
    TMessageListModel model;
    model.SetMessages({msg("1", "1", "b", "2"), msg("2", "1", "a", "1"), msg("3", "1", "c", "3")});
    const QPersistentModelIndex selected = model.index(0, 0);
    model.Sort(TMessageListModel::colSubject, 1);
    EXPECT_EQ(selected.row(), 1);
    EXPECT_EQ(selected.data().toString(), QStringLiteral("1"));
}

TEST(MessageList, HeaderClickDirections)
{
    TMessageSortState s;
    // Showing the Receive page sorts newest first ...
    EXPECT_EQ(s.PageShown(), (std::pair<int, int>{TMessageListModel::colDate, -1}));
    // ... and the first click on Subject sorts ascending, the second
    // descending.
    EXPECT_EQ(s.Click(TMessageListModel::colSubject), (std::pair<int, int>{TMessageListModel::colSubject, 1}));
    EXPECT_EQ(s.Click(TMessageListModel::colSubject), (std::pair<int, int>{TMessageListModel::colSubject, -1}));
    // The direction turns with every click, whatever the column.
    EXPECT_EQ(s.Click(TMessageListModel::colSender), (std::pair<int, int>{TMessageListModel::colSender, 1}));
    // Showing the page again starts ascending again.
    s.Click(TMessageListModel::colDate);
    s.PageShown();
    EXPECT_EQ(s.Click(TMessageListModel::colTid), (std::pair<int, int>{TMessageListModel::colTid, 1}));
}
