// The message store: the .mes format as written and as read (tolerantly),
// IDs, the server number, atomic writes, bodies, and IDs from outside.
#include "config/codec.h"
#include "messenger/messagestore.h"
#include "testtree.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace {
// Builds a memo the way the store receives one: Begin sets the header, then each body line goes
// through AddLine. The default serverNr of -1 is what the peer memo below uses, and its separator
// is written without a SERVERNR part.
TPendingMemo memo(const QString& sender, const QString& subject, const QString& date, const QStringList& body,
                  qint64 serverNr = -1)
{
    TPendingMemo m;
    // Begin has to come first: a line added before any Begin is dropped, and the memo stays Empty.
    m.Begin(sender, subject, date, serverNr);
    for (const QString& l : body)
        m.AddLine(l);
    return m;
}

// Hidden files are listed too, so a leftover temporary file from an interrupted write would show
// up in these comparisons.
QStringList filesIn(const TestTree& t)
{
    return QDir(t.path(QStringLiteral("db/Messages"))).entryList(QDir::Files | QDir::Hidden);
}
} // namespace

TEST(MessageStore, WritesTheFormatByteForByte)
{
    TestTree t;
    TMessageStore store;
    // Body lines keep their text: leading blanks, formatting codes, a '>'
    // and a Windows-1252 letter.
    const QString bold = QStringLiteral("\x02") + QStringLiteral("bold");
    const TStoredMessage h =
        store.StoreMessage(memo(QStringLiteral("100002"), QStringLiteral("Grüße"), QStringLiteral("46000.5"),
                                {QStringLiteral("  indented"), QString(), bold, QStringLiteral(">quoted")}, 17));
    ASSERT_FALSE(h.Id.isEmpty());
    // New IDs are eight digits with no leading zero, from 10000000 to 99999999.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[1-9][0-9]{7}$")).match(h.Id).hasMatch()) << qPrintable(h.Id);
    EXPECT_EQ(filesIn(t), QStringList{h.Id + QStringLiteral(".mes")});
    // The literal is broken after \xdf because a following 'e' would otherwise be read as one more
    // hex digit. ü and ß are the single Windows-1252 bytes FC and DF, and every line ends in CR
    // LF, the last one included.
    const QByteArray expected = "ID:" + h.Id.toLatin1() +
                                "\r\nSENDER:100002\r\nSUBJECT:Gr\xfc\xdf"
                                "e\r\nDATE:46000.5\r\n--- SERVERNR:17\r\n  indented\r\n\r\n\x02"
                                "bold\r\n>quoted\r\n";
    EXPECT_EQ(t.read(QStringLiteral("db/Messages/") + h.Id + QStringLiteral(".mes")), expected);
    // Read back.
    TStoredMessage back;
    ASSERT_TRUE(store.ReadHeader(h.Id, back));
    EXPECT_EQ(back.Sender, QStringLiteral("100002"));
    EXPECT_EQ(back.Subject, QStringLiteral("Grüße"));
    EXPECT_EQ(back.Date, QStringLiteral("46000.5"));
    // The server number comes back from the "--- SERVERNR:17" separator line.
    EXPECT_EQ(back.ServerNr, 17);
    // The body comes back as it was stored: the leading blanks, the empty line, the \x02 byte and
    // the '>' are all kept.
    EXPECT_EQ(store.LoadMessageBody(h.Id),
              (QStringList{QStringLiteral("  indented"), QString(), bold, QStringLiteral(">quoted")}));
    // A memo from a peer has no server number: the separator stays plain.
    const TStoredMessage peer =
        store.StoreMessage(memo(QStringLiteral("7"), QStringLiteral("s"), QStringLiteral("1"), {}));
    // With no body lines, the file ends right after the plain "---" separator.
    EXPECT_TRUE(
        t.read(QStringLiteral("db/Messages/") + peer.Id + QStringLiteral(".mes")).endsWith("DATE:1\r\n---\r\n"));
}

TEST(MessageStore, HeaderValuesCannotBreakTheLines)
{
    TestTree t;
    TMessageStore store;
    // A subject with a line break (from a peer, or a server line) would
    // otherwise make a DATE line of its own.
    const TStoredMessage h = store.StoreMessage(memo(QStringLiteral("5"), QStringLiteral("a\nDATE:1\rx"),
                                                     QStringLiteral("46000"), {QStringLiteral("one\ntwo")}));
    ASSERT_FALSE(h.Id.isEmpty());
    TStoredMessage back;
    ASSERT_TRUE(store.ReadHeader(h.Id, back));
    // Each line-break character in a header value becomes one space, so "a\nDATE:1\rx" reads back
    // as "a DATE:1 x". The date is still 46000 because the forged DATE never got a line of its
    // own.
    EXPECT_EQ(back.Subject, QStringLiteral("a DATE:1 x"));
    EXPECT_EQ(back.Date, QStringLiteral("46000"));
    // The same goes for body lines: "one\ntwo" is stored as one line and does not become two.
    EXPECT_EQ(store.LoadMessageBody(h.Id), QStringList{QStringLiteral("one two")});
}

// Each case names the rule it checks. Header lines are also taken by position: the line after ID
// is the sender, then the subject, then the date, whether or not a key is written. Where nothing
// follows the header, the body comes back as one line: the separator as "---" (its SERVERNR part
// not shown) or, for a file cut short, the last line there is. Only an empty file gives an empty
// body.
TEST(MessageStore, ReadsTolerantly)
{
    struct Case {
        const char* name;
        QByteArray file;
        const char* sender;
        const char* subject;
        const char* date;
        QStringList body;
    } cases[] = {
        {"as written",
         "ID:1\r\nSENDER:4711\r\nSUBJECT:Hi\r\nDATE:46000.5\r\n---\r\nbody\r\n",
         "4711",
         "Hi",
         "46000.5",
         {QStringLiteral("body")}},
        {"mixed-case keys, blanks and tabs",
         "ID:1\r\n  Sender: 4711\r\n\tsubject:\t Hi there\r\nDaTe:  46000.5\r\n---\r\n",
         "4711",
         "Hi there",
         "46000.5",
         {QStringLiteral("---")}},
        {"line without its key is the value",
         "ID:1\r\n4711\r\nJust a subject\r\n46000\r\n---\r\nx\r\n",
         "4711",
         "Just a subject",
         "46000",
         {QStringLiteral("x")}},
        {"LF line ends",
         "ID:1\nSENDER:9\nSUBJECT:s\nDATE:1\n---\na\nb",
         "9",
         "s",
         "1",
         {QStringLiteral("a"), QStringLiteral("b")}},
        {"missing lines", "ID:1\r\nSENDER:9\r\n", "9", "", "", {QStringLiteral("SENDER:9")}},
        {"no body shows the separator",
         "ID:1\r\nSENDER:9\r\nSUBJECT:s\r\nDATE:1\r\n---\r\n",
         "9",
         "s",
         "1",
         {QStringLiteral("---")}},
        {"no body, server number not shown",
         "ID:1\r\nSENDER:9\r\nSUBJECT:s\r\nDATE:1\r\n--- SERVERNR:3\r\n",
         "9",
         "s",
         "1",
         {QStringLiteral("---")}},
        {"empty file", "", "", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTree t;
        t.write(QStringLiteral("db/Messages/11112222.mes"), c.file);
        TMessageStore store;
        TStoredMessage h;
        // ReadHeader succeeds in every case, even on an empty file, and then gives empty values.
        ASSERT_TRUE(store.ReadHeader(QStringLiteral("11112222"), h));
        EXPECT_EQ(h.Sender, QLatin1String(c.sender));
        EXPECT_EQ(h.Subject, QLatin1String(c.subject));
        EXPECT_EQ(h.Date, QLatin1String(c.date));
        // The ID has blanks on both sides and still finds the file, so the ID is trimmed before it
        // becomes a path.
        EXPECT_EQ(store.LoadMessageBody(QStringLiteral(" 11112222 ")), c.body);
    }
}

// IDs read from disk need not have the eight-digit form ("0" is listed). The extension is matched
// without regard to case, and a directory named like a message is skipped, as is a file with
// another extension.
TEST(MessageStore, ListsEveryMessageFileAndSkipsTheRest)
{
    TestTree t;
    t.write(QStringLiteral("db/Messages/0.mes"), "ID:0\r\nSENDER:0\r\nSUBJECT:Welcome\r\nDATE:46357.5\r\n---\r\n");
    t.write(QStringLiteral("db/Messages/12345678.MES"),
            "ID:12345678\r\nSENDER:5\r\nSUBJECT:Upper\r\nDATE:x\r\n---\r\n");
    t.write(QStringLiteral("db/Messages/notes.txt"), "not a message");
    t.mkdir(QStringLiteral("db/Messages/dir.mes"));
    TMessageStore store;
    QStringList subjects;
    for (const TStoredMessage& m : store.ListMessages())
        subjects << m.Id + u'=' + m.Subject;
    // Sorted before comparing, because the order of the listing is not what this test checks.
    subjects.sort();
    EXPECT_EQ(subjects, (QStringList{QStringLiteral("0=Welcome"), QStringLiteral("12345678=Upper")}));
    // The upper-case extension is found for reading and deleting too.
    EXPECT_EQ(store.LoadMessageBody(QStringLiteral("12345678")), QStringList{QStringLiteral("---")});
    ASSERT_TRUE(store.DeleteMessage(QStringLiteral("12345678")));
    EXPECT_FALSE(t.exists(QStringLiteral("db/Messages/12345678.MES")));
    // A store that was never opened lists nothing and creates nothing.
    TestTree empty;
    EXPECT_TRUE(TMessageStore().ListMessages().isEmpty());
    EXPECT_FALSE(empty.exists(QStringLiteral("db")));
    // The directory is made by OpenStore, not by listing; the default-constructed stores above
    // only read.
    ASSERT_TRUE(TMessageStore().OpenStore());
    EXPECT_TRUE(QFileInfo(empty.path(QStringLiteral("db/Messages"))).isDir());
}

TEST(MessageStore, IdsFromOutsideNeverLeaveTheDirectory)
{
    TestTree t;
    t.write(QStringLiteral("db/secret.mes"), "ID:x\r\nSENDER:1\r\nSUBJECT:s\r\nDATE:1\r\n---\r\nsecret\r\n");
    // A real message in db/Messages means the directory exists, so each refusal below comes from
    // the ID check itself.
    t.write(QStringLiteral("db/Messages/ok.mes"), "ID:ok\r\n");
    TMessageStore store;
    // Each of these IDs has a path part, a separator of either kind, a line break, or nothing at
    // all.
    for (const char* id : {"../secret", "/etc/passwd", "..", "a/b", "a\\b", "x\ny", ""}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(TMessageStore::MessagePath(QLatin1String(id)).isEmpty());
        EXPECT_TRUE(store.LoadMessageBody(QLatin1String(id)).isEmpty());
        EXPECT_FALSE(store.DeleteMessage(QLatin1String(id)));
    }
    // The file one level up is untouched, so "../secret" was never used as a path for deleting.
    EXPECT_TRUE(t.exists(QStringLiteral("db/secret.mes")));
}

TEST(MessageStore, NewIdsAreFreeEightDigitNames)
{
    TestTree t;
    TMessageStore store;
    QSet<QString> seen;
    // Two hundred stores in one directory: each gets an ID of eight characters that no earlier one
    // had.
    for (int i = 0; i < 200; ++i) {
        const TStoredMessage h =
            store.StoreMessage(memo(QStringLiteral("1"), QString::number(i), QStringLiteral("1"), {}));
        ASSERT_EQ(h.Id.size(), 8);
        EXPECT_FALSE(seen.contains(h.Id));
        seen.insert(h.Id);
    }
    // Two hundred files, so no store overwrote an earlier one.
    EXPECT_EQ(filesIn(t).size(), 200);
}

TEST(MessageStore, AFailedWriteLeavesNothingBehind)
{
    TestTree t;
    // The store's directory cannot be made: a file stands where it would be.
    t.write(QStringLiteral("db/Messages"), "in the way");
    TMessageStore store;
    QString error;
    const TStoredMessage h =
        store.StoreMessage(memo(QStringLiteral("1"), QStringLiteral("s"), QStringLiteral("1"), {}), &error);
    // A failed store returns an empty ID and puts a reason into the error text.
    EXPECT_TRUE(h.Id.isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(t.read(QStringLiteral("db/Messages")), QByteArray("in the way"));
    // Besides the blocking file, db holds nothing, so no temporary file was left beside it.
    EXPECT_EQ(QDir(t.path(QStringLiteral("db"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("Messages")});
}

TEST(MessageStore, AWriteThatFailsHalfwayLeavesNoHalfFile)
{
    // The disk fills up in the middle of a message: neither the message nor
    // a piece of it is left, and what was stored before stays whole.
    TestTree t;
    TMessageStore store;
    const TStoredMessage first =
        store.StoreMessage(memo(QStringLiteral("1"), QStringLiteral("kept"), QStringLiteral("1"), {}));
    ASSERT_FALSE(first.Id.isEmpty());
    const QByteArray before = t.read(QStringLiteral("db/Messages/") + first.Id + QStringLiteral(".mes"));
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error instead, and the store has to handle that.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so the call further down can
    // raise the soft limit back.
    small.rlim_cur = 300;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    // A 5000-character body cannot fit in 300 bytes, so the write stops partway through.
    const TStoredMessage big = store.StoreMessage(
        memo(QStringLiteral("2"), QStringLiteral("big"), QStringLiteral("1"), {QString(5000, u'x')}), &error);
    // Both the limit and the handler are restored right after the call, before any check, so the
    // rest of this test and later tests can write files as usual.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(big.Id.isEmpty());
    EXPECT_FALSE(error.isEmpty());
    // Only the first message is left: there is no partial message file and no temporary file.
    EXPECT_EQ(filesIn(t), QStringList{first.Id + QStringLiteral(".mes")});
    EXPECT_EQ(t.read(QStringLiteral("db/Messages/") + first.Id + QStringLiteral(".mes")), before);
}

TEST(MessageStore, FindsAServerMemoBySenderDateAndNumber)
{
    TestTree t;
    TMessageStore store;
    const TStoredMessage h =
        store.StoreMessage(memo(QStringLiteral("100002"), QStringLiteral("s"), QStringLiteral("46000.250000"), {}, 9));
    // The match needs the number, the sender and the date together. Each of the three lookups
    // below changes one of them and finds nothing.
    EXPECT_EQ(store.FindServerMemo(9, QStringLiteral("100002"), QStringLiteral("46000.250000")), h.Id);
    // Another memo that got the same number later is a different memo.
    EXPECT_TRUE(store.FindServerMemo(9, QStringLiteral("100002"), QStringLiteral("46001.000000")).isEmpty());
    EXPECT_TRUE(store.FindServerMemo(9, QStringLiteral("100003"), QStringLiteral("46000.250000")).isEmpty());
    EXPECT_TRUE(store.FindServerMemo(10, QStringLiteral("100002"), QStringLiteral("46000.250000")).isEmpty());
    // HoldsServerMemo asks only by number.
    EXPECT_TRUE(store.HoldsServerMemo(9));
    // A file written by hand (or by an older program) is found after a new
    // start of the program, and one deleted is not found any more.
    t.write(QStringLiteral("db/Messages/55556666.mes"),
            "ID:55556666\r\nSENDER:100004\r\nSUBJECT:x\r\nDATE:46002\r\n--- servernr: 12\r\n");
    // A new store knows only what is on disk, so it finds the hand-written file.
    TMessageStore restarted;
    EXPECT_EQ(restarted.FindServerMemo(12, QStringLiteral("100004"), QStringLiteral("46002")),
              QStringLiteral("55556666"));
    ASSERT_TRUE(restarted.DeleteMessage(h.Id));
    EXPECT_TRUE(restarted.FindServerMemo(9, QStringLiteral("100002"), QStringLiteral("46000.250000")).isEmpty());
    // Deleting through the second store also takes the memo out of both lookups.
    EXPECT_FALSE(restarted.HoldsServerMemo(9));
}

TEST(MessageStore, PendingMemoIsCapped)
{
    TPendingMemo m;
    m.AddLine(QStringLiteral("no header yet"));
    EXPECT_TRUE(m.Empty());
    m.Begin(QStringLiteral("1"), QStringLiteral("s"), QStringLiteral("d"));
    for (int i = 0; i < TPendingMemo::kMaxLines + 10; ++i)
        m.AddLine(QStringLiteral("x"));
    // The count is kMaxLines plus three, so three entries of Lines are not body lines, and the ten
    // extra AddLine calls were dropped.
    EXPECT_EQ(m.Lines.size(), TPendingMemo::kMaxLines + 3);
    // Begin starts the memo again. One line of kMaxChars characters is kept, but "over" is dropped
    // after it, leaving the three entries plus one.
    m.Begin(QStringLiteral("1"), QStringLiteral("s"), QStringLiteral("d"));
    m.AddLine(QString(TPendingMemo::kMaxChars, u'y'));
    m.AddLine(QStringLiteral("over"));
    EXPECT_EQ(m.Lines.size(), 4);
}
