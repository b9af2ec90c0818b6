// The member list model: order by rank and nick, look-ups without regard to
// case (and by the server's case mapping when given), one row per change,
// one reset per burst.
#include "ui/irc/memberlist.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

TEST(MemberList, SortedByRankThenNick)
{
    TMemberListModel m;
    for (const char* s : {"zed", "+Anna", "@bob", "carl", "@Al", "+al", "Bea"})
        m.AddItem(QLatin1String(s));
    EXPECT_EQ(m.Items(), (QStringList{"@Al", "@bob", "+al", "+Anna", "Bea", "carl", "zed"}));
    EXPECT_EQ(m.Count(), 7);
    EXPECT_EQ(m.rowCount(), 7);
    EXPECT_EQ(m.data(m.index(1)).toString(), QStringLiteral("@bob"));

    // Whole items without regard to case; the stored spelling comes back.
    EXPECT_EQ(m.FindItem(QStringLiteral("@BOB")), QStringLiteral("@bob"));
    EXPECT_EQ(m.FindItem(QStringLiteral("BEA")), QStringLiteral("Bea"));
    EXPECT_TRUE(m.FindItem(QStringLiteral("bob")).isNull()); // the symbol is part of the item
    EXPECT_TRUE(m.FindItem(QStringLiteral("+bob")).isNull());
    EXPECT_EQ(m.RowOf(QStringLiteral("+anna")), 3);
    EXPECT_EQ(m.RowOf(QStringLiteral("nobody")), -1);

    // Equal items may be listed twice; the oldest is found and removed first.
    m.AddItem(QStringLiteral("CARL"));
    EXPECT_EQ(m.FindItem(QStringLiteral("carl")), QStringLiteral("carl"));
    EXPECT_TRUE(m.RemoveItem(QStringLiteral("Carl")));
    EXPECT_EQ(m.FindItem(QStringLiteral("carl")), QStringLiteral("CARL"));
    EXPECT_TRUE(m.RemoveItem(QStringLiteral("carl")));
    EXPECT_FALSE(m.RemoveItem(QStringLiteral("carl")));

    // The server's own prefixes: owner "~" and half-operator "%" rank too.
    m.SetPrefixSymbols(QStringLiteral("~&@%+"));
    m.AddItem(QStringLiteral("%hal"));
    m.AddItem(QStringLiteral("~own"));
    EXPECT_EQ(m.Items(), (QStringList{"~own", "@Al", "@bob", "%hal", "+al", "+Anna", "Bea", "zed"}));

    // rfc1459 case mapping: "[" and "{" are the same letter.
    m.SetFold([](QStringView s) { return s.toString().toLower().replace(u'[', u'{'); });
    m.AddItem(QStringLiteral("x[y"));
    EXPECT_EQ(m.FindItem(QStringLiteral("X{Y")), QStringLiteral("x[y"));
}

TEST(MemberList, OneRowPerChangeAndOneResetPerBurst)
{
    TMemberListModel m;
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&m, &QAbstractItemModel::modelReset);

    m.AddItem(QStringLiteral("nick250"));
    inserted.clear();
    m.BeginUpdate();
    for (int i = 499; i >= 0; --i)
        m.AddItem(QStringLiteral("NICK%1").arg(i, 3, 10, QLatin1Char('0')));
    // Found, counted and removed before it is shown.
    EXPECT_EQ(m.FindItem(QStringLiteral("nick007")), QStringLiteral("NICK007"));
    EXPECT_EQ(m.FindItem(QStringLiteral("NICK250")), QStringLiteral("nick250")); // the older one
    EXPECT_EQ(m.Count(), 501);
    EXPECT_TRUE(m.RemoveItem(QStringLiteral("nick000")));
    EXPECT_TRUE(m.RemoveItem(QStringLiteral("nick250")));
    EXPECT_EQ(m.Items().first(), QStringLiteral("NICK001"));
    EXPECT_EQ(m.Items()[249], QStringLiteral("NICK250"));
    EXPECT_EQ(reset.count(), 0);
    m.EndUpdate();
    // A second reply right after: all of it is shown together when the
    // event loop runs, in one reset.
    m.BeginUpdate();
    m.AddItem(QStringLiteral("nick500"));
    m.EndUpdate();
    EXPECT_EQ(m.Count(), 500);
    EXPECT_EQ(m.rowCount(), 0);
    EXPECT_EQ(reset.count(), 0);
    QCoreApplication::sendPostedEvents(&m, QEvent::MetaCall);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(m.rowCount(), 500);
    EXPECT_TRUE(m.RemoveItem(QStringLiteral("nick500")));
    removed.clear();

    EXPECT_EQ(m.Item(0), QStringLiteral("NICK001"));
    m.AddItem(QStringLiteral("nick250x"));
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 250); // between nick250 and nick251
    EXPECT_EQ(inserted[0][2].toInt(), 250);
    m.RemoveItem(QStringLiteral("nick499"));
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 499);
    EXPECT_EQ(reset.count(), 1);
}

TEST(MemberList, ViewSelectsAndReportsItems)
{
    TMemberList view;
    view.resize(122, 300);
    view.Model()->AddItem(QStringLiteral("@op"));
    view.Model()->AddItem(QStringLiteral("anna"));
    view.SelectItem(QStringLiteral("ANNA"));
    ASSERT_TRUE(view.currentIndex().isValid());
    EXPECT_EQ(view.currentIndex().row(), 1);
    view.show();
    const QRect second = view.visualRect(view.Model()->index(1));
    EXPECT_EQ(view.ItemAt(second.center()), QStringLiteral("anna"));
    EXPECT_EQ(view.ItemAt(QPoint(5, 290)), QString());
    view.SelectItem(QString());
    EXPECT_TRUE(view.selectionModel()->selectedIndexes().isEmpty());
}
