// The buddy list file and the presence report applied to it.
#include "session/buddylist.h"
#include "session/talvo.h"
#include "testtree.h"

#include <gtest/gtest.h>

TEST(BuddyList, RecordFields)
{
    // A record is tid@address:state:name.
    const QString r = QStringLiteral("100002@10.0.0.2:J:Anna");
    EXPECT_EQ(RecordTid(r), QStringLiteral("100002"));
    EXPECT_EQ(RecordAddress(r), QStringLiteral("10.0.0.2"));
    EXPECT_EQ(RecordState(r), QStringLiteral("J"));
    EXPECT_EQ(RecordName(r), QStringLiteral("Anna"));
    EXPECT_EQ(TTalvo::PeerAddress(r), QStringLiteral("10.0.0.2"));
    EXPECT_EQ(RecordName(QStringLiteral("1@0.0.0.0:O:Dr: Who")), QStringLiteral("Dr")); // cut at the colon
    // The state letter alone sets both flags. N and J count as online, J and X count as away, and
    // O counts as neither.
    struct Case {
        const char* state;
        bool online, away;
    } cases[] = {{"N", true, false}, {"J", true, true}, {"O", false, false}, {"X", false, true}};
    for (const Case& c : cases) {
        const QString rec =
            MakeRecord(QStringLiteral("1"), QStringLiteral("1.2.3.4"), QLatin1String(c.state), QStringLiteral("n"));
        EXPECT_EQ(RecordOnline(rec), c.online) << c.state;
        EXPECT_EQ(RecordAway(rec), c.away) << c.state;
    }
}

TEST(BuddyList, LoadFillSaveAndSetName)
{
    TestTree t;
    // Blank and whitespace-only lines sit among the name|tid lines, and the expected records show
    // that the load skips them.
    t.write(QStringLiteral("db/userlist.dat"), "Zoe|100003\r\n\r\n   \r\nanna|100002\r\nBert|100001\r\n");
    TBuddyList list;
    int changes = 0;
    list.OnChanged = [&] { ++changes; };
    ASSERT_TRUE(LoadBuddyList(list));
    // Loading the whole file fires OnChanged once, not once per entry.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(list.Records(),
              (QStringList{QStringLiteral("100003@0.0.0.0:O:Zoe"), QStringLiteral("100002@0.0.0.0:O:anna"),
                           QStringLiteral("100001@0.0.0.0:O:Bert")}));
    TTalvo session;
    FillSessionLists(list, session);
    EXPECT_EQ(session.BuddyLst(),
              (QStringList{QStringLiteral("100003"), QStringLiteral("100002"), QStringLiteral("100001")}));
    EXPECT_EQ(session.TidNames().first(), QStringLiteral("100003|Zoe"));
    EXPECT_EQ(session.LookupTidName(QStringLiteral("100002")), QStringLiteral("anna"));
    // A tid with no entry looks up to itself.
    EXPECT_EQ(session.LookupTidName(QStringLiteral("999")), QStringLiteral("999"));
    EXPECT_EQ(session.DisplayName(QStringLiteral("100001")), QStringLiteral("100001 Bert"));

    // Index 1 is anna, the second of the three loaded entries.
    list.Remove(1);
    ASSERT_TRUE(SaveBuddyList(list, session));
    EXPECT_EQ(t.read(QStringLiteral("db/userlist.dat")), QByteArray("Zoe|100003\r\nBert|100001\r\n")); // list order
    EXPECT_EQ(session.BuddyLst(), (QStringList{QStringLiteral("100003"), QStringLiteral("100001")}));

    // The expected file shows that SetBuddyName renames an existing tid and adds an unknown one.
    // It also shows that it writes the lines sorted by name regardless of case: bert, Carl, Zoe.
    ASSERT_TRUE(SetBuddyName(QStringLiteral("100001"), QStringLiteral("bert")));
    ASSERT_TRUE(SetBuddyName(QStringLiteral("100009"), QStringLiteral("Carl")));
    EXPECT_EQ(t.read(QStringLiteral("db/userlist.dat")), QByteArray("bert|100001\r\nCarl|100009\r\nZoe|100003\r\n"));
    // AppendBuddy adds its line at the end without sorting the file.
    ASSERT_TRUE(AppendBuddy(QStringLiteral("Me"), QStringLiteral("100100")));
    EXPECT_TRUE(t.read(QStringLiteral("db/userlist.dat")).endsWith("Me|100100\r\n"));
    // A name that would read as another account's number, or add a line,
    // is not written: the file stays as it was.
    const QByteArray before = t.read(QStringLiteral("db/userlist.dat"));
    // The refused names hold a '|', hold a line break, or are only a blank.
    for (const QString& bad : {QStringLiteral("x|100003"), QStringLiteral("a\r\nEve|100666"), QStringLiteral(" ")}) {
        EXPECT_FALSE(SetBuddyName(QStringLiteral("100001"), bad)) << bad.toStdString();
        EXPECT_FALSE(AppendBuddy(bad, QStringLiteral("100200"))) << bad.toStdString();
    }
    EXPECT_EQ(t.read(QStringLiteral("db/userlist.dat")), before);

    // A file that cannot be read leaves the list as it was.
    QFile::remove(t.path(QStringLiteral("db/userlist.dat")));
    // The list keeps the two entries left after Remove(1).
    EXPECT_FALSE(LoadBuddyList(list));
    EXPECT_EQ(list.Count(), 2);
}

TEST(BuddyList, PresenceReportOrdersOnlineFirstAndTakesServerNames)
{
    TestTree t;
    t.write(QStringLiteral("db/userlist.dat"), "Dora|100004\r\nAnna|100001\r\nCarl|100003\r\nBert|100002\r\n");
    TBuddyList list;
    ASSERT_TRUE(LoadBuddyList(list));
    // The report has Carl away, Dora under a new server name, and a tid that is not in the list.
    const QStringList reported = {QStringLiteral("100003@10.0.0.3:J:Carl"),
                                  QStringLiteral("100004@10.0.0.4:N:Dorothea"),
                                  QStringLiteral("100777@10.0.0.7:N:Stranger")};
    ApplyPresenceReport(list, reported);
    EXPECT_EQ(list.Records(),
              (QStringList{QStringLiteral("100003@10.0.0.3:J:Carl"), QStringLiteral("100004@10.0.0.4:N:Dorothea"),
                           QStringLiteral("100001@0.0.0.0:O:Anna"), QStringLiteral("100002@0.0.0.0:O:Bert")}));
    // The server's name was written to the file (which is then sorted).
    EXPECT_EQ(t.read(QStringLiteral("db/userlist.dat")),
              QByteArray("Anna|100001\r\nBert|100002\r\nCarl|100003\r\nDorothea|100004\r\n"));
    // Nobody on-line: everyone off-line, in file order sorted by text.
    ApplyPresenceReport(list, {});
    // An empty report keeps every buddy and only marks each one off-line.
    EXPECT_EQ(list.Count(), 4);
    for (const QString& r : list.Records())
        EXPECT_EQ(RecordState(r), QStringLiteral("O"));
}
