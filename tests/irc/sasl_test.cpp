// The SASL PLAIN login while registering, against a scripted CAP/SASL server
// on loopback (plain TCP, and TLS with a certificate the test makes): a
// good login, refused ones, servers without CAP or without SASL, and hostile
// answers (a 904 out of turn, a huge AUTHENTICATE, CAP lines with junk).
#include "irc/irctls.h"
#include "irc/tomirc.h"
#include "ngircd.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <memory>

namespace {

// Milliseconds each WaitFor below may take; the time-out tests set their own, much shorter SASL
// time-out on the client.
constexpr int kWait = 8000;
const QString kAccount = QStringLiteral("alice");
// The credentials the script server accepts by default: it compares the decoded payload to
// account, NUL, account, NUL, password.
const QString kPassword = QStringLiteral("wonder land");

// How the scripted server behaves; the defaults make a well-behaved one.
struct Script {
    // CapNormal answers CAP LS with lsLines and holds registration; CapUnknown answers 421 and
    // does not hold; CapIgnored says nothing and lets NICK and USER register; CapSilent says
    // nothing and holds registration until CAP END.
    enum CapMode { CapNormal, CapUnknown, CapIgnored, CapSilent };
    CapMode cap = CapNormal;
    // Sent one after the other in answer to CAP LS 302, only when cap is CapNormal.
    QStringList lsLines = {QStringLiteral(":srv CAP * LS :multi-prefix sasl=PLAIN,EXTERNAL")};
    // When true, CAP REQ :sasl gets a NAK whatever ack holds.
    bool nak = false;
    // An empty ack with nak false leaves CAP REQ :sasl without any answer.
    QString ack = QStringLiteral(":srv CAP * ACK :sasl"); // the answer to CAP REQ :sasl
    QStringList afterWelcome;                             // sent in the same write as the welcome
    // Sent in answer to AUTHENTICATE PLAIN; the default is the empty challenge that the client
    // answers with its credentials.
    QStringList challenge = {QStringLiteral("AUTHENTICATE +")};
    QString password = kPassword;  // the one the server accepts
    bool answerCredentials = true; // false: the credentials get no answer at all
};

// A one-connection IRC server on loopback that plays a Script: it records every line it gets,
// gathers and decodes the AUTHENTICATE payload, and sends the welcome only once NICK and USER have
// arrived and no CAP negotiation holds registration.
class ScriptServer {
public:
    explicit ScriptServer(Script s) : FScript(std::move(s)) {}

    // Without a certificate a plain QTcpServer listens; with one, a QSslServer using the PEM
    // certificate and key. Returns false when a file cannot be opened or listening fails; port 0
    // lets the system pick, and Port() reads it back.
    bool Start(const QString& cert = QString(), const QString& key = QString())
    {
        if (!cert.isEmpty()) {
            auto* ssl = new QSslServer;
            QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
            QFile c(cert), k(key);
            if (!c.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly))
                return false;
            conf.setLocalCertificate(QSslCertificate(c.readAll(), QSsl::Pem));
            // The key is read as an elliptic-curve key, so the key file given has to be of that
            // type.
            conf.setPrivateKey(QSslKey(k.readAll(), QSsl::Ec, QSsl::Pem));
            ssl->setSslConfiguration(conf);
            FServer.reset(ssl);
        } else {
            FServer = std::make_unique<QTcpServer>();
        }
        // Each new connection replaces FConn, so the server talks to one client at a time.
        QObject::connect(FServer.get(), &QTcpServer::pendingConnectionAvailable, [this] {
            FConn = FServer->nextPendingConnection();
            QObject::connect(FConn, &QTcpSocket::readyRead, [this] { read(); });
        });
        return FServer->listen(QHostAddress::LocalHost, 0);
    }
    quint16 Port() const { return FServer->serverPort(); }

    // Lines are trimmed and kept in arrival order, which the tests check with indexOf.
    QStringList Got; // every line the client sent
    // Set when the client's QUIT was answered and the server closed the connection.
    bool Closed = false;
    // Stays empty until the client sends the chunk that ends the payload, which lets tests show
    // the credentials never left.
    QByteArray Payload; // the AUTHENTICATE payload as the client sent it, decoded

private:
    void send(const QString& line) { FConn->write(line.toUtf8() + "\r\n"); }
    // The 001 line and any afterWelcome lines go out in one write, so the client reads them
    // together; FRegistered keeps later triggers, such as CAP END after NICK and USER, from
    // sending a second welcome.
    void welcome()
    {
        if (FRegistered)
            return;
        QByteArray burst =
            (QStringLiteral(":srv 001 ") + FNick + QStringLiteral(" :Welcome ") + FNick + QStringLiteral("!u@h\r\n"))
                .toUtf8();
        for (const QString& l : FScript.afterWelcome)
            burst += l.toUtf8() + "\r\n";
        FConn->write(burst);
        FRegistered = true;
    }
    // Handles every complete line that is available; FConn is a QPointer, so the loop stops if the
    // socket is destroyed while a line is handled.
    void read()
    {
        while (FConn && FConn->canReadLine()) {
            const QString l = QString::fromUtf8(FConn->readLine()).trimmed();
            Got << l;
            handle(l);
        }
    }
    void handle(const QString& l)
    {
        // Only the exact line CAP LS 302 starts a negotiation; another form of CAP LS gets no
        // answer from this server.
        if (l == QLatin1String("CAP LS 302")) {
            if (FScript.cap == Script::CapUnknown)
                send(QStringLiteral(":srv 421 * CAP :Unknown command"));
            if (FScript.cap == Script::CapSilent)
                FHold = true; // holds registration and says nothing
            if (FScript.cap != Script::CapNormal)
                return;
            // While the hold lasts, NICK and USER do not trigger the welcome; only CAP END
            // releases it.
            FHold = true;
            for (const QString& r : FScript.lsLines)
                send(r);
        } else if (l == QLatin1String("CAP REQ :sasl")) {
            // With nak false and an empty ack nothing is sent, which plays a server that falls
            // silent after CAP REQ.
            if (FScript.nak || !FScript.ack.isEmpty())
                send(FScript.nak ? QStringLiteral(":srv CAP * NAK :sasl") : FScript.ack);
        } else if (l.startsWith(QLatin1String("CAP REQ :"))) {
            // The other capabilities the client uses: granted as asked.
            send(QStringLiteral(":srv CAP * ACK :") + l.mid(9));
        } else if (l == QLatin1String("AUTHENTICATE PLAIN")) {
            for (const QString& r : FScript.challenge)
                send(r);
        } else if (l == QLatin1String("AUTHENTICATE *")) {
            // AUTHENTICATE * is the client calling the login off; the server confirms with 906.
            send(QStringLiteral(":srv 906 * :SASL authentication aborted"));
        } else if (l.startsWith(QLatin1String("AUTHENTICATE "))) {
            // The text after the 13 characters of "AUTHENTICATE ": one base64 chunk, or + for an
            // empty one.
            const QString chunk = l.mid(13);
            // A + adds nothing, so a payload whose base64 length is a multiple of 400 ends with
            // AUTHENTICATE + and decodes from the full chunks alone.
            if (chunk != u'+')
                FChunks += chunk.toLatin1();
            // A chunk of exactly 400 characters means more follow; any shorter chunk, + included,
            // ends the payload. Example: 300 credential bytes make 400 base64 characters, one full
            // line, and then AUTHENTICATE +.
            if (chunk.size() == 400)
                return; // more to come
            // Payload is set even when the credentials go unanswered, so the silent-result cases
            // still show what was sent.
            Payload = QByteArray::fromBase64(FChunks);
            if (!FScript.answerCredentials)
                return;
            // PLAIN payload: authorization identity, NUL, authentication identity, NUL, password,
            // with the account as both identities. With the defaults that is 5 + 1 + 5 + 1 + 11 =
            // 23 bytes.
            const QByteArray want = kAccount.toUtf8() + '\0' + kAccount.toUtf8() + '\0' + FScript.password.toUtf8();
            if (Payload == want) {
                send(QStringLiteral(":srv 900 * * alice :You are now logged in as alice"));
                send(QStringLiteral(":srv 903 * :SASL authentication successful"));
            } else {
                send(QStringLiteral(":srv 904 * :SASL authentication failed"));
            }
        } else if (l == QLatin1String("CAP END")) {
            // CAP END releases the hold; the welcome follows here only if NICK and USER both came
            // before it.
            FHold = false;
            if (!FNick.isEmpty() && FUser)
                welcome();
        } else if (l.startsWith(QLatin1String("NICK "))) {
            // mid(5) drops "NICK "; the nick goes into the 001 line.
            FNick = l.mid(5);
            if (FUser && !FHold)
                welcome();
        } else if (l.startsWith(QLatin1String("USER "))) {
            FUser = true;
            if (!FNick.isEmpty() && !FHold)
                welcome();
        } else if (l.startsWith(QLatin1String("QUIT"))) {
            // Answers ERROR and closes from the server side; Closed records that the QUIT was
            // handled.
            send(QStringLiteral("ERROR :Closing link"));
            FConn->disconnectFromHost();
            Closed = true;
        }
    }

    Script FScript;
    std::unique_ptr<QTcpServer> FServer;
    QPointer<QTcpSocket> FConn;
    QString FNick;
    // FUser: a USER line came; FHold: a CAP negotiation holds registration; FRegistered: the
    // welcome was sent.
    bool FUser = false, FHold = false, FRegistered = false;
    // Base64 text of the AUTHENTICATE chunks, gathered across lines until the chunk that ends the
    // payload.
    QByteArray FChunks;
};

// A TTomIRC client for the script server with nick alice whose handlers record registration, the
// end of the session, and each SASL result with its detail; the handlers capture this, so it has
// to stay where it was built.
struct SaslClient {
    TTomIRC irc;
    bool registered = false;
    bool closed = false;
    QList<TSaslResult> results;
    QString detail;

    // allowPlain false forbids sending the password without TLS; the password is kPassword unless
    // a test sets the account again.
    SaslClient(quint16 port, const QString& account, bool optional, bool allowPlain = true)
    {
        irc.setAddr(QStringLiteral("127.0.0.1"));
        irc.setPort(QString::number(port));
        irc.setNick(QStringLiteral("alice"));
        irc.setRealName(QStringLiteral("Alice"));
        irc.Sasl().setAccount(account, kPassword);
        irc.Sasl().setOptional(optional);
        irc.Sasl().setAllowPlain(allowPlain);
        irc.OnIRCConnected = [this](TTomIRC&, const QString&) { registered = true; };
        irc.OnSessionClosed = [this](TAsyncSocket&, int) { closed = true; };
        irc.OnSaslResult = [this](TTomIRC&, TSaslResult r, const QString& d) {
            results << r;
            detail = d;
        };
    }
    // Registered, or the session has ended (or stays silent: false).
    bool run()
    {
        return irc.Connect() == 0 && WaitFor([&] { return registered || closed; }, kWait);
    }
};

// Index of the first line that starts with prefix, or -1; used for lines such as QUIT whose text
// after the command varies.
int indexOfPrefix(const QStringList& lines, const QString& prefix)
{
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith(prefix))
            return i;
    return -1;
}

} // namespace

TEST(IrcSasl, GoodLoginHoldsRegistrationUntilCapEnd)
{
    ScriptServer server{Script()};
    ASSERT_TRUE(server.Start());
    SaslClient c(server.Port(), kAccount, false);
    ASSERT_TRUE(c.run());
    EXPECT_TRUE(c.registered);
    ASSERT_EQ(c.results, QList<TSaslResult>{sasl_LoggedIn});
    EXPECT_EQ(c.detail, QStringLiteral("You are now logged in as alice"));
    // The length 23 is given because the literal holds NUL bytes, at which a plain C string would
    // end.
    EXPECT_EQ(server.Payload, QByteArray("alice\0alice\0wonder land", 23));
    ASSERT_FALSE(server.Got.isEmpty());
    // The negotiation opens before NICK and USER, so the script server holds registration from the
    // start.
    EXPECT_EQ(server.Got.first(), QStringLiteral("CAP LS 302"));
    const int plain = server.Got.indexOf(QStringLiteral("AUTHENTICATE PLAIN"));
    const int end = server.Got.indexOf(QStringLiteral("CAP END"));
    // Order checked: REQ before PLAIN before END, with END sent exactly once.
    EXPECT_GT(plain, server.Got.indexOf(QStringLiteral("CAP REQ :sasl")));
    EXPECT_GT(end, plain);
    EXPECT_EQ(server.Got.count(QStringLiteral("CAP END")), 1);
}

TEST(IrcSasl, OutcomesByServerAndChoice)
{
    // One row: the server's script, whether the login is optional, and the expected registration,
    // the one SASL result, and whether CAP END was sent.
    struct Case {
        const char* name;
        Script script;
        bool optional;
        bool registered;
        TSaslResult result;
        bool capEnd; // the client ended a negotiation the server knows of
    };
    Script wrongPassword;
    wrongPassword.password = QStringLiteral("other");
    Script unknownCap;
    unknownCap.cap = Script::CapUnknown;
    Script ignoredCap;
    ignoredCap.cap = Script::CapIgnored;
    Script noSasl;
    noSasl.lsLines = {QStringLiteral(":srv CAP * LS :multi-prefix away-notify")};
    Script noPlain;
    noPlain.lsLines = {QStringLiteral(":srv CAP * LS :sasl=EXTERNAL,SCRAM-SHA-256")};
    Script nak;
    nak.nak = true;
    Script ackOther; // an ACK that does not acknowledge what we asked for
    ackOther.ack = QStringLiteral(":srv CAP * ACK :multi-prefix");
    Script multiLine;
    multiLine.lsLines = {QStringLiteral(":srv CAP * LS * :multi-prefix away-notify"),
                         QStringLiteral(":srv CAP * LS :account-tag sasl")};
    // A 904 sent in answer to LS, before any AUTHENTICATE: a required login fails and registration
    // ends without CAP END.
    Script early904;
    early904.lsLines = {QStringLiteral(":srv 904 * :SASL authentication failed")};
    Script invalidCap;
    invalidCap.lsLines = {QStringLiteral(":srv 410 * LS :Invalid CAP command")};
    Script hugeChallenge;
    // A challenge of 20000 characters, far beyond one 400-character chunk; it counts as a failed
    // login, and the check at the end of the loop shows that no credentials were sent.
    hugeChallenge.challenge = {QStringLiteral("AUTHENTICATE ") + QString(20000, u'A')};
    // Malformed CAP lines, plus an ACK, a challenge and a 903 nobody asked for, followed by a last
    // LS that offers no sasl.
    Script junk;
    junk.lsLines = {QStringLiteral("CAP"),
                    QStringLiteral(":srv CAP"),
                    QStringLiteral(":srv CAP * FOO :bar"),
                    QStringLiteral(":srv CAP * ACK :sasl"),
                    QStringLiteral("AUTHENTICATE +"),
                    QStringLiteral(":srv 903 x"),
                    QStringLiteral(":srv CAP * LS :multi-prefix")};
    // 100 continuation lines, each marked by the * before its list, come before the last LS line,
    // which does offer sasl; the expected row is NotOffered with registration and CAP END, so the
    // client stops waiting and goes on without the login.
    Script endlessLs;
    endlessLs.lsLines.clear();
    for (int i = 0; i < 100; ++i)
        endlessLs.lsLines << QStringLiteral(":srv CAP * LS * :junk%1 more=stuff").arg(i);
    endlessLs.lsLines << QStringLiteral(":srv CAP * LS :sasl");

    const Case cases[] = {
        {"wrong password, login required", wrongPassword, false, false, sasl_Failed, false},
        {"wrong password, optional", wrongPassword, true, true, sasl_Failed, true},
        {"server knows no CAP (421), optional", unknownCap, true, true, sasl_NotOffered, false},
        {"server knows no CAP (421), required", unknownCap, false, false, sasl_NotOffered, false},
        {"server ignores CAP and registers", ignoredCap, true, true, sasl_NotOffered, false},
        {"no sasl offered, optional", noSasl, true, true, sasl_NotOffered, true},
        {"no sasl offered, required", noSasl, false, false, sasl_NotOffered, false},
        {"sasl without PLAIN", noPlain, true, true, sasl_NotOffered, true},
        {"request refused", nak, true, true, sasl_NotOffered, true},
        {"ACK for another capability", ackOther, true, true, sasl_NotOffered, true},
        {"sasl in the last line of a multi-line LS", multiLine, false, true, sasl_LoggedIn, true},
        {"904 in answer to CAP LS", early904, false, false, sasl_Failed, false},
        {"410 in answer to CAP LS, optional", invalidCap, true, true, sasl_NotOffered, true},
        {"huge AUTHENTICATE challenge", hugeChallenge, false, false, sasl_Failed, false},
        {"LS that never ends", endlessLs, true, true, sasl_NotOffered, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh server and client for each case, so nothing carries over between rows.
        ScriptServer server{k.script};
        ASSERT_TRUE(server.Start());
        SaslClient c(server.Port(), kAccount, k.optional);
        ASSERT_TRUE(c.run());
        EXPECT_EQ(c.registered, k.registered);
        // Exactly one result per connection; on failure the server's transcript is printed, joined
        // with " / ".
        ASSERT_EQ(c.results.size(), 1) << server.Got.join(QStringLiteral(" / ")).toStdString();
        EXPECT_EQ(c.results.first(), k.result) << server.Got.join(QStringLiteral(" / ")).toStdString();
        EXPECT_EQ(server.Got.contains(QStringLiteral("CAP END")), k.capEnd);
        if (!k.registered) {
            // Registration ended cleanly: QUIT, then the connection closed.
            EXPECT_TRUE(WaitFor([&] { return c.closed; }, kWait));
            EXPECT_GE(indexOfPrefix(server.Got, QStringLiteral("QUIT")), 0);
        }
        // When the server would have accepted the password and the login still did not succeed,
        // the server must not have received any payload.
        if (k.result != sasl_LoggedIn && k.script.password == kPassword) {
            EXPECT_TRUE(server.Payload.isEmpty()) << "credentials sent to a server that did not ask properly";
        }
    }

    // Junk where the negotiation's answers belong (an ACK, a challenge and a
    // success we never asked for): nothing of ours leaves, the login is not
    // believed, and the LS without sasl ends it.
    ScriptServer server{junk};
    ASSERT_TRUE(server.Start());
    SaslClient c(server.Port(), kAccount, true);
    ASSERT_TRUE(c.run());
    EXPECT_TRUE(c.registered);
    EXPECT_EQ(c.results, QList<TSaslResult>{sasl_NotOffered});
    // No AUTHENTICATE line at all: the unrequested ACK and challenge did not start a login.
    EXPECT_EQ(indexOfPrefix(server.Got, QStringLiteral("AUTHENTICATE")), -1);
    EXPECT_TRUE(server.Payload.isEmpty());
}

TEST(IrcSasl, AServerThatFallsSilentIsGivenUpOn)
{
    // Servers that hold registration for the login and then say nothing
    // more: after the time-out the login is called off, and registration
    // goes on without it or the session ends, as the user chose.
    Script silentAck;
    // An empty ack: CAP REQ :sasl goes unanswered.
    silentAck.ack.clear();
    Script silentResult;
    // The credentials arrive but get neither 900 nor 904.
    silentResult.answerCredentials = false;
    Script silentLs;
    // CAP LS holds registration and is never answered.
    silentLs.cap = Script::CapSilent;
    const struct {
        const char* name;
        Script script;
        bool optional;
        bool abort; // AUTHENTICATE * was due: the credentials were out
    } cases[] = {
        {"no answer to CAP REQ, optional", silentAck, true, false},
        {"no answer to CAP REQ, required", silentAck, false, false},
        {"no answer to the credentials, optional", silentResult, true, true},
        {"no answer to the credentials, required", silentResult, false, true},
        {"no answer to CAP LS, optional", silentLs, true, false},
        {"no answer to CAP LS, required", silentLs, false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptServer server{k.script};
        ASSERT_TRUE(server.Start());
        SaslClient c(server.Port(), kAccount, k.optional);
        // With a 400 ms time-out the result must not come before about 350 ms, which shows the
        // time-out ended the wait and not an answer.
        c.irc.setSaslTimeOut(400);
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(c.run());
        EXPECT_GE(clock.elapsed(), 350);
        EXPECT_EQ(c.results, QList<TSaslResult>{sasl_NoAnswer});
        EXPECT_EQ(c.registered, k.optional);
        // AUTHENTICATE * is sent only in the rows where the credentials had already gone out.
        EXPECT_EQ(server.Got.contains(QStringLiteral("AUTHENTICATE *")), k.abort);
        if (k.optional) {
            EXPECT_TRUE(server.Got.contains(QStringLiteral("CAP END")));
        } else {
            EXPECT_TRUE(WaitFor([&] { return c.closed; }, kWait));
            EXPECT_GE(indexOfPrefix(server.Got, QStringLiteral("QUIT")), 0);
        }
    }
    // A login answered in time is not called off afterwards.
    ScriptServer server{Script()};
    ASSERT_TRUE(server.Start());
    SaslClient c(server.Port(), kAccount, false);
    // A time-out shorter than the wait that follows: a login answered in time must not bring a
    // second result or a close afterwards.
    c.irc.setSaslTimeOut(300);
    ASSERT_TRUE(c.run());
    EXPECT_TRUE(c.registered);
    Pump(500);
    EXPECT_EQ(c.results, QList<TSaslResult>{sasl_LoggedIn});
    EXPECT_FALSE(c.closed);
}

TEST(IrcSasl, RequiredLoginMissingEndsTheSessionBeforeLinesBehindTheWelcome)
{
    // A server that registers us without the login and sends more in the
    // same breath (a forced join, a message): the session quits at the
    // welcome and nothing behind it reaches the windows.
    Script s;
    // The server ignores CAP and registers at once, with a join and a message in the same write as
    // 001.
    s.cap = Script::CapIgnored;
    s.afterWelcome = {QStringLiteral(":alice!u@h JOIN :#forced"), QStringLiteral(":bob!b@h PRIVMSG alice :hi there")};
    ScriptServer server{s};
    ASSERT_TRUE(server.Start());
    SaslClient c(server.Port(), kAccount, false);
    QStringList seen;
    // Any room joined or query opened is recorded, and both must stay empty.
    c.irc.OnRoomJoin = [&](TTomIRC&, const QString& room, const QString&) { seen << room; };
    c.irc.OnNewPrivWindow = [&](TTomIRC&, const QString&, const QString&, const QString& text, bool) { seen << text; };
    ASSERT_TRUE(c.run());
    // The login was required and not done, so the welcome does not count as registered.
    EXPECT_FALSE(c.registered);
    EXPECT_EQ(c.results, QList<TSaslResult>{sasl_NotOffered});
    EXPECT_TRUE(WaitFor([&] { return c.closed; }, kWait));
    EXPECT_TRUE(seen.isEmpty()) << seen.join(QStringLiteral(" / ")).toStdString();
}

TEST(IrcSasl, WithoutAccountOrWithoutTlsNoLoginIsTried)
{
    {
        // No account: the capabilities are negotiated, the login is not.
        ScriptServer server{Script()};
        ASSERT_TRUE(server.Start());
        // An empty account: no SASL request, and no result event at all.
        SaslClient c(server.Port(), QString(), false);
        ASSERT_TRUE(c.run());
        EXPECT_TRUE(c.registered);
        EXPECT_TRUE(c.results.isEmpty());
        EXPECT_EQ(server.Got.first(), QStringLiteral("CAP LS 302"));
        EXPECT_TRUE(server.Got.contains(QStringLiteral("CAP REQ :multi-prefix")));
        EXPECT_FALSE(server.Got.contains(QStringLiteral("CAP REQ :sasl")));
        EXPECT_EQ(indexOfPrefix(server.Got, QStringLiteral("AUTHENTICATE")), -1);
        // CAP END is still sent once to close the negotiation of the other capabilities.
        EXPECT_EQ(server.Got.count(QStringLiteral("CAP END")), 1);
    }
    for (const bool optional : {false, true}) {
        // An account, but no TLS and plain text not allowed: the password
        // never leaves; required ends registration before anything is
        // negotiated, optional goes on without the login.
        SCOPED_TRACE(optional ? "optional" : "required");
        ScriptServer server{Script()};
        ASSERT_TRUE(server.Start());
        SaslClient c(server.Port(), kAccount, optional, false);
        ASSERT_TRUE(c.run());
        EXPECT_EQ(c.registered, optional);
        EXPECT_EQ(c.results, QList<TSaslResult>{sasl_NotSecure});
        // A required login sends no CAP line at all; an optional one negotiates capabilities, but
        // not sasl.
        EXPECT_EQ(indexOfPrefix(server.Got, QStringLiteral("CAP")) >= 0, optional);
        EXPECT_FALSE(server.Got.contains(QStringLiteral("CAP REQ :sasl")));
        EXPECT_EQ(indexOfPrefix(server.Got, QStringLiteral("AUTHENTICATE")), -1);
    }
}

TEST(IrcSasl, PasswordFollowsTheConnectionNotTheSwitchForTheNextOne)
{
    // TLS switched on while a plain connection is being made: this
    // connection is still plain, and the password stays home.
    ScriptServer server{Script()};
    ASSERT_TRUE(server.Start());
    SaslClient c(server.Port(), kAccount, false, false);
    // Turns TLS on when the socket enters wsConnecting; the connection already under way stays
    // plain, and with plain text forbidden the password must not go out on it.
    c.irc.OnChangeState = [](TAsyncSocket& s, TSocketState, TSocketState now) {
        if (now == wsConnecting)
            s.setTls(true, QStringLiteral("127.0.0.1"));
    };
    ASSERT_TRUE(c.run());
    // The login is required, this connection has no TLS and plain text is forbidden: not
    // registered, and the result is NotSecure.
    EXPECT_FALSE(c.registered);
    EXPECT_EQ(c.results, QList<TSaslResult>{sasl_NotSecure});
    EXPECT_EQ(indexOfPrefix(server.Got, QStringLiteral("AUTHENTICATE")), -1);
    EXPECT_TRUE(server.Payload.isEmpty());
}

TEST(IrcSasl, LongCredentialsGoInFourHundredByteLinesClosedByPlus)
{
    // 300 bytes of credentials are exactly 400 characters of base64: one
    // full line, then "AUTHENTICATE +".
    const QString password(300 - 2 * 5 - 2, u'p');
    Script s;
    s.password = password;
    ScriptServer server{s};
    ASSERT_TRUE(server.Start());
    SaslClient c(server.Port(), kAccount, false);
    // Replaces the kPassword that the constructor set.
    c.irc.Sasl().setAccount(kAccount, password);
    ASSERT_TRUE(c.run());
    EXPECT_TRUE(c.registered);
    EXPECT_EQ(c.results, QList<TSaslResult>{sasl_LoggedIn});
    const int plus = server.Got.indexOf(QStringLiteral("AUTHENTICATE +"));
    // At least one line between PLAIN and +: the full chunk.
    EXPECT_GT(plus, server.Got.indexOf(QStringLiteral("AUTHENTICATE PLAIN")) + 1);
    // The line before + is "AUTHENTICATE " (13 characters) plus a full 400-character chunk.
    EXPECT_EQ(server.Got[plus - 1].size(), 13 + 400);
}

TEST(IrcSasl, LoginOverTlsWithRememberedCertificate)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString cert, key, error;
    // A certificate and key are written into the temporary directory; their paths come back in
    // cert and key and are used to start the TLS server.
    ASSERT_TRUE(TestNgircd::MakeCertificate(dir.path(), QStringLiteral("sasl"), QStringLiteral("irc.test.local"), &cert,
                                            &key, &error))
        << error.toStdString();
    ScriptServer server{Script()};
    ASSERT_TRUE(server.Start(cert, key));
    // The store keeps its entries in certs.ini in the temporary directory; the server's
    // certificate is trusted for this host and port before the client connects.
    TIrcCertStore store(dir.filePath(QStringLiteral("certs.ini")));
    QFile f(cert);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    ASSERT_TRUE(store.Trust(QStringLiteral("127.0.0.1"), server.Port(), QSslCertificate(f.readAll(), QSsl::Pem)));

    // Plain text is forbidden, so the login can go ahead only because this connection uses TLS.
    SaslClient c(server.Port(), kAccount, false, false); // plain text not allowed
    c.irc.setTls(true, QStringLiteral("127.0.0.1"));
    // Certificate errors are answered with whether the store trusts exactly this certificate for
    // this host and port.
    c.irc.OnTlsErrors = [&](TAsyncSocket&, const QSslCertificate& crt, const QList<QSslError>&) {
        return store.IsTrusted(QStringLiteral("127.0.0.1"), server.Port(), crt);
    };
    ASSERT_TRUE(c.run());
    EXPECT_TRUE(c.registered);
    EXPECT_EQ(c.results, QList<TSaslResult>{sasl_LoggedIn});
    EXPECT_EQ(server.Payload, QByteArray("alice\0alice\0wonder land", 23));
}
