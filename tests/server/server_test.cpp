// The real talvo-server over loopback: a scripted client enciphers its lines
// exactly as the client does; every simulated user connects from its own
// 127.0.0.x address (the login guard and presence records go by address).
#include "serverfixture.h"

#include "server/servertime.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <csignal>
#include <memory>
#include <optional>

#include <cstdio>

// Every TEST_P below runs once for each TServerMode listed here. ModeName supplies the printable
// suffix of each instance name. The two SQLite modes differ only by the extra true argument.
INSTANTIATE_TEST_SUITE_P(Backends, ServerFixture,
                         ::testing::Values(TServerMode(TBackend::SQLite), TServerMode(TBackend::PostgreSQL),
                                           TServerMode(TBackend::SQLite, true)),
                         ModeName);

TEST_P(ServerFixture, RegistrationLoginAndRefusals)
{
    // Accounts registered on a fresh store get consecutive TIDs starting at 100000, so these two
    // are 100000 and 100001.
    const qint64 alice = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    const qint64 bob = registerAccount(QStringLiteral("bob"), QStringLiteral("bob123"));
    EXPECT_EQ(alice, 100000);
    EXPECT_EQ(bob, 100001);
    // Each malformed NEW request gets 401 7, sent from a spare address. The cases are a missing
    // e-mail field, an empty password, a nick holding a colon, an e-mail without an at sign, and
    // no fields at all. The streamed bad line names the failing case.
    for (const QString& bad :
         {QStringLiteral("NEW x\1pw12"), QStringLiteral("NEW x\1\1x@example.org"),
          QStringLiteral("NEW a:b\1pw12\1x@example.org"), QStringLiteral("NEW x\1pw12\1nomail"), QStringLiteral("NEW")})
        EXPECT_EQ(loginRequest(QStringLiteral("127.0.0.250"), bad), QStringLiteral("401 7")) << bad.toStdString();

    // Accepted: main address and port, and the beat.
    const QString ok = login(QStringLiteral("127.0.0.2"), alice, QStringLiteral("alice1"));
    // An accepted login answers "101 " followed by fields split by the \1 separator: main address,
    // main port, Internet beat and session key. ASSERT stops the test here because the field
    // checks below assume that layout.
    ASSERT_TRUE(ok.startsWith(QLatin1String("101 "))) << ok.toStdString();
    EXPECT_EQ(ok.mid(4).section(S, 0, 0), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(ok.section(S, 1, 1).toUInt(), server.MainPort());
    bool isNumber = false;
    const int beat = ok.section(S, 2, 2).toInt(&isNumber);
    EXPECT_TRUE(isNumber);
    // The beat must lie within 2 of the current one. The % 999 lets a difference of exactly 999
    // pass as 0; for example, a beat of 999 read against a current beat of 0 gives 999 % 999 = 0.
    EXPECT_LE(std::abs(beat - InternetBeat(QDateTime::currentDateTimeUtc())) % 999, 2);

    // Each refusal with the client's reason number.
    EXPECT_EQ(login(QStringLiteral("127.0.0.3"), alice, QStringLiteral("alice1")), QStringLiteral("401 1"));
    EXPECT_EQ(login(QStringLiteral("127.0.0.3"), 999999, QStringLiteral("x")), QStringLiteral("401 2"));
    EXPECT_EQ(login(QStringLiteral("127.0.0.3"), bob, QStringLiteral("wrong")), QStringLiteral("401 4"));
    QString out;
    // The admin tool deactivates Bob, so even his right password yields 401 3. Activating him
    // again restores a normal 101 login. The admin tool's output is streamed when it exits
    // nonzero.
    ASSERT_EQ(server.RunAdmin({QStringLiteral("--deactivate"), QString::number(bob)}, &out), 0) << out.toStdString();
    EXPECT_EQ(login(QStringLiteral("127.0.0.3"), bob, QStringLiteral("bob123")), QStringLiteral("401 3"));
    ASSERT_EQ(server.RunAdmin({QStringLiteral("--activate"), QString::number(bob)}, &out), 0) << out.toStdString();
    EXPECT_TRUE(login(QStringLiteral("127.0.0.3"), bob, QStringLiteral("bob123")).startsWith(QLatin1String("101 ")));
    EXPECT_TRUE(
        server.Log().contains(QStringLiteral("login refused: TID %1 from 127.0.0.3: wrong password (4)").arg(bob)))
        << server.Log().toStdString();

    // Anything else on the login server: 499, and the connection stays.
    auto c = connectLogin(QStringLiteral("127.0.0.4"));
    EXPECT_EQ(ask(*c, QStringLiteral("HELLO there")), QStringLiteral("499"));
    EXPECT_EQ(ask(*c, QStringLiteral("LOG %1\1bob123\1J").arg(bob)), QStringLiteral("401 1"));
    EXPECT_TRUE(c->WaitClosed());

    // The main server serves the session named by its key, nobody else.
    auto m = openMain(QStringLiteral("127.0.0.2"));
    EXPECT_EQ(ask(*m, QStringLiteral("CU")), QStringLiteral("200"));
    EXPECT_EQ(ask(*m, QStringLiteral("FROB")), QStringLiteral("499"));
    TLineClient stranger;
    ASSERT_TRUE(stranger.Connect(server.Address(), server.MainPort(), QStringLiteral("127.0.0.9")));
    stranger.Send(QStringLiteral("CU"));
    EXPECT_EQ(stranger.Read().value_or(QString()), QStringLiteral("104"));
    EXPECT_TRUE(stranger.WaitClosed());
    // The server logs each connection.
    EXPECT_TRUE(server.Log().contains(QLatin1String("main 127.0.0.9:")));
}

TEST_P(ServerFixture, PresenceOfBuddies)
{
    QList<qint64> tid;
    const QStringList nicks{"anna", "ben", "cleo", "dora", "emil"};
    for (const QString& n : nicks)
        tid << registerAccount(n, n + QStringLiteral("99"));
    // Each user logs in from a distinct 127.0.0.x address because ISON reports the address of each
    // session. Cleo's false argument keeps her out of ISON replies until she sends VISI.
    auto anna = online(QStringLiteral("127.0.0.11"), tid[0], QStringLiteral("anna99"));
    auto ben = online(QStringLiteral("127.0.0.12"), tid[1], QStringLiteral("ben99"));
    auto cleo = online(QStringLiteral("127.0.0.13"), tid[2], QStringLiteral("cleo99"), false);
    auto emil = online(QStringLiteral("127.0.0.15"), tid[4], QStringLiteral("emil99"));
    // AWAY is acknowledged as 107 J and BACK as 107 N. The same letter appears as the status field
    // of ISON entries.
    EXPECT_EQ(ask(*ben, QStringLiteral("AWAY")), QStringLiteral("107 J"));
    // dora never logs in.
    const QString ison = QStringLiteral("ISON %1\1%2\1%3\1%4").arg(tid[0]).arg(tid[1]).arg(tid[2]).arg(tid[3]);
    // ISON entries have the form TID@address:status:nick, joined by \1. Cleo (hidden) and Dora
    // (never logged in) are missing, so only Anna and Ben appear.
    EXPECT_EQ(ask(*emil, ison),
              QStringLiteral("120 %1@127.0.0.11:N:anna\1%2@127.0.0.12:J:ben").arg(tid[0]).arg(tid[1]));
    // With no TIDs, or only TIDs of users not online, the reply is a bare 120 with no entries.
    EXPECT_EQ(ask(*emil, QStringLiteral("ISON")), QStringLiteral("120"));
    EXPECT_EQ(ask(*emil, QStringLiteral("ISON %1").arg(tid[3])), QStringLiteral("120"));

    // After Cleo turns visible (106), Ben comes back and Anna goes invisible (105), the same query
    // lists Ben and Cleo instead of Anna and Ben.
    EXPECT_EQ(ask(*cleo, QStringLiteral("VISI")), QStringLiteral("106"));
    EXPECT_EQ(ask(*ben, QStringLiteral("BACK")), QStringLiteral("107 N"));
    EXPECT_EQ(ask(*anna, QStringLiteral("INVI")), QStringLiteral("105"));
    EXPECT_EQ(ask(*emil, ison),
              QStringLiteral("120 %1@127.0.0.12:N:ben\1%2@127.0.0.13:N:cleo").arg(tid[1]).arg(tid[2]));

    // QUIT: 104, the server closes, the session is gone.
    EXPECT_EQ(ask(*ben, QStringLiteral("QUIT")), QStringLiteral("104"));
    EXPECT_TRUE(ben->WaitClosed());
    // After Ben's QUIT, Emil's query lists only Cleo.
    EXPECT_EQ(ask(*emil, ison), QStringLiteral("120 %1@127.0.0.13:N:cleo").arg(tid[2]));
    // Its key is worth nothing now.
    TLineClient again;
    // Reconnecting from Ben's address with his old session key is answered 104 and closed, so a
    // key does not outlive QUIT.
    ASSERT_TRUE(again.Connect(server.Address(), server.MainPort(), QStringLiteral("127.0.0.12")));
    again.Send(QStringLiteral("AUTH ") + keys.value(QStringLiteral("127.0.0.12")));
    EXPECT_EQ(again.Read().value_or(QString()), QStringLiteral("104"));
    EXPECT_TRUE(again.WaitClosed());
    // Ben may log in again from anywhere.
    EXPECT_TRUE(login(QStringLiteral("127.0.0.22"), tid[1], QStringLiteral("ben99")).startsWith(QLatin1String("101 ")));
    EXPECT_EQ(ask(*emil, QStringLiteral("ISON %1").arg(tid[1])), QStringLiteral("120 %1@127.0.0.22:N:ben").arg(tid[1]));
}

TEST_P(ServerFixture, ProfilesAndSearch)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    const qint64 b = registerAccount(QStringLiteral("bob"), QStringLiteral("bob123"));
    const qint64 c = registerAccount(QStringLiteral("carl"), QStringLiteral("carl12"));
    auto ma = online(QStringLiteral("127.0.0.31"), a, QStringLiteral("alice1"));
    auto mb = online(QStringLiteral("127.0.0.32"), b, QStringLiteral("bob123"));
    auto mc = online(QStringLiteral("127.0.0.33"), c, QStringLiteral("carl12"));
    // PROFCHG takes a field name and a value separated by \1, and echoes the name upper-cased in
    // 135. So City, Sex, CITY and SEX address the same stored fields.
    EXPECT_EQ(ask(*ma, QStringLiteral("PROFCHG City\1Berlin")), QStringLiteral("135 CITY"));
    EXPECT_EQ(ask(*ma, QStringLiteral("PROFCHG Sex\1female")), QStringLiteral("135 SEX"));
    EXPECT_EQ(ask(*mb, QStringLiteral("PROFCHG CITY\1Bernau")), QStringLiteral("135 CITY"));
    EXPECT_EQ(ask(*mb, QStringLiteral("PROFCHG SEX\1male")), QStringLiteral("135 SEX"));
    EXPECT_EQ(ask(*mc, QStringLiteral("PROFCHG CITY\1Hamburg")), QStringLiteral("135 CITY"));
    // The description holds a non-ASCII letter, so the round trip and the case-insensitive search
    // below cover text beyond ASCII.
    EXPECT_EQ(ask(*mc, QStringLiteral("PROFCHG Description\1Likes \xe4pfel")), QStringLiteral("135 DESCRIPTION"));

    // ask collects replies until one starts with 132 or 430. WHOIS sends one 131 line per stored
    // field between 130 and 132, including the USERNAME that registration filled in. Carl has no
    // SEX, so none is listed.
    EXPECT_EQ(
        ask(*ma, QStringLiteral("WHOIS %1").arg(c), {"132", "430"}),
        (QStringList{QStringLiteral("130 %1").arg(c), QStringLiteral("131 %1\1USERNAME\1carl").arg(c),
                     QStringLiteral("131 %1\1CITY\1Hamburg").arg(c),
                     QStringLiteral("131 %1\1DESCRIPTION\1Likes \xe4pfel").arg(c), QStringLiteral("132 %1").arg(c)}));
    // A TID without an account gets 430 followed by that TID.
    EXPECT_EQ(ask(*ma, QStringLiteral("WHOIS 123")), QStringLiteral("430 123"));

    // Matching ignores case: %ber% finds Berlin and Bernau, BERLIN finds only Berlin, and the
    // upper-case non-ASCII pattern matches Carl's lower-case description. Every pattern must
    // match: %burg with mal% finds nobody, since Carl in Hamburg has no SEX. A field that nobody
    // has (HOBBY) yields no rows even with a bare %. Each reply starts with a 150 header that
    // names TID, NICK and the requested fields.
    struct Case {
        QString line;
        QStringList reply;
    } cases[] = {
        {QStringLiteral("PROFSRCH CITY\1\1\1%ber%\1\1"),
         {QStringLiteral("150 TID\1NICK\1CITY"), QStringLiteral("151 %1\1alice\1Berlin").arg(a),
          QStringLiteral("151 %1\1bob\1Bernau").arg(b), QStringLiteral("152")}},
        {QStringLiteral("PROFSRCH CITY\1\1\1BERLIN\1\1"),
         {QStringLiteral("150 TID\1NICK\1CITY"), QStringLiteral("151 %1\1alice\1Berlin").arg(a),
          QStringLiteral("152")}},
        {QStringLiteral("PROFSRCH CITY\1SEX\1\1%burg\1mal%\1"),
         {QStringLiteral("150 TID\1NICK\1CITY\1SEX"), QStringLiteral("152")}},
        {QStringLiteral("PROFSRCH CITY\1SEX\1\1ber%\1%male\1"),
         {QStringLiteral("150 TID\1NICK\1CITY\1SEX"), QStringLiteral("151 %1\1alice\1Berlin\1female").arg(a),
          QStringLiteral("151 %1\1bob\1Bernau\1male").arg(b), QStringLiteral("152")}},
        {QStringLiteral("PROFSRCH USERNAME\1DESCRIPTION\1\1%ar%\1%\xc4PFEL%\1"),
         {QStringLiteral("150 TID\1NICK\1USERNAME\1DESCRIPTION"),
          QStringLiteral("151 %1\1carl\1carl\1Likes \xe4pfel").arg(c), QStringLiteral("152")}},
        {QStringLiteral("PROFSRCH HOBBY\1\1\1%\1\1"), {QStringLiteral("150 TID\1NICK\1HOBBY"), QStringLiteral("152")}},
    };
    // Bob runs the searches, and his own account appears in the results. A 499 also ends the read,
    // so a rejected request fails on its content at once.
    for (const Case& k : cases)
        EXPECT_EQ(ask(*mb, k.line, {"152", "499"}), k.reply) << k.line.toStdString();
}

TEST_P(ServerFixture, MemoRoundTripBetweenTwoAccounts)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    const qint64 b = registerAccount(QStringLiteral("bob"), QStringLiteral("bob123"));
    auto ma = online(QStringLiteral("127.0.0.41"), a, QStringLiteral("alice1"));
    // Bob is off-line while Alice writes.
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOHEAD %1\1Lunch").arg(b)), QStringLiteral("170"));
    const QStringList body{QStringLiteral("Hi Bob,"), QString(), QStringLiteral("lunch at noon? \xdf\xe4")};
    for (int i = 0; i < body.size(); ++i)
        EXPECT_EQ(ask(*ma, QStringLiteral("MEMOLINE ") + body[i]), QStringLiteral("171 %1").arg(i + 1));
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOEND")), QStringLiteral("172"));
    // A memo to nobody comes back from TID 0.
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOHEAD 555555\1Into the void")), QStringLiteral("170"));
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOLINE echo")), QStringLiteral("171 1"));
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOEND ")), QStringLiteral("172"));

    auto mb = online(QStringLiteral("127.0.0.42"), b, QStringLiteral("bob123"));
    // MEMOINFO answers 160 with the count. Stopping the read at 160 leaves the 161 header in the
    // stream for the Read below.
    const QStringList info = ask(*mb, QStringLiteral("MEMOINFO"), {"160"});
    ASSERT_EQ(info, QStringList{QStringLiteral("160 1")});
    const auto header = mb->Read();
    ASSERT_TRUE(header && header->startsWith(QLatin1String("161 "))) << header.value_or("none").toStdString();
    // A 161 header carries memo number, sender TID, date and subject, split by \1. section(S, 3)
    // takes the subject and anything after it.
    const QString number = header->mid(4).section(S, 0, 0);
    EXPECT_EQ(header->section(S, 1, 1), QString::number(a));
    EXPECT_EQ(header->section(S, 3), QStringLiteral("Lunch"));
    bool ok = false;
    // The date is a fractional day count (DayCount of local date and time). The tolerance 120.0 /
    // 86400 is two minutes expressed in days.
    const double date = header->section(S, 2, 2).toDouble(&ok);
    ASSERT_TRUE(ok);
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_NEAR(date, DayCount(now.date(), now.time()), 120.0 / 86400);

    // MEMOGET gives five lines here: a 165 header with sender, date, subject and memo number,
    // three 166 body lines, and 167. The empty body line comes back as a bare 166.
    const QStringList memo = ask(*mb, QStringLiteral("MEMOGET ") + number, {"167", "460"});
    ASSERT_EQ(memo.size(), 5);
    EXPECT_EQ(memo[0],
              QStringLiteral("165 %1\1").arg(a) + header->section(S, 2, 2) + QStringLiteral("\1Lunch\1") + number);
    EXPECT_EQ(memo.mid(1, 3), (QStringList{QStringLiteral("166 Hi Bob,"), QStringLiteral("166"),
                                           QStringLiteral("166 lunch at noon? \xdf\xe4")}));
    // After MEMODEL the mailbox count is 0, and fetching the same number gives 460 with that
    // number.
    EXPECT_EQ(ask(*mb, QStringLiteral("MEMODEL ") + number), QStringLiteral("200"));
    EXPECT_EQ(ask(*mb, QStringLiteral("MEMOINFO")), QStringLiteral("160 0"));
    EXPECT_EQ(ask(*mb, QStringLiteral("MEMOGET ") + number), QStringLiteral("460 ") + number);

    // Alice's mailbox now holds the bounce. Its sender field is 0, its text mentions TID 555555,
    // and the line before 167 repeats the original body line.
    const QStringList bounced = ask(*ma, QStringLiteral("MEMOINFO"), {"161"});
    ASSERT_EQ(bounced.size(), 2);
    EXPECT_EQ(bounced[0], QStringLiteral("160 1"));
    EXPECT_EQ(bounced[1].section(S, 1, 1), QStringLiteral("0"));
    const QStringList text = ask(*ma, QStringLiteral("MEMOGET ") + bounced[1].mid(4).section(S, 0, 0), {"167"});
    ASSERT_GE(text.size(), 4);
    EXPECT_TRUE(text[1].contains(QLatin1String("555555"))) << text[1].toStdString();
    EXPECT_EQ(text[text.size() - 2], QStringLiteral("166 echo"));
}

TEST_P(ServerFixture, BadInputNeverCrashesOrCorrupts)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    const qint64 b = registerAccount(QStringLiteral("bob"), QStringLiteral("bob123"));
    auto ma = online(QStringLiteral("127.0.0.51"), a, QStringLiteral("alice1"));
    EXPECT_EQ(ask(*ma, QStringLiteral("PROFCHG CITY\1Berlin")), QStringLiteral("135 CITY"));

    // A profile value of 4096 characters is kept, a longer one refused (so
    // replies that carry several values still fit a line).
    const QString note(4096, u'n');
    // 4096 characters is the longest profile value accepted; one more character gives 499. A
    // MEMOHEAD subject of 4097 characters is refused the same way.
    EXPECT_EQ(ask(*ma, QStringLiteral("PROFCHG NOTE\1") + note), QStringLiteral("135 NOTE"));
    EXPECT_EQ(ask(*ma, QStringLiteral("PROFCHG NOTE\1") + note + u'n'), QStringLiteral("499"));
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOHEAD %1\1").arg(b) + QString(4097, u's')), QStringLiteral("499"));
    // Garbage, empty lines and wrong field counts, enciphered or not.
    auto g = openMain(QStringLiteral("127.0.0.51"));
    // The fixed seed makes the junk identical on every run. Each of the 300 lines has 1 to 199
    // random bytes, and any CR LF inside is replaced by two spaces so that each line ends at its
    // own CR LF. Every tenth line adds two empty lines.
    QRandomGenerator rng(1234);
    QByteArray junk;
    for (int i = 0; i < 300; ++i) {
        QByteArray line(int(rng.bounded(1, 200)), Qt::Uninitialized);
        for (char& ch : line)
            ch = char(rng.bounded(256));
        junk += line.replace("\r\n", "  ") + "\r\n";
        if (i % 10 == 0)
            junk += "\r\n\r\n";
    }
    // The junk goes out raw, while the commands below go through Send. Each of them lacks fields
    // or carries an out-of-range number.
    g->SendRaw(junk);
    for (const QString& line :
         {QStringLiteral("MEMOHEAD"), QStringLiteral("MEMOGET"), QStringLiteral("MEMODEL"), QStringLiteral("WHOIS"),
          QStringLiteral("PROFCHG"), QStringLiteral("PROFCHG \1"), QStringLiteral("PROFSRCH \1\1\1\1\1\1\1\1\1"),
          QStringLiteral("CHG"), QStringLiteral("CHG PASSWD"), QStringLiteral("ISON \1\1\1"),
          QStringLiteral("MEMOGET -1"), QStringLiteral("MEMODEL 99999999999999999999"), QStringLiteral("LOG"),
          QStringLiteral("NEW \1\1")})
        g->Send(line);
    // Replies come in request order, so seeing 430 424242 shows that every earlier line was
    // handled. Earlier replies are skipped, and 5 s of silence ends the wait.
    g->Send(QStringLiteral("WHOIS 424242"));
    // The server is alive and answers in order, up to the last request.
    bool answered = false;
    while (auto line = g->Read(5000))
        if ((answered = *line == QLatin1String("430 424242")))
            break;
    EXPECT_TRUE(answered);
    EXPECT_TRUE(g->IsConnected());

    // Memo caps: line 1001 and character 32001 are refused, nothing is stored.
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOHEAD %1\1Long").arg(b)), QStringLiteral("170"));
    // The 1000 lines are sent without waiting, and their acknowledgements are read afterwards. A
    // read that times out stops the loop early, which the size check then reports.
    for (int i = 1; i <= 1000; ++i)
        ma->Send(QStringLiteral("MEMOLINE x"));
    QStringList acks;
    while (acks.size() < 1000)
        if (auto l = ma->Read())
            acks << *l;
        else
            break;
    ASSERT_EQ(acks.size(), 1000);
    EXPECT_EQ(acks.last(), QStringLiteral("171 1000"));
    // The 1001st line is refused, and MEMOEND then also gets 499, so the overlong memo is not
    // stored.
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOLINE one too many")), QStringLiteral("499"));
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOEND")), QStringLiteral("499"));
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOHEAD %1\1Wide").arg(b)), QStringLiteral("170"));
    // Eight lines of 4000 characters make 32000, the cap, and one further character is refused.
    // This memo is never ended, so it is not stored either.
    const QString chunk(4000, u'w');
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(ask(*ma, QStringLiteral("MEMOLINE ") + chunk), QStringLiteral("171 %1").arg(i));
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOLINE ") + QString(1, u'w')), QStringLiteral("499"));

    // Nothing stored is harmed: profile, accounts and mailboxes as before.
    auto mb = online(QStringLiteral("127.0.0.52"), b, QStringLiteral("bob123"));
    // Bob's mailbox holds none of the memos Alice began. The 4096-character NOTE survived the
    // refused longer value.
    EXPECT_EQ(ask(*mb, QStringLiteral("MEMOINFO")), QStringLiteral("160 0"));
    EXPECT_EQ(ask(*mb, QStringLiteral("WHOIS %1").arg(a), {"132"}),
              (QStringList{QStringLiteral("130 %1").arg(a), QStringLiteral("131 %1\1USERNAME\1alice").arg(a),
                           QStringLiteral("131 %1\1CITY\1Berlin").arg(a),
                           QStringLiteral("131 %1\1NOTE\1").arg(a) + note, QStringLiteral("132 %1").arg(a)}));
    EXPECT_TRUE(server.IsRunning());
}

TEST_P(ServerFixture, LinesWhoseCipherHoldsCrLfCrossTheWire)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    auto ma = online(QStringLiteral("127.0.0.61"), a, QStringLiteral("alice1"));
    // A reply of the server that enciphers into CR LF: it must be padded.
    QString field;
    // Tries F0, F1 and so on, up to a million, for a field whose 135 reply enciphers to bytes
    // containing CR LF. That reply must still arrive whole, so the server has to pad such lines.
    for (int i = 0; i < 1000000 && field.isEmpty(); ++i) {
        const QByteArray f = "F" + QByteArray::number(i);
        if (EncipherLine("135 " + f).contains("\r\n"))
            field = QString::fromLatin1(f);
    }
    ASSERT_FALSE(field.isEmpty());
    EXPECT_EQ(ask(*ma, QStringLiteral("PROFCHG ") + field + QStringLiteral("\1v")), QStringLiteral("135 ") + field);
    // A request that enciphers into CR LF: padded by the sender, understood.
    QString request;
    // The same search for a request line. mid(8) drops "PROFCHG ", and the first \1 field is the
    // name echoed back in 135.
    for (int i = 0; i < 1000000 && request.isEmpty(); ++i) {
        const QByteArray line = "PROFCHG G" + QByteArray::number(i) + "\1v";
        if (EncipherLine(line).contains("\r\n"))
            request = QString::fromLatin1(line);
    }
    ASSERT_FALSE(request.isEmpty());
    const QString g = request.mid(8).section(S, 0, 0);
    EXPECT_EQ(ask(*ma, request), QStringLiteral("135 ") + g);
    // Without the padding the line is split and garbled on the way.
    ma->SendRaw(EncipherLine(request.toLatin1()) + "\r\n");
    ma->Send(QStringLiteral("CU"));
    const QStringList replies = ma->ReadUntil({"200"});
    EXPECT_FALSE(replies.contains(QStringLiteral("135 ") + g));
}

TEST_P(ServerFixture, PlainLinesWithoutCipher)
{
    // Restarts with Crypt off. A TLineClient constructed with false reads the greeting, and a raw
    // NEW registers the first account as 102 100000.
    server.Stop();
    TAccountServerConfig config;
    config.Crypt = false;
    start(config);
    auto c = std::make_unique<TLineClient>(false);
    ASSERT_TRUE(c->Connect(server.Address(), server.LoginPort(), QStringLiteral("127.0.0.71")));
    EXPECT_TRUE(c->Read().value_or(QString()).startsWith(QLatin1String("100 ")));
    c->SendRaw("NEW plain\001plain1\001plain@example.org\r\n");
    EXPECT_EQ(c->Read().value_or(QString()), QStringLiteral("102 100000"));
}

TEST_P(ServerFixture, AnnouncedMainAddress)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    // The restart keeps Alice's account. AnnounceAddress replaces the address reported in 101,
    // while the port is still the main port.
    server.Stop();
    TAccountServerConfig config;
    config.AnnounceAddress = QStringLiteral("10.1.2.3");
    start(config);
    const QString ok = login(QStringLiteral("127.0.0.81"), a, QStringLiteral("alice1"));
    EXPECT_TRUE(ok.startsWith(QStringLiteral("101 10.1.2.3\1%1\1").arg(server.MainPort()))) << ok.toStdString();
}

TEST_P(ServerFixture, SilentSessionsAndLoginConnectionsTimeOut)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    const qint64 b = registerAccount(QStringLiteral("bob"), QStringLiteral("bob123"));
    // Short time-outs are set: 0.5 s for silent login connections and 1 s for silent sessions.
    server.Stop();
    TAccountServerConfig config;
    config.LoginTimeoutSec = 0.5;
    config.SessionTimeoutSec = 1.0;
    start(config);

    // A login connection that says nothing is closed after about 0.5 s.
    QElapsedTimer t;
    auto idle = connectLogin(QStringLiteral("127.0.0.91"));
    // The timer starts after the connection is made, and the window of 400 ms to 3 s absorbs
    // scheduling delays.
    t.start();
    EXPECT_TRUE(idle->WaitClosed(5000));
    EXPECT_GE(t.elapsed(), 400);
    EXPECT_LT(t.elapsed(), 3000);

    auto ma = online(QStringLiteral("127.0.0.92"), a, QStringLiteral("alice1"));
    auto mb = online(QStringLiteral("127.0.0.93"), b, QStringLiteral("bob123"));
    // Both keep talking for twice the time-out: still there.
    for (int i = 0; i < 8; ++i) {
        // Eight rounds of 250 ms make 2 s, twice the session time-out. The CU each round keeps
        // both sessions active.
        QThread::msleep(250);
        EXPECT_EQ(ask(*ma, QStringLiteral("CU")), QStringLiteral("200"));
        EXPECT_EQ(ask(*mb, QStringLiteral("CU")), QStringLiteral("200"));
    }
    EXPECT_EQ(ask(*mb, QStringLiteral("ISON %1").arg(a)), QStringLiteral("120 %1@127.0.0.92:N:alice").arg(a));
    // Then Alice falls silent: after about 1 s her session ends with 104.
    t.restart();
    std::optional<QString> last;
    // Alice is polled with 200 ms reads while Bob keeps sending CU. The loop ends when Alice
    // receives a line, is disconnected, or 5 s pass, so silentFor measures about one time-out.
    while (!(last = ma->Read(200)) && ma->IsConnected() && t.elapsed() < 5000)
        EXPECT_EQ(ask(*mb, QStringLiteral("CU")), QStringLiteral("200"));
    const qint64 silentFor = t.elapsed();
    EXPECT_EQ(last.value_or(QString()), QStringLiteral("104 expired"));
    EXPECT_TRUE(ma->WaitClosed());
    EXPECT_GE(silentFor, 800);
    EXPECT_LT(silentFor, 4000);
    EXPECT_EQ(ask(*mb, QStringLiteral("ISON %1").arg(a)), QStringLiteral("120"));
    // Bob falls silent too.
    EXPECT_EQ(mb->Read(5000).value_or(QString()), QStringLiteral("104 expired"));
    EXPECT_TRUE(server.Log().contains(QLatin1String("ended: expired"))) << server.Log().toStdString();
}

TEST_P(ServerFixture, DataSurvivesARestart)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    const qint64 b = registerAccount(QStringLiteral("bob"), QStringLiteral("bob123"));
    {
        auto ma = online(QStringLiteral("127.0.0.101"), a, QStringLiteral("alice1"));
        EXPECT_EQ(ask(*ma, QStringLiteral("PROFCHG CITY\1Berlin")), QStringLiteral("135 CITY"));
        // CHG changes the password and the user name. Both, the CITY value and the memo to Bob
        // must still be there after the restart.
        EXPECT_EQ(ask(*ma, QStringLiteral("CHG PASSWD\1newpw1")), QStringLiteral("200"));
        EXPECT_EQ(ask(*ma, QStringLiteral("CHG USERNAME\1Alicia")), QStringLiteral("200"));
        EXPECT_EQ(ask(*ma, QStringLiteral("MEMOHEAD %1\1Kept").arg(b)), QStringLiteral("170"));
        EXPECT_EQ(ask(*ma, QStringLiteral("MEMOLINE still here")), QStringLiteral("171 1"));
        EXPECT_EQ(ask(*ma, QStringLiteral("MEMOEND")), QStringLiteral("172"));
        // A clean stop tells the connected client it is logged out.
        EXPECT_TRUE(server.Stop(SIGTERM));
        EXPECT_EQ(ma->Read().value_or(QString()), QStringLiteral("104"));
        EXPECT_TRUE(ma->WaitClosed());
    }
    start({});
    // start({}) reopens the same data with default settings. The old password now gives 401 4, and
    // the new one logs in.
    EXPECT_EQ(login(QStringLiteral("127.0.0.101"), a, QStringLiteral("alice1")), QStringLiteral("401 4"));
    auto ma = online(QStringLiteral("127.0.0.101"), a, QStringLiteral("newpw1"));
    auto mb = online(QStringLiteral("127.0.0.102"), b, QStringLiteral("bob123"));
    EXPECT_EQ(ask(*mb, QStringLiteral("WHOIS %1").arg(a), {"132"}),
              (QStringList{QStringLiteral("130 %1").arg(a), QStringLiteral("131 %1\1USERNAME\1Alicia").arg(a),
                           QStringLiteral("131 %1\1CITY\1Berlin").arg(a), QStringLiteral("132 %1").arg(a)}));
    const QStringList info = ask(*mb, QStringLiteral("MEMOINFO"), {"161"});
    ASSERT_EQ(info.size(), 2);
    EXPECT_EQ(info[1].section(S, 3), QStringLiteral("Kept"));
    // The next registration gets b + 1, so TIDs continue across a restart.
    EXPECT_EQ(registerAccount(QStringLiteral("carl"), QStringLiteral("carl12")), b + 1);
}

TEST_P(ServerFixture, StoreFailureGivesServerProblem)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    // Break the database under the running server.
    if (isPg()) {
        PGconn* c = PQconnectdb(conninfo.toUtf8().constData());
        PGresult* r = PQexec(c, "DROP TABLE memos, profile, accounts");
        EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
    } else {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(server.DatabasePath().toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(db, "DROP TABLE memos; DROP TABLE profile; DROP TABLE accounts", nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
    // Login and registration then both answer 401 5, and the server process keeps running.
    EXPECT_EQ(login(QStringLiteral("127.0.0.111"), a, QStringLiteral("alice1")), QStringLiteral("401 5"));
    EXPECT_EQ(loginRequest(QStringLiteral("127.0.0.111"), QStringLiteral("NEW zed\1zed123\1zed@example.org")),
              QStringLiteral("401 5"));
    EXPECT_TRUE(server.IsRunning());
}

TEST_P(ServerFixture, ShutsDownCleanlyOnSigint)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    auto ma = online(QStringLiteral("127.0.0.121"), a, QStringLiteral("alice1"));
    // SIGINT gives exit code 0. The connected client still gets 104, and the log names signal 2
    // before "stopped".
    EXPECT_TRUE(server.Stop(SIGINT));
    EXPECT_EQ(server.ExitCode(), 0);
    EXPECT_EQ(ma->Read().value_or(QString()), QStringLiteral("104"));
    EXPECT_TRUE(server.Log().contains(QLatin1String("signal 2: shutting down")));
    EXPECT_TRUE(server.Log().contains(QLatin1String("stopped")));
}

TEST_P(ServerFixture, AccountAdministration)
{
    QString out;
    // --add-account prints the new TID, which on a fresh store is 100000.
    ASSERT_EQ(server.RunAdmin({QStringLiteral("--add-account"), QStringLiteral("zoe"), QStringLiteral("--password"),
                               QStringLiteral("zoe123"), QStringLiteral("--email"), QStringLiteral("zoe@example.org")},
                              &out),
              0)
        << out.toStdString();
    EXPECT_EQ(out.trimmed(), QStringLiteral("TID 100000"));
    EXPECT_TRUE(
        login(QStringLiteral("127.0.0.131"), 100000, QStringLiteral("zoe123")).startsWith(QLatin1String("101 ")));
    // A new password read from standard input.
    ASSERT_EQ(server.RunAdmin({QStringLiteral("--reset-password"), QStringLiteral("100000"),
                               QStringLiteral("--password"), QStringLiteral("-")},
                              &out, "fresh1\n"),
              0)
        << out.toStdString();
    EXPECT_EQ(login(QStringLiteral("127.0.0.132"), 100000, QStringLiteral("zoe123")), QStringLiteral("401 4"));
    EXPECT_EQ(login(QStringLiteral("127.0.0.132"), 100000, QStringLiteral("fresh1")), QStringLiteral("401 1"));
    auto m = openMain(QStringLiteral("127.0.0.131"));
    EXPECT_EQ(ask(*m, QStringLiteral("QUIT")), QStringLiteral("104"));
    EXPECT_TRUE(
        login(QStringLiteral("127.0.0.132"), 100000, QStringLiteral("fresh1")).startsWith(QLatin1String("101 ")));
    // Mistakes are reported, not done.
    EXPECT_NE(server.RunAdmin({QStringLiteral("--deactivate"), QStringLiteral("424242")}, &out), 0);
    // Each mistake must end with a nonzero exit: an unknown TID, a nick with a colon, an account
    // without a password, and a port above 65535.
    EXPECT_NE(server.RunAdmin({QStringLiteral("--add-account"), QStringLiteral("bad:nick"),
                               QStringLiteral("--password"), QStringLiteral("x1234")},
                              &out),
              0);
    EXPECT_NE(server.RunAdmin({QStringLiteral("--add-account"), QStringLiteral("nopw")}, &out), 0);
    EXPECT_NE(server.RunAdmin({QStringLiteral("--login-port"), QStringLiteral("70000")}, &out), 0);
}

TEST_P(ServerFixture, DemoAccounts)
{
    server.Stop();
    TAccountServerConfig config;
    config.Demo = true;
    start(config);
    // Demo mode creates five accounts, the first being alice at 100000. Alice starts with two
    // memos, and the second account's CITY is Hamburg.
    const QList<TDemoAccountInfo> demo = server.DemoAccounts();
    ASSERT_EQ(demo.size(), 5);
    EXPECT_EQ(demo[0].TID, 100000);
    EXPECT_EQ(demo[0].Nick, QStringLiteral("alice"));
    auto ma = online(QStringLiteral("127.0.0.141"), demo[0].TID, demo[0].Password);
    EXPECT_EQ(ask(*ma, QStringLiteral("MEMOINFO")), QStringLiteral("160 2"));
    const QStringList who = ask(*ma, QStringLiteral("WHOIS %1").arg(demo[1].TID), {"132", "430"});
    EXPECT_TRUE(who.contains(QStringLiteral("131 %1\1CITY\1Hamburg").arg(demo[1].TID))) << who.join(u'|').toStdString();
    // A second start with --demo lists the same accounts and adds none.
    ma.reset();
    // The session is released before the stop. Starting again with Demo lists the same five
    // accounts and creates none, so the next registration is 100005.
    server.Stop();
    start(config);
    EXPECT_EQ(server.DemoAccounts().size(), 5);
    EXPECT_EQ(registerAccount(QStringLiteral("newbie"), QStringLiteral("newbie1")), 100005);
}

// Run only by the test below, in a test program of its own: starts a server
// and waits to be killed.
TEST(TestHarness, DISABLED_HoldsAServer)
{
    // Ordinary runs skip this disabled test; the test below launches it with
    // --gtest_also_run_disabled_tests. It prints the server's pid for the parent to parse, then
    // sleeps long enough to be killed first.
    TAccountServerProcess server;
    ASSERT_TRUE(server.Start({})) << server.Log().toStdString();
    std::printf("server pid %lld\n", static_cast<long long>(server.Pid()));
    std::fflush(stdout);
    QThread::sleep(120);
}

// A test program that dies (a crash, the SIGKILL of a time-out) takes its
// servers with it: none is left running on its ports.
TEST(TestHarness, ServersEndWithTheTestProgram)
{
    QTemporaryDir tmp; // the helper's files, removed here whatever it leaves
    ASSERT_TRUE(tmp.isValid());
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // TMPDIR puts the helper's temporary files into tmp, and ASAN_OPTIONS turns off the leak check
    // of AddressSanitizer in the helper.
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    helper.setProcessEnvironment(env);
    helper.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=TestHarness.DISABLED_HoldsAServer"),
                  QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(helper.waitForStarted());
    qint64 pid = 0;
    QByteArray out;
    QElapsedTimer t;
    t.start();
    // Reads the helper's output for up to 60 s. It stops once a full "server pid N" line appears
    // or the helper exits; 11 is the length of "server pid ".
    while (pid == 0 && t.elapsed() < 60000 && helper.state() == QProcess::Running) {
        helper.waitForReadyRead(100);
        out += helper.readAllStandardOutput();
        const qsizetype at = out.indexOf("server pid ");
        if (at >= 0 && out.indexOf('\n', at) > at)
            pid = out.mid(at + 11, out.indexOf('\n', at) - at - 11).toLongLong();
    }
    ASSERT_GT(pid, 0) << out.toStdString();
    ::kill(pid_t(helper.processId()), SIGKILL);
    // Only the helper got SIGKILL, so the server has to end on its own because its test program
    // died.
    helper.waitForFinished();
    // Gone (or a zombie nobody reaped yet) within moments.
    auto running = [pid] {
        // In /proc/PID/stat the state letter follows the last ')' and a space, since the command
        // name in parentheses may itself contain ')' or spaces. A missing file or state Z counts
        // as not running.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray s = stat.readAll();
        const qsizetype close = s.lastIndexOf(')');
        return close > 0 && s.mid(close + 2, 1) != "Z";
    };
    t.restart();
    // Polls every 20 ms for up to 10 s.
    while (running() && t.elapsed() < 10000)
        QThread::msleep(20);
    EXPECT_FALSE(running()) << "talvo-server " << pid << " outlived its test program";
    // Kills a surviving server after the failure is recorded, so it does not hold its ports.
    if (running())
        ::kill(pid_t(pid), SIGKILL);
}
