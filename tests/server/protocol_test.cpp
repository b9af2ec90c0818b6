// The login and main line handlers driven directly, without sockets: every
// reply, refusal and state change of the protocol, against a real (in-memory)
// SQLite store.
#include "protocolfixture.h"

TEST_F(ProtocolFixture, LoginRepliesAndRefusals)
{
    // The reply is tested with startsWith, so any reply string also matches longer lines. A 401
    // entry like "401 4" would also accept "401 42". The close flag must match exactly, including
    // false for the unknown HELLO command.
    struct Case {
        QString line;
        QString reply; // a prefix for 101
        bool close;
    } cases[] = {
        {QStringLiteral("LOG %1\1alice1\1J").arg(alice), QStringLiteral("101 10.9.8.7\00120001\001"), true},
        {QStringLiteral("LOG %1\1wrong\1J").arg(bob), QStringLiteral("401 4"), true},
        {QStringLiteral("LOG %1\1Bob123\1J").arg(bob), QStringLiteral("401 4"), true},
        {QStringLiteral("LOG 999999\1x\1J"), QStringLiteral("401 2"), true},
        {QStringLiteral("LOG abc\1x\1J"), QStringLiteral("401 2"), true},
        {QStringLiteral("LOG 0\1x\1J"), QStringLiteral("401 2"), true},
        {QStringLiteral("LOG"), QStringLiteral("401 2"), true},
        {QStringLiteral("log %1\1bob123").arg(bob), QStringLiteral("101 10.9.8.7\00120001\001"), true},
        // An inactive account is named only to its owner.
        {QStringLiteral("LOG %1\1dave12\1J").arg(dave), QStringLiteral("401 3"), true},
        {QStringLiteral("LOG %1\1nope\1J").arg(dave), QStringLiteral("401 4"), true},
        {QStringLiteral("HELLO"), QStringLiteral("499"), false},
        {QStringLiteral("NEW erin\1erin12\1erin@example.org"), QStringLiteral("102 %1").arg(dave + 1), true},
        {QStringLiteral("NEW frank\1pw1234\1frank@example.org\1extra"), QStringLiteral("401 7"), true},
        {QStringLiteral("NEW frank\1pw1234"), QStringLiteral("401 7"), true},
        {QStringLiteral("NEW frank\1\1frank@example.org"), QStringLiteral("401 7"), true},
        {QStringLiteral("NEW \1pw1234\1frank@example.org"), QStringLiteral("401 7"), true},
        {QStringLiteral("NEW fr:ank\1pw1234\1frank@example.org"), QStringLiteral("401 7"), true},
        {QStringLiteral("NEW fr|ank\1pw1234\1frank@example.org"), QStringLiteral("401 7"), true},
        {QStringLiteral("NEW frank\1pw1234\1no-at-sign"), QStringLiteral("401 7"), true},
        {QStringLiteral("NEW frank\1 pw1234\1frank@example.org"), QStringLiteral("401 7"), true},
        {QStringLiteral("NEW"), QStringLiteral("401 7"), true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each from its own address, so earlier logins do not interfere.
        const QString from = QStringLiteral("10.0.1.%1").arg(++n);
        // The dotted string goes through QHostAddress to the 32-bit IPv4 number that the login
        // handler takes as its peer.
        TLoginProtocol p(*core, QHostAddress(from).toIPv4Address(), QStringLiteral("10.9.8.7"), 20001);
        open(p);
        const Result r = run(p, c.line);
        // Every case, refusals included, must answer with exactly one line. An empty answer or a
        // second line fails here before the prefix is checked.
        ASSERT_EQ(r.lines.size(), 1) << c.line.toStdString();
        EXPECT_TRUE(r.lines[0].startsWith(c.reply)) << c.line.toStdString() << " -> " << r.lines[0].toStdString();
        EXPECT_EQ(r.close, c.close) << c.line.toStdString();
        // After the answer the connection takes nothing more.
        if (c.close) {
            // A correct login sent on a connection that already closed must get no lines at all.
            // This shows the handler ignores everything after its final answer, not just bad
            // input.
            EXPECT_TRUE(run(p, QStringLiteral("LOG %1\1alice1\1J").arg(alice)).lines.isEmpty());
        }
    }
    // The beat is the current Internet time.
    const Result ok = login("10.0.2.1", carol, QStringLiteral("carol1"));
    // Carol's reply is taken apart by S separators: field 0 is the code with the address, field 1
    // the port, field 2 the beat.
    ASSERT_EQ(ok.lines.size(), 1);
    bool isNumber = false;
    const int beat = ok.lines[0].section(S, 2, 2).toInt(&isNumber);
    EXPECT_TRUE(isNumber);
    // Beats run from 0 to 999, so the % 999 lets a wrap between the server's reading and this one
    // pass. For example, 999 against 0 gives 999 % 999 = 0, and an exact match or a one-beat lag
    // gives 0 or 1.
    EXPECT_LE(std::abs(beat - InternetBeat(QDateTime::currentDateTimeUtc())) % 999, 1);
    // Only successful logins made sessions: alice, bob, carol.
    EXPECT_EQ(core->SessionCount(), 3);
    TAccount erin;
    // Erin's registration was answered "102 <dave + 1>", so the account is read back under that
    // TID. Both the nick and the user name come from the NEW line's first field.
    ASSERT_EQ(store.GetAccount(dave + 1, erin), TStoreResult::Ok);
    EXPECT_EQ(erin.Nick, QStringLiteral("erin"));
    EXPECT_EQ(erin.UserName, QStringLiteral("erin"));
    // The stored hash must verify against the registered password, which shows that a hash is
    // stored rather than the text.
    EXPECT_TRUE(VerifyPassword(QStringLiteral("erin12"), erin.PasswordHash));
}

// Keys, not addresses, tie a main connection to its session here, so two accounts behind one
// address each keep their own session. A newer login from the same address replaces only that
// account's session.
TEST_F(ProtocolFixture, SessionsBelongToTheirLoginByKey)
{
    // Two accounts from one address (a NAT): two sessions, two keys.
    const Result ra = login("10.0.0.1", alice, QStringLiteral("alice1"));
    ASSERT_EQ(ra.lines.size(), 1);
    // Three separators mean four fields after "101 ": address, port, beat and the 32-character
    // key.
    EXPECT_EQ(ra.lines[0].count(S), 3); // address, port, beat, key
    // keys holds the latest key per address string, so it has to be read right after each login.
    // Bob's login below overwrites the entry for 10.0.0.1.
    const QString keyAlice = keys.value(QStringLiteral("10.0.0.1"));
    EXPECT_EQ(keyAlice.size(), 32);
    // a is made between the two logins and b after Bob's; the SessionById checks below confirm
    // which session each one bound to.
    auto a = main("10.0.0.1");
    login("10.0.0.1", bob, QStringLiteral("bob123"));
    const QString keyBob = keys.value(QStringLiteral("10.0.0.1"));
    EXPECT_NE(keyBob, keyAlice);
    auto b = main("10.0.0.1");
    EXPECT_EQ(core->SessionCount(), 2);
    EXPECT_EQ(core->SessionById(a->SessionId())->TID, alice);
    EXPECT_EQ(core->SessionById(b->SessionId())->TID, bob);
    // CU on a bound connection just answers 200. It is used throughout as a cheap probe that the
    // session still stands.
    EXPECT_EQ(run(*a, QStringLiteral("CU")).lines, QStringList{QStringLiteral("200")});

    // The same TID from another address: refused while the session lives.
    EXPECT_EQ(login("10.0.0.2", alice, QStringLiteral("alice1")).lines, QStringList{QStringLiteral("401 1")});
    // From the same address a new login replaces Alice's session: a new key,
    // the old one is worth nothing, her old connection learns it next line.
    login("10.0.0.1", alice, QStringLiteral("alice1"));
    // renewed is the key of Alice's replacement session, read before anything else logs in from
    // 10.0.0.1.
    const QString renewed = keys.value(QStringLiteral("10.0.0.1"));
    EXPECT_NE(renewed, keyAlice);
    // It is told why, so that the client does not log in again by itself.
    Result r = run(*a, QStringLiteral("CU"));
    // The old connection finds out on its next line: "104 replaced", then close.
    EXPECT_EQ(r.lines, QStringList{QStringLiteral("104 replaced")});
    EXPECT_TRUE(r.close);
    // Bob's session at the same address is not touched by Alice's replacement.
    EXPECT_EQ(run(*b, QStringLiteral("CU")).lines, QStringList{QStringLiteral("200")});
    // The old key no longer finds any session, and the new key finds Alice.
    EXPECT_EQ(core->SessionByKey(keyAlice), nullptr);
    EXPECT_EQ(core->SessionByKey(renewed)->TID, alice);

    // Whatever else comes first: 104 and close, and nothing after it; the
    // replaced key says so.
    const struct {
        // Each pair is a first line on a new main connection and the one reply it must get. Only
        // the exact replaced key earns "104 replaced". A missing key, the renewed key with an
        // extra character, or the old key in upper case (keys compare case-sensitively) get plain
        // 104. So does any command sent before AUTH.
        QString first, reply;
    } firstLines[] = {{QStringLiteral("AUTH ") + keyAlice, QStringLiteral("104 replaced")},
                      {QStringLiteral("AUTH"), QStringLiteral("104")},
                      {QStringLiteral("AUTH ") + renewed + u'0', QStringLiteral("104")},
                      {QStringLiteral("AUTH ") + keyAlice.toUpper(), QStringLiteral("104")},
                      {QStringLiteral("ISON"), QStringLiteral("104")},
                      {QStringLiteral("QUIT"), QStringLiteral("104")}};
    // A key-mode connection says nothing on open and waits for AUTH. After the 104 even the valid
    // renewed key gets no reply, because the connection is already closed.
    for (const auto& [first, reply] : firstLines) {
        TMainProtocol m(*core, addr("10.0.0.1"));
        EXPECT_TRUE(open(m).lines.isEmpty());
        r = run(m, first);
        EXPECT_EQ(r.lines, QStringList{reply}) << first.toStdString();
        EXPECT_TRUE(r.close);
        EXPECT_TRUE(run(m, QStringLiteral("AUTH ") + renewed).lines.isEmpty());
    }
    // None of the refused connections added or ended a session; the two sessions are Alice's
    // renewed one and Bob's.
    EXPECT_EQ(core->SessionCount(), 2);
    // No key in time; an over-long first line.
    for (int i = 0; i < 2; ++i) {
        // The first pass lets the 10,000 ms wait for a key run out; the second sends an over-long
        // first line. Both must end an unnamed connection with 104 and close.
        TMainProtocol m(*core, addr("10.0.0.1"));
        open(m);
        EXPECT_EQ(m.DeadlineMs(), 10'000);
        TProtocolOutput out;
        if (i == 0)
            m.Expired(out);
        else
            m.LineTooLong(out);
        EXPECT_EQ(out.Lines, QStringList{QStringLiteral("104")});
        EXPECT_TRUE(out.Close);
    }
    // A named connection has no deadline; expiring does nothing.
    TProtocolOutput none;
    // b is bound to a session, so DeadlineMs is 0, and calling Expired on it anyway writes
    // nothing.
    b->Expired(none);
    EXPECT_EQ(b->DeadlineMs(), 0);
    EXPECT_TRUE(none.Lines.isEmpty());
}

// With AddressSessions set, a session is found by the peer address instead of a key. Each address
// holds at most one session, whichever account logged in there last.
TEST_F(ProtocolFixture, AddressSessionsOnePerAddress)
{
    TServerSettings s;
    s.AddressSessions = true;
    configure(s);
    const Result ra = login("10.0.0.1", alice, QStringLiteral("alice1"));
    ASSERT_EQ(ra.lines.size(), 1);
    // Two separators leave address, port and beat; no key is given in this mode.
    EXPECT_EQ(ra.lines[0].count(S), 2); // no key
    EXPECT_EQ(login("10.0.0.2", alice, QStringLiteral("alice1")).lines, QStringList{QStringLiteral("401 1")});
    auto m = main("10.0.0.1");
    // The connection is bound to the address's session at open, so it never runs the wait for a
    // key.
    EXPECT_EQ(m->DeadlineMs(), 0);
    const quint64 first = m->SessionId();
    // From the same address the new login replaces the session; the old
    // connection learns it on its next line.
    EXPECT_TRUE(login("10.0.0.1", alice, QStringLiteral("alice1")).lines[0].startsWith(QLatin1String("101 ")));
    // The new login made a session with a new Id at the same address, and that is what the old
    // connection reports as replaced.
    EXPECT_NE(core->SessionAt(addr("10.0.0.1"))->Id, first);
    Result r = run(*m, QStringLiteral("CU"));
    EXPECT_EQ(r.lines, QStringList{QStringLiteral("104 replaced")});
    EXPECT_TRUE(r.close);
    // Another account from the same address takes it over as well.
    EXPECT_TRUE(login("10.0.0.1", bob, QStringLiteral("bob123")).lines[0].startsWith(QLatin1String("101 ")));
    // Bob's login from the same address removes Alice's session altogether, so one session is
    // left.
    EXPECT_EQ(core->SessionOf(alice), nullptr);
    EXPECT_EQ(core->SessionOf(bob)->Address, addr("10.0.0.1"));
    EXPECT_EQ(core->SessionCount(), 1);
    // No session at an address: 104 and close.
    TMainProtocol stranger(*core, addr("10.0.0.99"));
    r = open(stranger);
    EXPECT_EQ(r.lines, QStringList{QStringLiteral("104")});
    EXPECT_TRUE(r.close);
    EXPECT_TRUE(run(stranger, QStringLiteral("ISON")).lines.isEmpty());
}

TEST_F(ProtocolFixture, PresenceAndVisibility)
{
    // Three sessions: Alice and Bob visible, Carol invisible because of the "N" passed to login.
    login("10.0.0.1", alice, QStringLiteral("alice1"));
    login("10.0.0.2", bob, QStringLiteral("bob123"));
    login("10.0.0.3", carol, QStringLiteral("carol1"), "N"); // logs in invisible
    auto a = main("10.0.0.1");
    auto b = main("10.0.0.2");
    auto c = main("10.0.0.3");
    // all asks for Alice, Bob, Carol and Dave at once. Dave has no session, so he is never named.
    const QString all = QStringLiteral("ISON %1\1%2\1%3\1%4").arg(alice).arg(bob).arg(carol).arg(dave);
    // The steps run in order and each depends on the state left by the ones before. ISON names
    // each visible session as TID@address:flag:nick, with J or N as the away flag and records
    // joined by \1. Carol first appears only after VISI, Bob shows J after AWAY, and Alice
    // vanishes after INVI, which is why the junk-list step names only Bob, once.
    struct Step {
        TMainProtocol* who;
        QString line;
        QStringList reply;
    } steps[] = {
        {a.get(), all, {QStringLiteral("120 %1@10.0.0.1:N:alice\1%2@10.0.0.2:N:bob").arg(alice).arg(bob)}},
        {b.get(), QStringLiteral("AWAY"), {QStringLiteral("107 J")}},
        {c.get(), QStringLiteral("VISI"), {QStringLiteral("106")}},
        {a.get(),
         all,
         {QStringLiteral("120 %1@10.0.0.1:N:alice\1%2@10.0.0.2:J:bob\1%3@10.0.0.3:N:carol")
              .arg(alice)
              .arg(bob)
              .arg(carol)}},
        {b.get(), QStringLiteral("BACK"), {QStringLiteral("107 N")}},
        {a.get(), QStringLiteral("INVI"), {QStringLiteral("105")}},
        // Duplicates and junk in the list; a TID asked twice is named once.
        {c.get(),
         QStringLiteral("ISON %1\1%1\1x\1\1-5\1 %2 ").arg(bob).arg(alice),
         {QStringLiteral("120 %1@10.0.0.2:N:bob").arg(bob)}},
        {c.get(), QStringLiteral("ISON"), {QStringLiteral("120")}},
        {c.get(), QStringLiteral("ISON %1").arg(dave), {QStringLiteral("120")}},
        {b.get(), QStringLiteral("CU"), {QStringLiteral("200")}},
        {b.get(), QStringLiteral("NONSENSE 1\1 2"), {QStringLiteral("499")}},
        {b.get(), QStringLiteral("LOG 1\1 2"), {QStringLiteral("499")}},
    };
    // Every step, including the 499 for an unknown command and for LOG on a main connection, must
    // leave the connection open.
    for (const Step& s : steps) {
        const Result r = run(*s.who, s.line);
        EXPECT_EQ(r.lines, s.reply) << s.line.toStdString();
        EXPECT_FALSE(r.close);
    }
    // QUIT ends the session: 104, close, off-line for the others.
    Result r = run(*b, QStringLiteral("QUIT"));
    // QUIT is answered like a replaced key (104 and close) but with no reason. Bob is off-line at
    // once, so Carol's ISON for him comes back empty.
    EXPECT_EQ(r.lines, QStringList{QStringLiteral("104")});
    EXPECT_TRUE(r.close);
    EXPECT_EQ(core->SessionOf(bob), nullptr);
    EXPECT_EQ(run(*c, QStringLiteral("ISON %1").arg(bob)).lines, QStringList{QStringLiteral("120")});
}

TEST_F(ProtocolFixture, SilentSessionsExpire)
{
    // Sessions silent longer than 5,000 ms are ended by ExpireSessions, measured against the
    // fixture's clock, now.
    TServerSettings s;
    s.SessionTimeoutMs = 5000;
    configure(s);
    login("10.0.0.1", alice, QStringLiteral("alice1"));
    login("10.0.0.2", bob, QStringLiteral("bob123"));
    auto a = main("10.0.0.1");
    auto b = main("10.0.0.2");
    QList<qint64> ended;
    // The callback records every ended session and checks that expiry is the reason each time.
    core->OnSessionEnded = [&](const TSession& gone, TSessionEnd why) {
        EXPECT_EQ(why, TSessionEnd::Expired);
        ended << gone.TID;
    };
    // Worked timeline: Bob speaks at 4,000 ms, and the sweep runs at 6,000 ms. Alice has then been
    // silent 6,000 ms, which is over 5,000, while Bob has been silent 2,000 ms. So exactly one
    // session, Alice's, ends.
    now += 4000;
    run(*b, QStringLiteral("CU")); // bob keeps talking
    now += 2000;
    EXPECT_EQ(core->ExpireSessions(), 1);
    EXPECT_EQ(ended, QList<qint64>{alice});
    // Alice's old connection learns the reason on its next line, while Bob's CU at 6,000 ms resets
    // his silence.
    EXPECT_EQ(run(*a, QStringLiteral("CU")).lines, QStringList{QStringLiteral("104 expired")});
    EXPECT_EQ(run(*b, QStringLiteral("CU")).lines, QStringList{QStringLiteral("200")});
    // At 11,001 ms Bob has been silent 5,001 ms, one past the limit, so the second sweep ends him
    // and no session is left.
    now += 5001;
    EXPECT_EQ(core->ExpireSessions(), 1);
    EXPECT_EQ(core->SessionCount(), 0);
}

// Field names are matched without regard to case and answered in upper case. A field is cleared by
// an empty value, and USERNAME doubles as the nick shown in presence. The PROFSRCH argument holds
// three field-name slots and then three patterns, all \1-separated. With "ber%", Berlin and Bern
// both match in either case, and "%ERN" matches only Bern.
TEST_F(ProtocolFixture, ProfilesAndSearch)
{
    login("10.0.0.1", alice, QStringLiteral("alice1"));
    login("10.0.0.2", bob, QStringLiteral("bob123"));
    auto a = main("10.0.0.1");
    auto b = main("10.0.0.2");
    struct Step {
        TMainProtocol* who;
        QString line;
        QStringList reply;
    } steps[] = {
        {a.get(), QStringLiteral("PROFCHG City\1Berlin"), {QStringLiteral("135 CITY")}},
        {a.get(), QStringLiteral("PROFCHG sex\1female"), {QStringLiteral("135 SEX")}},
        {a.get(), QStringLiteral("PROFCHG Likes\1Chess\xb6Jazz\xb6"), {QStringLiteral("135 LIKES")}},
        {b.get(), QStringLiteral("PROFCHG CITY\1Bern"), {QStringLiteral("135 CITY")}},
        {b.get(), QStringLiteral("PROFCHG SEX\1male"), {QStringLiteral("135 SEX")}},
        // Refused: no field name, a password as public text, odd names.
        {a.get(), QStringLiteral("PROFCHG"), {QStringLiteral("499")}},
        {a.get(), QStringLiteral("PROFCHG \1"), {QStringLiteral("499")}},
        {a.get(), QStringLiteral("PROFCHG PASSWORD\1alice1"), {QStringLiteral("499")}},
        {a.get(), QStringLiteral("PROFCHG my field\1x"), {QStringLiteral("499")}},
        {a.get(), QStringLiteral("PROFCHG 100%\1x"), {QStringLiteral("499")}},
        {a.get(),
         QStringLiteral("WHOIS %1").arg(alice),
         {QStringLiteral("130 %1").arg(alice), QStringLiteral("131 %1\1USERNAME\1alice").arg(alice),
          QStringLiteral("131 %1\1CITY\1Berlin").arg(alice),
          QStringLiteral("131 %1\1LIKES\1Chess\xb6Jazz\xb6").arg(alice),
          QStringLiteral("131 %1\1SEX\1female").arg(alice), QStringLiteral("132 %1").arg(alice)}},
        // The nick is the USERNAME field; changing it shows in presence.
        {a.get(), QStringLiteral("PROFCHG Username\1Ally"), {QStringLiteral("135 USERNAME")}},
        {a.get(), QStringLiteral("PROFCHG USERNAME\1bad:nick"), {QStringLiteral("499")}},
        {b.get(), QStringLiteral("ISON %1").arg(alice), {QStringLiteral("120 %1@10.0.0.1:N:Ally").arg(alice)}},
        {a.get(), QStringLiteral("PROFCHG SEX\1"), {QStringLiteral("135 SEX")}},
        {b.get(),
         QStringLiteral("WHOIS %1").arg(alice),
         {QStringLiteral("130 %1").arg(alice), QStringLiteral("131 %1\1USERNAME\1Ally").arg(alice),
          QStringLiteral("131 %1\1CITY\1Berlin").arg(alice),
          QStringLiteral("131 %1\1LIKES\1Chess\xb6Jazz\xb6").arg(alice), QStringLiteral("132 %1").arg(alice)}},
        {b.get(), QStringLiteral("WHOIS 999999"), {QStringLiteral("430 999999")}},
        {b.get(), QStringLiteral("WHOIS %1").arg(dave), {QStringLiteral("430 %1").arg(dave)}}, // inactive
        {b.get(), QStringLiteral("WHOIS"), {QStringLiteral("430 ")}},
        {b.get(), QStringLiteral("WHOIS abc"), {QStringLiteral("430 abc")}},
        // Search: header with the named fields, one line per hit, then 152.
        {b.get(),
         QStringLiteral("PROFSRCH CITY\1\1\1ber%\1\1"),
         {QStringLiteral("150 TID\1NICK\1CITY"), QStringLiteral("151 %1\1Ally\1Berlin").arg(alice),
          QStringLiteral("151 %1\1bob\1Bern").arg(bob), QStringLiteral("152")}},
        {b.get(),
         QStringLiteral("PROFSRCH city\1sex\1\1%ERN\1%\1"),
         {QStringLiteral("150 TID\1NICK\1CITY\1SEX"), QStringLiteral("151 %1\1bob\1Bern\1male").arg(bob),
          QStringLiteral("152")}},
        {b.get(),
         QStringLiteral("PROFSRCH USERNAME\1\1\1al%\1\1"),
         {QStringLiteral("150 TID\1NICK\1USERNAME"), QStringLiteral("151 %1\1Ally\1Ally").arg(alice),
          QStringLiteral("152")}},
        {b.get(),
         QStringLiteral("PROFSRCH NOSUCHFIELD\1\1\1%\1\1"),
         {QStringLiteral("150 TID\1NICK\1NOSUCHFIELD"), QStringLiteral("152")}},
        {b.get(), QStringLiteral("PROFSRCH"), {QStringLiteral("150 TID\1NICK"), QStringLiteral("152")}},
        {b.get(),
         QStringLiteral("PROFSRCH CITY"),
         {QStringLiteral("150 TID\1NICK\1CITY"), QStringLiteral("151 %1\1Ally\1Berlin").arg(alice),
          QStringLiteral("151 %1\1bob\1Bern").arg(bob), QStringLiteral("152")}},
        // Account changes.
        {b.get(), QStringLiteral("CHG EMAIL\1bobby@example.org"), {QStringLiteral("200")}},
        {b.get(), QStringLiteral("CHG EMAIL\1nonsense"), {QStringLiteral("499")}},
        {b.get(), QStringLiteral("CHG USERNAME\1Robert"), {QStringLiteral("200")}},
        {b.get(), QStringLiteral("CHG PASSWD\1newpass"), {QStringLiteral("200")}},
        {b.get(), QStringLiteral("CHG PASSWD\1"), {QStringLiteral("499")}},
        {b.get(), QStringLiteral("CHG COLOUR\1red"), {QStringLiteral("499")}},
        {b.get(), QStringLiteral("CHG"), {QStringLiteral("499")}},
    };
    // The steps run in order, so the WHOIS after "PROFCHG SEX" with an empty value no longer lists
    // SEX. The searches see the nick Ally.
    for (const Step& s : steps)
        EXPECT_EQ(run(*s.who, s.line).lines, s.reply) << s.line.toStdString();
    TAccount robert;
    ASSERT_EQ(store.GetAccount(bob, robert), TStoreResult::Ok);
    // CHG USERNAME set both the nick and the user name in the store.
    EXPECT_EQ(robert.Nick, QStringLiteral("Robert"));
    EXPECT_EQ(robert.UserName, QStringLiteral("Robert"));
    EXPECT_EQ(robert.Email, QStringLiteral("bobby@example.org"));
    // The final password is the one from CHG PASSWD. The later empty CHG PASSWD was refused and
    // changed nothing.
    EXPECT_TRUE(VerifyPassword(QStringLiteral("newpass"), robert.PasswordHash));
    // The live session's nick follows the change, so presence shows Robert without a new login.
    EXPECT_EQ(core->SessionOf(bob)->Nick, QStringLiteral("Robert"));
}

TEST_F(ProtocolFixture, ProfileFieldCountIsCapped)
{
    // At most three profile fields per account; the cap applies only when a new field name would
    // be added.
    TServerSettings s;
    s.MaxProfileFields = 3;
    configure(s);
    login("10.0.0.1", alice, QStringLiteral("alice1"));
    auto a = main("10.0.0.1");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(run(*a, QStringLiteral("PROFCHG F%1\1v").arg(i)).lines,
                  QStringList{QStringLiteral("135 F%1").arg(i)});
    // F0, F1 and F2 fill the three places, so a fourth name, F9, is refused.
    EXPECT_EQ(run(*a, QStringLiteral("PROFCHG F9\1v")).lines, QStringList{QStringLiteral("499")});
    // Changing or clearing a field that exists still works.
    EXPECT_EQ(run(*a, QStringLiteral("PROFCHG F1\1w")).lines, QStringList{QStringLiteral("135 F1")});
    // Clearing F1 with an empty value gives back its place: two fields remain, so F9 then fits as
    // the third.
    EXPECT_EQ(run(*a, QStringLiteral("PROFCHG F1\1")).lines, QStringList{QStringLiteral("135 F1")});
    EXPECT_EQ(run(*a, QStringLiteral("PROFCHG F9\1v")).lines, QStringList{QStringLiteral("135 F9")});
}

// A memo is built from MEMOHEAD (170), one MEMOLINE per line (171 with the running count) and
// MEMOEND (172, stored). MEMOINFO lists waiting memos; MEMOGET returns 165, then 166 per line,
// then 167. A memo to a TID with no account comes back to the sender from TID 0.
TEST_F(ProtocolFixture, MemoRoundTripAndBounce)
{
    login("10.0.0.1", alice, QStringLiteral("alice1"));
    login("10.0.0.2", bob, QStringLiteral("bob123"));
    auto a = main("10.0.0.1");
    auto b = main("10.0.0.2");
    struct Step {
        TMainProtocol* who;
        QString line;
        QStringList reply;
    } steps[] = {
        // Lines outside a memo, and a memo end without a head.
        {a.get(), QStringLiteral("MEMOLINE stray"), {QStringLiteral("499")}},
        {a.get(), QStringLiteral("MEMOEND"), {QStringLiteral("499")}},
        // A head while a memo is open drops the open one (a sender that lost
        // track of it) and begins anew.
        {a.get(), QStringLiteral("MEMOHEAD %1\1Abandoned").arg(carol), {QStringLiteral("170")}},
        {a.get(), QStringLiteral("MEMOLINE never sent"), {QStringLiteral("171 1")}},
        {a.get(), QStringLiteral("MEMOHEAD %1\1Hello Bob").arg(bob), {QStringLiteral("170")}},
        {a.get(), QStringLiteral("MEMOLINE first line"), {QStringLiteral("171 1")}},
        {a.get(), QStringLiteral("MEMOLINE "), {QStringLiteral("171 2")}},
        {a.get(), QStringLiteral("MEMOLINE third \xe4\xf6\xfc"), {QStringLiteral("171 3")}},
        {a.get(), QStringLiteral("MEMOEND "), {QStringLiteral("172")}},
        {b.get(), QStringLiteral("MEMOGET 999"), {QStringLiteral("460 999")}},
        {b.get(), QStringLiteral("MEMOGET x"), {QStringLiteral("460 x")}},
        {a.get(), QStringLiteral("MEMOINFO"), {QStringLiteral("160 0")}},
        // An empty memo (170, then at once MEMOEND with its trailing blank).
        {a.get(), QStringLiteral("MEMOHEAD %1\1Empty").arg(bob), {QStringLiteral("170")}},
        {a.get(), QStringLiteral("MEMOEND "), {QStringLiteral("172")}},
    };
    // The steps run in order: the first MEMOHEAD, to Carol, is dropped by the second and never
    // stored.
    for (const Step& s : steps)
        EXPECT_EQ(run(*s.who, s.line).lines, s.reply) << s.line.toStdString();
    qint64 forCarol = -1;
    // Carol's mailbox stays empty, which shows the dropped memo was not delivered.
    ASSERT_EQ(store.CountMemos(carol, forCarol), TStoreResult::Ok);
    EXPECT_EQ(forCarol, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("memo to %1 dropped unfinished: a new memo began").arg(carol)))
        << log.join(u'\n').toStdString();

    // Bob has two memos: "Hello Bob" with three lines and "Empty" with none. Each listing line,
    // after its four-character code, carries number, sender TID, date and subject.
    Result info = run(*b, QStringLiteral("MEMOINFO"));
    ASSERT_EQ(info.lines.size(), 3);
    EXPECT_EQ(info.lines[0], QStringLiteral("160 2"));
    // The memo number is the first field once the code prefix is cut off.
    const QString number = info.lines[1].mid(4).section(S, 0, 0);
    EXPECT_EQ(info.lines[1].section(S, 1, 1), QString::number(alice));
    EXPECT_EQ(info.lines[1].section(S, 3), QStringLiteral("Hello Bob"));
    bool ok = false;
    // The date is a day count as a double, so one minute is 60 / 86400 of a day. It must lie
    // within that much of local time now.
    const double date = info.lines[1].section(S, 2, 2).toDouble(&ok);
    EXPECT_TRUE(ok);
    const QDateTime local = QDateTime::currentDateTime();
    EXPECT_NEAR(date, DayCount(local.date(), local.time()), 60.0 / 86400);
    EXPECT_EQ(info.lines[2].section(S, 3), QStringLiteral("Empty"));

    // Five lines: the 165 header, three 166 lines (one of them empty), and 167.
    Result got = run(*b, QStringLiteral("MEMOGET ") + number);
    ASSERT_EQ(got.lines.size(), 5);
    // The answer names the memo's number after the three fields a client
    // reads, so a client that reads it matches the answer to its fetch.
    EXPECT_EQ(got.lines[0], QStringLiteral("165 %1\1").arg(alice) + info.lines[1].section(S, 2, 2) +
                                QStringLiteral("\1Hello Bob\1") + number);
    EXPECT_EQ(got.lines.mid(1), (QStringList{QStringLiteral("166 first line"), QStringLiteral("166 "),
                                             QStringLiteral("166 third \xe4\xf6\xfc"), QStringLiteral("167")}));
    // Alice cannot read or delete Bob's memo.
    EXPECT_EQ(run(*a, QStringLiteral("MEMOGET ") + number).lines, QStringList{QStringLiteral("460 ") + number});
    // Deleting someone else's memo still answers 200 but removes nothing; Bob's count stays at 2.
    EXPECT_EQ(run(*a, QStringLiteral("MEMODEL ") + number).lines, QStringList{QStringLiteral("200")});
    EXPECT_EQ(run(*b, QStringLiteral("MEMOINFO")).lines.first(), QStringLiteral("160 2"));
    // Bob's own delete takes his count from 2 to 1, and deleting the same number again also
    // answers 200.
    EXPECT_EQ(run(*b, QStringLiteral("MEMODEL ") + number).lines, QStringList{QStringLiteral("200")});
    EXPECT_EQ(run(*b, QStringLiteral("MEMOINFO")).lines.first(), QStringLiteral("160 1"));
    EXPECT_EQ(run(*b, QStringLiteral("MEMODEL ") + number).lines, QStringList{QStringLiteral("200")});

    // To an unknown TID: 172, and the text comes back from TID 0.
    for (const QString& to : {QStringLiteral("999999"), QStringLiteral("nobody"), QStringLiteral("0")}) {
        EXPECT_EQ(run(*a, QStringLiteral("MEMOHEAD ") + to + QStringLiteral("\1Lost")).lines,
                  QStringList{QStringLiteral("170")});
        EXPECT_EQ(run(*a, QStringLiteral("MEMOLINE keep me")).lines, QStringList{QStringLiteral("171 1")});
        EXPECT_EQ(run(*a, QStringLiteral("MEMOEND")).lines, QStringList{QStringLiteral("172")});
        info = run(*a, QStringLiteral("MEMOINFO"));
        // Alice's listing holds only the bounce, because each pass deletes its bounce before the
        // next pass.
        ASSERT_EQ(info.lines.size(), 2) << to.toStdString();
        EXPECT_EQ(info.lines[1].section(S, 1, 1), QStringLiteral("0"));
        EXPECT_EQ(info.lines[1].section(S, 3), QStringLiteral("Undeliverable: Lost"));
        const QString n = info.lines[1].mid(4).section(S, 0, 0);
        got = run(*a, QStringLiteral("MEMOGET ") + n);
        ASSERT_GE(got.lines.size(), 3);
        // The bounce's first text line names the recipient as typed. The original line is the last
        // 166 before 167.
        EXPECT_TRUE(got.lines[1].contains(QStringLiteral("TID ") + to)) << got.lines[1].toStdString();
        EXPECT_EQ(got.lines[got.lines.size() - 2], QStringLiteral("166 keep me"));
        run(*a, QStringLiteral("MEMODEL ") + n);
    }
}

TEST_F(ProtocolFixture, MemoLimits)
{
    // Limits: three lines per memo, 20 characters of text per memo, and two waiting memos per
    // mailbox.
    TServerSettings s;
    s.MaxMemoLines = 3;
    s.MaxMemoChars = 20;
    s.MaxWaitingMemos = 2;
    configure(s);
    login("10.0.0.1", alice, QStringLiteral("alice1"));
    auto a = main("10.0.0.1");
    const QString head = QStringLiteral("MEMOHEAD %1\1Limits").arg(bob);
    // One line too many: 499, and nothing is stored.
    run(*a, head);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(run(*a, QStringLiteral("MEMOLINE x")).lines, QStringList{QStringLiteral("171 %1").arg(i)});
    // A fourth line is refused and the memo dropped, so the MEMOEND that follows has no memo to
    // end and also gets 499.
    EXPECT_EQ(run(*a, QStringLiteral("MEMOLINE x")).lines, QStringList{QStringLiteral("499")});
    EXPECT_EQ(run(*a, QStringLiteral("MEMOEND")).lines, QStringList{QStringLiteral("499")});
    // Too many characters: the same.
    run(*a, head);
    EXPECT_EQ(run(*a, QStringLiteral("MEMOLINE 0123456789")).lines, QStringList{QStringLiteral("171 1")});
    EXPECT_EQ(run(*a, QStringLiteral("MEMOLINE 0123456789")).lines, QStringList{QStringLiteral("171 2")});
    // 10 + 10 = 20 characters fit exactly; one more, "x", makes 21 and drops the memo.
    EXPECT_EQ(run(*a, QStringLiteral("MEMOLINE x")).lines, QStringList{QStringLiteral("499")});
    qint64 count = -1;
    ASSERT_EQ(store.CountMemos(bob, count), TStoreResult::Ok);
    // Neither over-limit memo reached Bob's mailbox.
    EXPECT_EQ(count, 0);
    // A full mailbox bounces.
    for (int i = 0; i < 3; ++i) {
        // Three empty memos to Bob all answer 172. The first two fill his two places, and the
        // third comes back to Alice as a bounce.
        EXPECT_EQ(run(*a, head).lines, QStringList{QStringLiteral("170")});
        EXPECT_EQ(run(*a, QStringLiteral("MEMOEND")).lines, QStringList{QStringLiteral("172")});
    }
    ASSERT_EQ(store.CountMemos(bob, count), TStoreResult::Ok);
    // Bob holds 2 and Alice 1: the third memo went to Alice as a bounce.
    EXPECT_EQ(count, 2);
    ASSERT_EQ(store.CountMemos(alice, count), TStoreResult::Ok);
    EXPECT_EQ(count, 1);
    // When the bounce cannot be kept either, the sender gets 499.
    for (int i = 0; i < 2; ++i) {
        // First pass: Bob is still full, and the bounce fills Alice's second place, so 172. Second
        // pass: both mailboxes are full, the bounce cannot be stored, and the sender gets 499.
        run(*a, head);
        EXPECT_EQ(run(*a, QStringLiteral("MEMOEND")).lines,
                  QStringList{i == 0 ? QStringLiteral("172") : QStringLiteral("499")});
    }
}

TEST_F(ProtocolFixture, StoreFailuresAreReportedNotHidden)
{
    // The memo is opened before the store closes, so MEMOEND below has to reach the store and fail
    // there.
    login("10.0.0.1", alice, QStringLiteral("alice1"));
    auto a = main("10.0.0.1");
    run(*a, QStringLiteral("MEMOHEAD %1\1x").arg(bob));
    store.Close(); // every store call fails from here on
    // A login needs the store to check the password. With it closed the answer is 401 5, and no
    // session is made.
    EXPECT_EQ(login("10.0.0.2", bob, QStringLiteral("bob123")).lines, QStringList{QStringLiteral("401 5")});
    for (const QString& line : {QStringLiteral("MEMOEND"), QStringLiteral("MEMOINFO"), QStringLiteral("MEMOGET 1"),
                                QStringLiteral("MEMODEL 1"), QStringLiteral("WHOIS %1").arg(bob),
                                QStringLiteral("PROFCHG CITY\1x"), QStringLiteral("PROFSRCH CITY\1\1\1%\1\1"),
                                QStringLiteral("CHG EMAIL\1a@b.c"), QStringLiteral("CHG PASSWD\1abcd")})
        EXPECT_EQ(run(*a, line).lines, QStringList{QStringLiteral("499")}) << line.toStdString();
    // The handler is used without open, and the NEW line alone must still give 401 5.
    TLoginProtocol reg(*core, addr("10.0.0.3"), QStringLiteral("10.9.8.7"), 20001);
    EXPECT_EQ(run(reg, QStringLiteral("NEW zed\1zed123\1zed@example.org")).lines, QStringList{QStringLiteral("401 5")});
    // Presence needs no store.
    EXPECT_EQ(run(*a, QStringLiteral("CU")).lines, QStringList{QStringLiteral("200")});
}

TEST_F(ProtocolFixture, LockedAddressesLearnNothingEvenFromParallelAttempts)
{
    // (Up to seven checks at a time from one address, so that they run side
    // by side.)
    TServerSettings s;
    // Seven checks may wait at once from one address, so all seven attempts below are deferred
    // together.
    s.PasswordWorkPerAddress = 7;
    configure(s);
    const QString wrong = QStringLiteral("LOG %1\1guess\1J").arg(alice);
    const QString right = QStringLiteral("LOG %1\1alice1\1J").arg(alice);
    // Seven attempts sent side by side all pass the first check; their
    // answers come as the checks finish. Once the fifth failure has locked
    // the address, the rest are refused with 401 5, the right password too.
    std::vector<std::unique_ptr<TLoginProtocol>> attempts;
    // outs is sized before the loop, so each attempt writes into its own element, and no later
    // push moves one already filled.
    std::vector<TProtocolOutput> outs(7);
    for (int i = 0; i < 7; ++i) {
        attempts.push_back(
            std::make_unique<TLoginProtocol>(*core, addr("10.0.6.1"), QStringLiteral("10.9.8.7"), 20001));
        // The sixth attempt (i == 5) carries the right password; the rest are wrong.
        attempts.back()->HandleLine(i == 5 ? right : wrong, outs[size_t(i)]);
        ASSERT_TRUE(outs[size_t(i)].Deferred.has_value());
    }
    QStringList answers;
    for (TProtocolOutput& out : outs) {
        // The deferred checks run in send order: the five wrong ones each get 401 4, and the fifth
        // failure locks the address. The right password that runs next and the last wrong one both
        // get 401 5.
        RunDeferredNow(out);
        answers << out.Lines;
    }
    EXPECT_EQ(answers, (QStringList{"401 4", "401 4", "401 4", "401 4", "401 4", "401 5", "401 5"}));
    // The right password never made a session, because the lock came first.
    EXPECT_EQ(core->SessionOf(alice), nullptr);
    EXPECT_TRUE(log.contains(
        QStringLiteral("login guard: 10.0.6.1 locked for 60 s after repeated failed logins (TID %1)").arg(alice)))
        << log.join(u'\n').toStdString();
    // Refused before any check while locked; another address gets in.
    TLoginProtocol later(*core, addr("10.0.6.1"), QStringLiteral("10.9.8.7"), 20001);
    TProtocolOutput out;
    // While locked, the address is refused at once with no deferred check, even with the right
    // password.
    later.HandleLine(right, out);
    EXPECT_FALSE(out.Deferred.has_value());
    EXPECT_EQ(out.Lines, QStringList{QStringLiteral("401 5")});
    // The lock belongs to the address, not the account, so Alice still logs in from 10.0.6.2.
    EXPECT_TRUE(login("10.0.6.2", alice, QStringLiteral("alice1")).lines[0].startsWith(QLatin1String("101 ")));
    // After the minute: judged again, and the next wrong one locks for two.
    now += 60'000;
    // After 60,000 ms the address is judged again. One more wrong password doubles the lock to 120
    // s, and Bob's right password is then refused with 401 5.
    EXPECT_EQ(login("10.0.6.1", bob, QStringLiteral("nope")).lines, QStringList{QStringLiteral("401 4")});
    EXPECT_TRUE(log.last().contains(QLatin1String("wrong password")));
    EXPECT_TRUE(log.contains(
        QStringLiteral("login guard: 10.0.6.1 locked for 120 s after repeated failed logins (TID %1)").arg(bob)));
    EXPECT_EQ(login("10.0.6.1", bob, QStringLiteral("bob123")).lines, QStringList{QStringLiteral("401 5")});
}

TEST_F(ProtocolFixture, ARenewedHashNeverOverwritesAChangedPassword)
{
    TServerSettings s;
    s.HashIterations = 3;
    // The accounts' hashes have one iteration and the settings now ask for three, so a successful
    // login would renew the hash.
    configure(s); // the accounts' hashes have 1 iteration
    ASSERT_GT(core->Settings().HashIterations, 1);
    TLoginProtocol p(*core, addr("10.0.7.1"), QStringLiteral("10.9.8.7"), 20001);
    TProtocolOutput out;
    // The check is deferred, and the store is changed below before it runs.
    p.HandleLine(QStringLiteral("LOG %1\1alice1\1J").arg(alice), out);
    // The password changes while the old one is being checked.
    TAccount account;
    ASSERT_EQ(store.GetAccount(alice, account), TStoreResult::Ok);
    account.PasswordHash = HashPassword(QStringLiteral("changed"), 1);
    ASSERT_EQ(store.UpdateAccount(account), TStoreResult::Ok);
    // The deferred check still passes on the old password, but it must not write its renewed hash
    // over the one changed meanwhile.
    RunDeferredNow(out);
    ASSERT_TRUE(out.Lines.value(0).startsWith(QLatin1String("101 ")));
    ASSERT_EQ(store.GetAccount(alice, account), TStoreResult::Ok);
    EXPECT_TRUE(VerifyPassword(QStringLiteral("changed"), account.PasswordHash));
    // The stored hash is still the "changed" one, with its single iteration.
    EXPECT_EQ(HashIterationsOf(account.PasswordHash), 1);
    // Unchanged, it is renewed.
    login("10.0.7.2", bob, QStringLiteral("bob123"));
    ASSERT_EQ(store.GetAccount(bob, account), TStoreResult::Ok);
    // With no change in between, Bob's login renews his hash to the configured count, and it still
    // verifies.
    EXPECT_EQ(HashIterationsOf(account.PasswordHash), core->Settings().HashIterations);
    EXPECT_TRUE(VerifyPassword(QStringLiteral("bob123"), account.PasswordHash));
}

TEST_F(ProtocolFixture, RepliesFitTheLongestLine)
{
    // More on-line buddies than one reply can name: as many as fit.
    const QString nick(kMaxNickLength, u'n');
    QString ison = QStringLiteral("ISON");
    for (int i = 0; i < 2000; ++i) {
        core->StartSession(quint32(0x0a100000 + i), 200000 + i, nick, true);
        ison += (i ? u'\1' : u' ') + QString::number(200000 + i);
    }
    login("10.0.0.1", alice, QStringLiteral("alice1"));
    auto a = main("10.0.0.1");
    const QString reply = run(*a, ison).lines.value(0);
    // The reply is cut to whole records: at most kMaxReplyChars, and within 100 characters of it,
    // so little room is left unused.
    EXPECT_LE(reply.size(), kMaxReplyChars);
    EXPECT_GT(reply.size(), kMaxReplyChars - 100);
    const QStringList records = reply.mid(4).split(S);
    for (const QString& r : records)
        EXPECT_TRUE(r.endsWith(u':' + nick)) << r.toStdString();
    // Records come in the order asked, starting with TID 200000 at 10.16.0.0.
    EXPECT_EQ(records.first(), QStringLiteral("200000@10.16.0.0:N:") + nick);
    // Over-long input inside a memo drops the memo; elsewhere it is 499.
    EXPECT_EQ(run(*a, QStringLiteral("MEMOHEAD %1\1x").arg(bob)).lines, QStringList{QStringLiteral("170")});
    TProtocolOutput out;
    // An over-long line while a memo is open answers 499 and keeps the connection. It drops the
    // memo, so the MEMOEND after it finds none.
    a->LineTooLong(out);
    EXPECT_EQ(out.Lines, QStringList{QStringLiteral("499")});
    EXPECT_FALSE(out.Close);
    EXPECT_FALSE(a->WritingMemo());
    EXPECT_EQ(run(*a, QStringLiteral("MEMOEND")).lines, QStringList{QStringLiteral("499")});
}

TEST_F(ProtocolFixture, MemoLineTextIsWhatFollowsTheOneBlank)
{
    login("10.0.0.1", alice, QStringLiteral("alice1"));
    auto a = main("10.0.0.1");
    // Only the single blank after MEMOLINE is removed. Further blanks and control characters are
    // kept as they are, a bare MEMOLINE gives an empty line, and the command is matched in any
    // case.
    const QString lines[] = {QStringLiteral("MEMOLINE   three blanks"),
                             QStringLiteral("MEMOLINE \x03"
                                            "12blue\x03"),
                             QStringLiteral("MEMOLINE"), QStringLiteral("MEMOLINE  "),
                             QStringLiteral("memoline \x02"
                                            "bold")};
    run(*a, QStringLiteral("MEMOHEAD %1\1Codes").arg(bob));
    for (const QString& line : lines)
        run(*a, line);
    EXPECT_EQ(run(*a, QStringLiteral("MEMOEND")).lines, QStringList{QStringLiteral("172")});
    login("10.0.0.2", bob, QStringLiteral("bob123"));
    auto b = main("10.0.0.2");
    // Bob's listing has the 160 count line first, so the memo's number comes from the second line.
    const QString number = run(*b, QStringLiteral("MEMOINFO")).lines.value(1).mid(4).section(S, 0, 0);
    const QStringList got = run(*b, QStringLiteral("MEMOGET ") + number).lines;
    // mid(1) skips the 165 header; every line comes back exactly as written, followed by 167.
    EXPECT_EQ(got.mid(1), (QStringList{QStringLiteral("166   three blanks"),
                                       QStringLiteral("166 \x03"
                                                      "12blue\x03"),
                                       QStringLiteral("166 "), QStringLiteral("166  "),
                                       QStringLiteral("166 \x02"
                                                      "bold"),
                                       QStringLiteral("167")}));
}
