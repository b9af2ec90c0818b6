// The demo buddy: a real talvo-buddy process logged in to the real account
// server greets and answers a chat started by a session of this test, with
// its avatar named, and refuses a stranger; it takes the files its buddies
// send and answers their memos. Its choice of answers is checked on its own.
#include "../../tools/demobuddy/demobuddy.h"
#include "../session/fakechat.h"
#include "accountserver.h"
#include "serverutil.h"
#include "session/clientobject.h"
#include "session/talvo.h"
#include "session/talvochat.h"
#include "session/talvodccsend.h"
#include "testtree.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include "testpaths.h"
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

TEST(DemoBuddy, AnswersUseAvatarKeywords)
{
    TDemoBuddy b;
    struct Case {
        const char* said;
        const char* answer;
    } cases[] = {
        {"Hello Bob", "Hello! Nice to see you :)"},
        {"hi", "Hello! Nice to see you :)"},
        {"LOL", "haha, lol :D"},
        {"I am so sorry", "Oh, that is sad :("},
        {"bye then", "Bye, cu soon ;)"},
        {"really? wow", "wow, really? :o"},
        {"Hi bob, how are you?", "I am happy, thanks :) And you?"},
        // Keywords count as whole words only: "this" holds no "hi".
        {"this and that", "That is nice :)"},
        {"nothing special", "hehe ;)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(b.ReplyTo(QString::fromUtf8(c.said)), QString::fromUtf8(c.answer)) << c.said;
}

namespace {
struct Alice {
    TTalvo t;
    std::unique_ptr<TTalvoChat> chat;
    FakeView view;
    FakeInput input;
    QStringList incoming, log;
};
} // namespace

// Starts the real account server with its demo accounts, runs bob as a separate talvo-buddy
// process, and drives alice and carol as sessions inside this test.
TEST(DemoBuddy, GreetsAnswersAndRefusesStrangers)
{
    TAccountServerProcess server;
    TAccountServerConfig config;
    // With Demo set, the server provides the accounts that the logins below use: 100000, 100001
    // and 100002, with the passwords given here.
    config.Demo = true;
    ASSERT_TRUE(server.Start(config)) << qPrintable(server.Log());
    // Each party binds its own loopback address but uses this same peer port, so the port must be
    // free on all three addresses.
    const quint16 peerPort = FreeLoopbackPortOn({QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4")});

    // Bob's program directory, set up as scripts/run does.
    QTemporaryDir bobDir;
    QDir().mkpath(bobDir.filePath(QStringLiteral("db")));
    ASSERT_TRUE(QFile::copy((TestSourceDir() + QStringLiteral("/data/talvo.ini")),
                            bobDir.filePath(QStringLiteral("talvo.ini"))));
    ASSERT_EQ(QProcess::execute((TestBinDir() + QStringLiteral("/talvo-setup")), {QStringLiteral("--allow-plain"),
                                                                                  QStringLiteral("--appdir"),
                                                                                  bobDir.path(),
                                                                                  QStringLiteral("--tid"),
                                                                                  QStringLiteral("100001"),
                                                                                  QStringLiteral("--nick"),
                                                                                  QStringLiteral("bob"),
                                                                                  QStringLiteral("--password"),
                                                                                  QStringLiteral("bob123"),
                                                                                  QStringLiteral("--server"),
                                                                                  server.Address(),
                                                                                  QStringLiteral("--port"),
                                                                                  QString::number(server.LoginPort()),
                                                                                  QStringLiteral("--bind"),
                                                                                  QStringLiteral("127.0.0.3"),
                                                                                  QStringLiteral("--peer-port"),
                                                                                  QString::number(peerPort),
                                                                                  QStringLiteral("--avatar"),
                                                                                  QStringLiteral("Robo"),
                                                                                  QStringLiteral("--buddy"),
                                                                                  QStringLiteral("alice:100000")}),
              0);
    QProcess bob;
    // Bob's error output goes straight to the test's own error output, so it shows up when a run
    // fails.
    bob.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The reply delay keeps bob's answers well inside the waits below.
    bob.start((TestBinDir() + QStringLiteral("/talvo-buddy")),
              {QStringLiteral("--appdir"), bobDir.path(), QStringLiteral("--reply-delay"), QStringLiteral("100")});
    ASSERT_TRUE(bob.waitForStarted());

    // Sets up a session for one demo account. The user name is the id itself, every session shares
    // bob's peer port, and buddies are polled every 1000 ms. Bob (100001) is the only buddy, so
    // buddy events report his record.
    auto session = [&](TTalvo& t, const QString& tid, const QString& pw, const QString& bind) {
        t.setcrypt(true);
        t.setTID(tid);
        t.setPasswd(pw);
        t.setUserName(tid);
        t.setBindAddress(bind);
        t.setServerPort(QString::number(peerPort));
        t.setLoginAddr(server.Address());
        t.setLoginPort(QString::number(server.LoginPort()));
        t.setBuddyInterval(1000);
        t.BuddyLst() << QStringLiteral("100001");
    };
    Alice alice;
    session(alice.t, QStringLiteral("100000"), QStringLiteral("alice1"), QStringLiteral("127.0.0.2"));
    // This is the full record whose id is 100001, beginning "100001@". ConnectPeerChat takes it
    // unchanged, and carol reuses it later.
    QString bobRecord;
    // Keeps the last record seen for bob on each poll. Other ids are ignored.
    alice.t.OnBuddyEvent = [&](TTalvo&, const QStringList& online, TBuddyEventKind) {
        for (const QString& r : online)
            if (r.startsWith(QLatin1String("100001@")))
                bobRecord = r;
    };
    // When a chat opens, this builds alice's window, gives it the fake view and input, and hands
    // it back through the reference parameter. The session then uses that window, while alice.chat
    // keeps owning it. A first delay of zero means the first line is not held back.
    alice.t.OnNewchatWindow = [&](TTalvo&, TTalvoChat*& chat, const QString&, const QString& sender, const QString& msg,
                                  bool) {
        alice.chat = std::make_unique<TTalvoChat>();
        alice.chat->setOutputColorMemo(&alice.view);
        alice.chat->setInputMemo(&alice.input);
        alice.chat->setFirstTagDelay(0);
        alice.chat->OnIncommingMessage = [&](TTalvoChat&, const QString& s) { alice.incoming << s; };
        // The opening message is shown only if the offer carried one.
        if (!msg.isEmpty())
            alice.view.AddChatLine(sender, msg);
        chat = alice.chat.get();
    };
    ASSERT_TRUE(alice.t.Login(true));
    // Bob needs time to log in and appear in a 1000 ms poll. If he never does, the server log is
    // printed.
    ASSERT_TRUE(WaitFor([&] { return !bobRecord.isEmpty(); }, 20000)) << qPrintable(server.Log());

    // The second argument is the offer text bob receives with the chat request.
    ASSERT_TRUE(alice.t.ConnectPeerChat(bobRecord, QStringLiteral("Chat|Chat?")));
    // Bob accepts and says hello first, then names his avatar.
    ASSERT_TRUE(WaitFor([&] { return alice.incoming.contains(QStringLiteral("TAICAV319:Robo")); }, 10000))
        << qPrintable(alice.incoming.join(u'|'));
    // Bob says hello before naming his avatar. Once the avatar tag has arrived, the greeting must
    // already be there, so no wait is needed.
    EXPECT_TRUE(alice.incoming.contains(QStringLiteral("Hello! Nice to see you :)")));
    // An answer to what she writes.
    alice.input.SetText(QStringLiteral("lol, you are funny"));
    // Return sends the text set in the input box, and Press reports whether the key was handled.
    ASSERT_TRUE(alice.input.Press(Qt::Key_Return));
    // "lol" is a whole word here, so bob's choice matches the AnswersUseAvatarKeywords table:
    // "haha, lol :D".
    ASSERT_TRUE(WaitFor([&] { return alice.incoming.contains(QStringLiteral("haha, lol :D")); }, 10000))
        << qPrintable(alice.incoming.join(u'|'));
    // Bob's line reaches alice's view labelled with his id.
    EXPECT_TRUE(alice.view.lines.contains(QStringLiteral("<100001> haha, lol :D")))
        << qPrintable(alice.view.lines.join(u'|'));

    // Carol is not on his list: refused, without a window on either side.
    TTalvo carol;
    session(carol, QStringLiteral("100002"), QStringLiteral("carol1"), QStringLiteral("127.0.0.4"));
    QStringList carolLines;
    int carolWindows = 0;
    // Every protocol line carol receives is stored as "verb tail", so the refusal can be found
    // below.
    carol.OnMsgLine = [&](QObject&, const QString& verb, const QString& tail) { carolLines << verb + u' ' + tail; };
    carol.OnNewchatWindow = [&](TTalvo&, TTalvoChat*&, const QString&, const QString&, const QString&, bool) {
        ++carolWindows;
    };
    ASSERT_TRUE(carol.Login(true));
    // Carol never receives bob's record herself, so she waits until she is on the main screen and
    // then uses the record alice got.
    ASSERT_TRUE(WaitFor([&] { return carol.TalvoMode() == onMain; }, 10000));
    ASSERT_TRUE(carol.ConnectPeerChat(bobRecord, QStringLiteral("Chat|Chat?")));
    // The refusal arrives as verb 401 with tail 0.
    ASSERT_TRUE(WaitFor([&] { return carolLines.contains(QStringLiteral("401 0")); }, 10000))
        << qPrintable(carolLines.join(u'|'));
    // This gives any late chat window time to open before the count is checked.
    Pump(300);
    EXPECT_EQ(carolWindows, 0);

    // Bob must handle the terminate request and exit with code 0.
    bob.terminate();
    ASSERT_TRUE(bob.waitForFinished(5000));
    EXPECT_EQ(bob.exitCode(), 0);
}

// Tests the pure helpers without a server: the memo subject rule, the memo body, and the name a
// received file is stored under.
TEST(DemoBuddy, MemoAnswersAndFileNames)
{
    struct Memo {
        const char* subject;
        // An empty answer means bob sends no reply memo at all.
        const char* answer; // empty: not answered
    } memos[] = {{"Hello", "RE:Hello"}, {"", "RE:"},  {"RE:Hello", ""},
                 {"re: hi", ""},        {"Re:x", ""}, {"Are you there", "RE:Are you there"}};
    // A subject starting with "re:" in any letter case gets no answer. Every other subject gets
    // "RE:" in front, and an empty subject gives "RE:".
    for (const Memo& m : memos)
        EXPECT_EQ(TDemoBuddy::MemoAnswerSubject(QLatin1String(m.subject)), QLatin1String(m.answer)) << m.subject;
    // The first line of the answer body quotes the subject it replies to.
    EXPECT_TRUE(TDemoBuddy::MemoAnswerLines(QStringLiteral("Hi")).first().contains(QStringLiteral("\"Hi\"")));

    // ReceiveTarget places names in this tree's files/ folder.
    TestTree tree;
    tree.write(QStringLiteral("talvo.ini"), "[Client]\r\n");
    const QString files = tree.path(QStringLiteral("files/"));
    // Before the folder exists, the offered name is used as it is.
    EXPECT_EQ(TDemoBuddy::ReceiveTarget(QStringLiteral("a.txt")), files + QStringLiteral("a.txt"));
    QDir().mkpath(files);
    QFile(files + QStringLiteral("a.txt")).open(QIODevice::WriteOnly);
    // A part file left by an unfinished receive counts as taken. With "a.txt" and "a (2).txt.part"
    // both present, the next free name is "a (3).txt".
    QFile(files + QStringLiteral("a (2).txt.part")).open(QIODevice::WriteOnly);
    EXPECT_EQ(TDemoBuddy::ReceiveTarget(QStringLiteral("a.txt")), files + QStringLiteral("a (3).txt"));
    // Path parts are dropped and only the last name is kept, so the result stays inside files/.
    EXPECT_EQ(TDemoBuddy::ReceiveTarget(QStringLiteral("../../x")), files + QStringLiteral("x"));
    // A reserved device name gets an empty result, which means the file is refused.
    EXPECT_EQ(TDemoBuddy::ReceiveTarget(QStringLiteral("CON")), QString());
    // A name containing a line break is refused the same way.
    EXPECT_EQ(TDemoBuddy::ReceiveTarget(QStringLiteral("a\nb")), QString());
    // The longest name a sender may offer, taken already: the next name
    // still leaves room for the part file's name.
    const QString longest = QString(kMaxOfferedNameBytes - 4, u'b') + QStringLiteral(".txt");
    ASSERT_EQ(TDemoBuddy::ReceiveTarget(longest), files + longest);
    QFile(files + longest).open(QIODevice::WriteOnly);
    // The name is already taken, so a number must be added. The base part is shortened so that "
    // (2).txt" fits within the byte limit.
    const QString next = QFileInfo(TDemoBuddy::ReceiveTarget(longest)).fileName();
    EXPECT_LE(QFile::encodeName(next).size(), kMaxOfferedNameBytes) << qPrintable(next);
    EXPECT_TRUE(next.endsWith(QStringLiteral(" (2).txt"))) << qPrintable(next);
}

// Bob now runs with no avatar and no reply delay, and his output stays captured so the end of the
// test can check that it is empty.
TEST(DemoBuddy, TakesFilesFromBuddiesAndAnswersMemos)
{
    TAccountServerProcess server;
    TAccountServerConfig config;
    config.Demo = true;
    ASSERT_TRUE(server.Start(config)) << qPrintable(server.Log());
    const quint16 peerPort = FreeLoopbackPortOn({QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4")});
    QTemporaryDir bobDir;
    QDir().mkpath(bobDir.filePath(QStringLiteral("db")));
    ASSERT_TRUE(QFile::copy((TestSourceDir() + QStringLiteral("/data/talvo.ini")),
                            bobDir.filePath(QStringLiteral("talvo.ini"))));
    ASSERT_EQ(QProcess::execute((TestBinDir() + QStringLiteral("/talvo-setup")), {QStringLiteral("--allow-plain"),
                                                                                  QStringLiteral("--appdir"),
                                                                                  bobDir.path(),
                                                                                  QStringLiteral("--tid"),
                                                                                  QStringLiteral("100001"),
                                                                                  QStringLiteral("--nick"),
                                                                                  QStringLiteral("bob"),
                                                                                  QStringLiteral("--password"),
                                                                                  QStringLiteral("bob123"),
                                                                                  QStringLiteral("--server"),
                                                                                  server.Address(),
                                                                                  QStringLiteral("--port"),
                                                                                  QString::number(server.LoginPort()),
                                                                                  QStringLiteral("--bind"),
                                                                                  QStringLiteral("127.0.0.3"),
                                                                                  QStringLiteral("--peer-port"),
                                                                                  QString::number(peerPort),
                                                                                  QStringLiteral("--buddy-interval"),
                                                                                  QStringLiteral("1000"),
                                                                                  QStringLiteral("--buddy"),
                                                                                  QStringLiteral("alice:100000")}),
              0);
    QProcess bob;
    // Bob's output channels are left as they are, so the checks at the end can read them.
    bob.start((TestBinDir() + QStringLiteral("/talvo-buddy")), {QStringLiteral("--appdir"), bobDir.path()});
    ASSERT_TRUE(bob.waitForStarted());

    // Alice: a session of this test that sends files and memos and reads the
    // memos waiting for her.
    TTalvo alice;
    alice.setcrypt(true);
    alice.setTID(QStringLiteral("100000"));
    alice.setPasswd(QStringLiteral("alice1"));
    alice.setUserName(QStringLiteral("alice"));
    alice.setBindAddress(QStringLiteral("127.0.0.2"));
    alice.setServerPort(QString::number(peerPort));
    alice.setLoginAddr(server.Address());
    alice.setLoginPort(QString::number(server.LoginPort()));
    alice.setBuddyInterval(1000);
    alice.BuddyLst() << QStringLiteral("100001");
    QString bobRecord;
    QStringList memos;
    std::vector<std::unique_ptr<TTalvoDCCSend>> sent;
    // Every buddy poll also asks for alice's memo list, so memos that arrive later are picked up
    // on the next poll.
    alice.OnBuddyEvent = [&](TTalvo& t, const QStringList& online, TBuddyEventKind) {
        for (const QString& r : online)
            if (r.startsWith(QLatin1String("100001@")))
                bobRecord = r;
        t.MemoInfo();
    };
    // Each listed memo is fetched by its number and then deleted.
    alice.OnMemoHeaderlist = [&](TTalvo& t, const QString& n, const QString&, const QString&, const QString&) {
        t.MemoGet(n.toInt());
        t.MemoDelete(n.toInt());
    };
    // Each fetched memo is recorded as "sender subject". The demo accounts' welcome memos land
    // here too.
    alice.OnMemoHeader = [&](TTalvo&, const QString& from, const QString&, const QString& subject) {
        memos << from + u' ' + subject;
    };
    // Only alice's own offers are handled. A sender bound to her address is started through her
    // peer connection, and it is kept in sent so it lives until the test ends.
    alice.OnDCCSend = [&](TTalvo& t, bool self, const QString& tid, const QString&, const QString&, const QString& file,
                          const QString& size) {
        if (!self)
            return;
        auto d = std::make_unique<TTalvoDCCSend>();
        d->setBindAddress(t.BindAddress());
        d->setClientObject(t.DCCPeer());
        d->StartSend(tid, file, size);
        sent.push_back(std::move(d));
    };
    ASSERT_TRUE(alice.Login(true));
    ASSERT_TRUE(WaitFor([&] { return !bobRecord.isEmpty(); }, 20000)) << qPrintable(server.Log());

    // A file, and another one of the same name: both kept.
    QTemporaryDir out;
    // The file holds 50000 bytes of 'h', matching the size given in both offers.
    const QString path = out.filePath(QStringLiteral("holiday.txt"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(50000, 'h'));
    f.close();
    // Returns an empty array while the file does not exist yet, so the size check also waits for
    // the file to appear.
    const auto received = [&](const QString& name) {
        QFile in(bobDir.filePath(QStringLiteral("files/") + name));
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    };
    // The string after "File Send|" is the text sent with the offer.
    ASSERT_TRUE(alice.ConnectPeerFile(bobRecord, QStringLiteral("File Send|photos"), 50000, path));
    // The buddy is a sanitizer build of its own; on a loaded machine it may
    // take a while to answer the offer.
    ASSERT_TRUE(WaitFor([&] { return received(QStringLiteral("holiday.txt")).size() == 50000; }, 30000));
    // The same file name offered again is stored as "holiday (2).txt", so the first copy is kept,
    // as ReceiveTarget requires.
    ASSERT_TRUE(alice.ConnectPeerFile(bobRecord, QStringLiteral("File Send|more"), 50000, path));
    ASSERT_TRUE(WaitFor([&] { return received(QStringLiteral("holiday (2).txt")).size() == 50000; }, 30000));
    // The first copy still holds the full content after the second transfer.
    EXPECT_EQ(received(QStringLiteral("holiday.txt")), QByteArray(50000, 'h'));

    // A memo is answered; an answer is not. (The demo accounts also hold
    // welcome memos of their own.)
    const auto fromBob = [&] { return memos.filter(QStringLiteral("100001 RE:")); };
    // The answer should arrive with the subject "RE:Hello bob".
    alice.SendMemo(QStringLiteral("100001"), QStringLiteral("Hello bob"), {QStringLiteral("Did you get my photos?")});
    ASSERT_TRUE(WaitFor([&] { return !fromBob().isEmpty(); }, 15000)) << qPrintable(memos.join(u'|'));
    // Exactly one answer is expected, so bob has not answered the welcome memos or anything else.
    EXPECT_EQ(fromBob(), QStringList{QStringLiteral("100001 RE:Hello bob")});
    // The subject starts with "RE:", so bob must not answer it. The 4000 ms pump covers several
    // 1000 ms polls in which a wrong answer could show up.
    alice.SendMemo(QStringLiteral("100001"), QStringLiteral("RE:RE:Hello bob"), {QStringLiteral("Yes, thanks")});
    Pump(4000);
    EXPECT_EQ(fromBob().size(), 1) << qPrintable(memos.join(u'|'));

    bob.terminate();
    ASSERT_TRUE(bob.waitForFinished(5000));
    EXPECT_EQ(bob.exitCode(), 0);
    // Quiet without --verbose.
    EXPECT_TRUE(bob.readAllStandardError().isEmpty());
    EXPECT_TRUE(bob.readAllStandardOutput().isEmpty());
}
