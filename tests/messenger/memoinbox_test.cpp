// The memo inbox against a scripted main server: a listed memo is fetched,
// written, and only then deleted on the server; a memo listed again while
// its fetch is open, or already stored, is not stored twice; a memo that
// cannot be written stays on the server; peer memos keep apart.
#include "../session/scriptserver.h"
#include "messenger/memoinbox.h"
#include "session/talvo.h"
#include "testtree.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {
const QString S1 = QStringLiteral("\1");

class Inbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        s.setTID(QStringLiteral("100001"));
        s.setPasswd(QStringLiteral("pw"));
        s.setLoginAddr(QStringLiteral("127.0.0.1"));
        s.setLoginPort(QString::number(login.port()));
        s.setServerPort(QStringLiteral("0"));
        // Every line is taken from the session's own connection.
        s.OnMemoHeaderlist = [this](TTalvo&, const QString& n, const QString& from, const QString& date,
                                    const QString& subject) { inbox.MemoListed(n, from, date, subject); };
        s.OnMemoHeader = [this](TTalvo& t, const QString& from, const QString& date, const QString& subject) {
            inbox.MemoHeader(&t, from, date, subject);
        };
        s.OnMemoLine = [this](TTalvo& t, const QString& l) { inbox.MemoLine(&t, l); };
        s.OnMemoEnds = [this](TTalvo& t) { inbox.MemoEnds(&t); };
        inbox.OnStored = [this](const TStoredMessage& m) { stored << m; };
        inbox.OnStoreFailed = [this](const QString& e) { failures << e; };
        login.onConnect = [this] { login.send(QStringLiteral("100 hi")); };
        login.onLine = [this](const QString&) {
            login.send(QStringLiteral("101 127.0.0.1") + S1 + QString::number(main.port()) + S1 + QStringLiteral("1"));
            login.closeClient();
        };
        main.onConnect = [this] { main.send(QStringLiteral("200")); };
        // The server answers a fetch with the memo of its number, and
        // everything else with 200; it notes the files at each delete.
        main.onLine = [this](const QString& line) {
            if (line == QLatin1String("MEMOINFO") && !listing.isEmpty()) {
                main.send(QStringLiteral("160 %1").arg(listing.size()));
                for (const QString& n : listing)
                    list(n);
                return;
            }
            if (line.startsWith(QLatin1String("MEMOGET "))) {
                const QString n = line.mid(8);
                if (refused.contains(n)) {
                    main.send(QStringLiteral("499"));
                    return;
                }
                if (!memos.contains(n)) {
                    main.send(QStringLiteral("460 ") + n);
                    return;
                }
                if (holdAnswers)
                    return;
                answer(n);
                return;
            }
            if (line.startsWith(QLatin1String("MEMODEL ")))
                filesAtDelete[line.mid(8)] = files();
            main.send(QStringLiteral("200"));
        };
        ASSERT_TRUE(s.Login(true));
        ASSERT_TRUE(WaitFor([&] { return s.TalvoMode() == onMain && main.hasClient(); }));
    }
    void answer(const QString& n)
    {
        const QStringList& m = memos[n];
        main.send(QStringLiteral("165 ") + m[0] + S1 + m[1] + S1 + m[2] + (numbered ? S1 + n : QString()));
        for (const QString& l : m.mid(3))
            main.send(QStringLiteral("166 ") + l);
        main.send(QStringLiteral("167"));
    }
    void list(const QString& n)
    {
        const QStringList& m = memos[n];
        main.send(QStringLiteral("161 ") + n + S1 + m[0] + S1 + m[1] + S1 + m[2]);
    }
    QStringList files() const
    {
        return QDir(tree.path(QStringLiteral("db/Messages"))).entryList({QStringLiteral("*.mes")}, QDir::Files);
    }
    int count(const QString& line) const { return int(main.lines.count(line)); }

    TestTree tree;
    ScriptServer login{false};
    ScriptServer main{false};
    TTalvo s;
    TMemoInbox inbox{s};
    QHash<QString, QStringList> memos{
        {QStringLiteral("7"),
         {QStringLiteral("100002"), QStringLiteral("46000.500000"), QStringLiteral("Hi"), QStringLiteral("  first"),
          QString(), QStringLiteral("last")}},
        {QStringLiteral("8"), {QStringLiteral("100003"), QStringLiteral("46001.000000"), QStringLiteral("Second")}},
    };
    bool holdAnswers = false;
    bool numbered = false; // answers name their memo's number, as newer servers do
    QStringList listing;   // what MEMOINFO lists (empty: it is answered 200)
    QStringList refused;   // fetches the server answers with 499
    QHash<QString, QStringList> filesAtDelete;
    QList<TStoredMessage> stored;
    QStringList failures;
};
} // namespace

TEST_F(Inbox, AListedMemoIsFetchedWrittenAndThenDeleted)
{
    list(QStringLiteral("7"));
    list(QStringLiteral("8"));
    ASSERT_TRUE(WaitFor([&] { return count(QStringLiteral("MEMODEL 7")) && count(QStringLiteral("MEMODEL 8")); }));
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].ServerNr, 7);
    EXPECT_EQ(stored[1].ServerNr, 8);
    // Each delete went out when its file was there already.
    EXPECT_TRUE(filesAtDelete[QStringLiteral("7")].contains(stored[0].Id + QStringLiteral(".mes")));
    EXPECT_TRUE(filesAtDelete[QStringLiteral("8")].contains(stored[1].Id + QStringLiteral(".mes")));
    EXPECT_LT(main.lines.indexOf(QStringLiteral("MEMOGET 7")), main.lines.indexOf(QStringLiteral("MEMODEL 7")));
    EXPECT_EQ(inbox.Store().LoadMessageBody(stored[0].Id),
              (QStringList{QStringLiteral("  first"), QString(), QStringLiteral("last")}));
    EXPECT_EQ(inbox.Store().LoadMessageBody(stored[1].Id), QStringList{QStringLiteral("---")});
    EXPECT_TRUE(inbox.OpenFetches().isEmpty());
}

// Two memos with the same sender, second and subject; the server cannot
// read the first (it answers 499). The second is stored under its own
// number and only it is deleted: the first, never stored, stays on the
// server. Newer servers name the number in their answer; with older ones
// the session's order of answers closes the refused fetch.
TEST_F(Inbox, AnAnswerIsStoredUnderTheNumberItAnswersAndOnlyThatIsDeleted)
{
    s.OnCommandAnswered = [this](TTalvo&, const QString& command) { inbox.CommandAnswered(command); };
    s.OnMemoHeader = [this](TTalvo& t, const QString& from, const QString& date, const QString& subject) {
        inbox.MemoHeader(&t, from, date, subject, t.MemoNumber());
    };
    const QStringList header = {QStringLiteral("100002"), QStringLiteral("46000.500000"), QStringLiteral("Same")};
    const struct {
        bool numbered;
        const char *first, *second;
    } cases[] = {{true, "7", "8"}, {false, "17", "18"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.numbered ? "the answer names the number" : "an older server's answer");
        const QString first = QLatin1String(c.first), second = QLatin1String(c.second);
        numbered = c.numbered;
        memos[first] = header + QStringList{QStringLiteral("the first")};
        memos[second] = header + QStringList{QStringLiteral("the second")};
        refused = {first};
        listing = {first, second};
        stored.clear();
        s.MemoInfo();
        ASSERT_TRUE(WaitFor([&] { return count(QStringLiteral("MEMODEL ") + second) == 1; }));
        Pump(300);
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(stored[0].ServerNr, second.toLongLong());
        EXPECT_EQ(inbox.Store().LoadMessageBody(stored[0].Id), QStringList{QStringLiteral("the second")});
        EXPECT_EQ(count(QStringLiteral("MEMODEL ") + first), 0);
        EXPECT_TRUE(inbox.OpenFetches().isEmpty());
    }
    // An answer naming a memo nobody fetched is not stored.
    numbered = true;
    memos[QStringLiteral("30")] = header + QStringList{QStringLiteral("unasked")};
    answer(QStringLiteral("30"));
    Pump(300);
    EXPECT_EQ(stored.size(), 1);
    EXPECT_EQ(count(QStringLiteral("MEMODEL 30")), 0);
}

// Two fetches of memos with the same sender, second and subject are open,
// and the answer that comes names the second: it is stored under that
// number and only that memo is deleted, never the first, which it would
// match by its header.
TEST_F(Inbox, AnAnswerNamingItsNumberIsNotTakenForAnotherFetch)
{
    s.OnMemoHeader = [this](TTalvo& t, const QString& from, const QString& date, const QString& subject) {
        inbox.MemoHeader(&t, from, date, subject, t.MemoNumber());
    };
    const QStringList header = {QStringLiteral("100002"), QStringLiteral("46000.500000"), QStringLiteral("Same")};
    memos[QStringLiteral("27")] = header + QStringList{QStringLiteral("the first")};
    memos[QStringLiteral("28")] = header + QStringList{QStringLiteral("the second")};
    numbered = true;
    holdAnswers = true;
    list(QStringLiteral("27"));
    list(QStringLiteral("28"));
    ASSERT_TRUE(WaitFor([&] { return count(QStringLiteral("MEMOGET 28")) == 1; }));
    EXPECT_EQ(inbox.OpenFetches(), (QList<qint64>{27, 28}));
    answer(QStringLiteral("28"));
    ASSERT_TRUE(WaitFor([&] { return count(QStringLiteral("MEMODEL 28")) == 1; }));
    Pump(200);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].ServerNr, 28);
    EXPECT_EQ(inbox.Store().LoadMessageBody(stored[0].Id), QStringList{QStringLiteral("the second")});
    EXPECT_EQ(count(QStringLiteral("MEMODEL 27")), 0);
}

TEST_F(Inbox, AMemoListedAgainWhileItsFetchIsOpenIsFetchedOnce)
{
    holdAnswers = true;
    list(QStringLiteral("7"));
    ASSERT_TRUE(WaitFor([&] { return count(QStringLiteral("MEMOGET 7")) == 1; }));
    // The next poll lists it again before the answer came.
    list(QStringLiteral("7"));
    Pump(200);
    EXPECT_EQ(count(QStringLiteral("MEMOGET 7")), 1);
    EXPECT_EQ(inbox.OpenFetches(), QList<qint64>{7});
    answer(QStringLiteral("7"));
    ASSERT_TRUE(WaitFor([&] { return count(QStringLiteral("MEMODEL 7")) == 1; }));
    EXPECT_EQ(files().size(), 1);
}

TEST_F(Inbox, AMemoStoredBeforeADeleteGotLostIsOnlyDeleted)
{
    // Stored, and then the program ended before MEMODEL went out: the file
    // carries the server's number.
    TPendingMemo m;
    m.Begin(QStringLiteral("100002"), QStringLiteral("Hi"), QStringLiteral("46000.500000"), 7);
    m.AddLine(QStringLiteral("  first"));
    ASSERT_FALSE(TMessageStore().StoreMessage(m).Id.isEmpty());
    list(QStringLiteral("7"));
    ASSERT_TRUE(WaitFor([&] { return count(QStringLiteral("MEMODEL 7")) == 1; }));
    Pump(100);
    EXPECT_EQ(count(QStringLiteral("MEMOGET 7")), 0);
    EXPECT_EQ(files().size(), 1);
    EXPECT_TRUE(stored.isEmpty());
}

TEST_F(Inbox, AMemoAnsweredTwiceIsStoredOnce)
{
    // The answer to a fetch was taken for lost (the line left the queue
    // long ago) and the memo fetched again; both answers come.
    holdAnswers = true;
    list(QStringLiteral("7"));
    ASSERT_TRUE(WaitFor([&] { return count(QStringLiteral("MEMOGET 7")) == 1; }));
    inbox.ConnectionClosed(); // as if the fetch went out on a connection now gone
    list(QStringLiteral("7"));
    ASSERT_TRUE(WaitFor([&] { return count(QStringLiteral("MEMOGET 7")) == 2; }));
    answer(QStringLiteral("7"));
    answer(QStringLiteral("7"));
    ASSERT_TRUE(WaitFor([&] { return count(QStringLiteral("MEMODEL 7")) == 1; }));
    Pump(300);
    EXPECT_EQ(files().size(), 1);
    EXPECT_EQ(stored.size(), 1);
    EXPECT_EQ(count(QStringLiteral("MEMODEL 7")), 1);
    // A late "not found" for a memo held here is no news.
    EXPECT_FALSE(inbox.MemoNotFound(7));
    EXPECT_TRUE(inbox.MemoNotFound(8));
}

TEST_F(Inbox, AMemoThatCannotBeWrittenStaysOnTheServer)
{
    tree.write(QStringLiteral("db/Messages"), "a file where the folder should be");
    list(QStringLiteral("7"));
    ASSERT_TRUE(WaitFor([&] { return !failures.isEmpty(); }));
    Pump(200);
    EXPECT_EQ(count(QStringLiteral("MEMODEL 7")), 0);
    EXPECT_TRUE(stored.isEmpty());
    // The folder is back: the next listing fetches it again and stores it.
    QFile::remove(tree.path(QStringLiteral("db/Messages")));
    list(QStringLiteral("7"));
    ASSERT_TRUE(WaitFor([&] { return count(QStringLiteral("MEMODEL 7")) == 1; }));
    EXPECT_EQ(count(QStringLiteral("MEMOGET 7")), 2);
    EXPECT_EQ(files().size(), 1);
}

TEST_F(Inbox, ALostAnswerIsFetchedAgainAfterTheConnectionCloses)
{
    holdAnswers = true;
    list(QStringLiteral("7"));
    ASSERT_TRUE(WaitFor([&] { return count(QStringLiteral("MEMOGET 7")) == 1; }));
    // The server drops the connection; the answer never comes.
    main.closeClient();
    ASSERT_TRUE(WaitFor([&] { return s.Socket().State() != wsConnected; }));
    inbox.ConnectionClosed();
    EXPECT_TRUE(inbox.OpenFetches().isEmpty());
    holdAnswers = false;
    s.MemoInfo(); // reconnects
    ASSERT_TRUE(WaitFor([&] { return main.hasClient() && main.lines.contains(QStringLiteral("MEMOINFO")); }));
    list(QStringLiteral("7"));
    ASSERT_TRUE(WaitFor([&] { return count(QStringLiteral("MEMODEL 7")) == 1; }));
    EXPECT_EQ(files().size(), 1);
}

TEST_F(Inbox, PeerMemosAndServerMemosKeepApart)
{
    // A peer's memo arrives while a server memo is coming in.
    QObject peer;
    holdAnswers = true;
    list(QStringLiteral("7"));
    ASSERT_TRUE(WaitFor([&] { return count(QStringLiteral("MEMOGET 7")) == 1; }));
    inbox.MemoHeader(&s, QStringLiteral("100002"), QStringLiteral("46000.500000"), QStringLiteral("Hi"));
    inbox.MemoLine(&s, QStringLiteral("server 1"));
    inbox.MemoHeader(&peer, QStringLiteral("100009"), QStringLiteral("46002"), QStringLiteral("From a peer"));
    inbox.MemoLine(&peer, QStringLiteral("peer 1"));
    inbox.MemoLine(&s, QStringLiteral("server 2"));
    inbox.MemoEnds(&peer);
    inbox.MemoEnds(&s);
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].Subject, QStringLiteral("From a peer"));
    EXPECT_EQ(stored[0].ServerNr, -1);
    EXPECT_EQ(inbox.Store().LoadMessageBody(stored[0].Id), QStringList{QStringLiteral("peer 1")});
    EXPECT_EQ(stored[1].ServerNr, 7);
    EXPECT_EQ(inbox.Store().LoadMessageBody(stored[1].Id),
              (QStringList{QStringLiteral("server 1"), QStringLiteral("server 2")}));
    ASSERT_TRUE(WaitFor([&] { return count(QStringLiteral("MEMODEL 7")) == 1; }));
    // A peer memo is never deleted on the server; lines without a header,
    // and the end of a memo that never began, store nothing.
    inbox.MemoLine(&peer, QStringLiteral("stray"));
    inbox.MemoEnds(&peer);
    EXPECT_EQ(stored.size(), 2);
    EXPECT_EQ(main.lines.filter(QStringLiteral("MEMODEL")).size(), 1);
}

// A hostile server: a listing without end is fetched a share at a time, and
// memos it sends without being asked are not stored.
TEST_F(Inbox, AServerCannotFillTheStore)
{
    for (int i = 1000; i < 1500; ++i)
        main.send(QStringLiteral("161 %1").arg(i) + S1 + QStringLiteral("100002") + S1 + QStringLiteral("46000") + S1 +
                  QStringLiteral("s"));
    ASSERT_TRUE(
        WaitFor([&] { return main.lines.filter(QStringLiteral("MEMOGET")).size() >= TMemoInbox::kMaxOpenFetches; }));
    Pump(300);
    EXPECT_EQ(main.lines.filter(QStringLiteral("MEMOGET")).size(), TMemoInbox::kMaxOpenFetches);
    EXPECT_EQ(inbox.OpenFetches().size(), TMemoInbox::kMaxOpenFetches);
    for (int i = 0; i < 20; ++i) {
        main.send(QStringLiteral("165 100009") + S1 + QStringLiteral("46003") + S1 +
                  QStringLiteral("Unasked %1").arg(i));
        main.send(QStringLiteral("166 buy now"));
        main.send(QStringLiteral("167"));
    }
    Pump(500);
    EXPECT_TRUE(stored.isEmpty());
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(Inbox, NumbersThatAreNoNumbersAreIgnored)
{
    main.send(QStringLiteral("161 x") + S1 + QStringLiteral("1") + S1 + QStringLiteral("2") + S1 + QStringLiteral("s"));
    main.send(QStringLiteral("161 -3") + S1 + QStringLiteral("1") + S1 + QStringLiteral("2") + S1 +
              QStringLiteral("s"));
    Pump(300);
    EXPECT_TRUE(main.lines.filter(QStringLiteral("MEMOGET")).isEmpty());
}
