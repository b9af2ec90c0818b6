// The demo buddy: a real talvo-buddy process logged in to the real account
// server greets and answers a chat started by a session of this test, with
// its avatar named, and refuses a stranger. Its choice of answers is checked
// on its own.
#include "../../tools/demobuddy/demobuddy.h"
#include "../session/fakechat.h"
#include "accountserver.h"
#include "serverutil.h"
#include "session/clientobject.h"
#include "session/talvo.h"
#include "session/talvochat.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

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

TEST(DemoBuddy, GreetsAnswersAndRefusesStrangers)
{
    TAccountServerProcess server;
    TAccountServerConfig config;
    config.Demo = true;
    ASSERT_TRUE(server.Start(config)) << qPrintable(server.Log());
    const quint16 peerPort = FreeLoopbackPort();

    // Bob's program directory, set up as scripts/run does.
    QTemporaryDir bobDir;
    QDir().mkpath(bobDir.filePath(QStringLiteral("db")));
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(TALVO_SOURCE_DIR "/data/talvo.ini"), bobDir.filePath(QStringLiteral("talvo.ini"))));
    ASSERT_EQ(QProcess::execute(QStringLiteral(TALVO_BIN_DIR "/talvo-setup"),
                                {QStringLiteral("--appdir"),    bobDir.path(),
                                 QStringLiteral("--tid"),       QStringLiteral("100001"),
                                 QStringLiteral("--nick"),      QStringLiteral("bob"),
                                 QStringLiteral("--password"),  QStringLiteral("bob123"),
                                 QStringLiteral("--server"),    server.Address(),
                                 QStringLiteral("--port"),      QString::number(server.LoginPort()),
                                 QStringLiteral("--bind"),      QStringLiteral("127.0.0.3"),
                                 QStringLiteral("--peer-port"), QString::number(peerPort),
                                 QStringLiteral("--avatar"),    QStringLiteral("Robo"),
                                 QStringLiteral("--buddy"),     QStringLiteral("alice:100000")}),
              0);
    QProcess bob;
    bob.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bob.start(QStringLiteral(TALVO_BIN_DIR "/talvo-buddy"),
              {QStringLiteral("--appdir"), bobDir.path(), QStringLiteral("--reply-delay"), QStringLiteral("100")});
    ASSERT_TRUE(bob.waitForStarted());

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
    QString bobRecord;
    alice.t.OnBuddyEvent = [&](TTalvo&, const QStringList& online, TBuddyEventKind) {
        for (const QString& r : online)
            if (r.startsWith(QLatin1String("100001@")))
                bobRecord = r;
    };
    alice.t.OnNewchatWindow = [&](TTalvo&, TTalvoChat*& chat, const QString&, const QString& sender, const QString& msg,
                                  bool) {
        alice.chat = std::make_unique<TTalvoChat>();
        alice.chat->setOutputColorMemo(&alice.view);
        alice.chat->setInputMemo(&alice.input);
        alice.chat->setFirstTagDelay(0);
        alice.chat->OnIncommingMessage = [&](TTalvoChat&, const QString& s) { alice.incoming << s; };
        if (!msg.isEmpty())
            alice.view.AddChatLine(sender, msg);
        chat = alice.chat.get();
    };
    ASSERT_TRUE(alice.t.Login(true));
    ASSERT_TRUE(WaitFor([&] { return !bobRecord.isEmpty(); }, 20000)) << qPrintable(server.Log());

    ASSERT_TRUE(alice.t.ConnectPeerChat(bobRecord, QStringLiteral("Chat|Chat?")));
    // Bob accepts and says hello first, then names his avatar.
    ASSERT_TRUE(WaitFor([&] { return alice.incoming.contains(QStringLiteral("TAICAV319:Robo")); }, 10000))
        << qPrintable(alice.incoming.join(u'|'));
    EXPECT_TRUE(alice.incoming.contains(QStringLiteral("Hello! Nice to see you :)")));
    // An answer to what she writes.
    alice.input.SetText(QStringLiteral("lol, you are funny"));
    ASSERT_TRUE(alice.input.Press(Qt::Key_Return));
    ASSERT_TRUE(WaitFor([&] { return alice.incoming.contains(QStringLiteral("haha, lol :D")); }, 10000))
        << qPrintable(alice.incoming.join(u'|'));
    EXPECT_TRUE(alice.view.lines.contains(QStringLiteral("<100001> haha, lol :D")))
        << qPrintable(alice.view.lines.join(u'|'));

    // Carol is not on his list: refused, without a window on either side.
    TTalvo carol;
    session(carol, QStringLiteral("100002"), QStringLiteral("carol1"), QStringLiteral("127.0.0.4"));
    QStringList carolLines;
    int carolWindows = 0;
    carol.OnMsgLine = [&](QObject&, const QString& verb, const QString& tail) { carolLines << verb + u' ' + tail; };
    carol.OnNewchatWindow = [&](TTalvo&, TTalvoChat*&, const QString&, const QString&, const QString&, bool) {
        ++carolWindows;
    };
    ASSERT_TRUE(carol.Login(true));
    ASSERT_TRUE(WaitFor([&] { return carol.TalvoMode() == onMain; }, 10000));
    ASSERT_TRUE(carol.ConnectPeerChat(bobRecord, QStringLiteral("Chat|Chat?")));
    ASSERT_TRUE(WaitFor([&] { return carolLines.contains(QStringLiteral("401 0")); }, 10000))
        << qPrintable(carolLines.join(u'|'));
    Pump(300);
    EXPECT_EQ(carolWindows, 0);

    bob.terminate();
    ASSERT_TRUE(bob.waitForFinished(5000));
    EXPECT_EQ(bob.exitCode(), 0);
}
