// The real talvo-server: a session belongs to its login (the key handed out
// with 101 and named by AUTH first on every main connection), the longest
// line is the client's, and memo lines keep their text.
#include "serverfixture.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <optional>

TEST_P(ServerFixture, NeighboursOnOneAddressKeepTheirOwnSessions)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    const qint64 b = registerAccount(QStringLiteral("bob"), QStringLiteral("bob123"));
    const qint64 c = registerAccount(QStringLiteral("carl"), QStringLiteral("carl12"));
    // Alice and Bob share an address (a NAT, or two users of one machine).
    const QString nat = QStringLiteral("127.0.0.20");
    const QString replyA = login(nat, a, QStringLiteral("alice1"));
    ASSERT_TRUE(replyA.startsWith(QLatin1String("101 "))) << replyA.toStdString();
    const QString keyA = replyA.section(S, 3, 3);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(keyA).hasMatch()) << keyA.toStdString();
    auto ma = openMain(nat);
    const QString replyB = login(nat, b, QStringLiteral("bob123"));
    ASSERT_TRUE(replyB.startsWith(QLatin1String("101 "))) << replyB.toStdString();
    EXPECT_NE(replyB.section(S, 3, 3), keyA);
    auto mb = openMain(nat);
    auto mc = online(QStringLiteral("127.0.0.21"), c, QStringLiteral("carl12"));

    // Both are on-line, and each connection serves its own account.
    const QString ison = QStringLiteral("ISON %1\1%2").arg(a).arg(b);
    EXPECT_EQ(ask(*mc, ison), QStringLiteral("120 %1@127.0.0.20:N:alice\1%2@127.0.0.20:N:bob").arg(a).arg(b));
    EXPECT_EQ(ask(*mc, QStringLiteral("MEMOHEAD %1\1For Alice").arg(a)), QStringLiteral("170"));
    EXPECT_EQ(ask(*mc, QStringLiteral("MEMOEND ")), QStringLiteral("172"));
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOINFO"), {"161"}).value(0), QStringLiteral("160 1"));
    EXPECT_EQ(ask(*mb, QStringLiteral("MEMOINFO")), QStringLiteral("160 0"));

    // Whoever else connects from that address without the key learns
    // nothing: 104 and the connection closes.
    const QString firstLines[] = {
        QStringLiteral("MEMOINFO"), QStringLiteral("AUTH"), QStringLiteral("AUTH 0123456789abcdef0123456789abcdef"),
        QStringLiteral("AUTH ") + keyA.toUpper(), QStringLiteral("CHG PASSWD\1owned1"),
        // Nothing a login hands out; the shared store cannot even hold the first.
        QStringLiteral("AUTH ") + keyA.left(16) + QChar(0) + keyA.mid(17),
        QStringLiteral("AUTH ") + keyA + QString(4000, u'0'), QStringLiteral("AUTH ') OR 1=1 --")};
    for (const QString& first : firstLines) {
        TLineClient intruder;
        ASSERT_TRUE(intruder.Connect(server.Address(), server.MainPort(), nat));
        intruder.Send(first);
        intruder.Send(QStringLiteral("MEMOINFO"));
        EXPECT_EQ(intruder.Read().value_or(QString()), QStringLiteral("104")) << first.toStdString();
        EXPECT_TRUE(intruder.WaitClosed()) << first.toStdString();
        EXPECT_EQ(intruder.Pending(), 0) << first.toStdString();
    }
    EXPECT_TRUE(server.Log().contains(QLatin1String("main connection from 127.0.0.20 refused: unknown session key")));
    // A stranger's key is no store failure.
    EXPECT_FALSE(server.Log().contains(QLatin1String("store:"))) << server.Log().toStdString();

    // Bob's QUIT ends Bob's session only.
    EXPECT_EQ(ask(*mb, QStringLiteral("QUIT")), QStringLiteral("104"));
    EXPECT_EQ(ask(*mc, ison), QStringLiteral("120 %1@127.0.0.20:N:alice").arg(a));
    EXPECT_EQ(ask(*ma, QStringLiteral("CU")), QStringLiteral("200"));
    // Alice's password was not changed by the intruder.
    EXPECT_EQ(ask(*ma, QStringLiteral("QUIT")), QStringLiteral("104"));
    EXPECT_TRUE(login(nat, a, QStringLiteral("alice1")).startsWith(QLatin1String("101 ")));
}

TEST_P(ServerFixture, ANewLoginEndsTheOldKey)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    const QString home = QStringLiteral("127.0.0.22");
    auto first = online(home, a, QStringLiteral("alice1"));
    const QString oldKey = keys.value(home);
    // The same account logs in again from its address: a new key.
    ASSERT_TRUE(login(home, a, QStringLiteral("alice1")).startsWith(QLatin1String("101 ")));
    const QString newKey = keys.value(home);
    EXPECT_NE(newKey, oldKey);
    // The connection of the old session is told at once, and why (so that
    // the client does not log in again by itself); so is a client that comes
    // back with the old key.
    EXPECT_EQ(first->Read().value_or(QString()), QStringLiteral("104 replaced"));
    EXPECT_TRUE(first->WaitClosed());
    TLineClient stale;
    ASSERT_TRUE(stale.Connect(server.Address(), server.MainPort(), home));
    stale.Send(QStringLiteral("AUTH ") + oldKey);
    EXPECT_EQ(stale.Read().value_or(QString()), QStringLiteral("104 replaced"));
    EXPECT_TRUE(server.Log().contains(QLatin1String("refused: session replaced by a new login")));
    // The key is what counts, not the address: a client behind a NAT with
    // several public addresses may come back from another one.
    TLineClient elsewhere;
    ASSERT_TRUE(elsewhere.Connect(server.Address(), server.MainPort(), QStringLiteral("127.0.0.23")));
    elsewhere.Send(QStringLiteral("AUTH ") + newKey);
    EXPECT_EQ(elsewhere.Read().value_or(QString()), QStringLiteral("200"));
    elsewhere.Send(QStringLiteral("ISON %1").arg(a));
    EXPECT_EQ(elsewhere.Read().value_or(QString()), QStringLiteral("120 %1@127.0.0.22:N:alice").arg(a));
}

TEST_P(ServerFixture, TheMainServerWaitsForTheKeyThenGreets)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    server.Stop();
    TAccountServerConfig config;
    config.ExtraArguments = {QStringLiteral("--auth-timeout"), QStringLiteral("0.8")};
    start(config);
    const QString home = QStringLiteral("127.0.0.24");
    ASSERT_TRUE(login(home, a, QStringLiteral("alice1")).startsWith(QLatin1String("101 ")));

    // No greeting before the key; a key sent a little late is fine.
    TLineClient slow;
    ASSERT_TRUE(slow.Connect(server.Address(), server.MainPort(), home));
    EXPECT_FALSE(slow.Read(300).has_value());
    slow.Send(QStringLiteral("AUTH ") + keys.value(home));
    EXPECT_EQ(slow.Read().value_or(QString()), QStringLiteral("200"));
    // Silence: 104 after the time-out, and the connection closes.
    TLineClient silent;
    QElapsedTimer t;
    ASSERT_TRUE(silent.Connect(server.Address(), server.MainPort(), home));
    t.start();
    EXPECT_EQ(silent.Read(5000).value_or(QString()), QStringLiteral("104"));
    EXPECT_TRUE(silent.WaitClosed());
    EXPECT_GE(t.elapsed(), 700);
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_TRUE(server.Log().contains(QLatin1String("refused: no session key in time")));
    // The session itself is not harmed.
    EXPECT_EQ(ask(slow, QStringLiteral("CU")), QStringLiteral("200"));
}

TEST_P(ServerFixture, AddressSessionsForClientsWithoutKeys)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    const qint64 b = registerAccount(QStringLiteral("bob"), QStringLiteral("bob123"));
    server.Stop();
    TAccountServerConfig config;
    config.ExtraArguments = {QStringLiteral("--address-sessions")};
    start(config);
    const QString home = QStringLiteral("127.0.0.25");
    // 101 as before: no key, three fields (inside TLS an empty key and the
    // certificate's fingerprint follow).
    const QString reply = login(home, a, QStringLiteral("alice1"));
    ASSERT_TRUE(reply.startsWith(QLatin1String("101 "))) << reply.toStdString();
    EXPECT_EQ(reply.count(S), isTls() ? 4 : 2);
    EXPECT_EQ(reply.section(S, 3, 3), QString());
    // The main server greets at once and finds the session by address.
    TLineClient m;
    ASSERT_TRUE(m.Connect(server.Address(), server.MainPort(), home));
    EXPECT_EQ(m.Read().value_or(QString()), QStringLiteral("200"));
    EXPECT_EQ(ask(m, QStringLiteral("ISON %1").arg(a)), QStringLiteral("120 %1@127.0.0.25:N:alice").arg(a));
    // One session per address: another account from there replaces it.
    ASSERT_TRUE(login(home, b, QStringLiteral("bob123")).startsWith(QLatin1String("101 ")));
    EXPECT_EQ(ask(m, QStringLiteral("CU")), QStringLiteral("104 replaced"));
    TLineClient stranger;
    ASSERT_TRUE(stranger.Connect(server.Address(), server.MainPort(), QStringLiteral("127.0.0.26")));
    EXPECT_EQ(stranger.Read().value_or(QString()), QStringLiteral("104"));
}

TEST_P(ServerFixture, ASessionThatTimedOutOrQuitSaysSoToItsKey)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    const qint64 b = registerAccount(QStringLiteral("bob"), QStringLiteral("bob123"));
    server.Stop();
    TAccountServerConfig config;
    config.SessionTimeoutSec = 1.0;
    start(config);
    auto reconnect = [&](const QString& key) {
        TLineClient c;
        EXPECT_TRUE(c.Connect(server.Address(), server.MainPort(), QStringLiteral("127.0.0.36")));
        c.Send(QStringLiteral("AUTH ") + key);
        return c.Read().value_or(QStringLiteral("(nothing)"));
    };
    // Silent: the session expires, the connection is told so, and a client
    // that comes back later with the key learns it too.
    auto ma = online(QStringLiteral("127.0.0.35"), a, QStringLiteral("alice1"));
    const QString keyA = keys.value(QStringLiteral("127.0.0.35"));
    EXPECT_EQ(ma->Read(5000).value_or(QString()), QStringLiteral("104 expired"));
    EXPECT_EQ(reconnect(keyA), QStringLiteral("104 expired"));
    // A quit needs no reason, and a key never handed out has none.
    auto mb = online(QStringLiteral("127.0.0.37"), b, QStringLiteral("bob123"));
    EXPECT_EQ(ask(*mb, QStringLiteral("QUIT")), QStringLiteral("104"));
    EXPECT_EQ(reconnect(keys.value(QStringLiteral("127.0.0.37"))), QStringLiteral("104"));
    EXPECT_EQ(reconnect(QStringLiteral("00112233445566778899aabbccddeeff")), QStringLiteral("104"));
}

TEST_P(ServerFixture, ANewMemoHeadDropsTheUnfinishedMemo)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    const qint64 b = registerAccount(QStringLiteral("bob"), QStringLiteral("bob123"));
    auto ma = online(QStringLiteral("127.0.0.38"), a, QStringLiteral("alice1"));
    // A client that lost track of its memo begins the next one: that one
    // and every later memo go through; the unfinished one is dropped whole.
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOHEAD %1Lost track").arg(b)), QStringLiteral("170"));
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOLINE half a")), QStringLiteral("171 1"));
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOHEAD %1Fresh").arg(b)), QStringLiteral("170"));
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOLINE whole")), QStringLiteral("171 1"));
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOEND")), QStringLiteral("172"));
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOHEAD %1Next").arg(b)), QStringLiteral("170"));
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOEND ")), QStringLiteral("172"));
    auto mb = online(QStringLiteral("127.0.0.39"), b, QStringLiteral("bob123"));
    const QStringList info = ask(*mb, QStringLiteral("MEMOINFO"), {"160"});
    ASSERT_EQ(info, QStringList{QStringLiteral("160 2")});
    QStringList subjects;
    for (int i = 0; i < 2; ++i)
        subjects << mb->Read().value_or(QString()).section(S, 3);
    EXPECT_EQ(subjects, (QStringList{QStringLiteral("Fresh"), QStringLiteral("Next")}));
    EXPECT_TRUE(server.Log().contains(QStringLiteral("memo to %1 dropped unfinished: a new memo began").arg(b)));
}

namespace {
// A line of exactly length bytes that starts with prefix and goes over the
// wire unpadded (padding would make it longer); fill characters are tried
// until one fits.
QString lineOfLength(const QString& prefix, qsizetype length)
{
    for (char16_t fill = u'a'; fill <= u'z'; ++fill) {
        const QString line = prefix + QString(length - prefix.size(), QChar(fill));
        if (EncodeWireLine(line.toLatin1(), true).size() == length + 2)
            return line;
    }
    return QString();
}
} // namespace

TEST_P(ServerFixture, TheLongestLineIsTheClientsAndLongerOnesAreAnswered)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    const qint64 b = registerAccount(QStringLiteral("bob"), QStringLiteral("bob123"));
    auto ma = online(QStringLiteral("127.0.0.27"), a, QStringLiteral("alice1"));
    // 64 KiB, the longest line the client takes, is taken here too (an ISON
    // for thousands of buddies; the filler is no TID).
    const QString longest = lineOfLength(QStringLiteral("ISON %1\1").arg(a), 64 * 1024);
    ASSERT_FALSE(longest.isEmpty());
    EXPECT_EQ(ask(*ma, longest), QStringLiteral("120 %1@127.0.0.27:N:alice").arg(a));
    // One byte more: dropped and answered with 499; the connection stays.
    const QString over = lineOfLength(QStringLiteral("ISON %1\1").arg(a), 64 * 1024 + 1);
    ASSERT_FALSE(over.isEmpty());
    EXPECT_EQ(ask(*ma, over), QStringLiteral("499"));
    EXPECT_EQ(ask(*ma, QStringLiteral("CU")), QStringLiteral("200"));
    // A line that never ends is answered as soon as it is too long, once.
    ma->SendRaw(QByteArray(100'000, 'B'));
    EXPECT_EQ(ma->Read().value_or(QString()), QStringLiteral("499"));
    ma->SendRaw(QByteArray(50'000, 'B') + "\r\n");
    EXPECT_EQ(ask(*ma, QStringLiteral("CU")), QStringLiteral("200"));
    EXPECT_TRUE(ma->IsConnected());
    EXPECT_TRUE(server.Log().contains(QLatin1String("dropped a line longer than 65536 bytes")));

    // Inside a memo the over-long line drops the memo: nothing of it is
    // stored.
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOHEAD %1\1Long").arg(b)), QStringLiteral("170"));
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOLINE kept?")), QStringLiteral("171 1"));
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOLINE ") + QString(70'000, u'x')), QStringLiteral("499"));
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOEND")), QStringLiteral("499"));
    auto mb = online(QStringLiteral("127.0.0.28"), b, QStringLiteral("bob123"));
    EXPECT_EQ(ask(*mb, QStringLiteral("MEMOINFO")), QStringLiteral("160 0"));

    // The login server answers too, and a login still works after it.
    auto l = connectLogin(QStringLiteral("127.0.0.29"));
    EXPECT_EQ(ask(*l, QString(70'000, u'L')), QStringLiteral("499"));
    EXPECT_EQ(ask(*l, QStringLiteral("LOG %1\1alice1\1J").arg(a)), QStringLiteral("401 1"));
    // A main connection whose first line is over-long named no session.
    TLineClient m;
    ASSERT_TRUE(m.Connect(server.Address(), server.MainPort(), QStringLiteral("127.0.0.27")));
    m.SendRaw(QByteArray(70'000, 'A') + "\r\n");
    EXPECT_EQ(m.Read().value_or(QString()), QStringLiteral("104"));
    EXPECT_TRUE(m.WaitClosed());
}

TEST_P(ServerFixture, MemoLinesKeepLeadingBlanksAndFormattingCodes)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    const qint64 b = registerAccount(QStringLiteral("bob"), QStringLiteral("bob123"));
    auto ma = online(QStringLiteral("127.0.0.31"), a, QStringLiteral("alice1"));
    const QStringList body{QStringLiteral("    indented by four"),
                           QStringLiteral("\x02"
                                          "bold\x02 then \x03"
                                          "4red"),
                           QStringLiteral("\x1f"
                                          "underlined at the start"),
                           QStringLiteral(" \x16"
                                          "italic after a blank"),
                           QStringLiteral("ends in a code\x02"),
                           QString(),
                           QStringLiteral("   ")};
    // The lines go over the wire unpadded both ways (padding adds blanks
    // after the verb), so what arrives is exactly what was written.
    for (const QString& line : body) {
        ASSERT_EQ(PadForCipher(("MEMOLINE " + line).toLatin1()), ("MEMOLINE " + line).toLatin1());
        ASSERT_EQ(PadForCipher(("166 " + line).toLatin1()), ("166 " + line).toLatin1());
    }
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOHEAD %1\1Formatted").arg(b)), QStringLiteral("170"));
    for (int i = 0; i < body.size(); ++i)
        EXPECT_EQ(ask(*ma, QStringLiteral("MEMOLINE ") + body[i]), QStringLiteral("171 %1").arg(i + 1));
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOEND")), QStringLiteral("172"));

    auto mb = online(QStringLiteral("127.0.0.32"), b, QStringLiteral("bob123"));
    const QStringList info = ask(*mb, QStringLiteral("MEMOINFO"), {"161"});
    ASSERT_EQ(info.size(), 2);
    mb->Send(QStringLiteral("MEMOGET ") + info[1].mid(4).section(S, 0, 0));
    EXPECT_TRUE(mb->ReadRaw().value_or(QString()).startsWith(QLatin1String("165 ")));
    for (const QString& line : body)
        EXPECT_EQ(mb->ReadRaw().value_or(QStringLiteral("(nothing)")), QStringLiteral("166 ") + line);
    EXPECT_EQ(mb->ReadRaw().value_or(QString()), QStringLiteral("167"));
}
