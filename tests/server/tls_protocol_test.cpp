// How the login and main line handlers negotiate TLS, driven without
// sockets: the STARTTLS offer in the greeting, which first lines turn a
// connection to TLS, what is said inside it, what a login inside TLS hands
// out, and what --require-tls refuses.
#include "protocolfixture.h"

namespace {
const QString kFingerprint = QString(64, u'A');

struct Step {
    QStringList lines;
    bool close = false;
    bool startTls = false;
};

// Feeds one line to HandleLine, then runs whatever the handler left deferred on out with
// RunDeferredNow before reading it. A test therefore sees the whole answer to that line in one
// Step: its lines, whether to close, and whether to turn to TLS.
Step step(ILineProtocol& p, const QString& line)
{
    TProtocolOutput out;
    p.HandleLine(line, out);
    RunDeferredNow(out);
    return {out.Lines, out.Close, out.StartTls};
}

// Tells the protocol that its handshake is done, as the socket layer would. No deferred work is
// run here. The Step holds what the protocol says first inside TLS: the login greeting again, the
// main server's 200 under address sessions, or nothing.
Step tlsStarted(ILineProtocol& p)
{
    TProtocolOutput out;
    p.TlsStarted(out);
    return {out.Lines, out.Close, out.StartTls};
}
} // namespace

struct TlsProtocol : ProtocolFixture {
    // RequireTls and AddressSessions go in through configure. The fingerprint is set on core only
    // after that call, so it lands on the core these settings configured. With a fingerprint set,
    // the login greeting offers STARTTLS and a login inside TLS hands the fingerprint out.
    void configureTls(bool require, bool addressSessions = false)
    {
        TServerSettings s;
        s.RequireTls = require;
        s.AddressSessions = addressSessions;
        configure(s);
        core->SetTlsFingerprint(kFingerprint);
    }

    std::unique_ptr<TLoginProtocol> loginConnection(const char* from)
    {
        return std::make_unique<TLoginProtocol>(*core, addr(from), QStringLiteral("10.9.8.7"), 20001);
    }
};

TEST_F(TlsProtocol, TheLoginServerOffersTlsOnlyWithACertificateAndOnlyOnTheFirstLine)
{
    // Each case a fresh login connection: the lines sent, and for each the
    // lines expected, whether it turns to TLS (the handshake then counts as
    // done before the next line) and whether it closes.
    struct Line {
        QString send;
        QStringList expect;
        bool startTls = false;
        bool close = false;
    };
    struct Case {
        const char* name;
        bool certificate;
        QString greeting;
        QList<Line> lines;
    };
    const QString plainGreeting = QStringLiteral("100 talvo-server ready");
    // S separates fields. The offer is the plain greeting with STARTTLS as one more field, and it
    // is sent only when a certificate is set.
    const QString offer = plainGreeting + S + QStringLiteral("STARTTLS");
    const QString logAlice = QStringLiteral("LOG %1\1alice1\1J").arg(alice);
    const Case cases[] = {
        {"no certificate: as any unknown line",
         false,
         plainGreeting,
         {{QStringLiteral("STARTTLS"), {QStringLiteral("499")}}}},
        {"first line", true, offer, {{QStringLiteral("STARTTLS"), {QStringLiteral("110")}, true}}},
        {"any case, as every verb", true, offer, {{QStringLiteral("starttls"), {QStringLiteral("110")}, true}}},
        {"not first",
         true,
         offer,
         {{QStringLiteral("HELLO"), {QStringLiteral("499")}}, {QStringLiteral("STARTTLS"), {QStringLiteral("499")}}}},
        {"a second time inside TLS",
         true,
         offer,
         {{QStringLiteral("STARTTLS"), {QStringLiteral("110")}, true},
          {QStringLiteral("STARTTLS"), {QStringLiteral("499")}}}},
        {"after an over-long line",
         true,
         offer,
         {{QString(), {QStringLiteral("499")}}, {QStringLiteral("STARTTLS"), {QStringLiteral("499")}}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TServerSettings settings;
        configure(settings);
        if (c.certificate)
            core->SetTlsFingerprint(kFingerprint);
        const QString from = QStringLiteral("10.0.3.%1").arg(++n);
        TLoginProtocol p(*core, QHostAddress(from).toIPv4Address(), QStringLiteral("10.9.8.7"), 20001);
        EXPECT_EQ(open(p).lines, QStringList{c.greeting});
        for (const Line& l : c.lines) {
            Step got;
            // An empty send marks an over-long line. LineTooLong is called in place of HandleLine,
            // and no deferred work is run for it. The case then shows that this counts as a first
            // line, so a later STARTTLS is refused with 499.
            if (l.send.isEmpty()) {
                TProtocolOutput out;
                p.LineTooLong(out);
                got = {out.Lines, out.Close, out.StartTls};
            } else {
                got = step(p, l.send);
            }
            EXPECT_EQ(got.lines, l.expect) << l.send.toStdString();
            EXPECT_EQ(got.startTls, l.startTls) << l.send.toStdString();
            EXPECT_EQ(got.close, l.close) << l.send.toStdString();
            // Inside TLS the greeting comes again, without the offer.
            if (got.startTls) {
                EXPECT_FALSE(p.InsideTls());
                EXPECT_EQ(tlsStarted(p).lines, QStringList{plainGreeting});
                EXPECT_TRUE(p.InsideTls());
            }
        }
    }
}

TEST_F(TlsProtocol, ALoginInsideTlsCarriesTheMainServersFingerprintAndAPlainOneDoesNot)
{
    configureTls(false);
    // Plain: the four fields as before, even though the server has TLS.
    auto plain = loginConnection("10.0.4.1");
    open(*plain);
    const Step p = step(*plain, QStringLiteral("LOG %1\1alice1\1J").arg(alice));
    ASSERT_EQ(p.lines.size(), 1);
    // \001 is the field separator S. A plain 101 is host, port and key with three separators, so
    // it has four fields and no fingerprint.
    EXPECT_TRUE(p.lines[0].startsWith(QLatin1String("101 10.9.8.7\00120001\001"))) << p.lines[0].toStdString();
    EXPECT_EQ(p.lines[0].count(S), 3);

    // Inside TLS: the key, then the fingerprint of this process's certificate.
    auto tls = loginConnection("10.0.4.2");
    open(*tls);
    ASSERT_TRUE(step(*tls, QStringLiteral("STARTTLS")).startTls);
    tlsStarted(*tls);
    const Step t = step(*tls, QStringLiteral("LOG %1\1bob123\1J").arg(bob));
    ASSERT_EQ(t.lines.size(), 1);
    // Four separators make five fields. Index 3 is the 32-character key and index 4 is the
    // fingerprint of the core's certificate, and the login connection closes after the reply.
    EXPECT_EQ(t.lines[0].count(S), 4);
    const QString key = t.lines[0].section(S, 3, 3);
    EXPECT_EQ(key.size(), 32);
    EXPECT_EQ(t.lines[0].section(S, 4, 4), kFingerprint);
    EXPECT_TRUE(t.close);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const QString& l) {
        return l.contains(QStringLiteral("TID %1 (bob) logged in from 10.0.4.2, TLS").arg(bob));
    })) << log.join(u'\n').toStdString();

    // The key names the session on a main connection inside TLS.
    TMainProtocol m(*core, addr("10.0.4.2"));
    // Without address sessions the main server says nothing on connect, and again nothing after
    // its handshake. It waits for AUTH with the key handed out at login.
    EXPECT_TRUE(open(m).lines.isEmpty());
    const Step starttls = step(m, QStringLiteral("STARTTLS"));
    EXPECT_EQ(starttls.lines, QStringList{QStringLiteral("110")});
    EXPECT_TRUE(starttls.startTls);
    EXPECT_TRUE(tlsStarted(m).lines.isEmpty()); // the client speaks first: AUTH
    EXPECT_EQ(step(m, QStringLiteral("AUTH ") + key).lines, QStringList{QStringLiteral("200")});
    // Once the connection is inside TLS and past AUTH, another STARTTLS is an unknown line (499)
    // and does not close.
    EXPECT_EQ(step(m, QStringLiteral("STARTTLS")).lines, QStringList{QStringLiteral("499")});
}

TEST_F(TlsProtocol, WithAddressSessionsTheFingerprintFollowsAnEmptyKeyAndTheGreetingComesAgain)
{
    configureTls(false, true);
    auto l = loginConnection("10.0.5.1");
    open(*l);
    step(*l, QStringLiteral("STARTTLS"));
    tlsStarted(*l);
    const Step t = step(*l, QStringLiteral("LOG %1\1alice1\1J").arg(alice));
    ASSERT_EQ(t.lines.size(), 1);
    // Under AddressSessions the key field at index 3 is empty, yet the fingerprint still follows
    // at index 4. The field count stays the same as for a keyed login inside TLS.
    EXPECT_EQ(t.lines[0].section(S, 3, 3), QString());
    EXPECT_EQ(t.lines[0].section(S, 4, 4), kFingerprint);

    TMainProtocol m(*core, addr("10.0.5.1"));
    // With an address session the main server greets with 200 on connect. After STARTTLS it greets
    // again inside TLS, and then CU is served without any AUTH.
    EXPECT_EQ(open(m).lines, QStringList{QStringLiteral("200")});
    EXPECT_TRUE(step(m, QStringLiteral("STARTTLS")).startTls);
    EXPECT_EQ(tlsStarted(m).lines, QStringList{QStringLiteral("200")});
    EXPECT_EQ(step(m, QStringLiteral("CU")).lines, QStringList{QStringLiteral("200")});
}

TEST_F(TlsProtocol, WithoutACertificateAMainConnectionThatAsksForTlsIsRefusedAsBefore)
{
    // configure({}) installs no fingerprint. On the main port STARTTLS is then answered 104 and
    // closed rather than 110, and the turn to TLS is never asked for.
    configure({});
    login("10.0.6.1", alice, QStringLiteral("alice1"));
    TMainProtocol m(*core, addr("10.0.6.1"));
    open(m);
    const Step s = step(m, QStringLiteral("STARTTLS"));
    EXPECT_EQ(s.lines, QStringList{QStringLiteral("104")});
    EXPECT_TRUE(s.close);
    EXPECT_FALSE(s.startTls);
}

TEST_F(TlsProtocol, RequireTlsRefusesLoginsAndSessionsInPlainText)
{
    configureTls(true);
    // Plain LOG and NEW: a server problem, closed, logged; no session, no account.
    for (const QString& line :
         {QStringLiteral("LOG %1\1alice1\1J").arg(alice), QStringLiteral("NEW erin\1erin12\1erin@example.org")}) {
        auto p = loginConnection("10.0.7.1");
        open(*p);
        const Step s = step(*p, line);
        // Both LOG and NEW get 401 5 and a close under RequireTls on a plain connection.
        EXPECT_EQ(s.lines, QStringList{QStringLiteral("401 5")}) << line.toStdString();
        EXPECT_TRUE(s.close);
    }
    // No session is left by the refused LOG. GetAccount on dave + 1 returning NotFound is taken to
    // show that the refused NEW stored no account.
    EXPECT_EQ(core->SessionCount(), 0);
    TAccount none;
    EXPECT_EQ(store.GetAccount(dave + 1, none), TStoreResult::NotFound);
    // Exactly two log lines are expected, one for each refused line.
    EXPECT_EQ(log.filter(QStringLiteral("in plain text, TLS is required")).size(), 2) << log.join(u'\n').toStdString();

    // Inside TLS all is as usual.
    auto p = loginConnection("10.0.7.2");
    open(*p);
    step(*p, QStringLiteral("STARTTLS"));
    tlsStarted(*p);
    const Step ok = step(*p, QStringLiteral("LOG %1\1alice1\1J").arg(alice));
    ASSERT_TRUE(ok.lines.value(0).startsWith(QLatin1String("101 "))) << ok.lines.value(0).toStdString();
    const QString key = ok.lines[0].section(S, 3, 3);

    // The key in plain text on the main connection: 104 and closed, even a
    // good one; inside TLS it is taken.
    TMainProtocol plain(*core, addr("10.0.7.2"));
    open(plain);
    // Under RequireTls a valid key sent in plain text gets 104 and a close. The next connection
    // then takes the same key inside TLS with 200, so the plain refusal left the key usable.
    const Step refused = step(plain, QStringLiteral("AUTH ") + key);
    EXPECT_EQ(refused.lines, QStringList{QStringLiteral("104")});
    EXPECT_TRUE(refused.close);
    TMainProtocol tls(*core, addr("10.0.7.2"));
    open(tls);
    step(tls, QStringLiteral("STARTTLS"));
    tlsStarted(tls);
    EXPECT_EQ(step(tls, QStringLiteral("AUTH ") + key).lines, QStringList{QStringLiteral("200")});
}

TEST_F(TlsProtocol, RequireTlsWithAddressSessionsTakesNothingButStartTlsInPlainText)
{
    configureTls(true, true);
    auto p = loginConnection("10.0.8.1");
    open(*p);
    step(*p, QStringLiteral("STARTTLS"));
    tlsStarted(*p);
    ASSERT_TRUE(step(*p, QStringLiteral("LOG %1\1alice1\1J").arg(alice)).lines.value(0).startsWith("101 "));
    TMainProtocol plain(*core, addr("10.0.8.1"));
    // Under RequireTls with address sessions, the plain main connection is still greeted with 200
    // on connect. Its first line other than STARTTLS, here ISON, is refused with 104 and a close.
    EXPECT_EQ(open(plain).lines, QStringList{QStringLiteral("200")});
    const Step refused = step(plain, QStringLiteral("ISON %1").arg(alice));
    EXPECT_EQ(refused.lines, QStringList{QStringLiteral("104")});
    EXPECT_TRUE(refused.close);
    // The session goes on for a connection that asks for TLS.
    EXPECT_EQ(core->SessionCount(), 1);
    TMainProtocol tls(*core, addr("10.0.8.1"));
    EXPECT_EQ(open(tls).lines, QStringList{QStringLiteral("200")});
    step(tls, QStringLiteral("STARTTLS"));
    EXPECT_EQ(tlsStarted(tls).lines, QStringList{QStringLiteral("200")});
    EXPECT_EQ(step(tls, QStringLiteral("ISON %1").arg(alice)).lines,
              QStringList{QStringLiteral("120 %1@10.0.8.1:N:alice").arg(alice)});
}

TEST_F(TlsProtocol, ALoginInsideTlsGoesToAMainServerWithACertificateWhileThereIsOne)
{
    // As the store lists them: by endpoint.
    const TMainServerInfo a{QStringLiteral("10.1.0.1:20001"), QStringLiteral("10.1.0.1"), 20001, kFingerprint};
    const TMainServerInfo b{QStringLiteral("10.1.0.2:20001"), QStringLiteral("10.1.0.2"), 20001, QString()};
    const TMainServerInfo c{QStringLiteral("10.1.0.3:20001"), QStringLiteral("10.1.0.3"), 20001, QString(64, u'C')};
    struct Case {
        const char* name;
        QList<TMainServerInfo> mains;
        bool tls;
        QStringList picked; // endpoints of four picks in a row
    } cases[] = {
        {"plain: every one in turn", {a, b, c}, false, {a.Endpoint, b.Endpoint, c.Endpoint, a.Endpoint}},
        {"TLS: those with a certificate", {a, b, c}, true, {a.Endpoint, c.Endpoint, a.Endpoint, c.Endpoint}},
        {"TLS: none has one", {b}, true, {b.Endpoint, b.Endpoint, b.Endpoint, b.Endpoint}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case configures afresh and sets its own list before picking. The expected sequences
        // start from the first server listed.
        configure({});
        core->SetMainServers(k.mains);
        QStringList picked;
        for (int i = 0; i < 4; ++i) {
            // Each call to PickMain returns the next server in turn. Four calls in a row therefore
            // show the rotation, and each must return a value.
            const std::optional<TMainServerInfo> m = core->PickMain(k.tls);
            ASSERT_TRUE(m);
            picked << m->Endpoint;
        }
        EXPECT_EQ(picked, k.picked);
    }
}
