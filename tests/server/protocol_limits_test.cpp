// Limits of the line handlers against floods: password work per address and
// in all, the bounded memory of why sessions ended, the largest ISON reply a
// client's poll can get, and each account's bucket of state changes.
#include "protocolfixture.h"

#include "config/codec.h"
#include "net/linecipher.h"

#include <vector>

namespace {
// Starts a login whose password check is left waiting, as on a busy worker.
TProtocolOutput pendingLogin(TServerCore& core, const char* from, const QString& line,
                             std::vector<std::unique_ptr<TLoginProtocol>>& keep)
{
    keep.push_back(std::make_unique<TLoginProtocol>(core, addr(from), QStringLiteral("10.9.8.7"), 20001));
    TProtocolOutput out;
    keep.back()->HandleLine(line, out);
    return out;
}
} // namespace

TEST_F(ProtocolFixture, PasswordWorkIsLimitedPerAddressAndInAll)
{
    TServerSettings s;
    s.PasswordWorkPerAddress = 2;
    s.MaxPasswordWork = 3;
    configure(s);
    const QString wrong = QStringLiteral("LOG %1\1guess\1J").arg(alice);
    std::vector<std::unique_ptr<TLoginProtocol>> keep;

    // Two checks from one address wait; the third is refused at once,
    // without a hash, and not counted as a failure.
    TProtocolOutput first = pendingLogin(*core, "10.0.8.1", wrong, keep);
    TProtocolOutput second = pendingLogin(*core, "10.0.8.1", wrong, keep);
    ASSERT_TRUE(first.Deferred && second.Deferred);
    for (int i = 0; i < 5; ++i) {
        TProtocolOutput third = pendingLogin(*core, "10.0.8.1", QStringLiteral("LOG %1\1bob123\1J").arg(bob), keep);
        EXPECT_FALSE(third.Deferred.has_value());
        EXPECT_EQ(third.Lines, QStringList{QStringLiteral("401 5")});
        EXPECT_TRUE(third.Close);
    }
    EXPECT_EQ(core->Guard().LockedFor(addr("10.0.8.1"), now), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("login refused: TID %1 from 10.0.8.1: too many password checks at once "
                                            "from this address (5)")
                                 .arg(bob)))
        << log.join(u'\n').toStdString();
    EXPECT_EQ(core->PasswordWorkPending(), 2);

    // Another address gets the last place; then the server is full for
    // everybody: a login, a registration, a password change.
    login("10.0.8.2", carol, QStringLiteral("carol1"));
    auto c = main("10.0.8.2");
    TProtocolOutput change;
    c->HandleLine(QStringLiteral("CHG PASSWD\1newpw1"), change);
    ASSERT_TRUE(change.Deferred.has_value());
    EXPECT_EQ(core->PasswordWorkPending(), 3);
    EXPECT_EQ(pendingLogin(*core, "10.0.8.3", wrong, keep).Lines, QStringList{QStringLiteral("401 5")});
    EXPECT_TRUE(log.last().contains(QLatin1String("too many password checks waiting"))) << log.last().toStdString();
    EXPECT_EQ(pendingLogin(*core, "10.0.8.3", QStringLiteral("NEW zed\1zed123\1zed@example.org"), keep).Lines,
              QStringList{QStringLiteral("401 5")});
    EXPECT_EQ(run(*c, QStringLiteral("CHG PASSWD\1other1")).lines, QStringList{QStringLiteral("499")});

    // A check that is done, or dropped with its connection, gives its place
    // back; the registration refused for want of room still has its
    // allowance.
    RunDeferredNow(first);
    EXPECT_EQ(first.Lines, QStringList{QStringLiteral("401 4")});
    second = TProtocolOutput{};
    RunDeferredNow(change);
    EXPECT_EQ(change.Lines, QStringList{QStringLiteral("200")});
    EXPECT_EQ(core->PasswordWorkPending(), 0);
    TProtocolOutput again = pendingLogin(*core, "10.0.8.1", wrong, keep);
    EXPECT_TRUE(again.Deferred.has_value());
    TProtocolOutput reg = pendingLogin(*core, "10.0.8.3", QStringLiteral("NEW zed\1zed123\1zed@example.org"), keep);
    RunDeferredNow(reg);
    EXPECT_TRUE(reg.Lines.value(0).startsWith(QLatin1String("102 "))) << reg.Lines.value(0).toStdString();
    for (int i = 0; i < 4; ++i) {
        TProtocolOutput more =
            pendingLogin(*core, "10.0.8.3", QStringLiteral("NEW zed%1\1zed123\1zed@example.org").arg(i), keep);
        RunDeferredNow(more);
        EXPECT_TRUE(more.Lines.value(0).startsWith(QLatin1String("102 "))) << i;
    }
}

TEST_F(ProtocolFixture, WhySessionsEndedIsRememberedForAWhile)
{
    TServerSettings s;
    s.EndedSessionsKept = 3;
    s.EndedSessionMemoryMs = 60 * 60'000;
    s.SessionTimeoutMs = 5000;
    configure(s);
    auto refusal = [&](const QString& key) {
        TMainProtocol m(*core, addr("10.0.9.9"));
        open(m);
        return run(m, QStringLiteral("AUTH ") + key).lines.value(0);
    };
    // Four logins of Alice from one address: three keys replaced.
    QStringList replaced;
    for (int i = 0; i < 4; ++i) {
        login("10.0.9.1", alice, QStringLiteral("alice1"));
        replaced << keys.value(QStringLiteral("10.0.9.1"));
    }
    const QString current = replaced.takeLast();
    for (const QString& key : replaced)
        EXPECT_EQ(refusal(key), QStringLiteral("104 replaced"));
    // Bob quits: plain 104, nothing to remember.
    login("10.0.9.2", bob, QStringLiteral("bob123"));
    const QString bobKey = keys.value(QStringLiteral("10.0.9.2"));
    auto b = main("10.0.9.2");
    EXPECT_EQ(run(*b, QStringLiteral("QUIT")).lines, QStringList{QStringLiteral("104")});
    EXPECT_EQ(refusal(bobKey), QStringLiteral("104"));
    EXPECT_EQ(core->EndedSessionsRemembered(), 3);
    // Alice falls silent: expired. That makes four; the oldest is forgotten.
    now += 6000;
    EXPECT_EQ(core->ExpireSessions(), 1);
    EXPECT_EQ(refusal(current), QStringLiteral("104 expired"));
    EXPECT_EQ(core->EndedSessionsRemembered(), 3);
    EXPECT_EQ(refusal(replaced[0]), QStringLiteral("104"));
    EXPECT_EQ(refusal(replaced[1]), QStringLiteral("104 replaced"));
    // An hour later nothing is left.
    now += 60 * 60'000 + 1;
    core->ExpireSessions();
    EXPECT_EQ(core->EndedSessionsRemembered(), 0);
    EXPECT_EQ(refusal(current), QStringLiteral("104"));
}

TEST_F(ProtocolFixture, IsonForAThousandOfTheLongestRecordsFitsOneLine)
{
    // The client polls at most 1000 TIDs at once. Each on-line buddy with the
    // longest nick (32 characters, some of them outside Windows-1252), the
    // longest address and a ten-digit TID must be named, and the reply must
    // still fit the client's line on the wire.
    const QString nick = QString(kMaxNickLength - 2, QChar(0xFF)) + QChar(0x20AC) + QChar(0x4E2D);
    ASSERT_TRUE(IsValidNick(nick));
    QString ison = QStringLiteral("ISON");
    for (int i = 0; i < 1000; ++i) {
        const qint64 tid = 9'000'000'000 + i;
        TSession& s = *core->StartSession(addr("255.255.255.255"), tid, nick, true);
        core->SetAway(s, i % 2 == 0);
        ison += (i ? u'\1' : u' ') + QString::number(tid);
    }
    login("10.0.0.1", alice, QStringLiteral("alice1"));
    auto a = main("10.0.0.1");
    const QString reply = run(*a, ison).lines.value(0);
    EXPECT_EQ(reply.mid(4).split(S).size(), 1000);
    const QByteArray wire = EncodeWireLine(ToAnsi(reply), true);
    EXPECT_LE(wire.size() - 2, kMaxLineBytes);
    EXPECT_TRUE(reply.endsWith(QStringLiteral("9000000999@255.255.255.255:N:") + nick));
}

TEST_F(ProtocolFixture, StateChangesComeFromABucketThatRefillsByTheMinute)
{
    TServerSettings s;
    s.ChangeBurst = 3;
    s.ChangesPerMinute = 60; // one a second
    configure(s);
    login("10.0.3.1", alice, QStringLiteral("alice1"));
    auto a = main("10.0.3.1");
    const QStringList away{QStringLiteral("107 J")}, back{QStringLiteral("107 N")}, refused{QStringLiteral("499")};
    EXPECT_EQ(run(*a, QStringLiteral("AWAY")).lines, away);
    EXPECT_EQ(run(*a, QStringLiteral("BACK")).lines, back);
    EXPECT_EQ(run(*a, QStringLiteral("AWAY")).lines, away);
    EXPECT_EQ(run(*a, QStringLiteral("BACK")).lines, refused);
    EXPECT_EQ(run(*a, QStringLiteral("AWAY")).lines, away); // changes nothing: free
    // A second brings one back; a new login brings none.
    now += 1000;
    EXPECT_EQ(run(*a, QStringLiteral("BACK")).lines, back);
    login("10.0.3.1", alice, QStringLiteral("alice1"));
    a = main("10.0.3.1");
    EXPECT_EQ(run(*a, QStringLiteral("INVI")).lines, refused);
    EXPECT_EQ(core->ChangeBucketsKept(), 1);
    // Full again after a while, and then not kept.
    now += 3000;
    core->PruneChangeBuckets();
    EXPECT_EQ(core->ChangeBucketsKept(), 0);
    EXPECT_EQ(run(*a, QStringLiteral("INVI")).lines, QStringList{QStringLiteral("105")});
    EXPECT_EQ(run(*a, QStringLiteral("PROFCHG CITY\1Berlin")).lines, QStringList{QStringLiteral("135 CITY")});
    EXPECT_EQ(run(*a, QStringLiteral("CHG EMAIL\1new@example.org")).lines, QStringList{QStringLiteral("200")});
    EXPECT_EQ(run(*a, QStringLiteral("CHG USERNAME\1ally")).lines, refused);
    EXPECT_EQ(log.filter(QStringLiteral("state changes refused")).size(), 3) << log.join(u'\n').toStdString();
}
