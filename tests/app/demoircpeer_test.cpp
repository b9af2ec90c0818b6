// The demo buddy in an IRC room: it joins, greets whoever joins after it and
// answers lines that name it, against a real ngircd.
#include "../../tools/demobuddy/demoircpeer.h"
#include "irc/tomirc.h"
#include "ngircd.h"
#include "rawircpeer.h"
#include "waitfor.h"

#include <gtest/gtest.h>

TEST(DemoIrcPeer, GreetsAndAnswersInItsRoom)
{
    TestNgircd server;
    QString error;
    ASSERT_TRUE(server.Start(&error)) << qPrintable(error);

    TDemoIrcPeer bob;
    QString why;
    EXPECT_FALSE(bob.Configure(QStringLiteral("127.0.0.1"), QStringLiteral("bob"), QStringLiteral("#talvo"), &why));
    EXPECT_FALSE(
        bob.Configure(QStringLiteral("127.0.0.1:99999"), QStringLiteral("bob"), QStringLiteral("#talvo"), &why));
    EXPECT_FALSE(bob.Configure(QStringLiteral("127.0.0.1:6667"), QStringLiteral("bob"), QStringLiteral("talvo"), &why));
    ASSERT_TRUE(bob.Configure(QStringLiteral("127.0.0.1:") + QString::number(server.Port()), QStringLiteral("bob"),
                              QStringLiteral("#talvo"), &why))
        << qPrintable(why);
    bob.Start();
    ASSERT_TRUE(WaitFor(
        [&] { return bob.Session().FindRoomChat(QStringLiteral("#talvo")) >= 0 || bob.Session().IsConnected(); },
        10000));

    RawIrcPeer alice;
    ASSERT_TRUE(alice.Connect(server.Port(), QStringLiteral("alice")));
    // Bob may still be on his way in: join when he is there.
    ASSERT_TRUE(WaitFor(
        [&] {
            alice.Send(QStringLiteral("NAMES #talvo"));
            return alice.WaitLine(QStringLiteral("bob"), 300);
        },
        10000));
    alice.Send(QStringLiteral("JOIN #talvo"));
    ASSERT_TRUE(alice.WaitLine(QStringLiteral("PRIVMSG #talvo :") +
                               TDemoIrcPeer::Greeting(QStringLiteral("alice"), QStringLiteral("#talvo"))))
        << qPrintable(alice.Lines.join(u'\n'));

    // A line that names him gets an answer; others do not.
    alice.Lines.clear();
    alice.Send(QStringLiteral("PRIVMSG #talvo :nice weather"));
    alice.Send(QStringLiteral("PRIVMSG #talvo :hi Bob, who are you?"));
    ASSERT_TRUE(alice.WaitLine(QStringLiteral("PRIVMSG #talvo :alice: ")));
    int answers = 0;
    for (const QString& l : alice.Lines)
        answers += l.contains(QLatin1String(":bob!")) && l.contains(QLatin1String("PRIVMSG #talvo")) ? 1 : 0;
    EXPECT_EQ(answers, 1);
}
