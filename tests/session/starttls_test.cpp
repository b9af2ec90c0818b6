// The session's encryption against scripted servers that turn a connection
// to TLS on request: the login asks where the greeting offers it and sends
// the password only inside; a certificate nobody accepted, a changed one, a
// server that suddenly offers no TLS and plain bytes slipped in ahead of the
// handshake all end the attempt before anything secret leaves; the main
// connection accepts only the certificate the login named.
#include "net/certpins.h"
#include "net/linecipher.h"
#include "ngircd.h"
#include "session/talvo.h"
#include "waitfor.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// Joins the fields of a protocol line, for example the greeting and its STARTTLS offer, or the
// fields of a 101 reply.
const QString S1 = QStringLiteral("\1");

// A certificate with its private key and its fingerprint, in the form the 101 reply carries and
// the pin store compares.
struct TCert {
    QSslCertificate cert;
    QSslKey key;
    QString hex; // SHA-256, upper-case hex without separators
};

// On failure the test is marked failed, and an empty TCert is returned so the calling test still
// runs to its end.
TCert makeCert(const QString& dir, const QString& name)
{
    QString crt, key, error;
    TCert c;
    if (!TestNgircd::MakeCertificate(dir, name, QStringLiteral("account.test.local"), &crt, &key, &error)) {
        ADD_FAILURE() << qPrintable(error);
        return c;
    }
    QFile cf(crt), kf(key);
    cf.open(QIODevice::ReadOnly);
    kf.open(QIODevice::ReadOnly);
    c.cert = QSslCertificate(cf.readAll(), QSsl::Pem);
    c.key = QSslKey(kf.readAll(), QSsl::Ec, QSsl::Pem);
    // Upper-case hex of the SHA-256 digest; the tests put this string into field 5 of the 101
    // reply.
    c.hex = QString::fromLatin1(c.cert.digest(QCryptographicHash::Sha256).toHex().toUpper());
    return c;
}

// Accepts plain connections and turns one to TLS when the script says so.
// Every line it receives is recorded with whether it came encrypted.
class TlsScriptServer : public QTcpServer {
public:
    // Port 0 lets QTcpServer pick a free port; tests read it back with serverPort().
    explicit TlsScriptServer(const TCert& cert) : FCert(cert) { listen(QHostAddress::LocalHost, 0); }

    // encrypted is taken when the line is read. This is how the tests prove which lines crossed
    // the connection before the handshake.
    struct Line {
        QString text;
        bool encrypted;
    };
    QList<Line> lines;
    std::function<void(const QString& line)> onLine;
    std::function<void()> onConnect;
    std::function<void()> onEncrypted;
    int connections = 0;

    // Lines are always passed through the line cipher, whether or not TLS is running under them.
    void send(const QString& line)
    {
        if (FClient)
            FClient->write(EncodeWireLine(line.toLatin1(), true));
    }
    void sendRaw(const QByteArray& bytes)
    {
        if (FClient)
            FClient->write(bytes);
    }
    // Starts the server side of the handshake on the current connection; whatever is read before
    // it completes still counts as plain.
    void startTls()
    {
        if (FClient)
            FClient->startServerEncryption();
    }
    void closeClient()
    {
        if (FClient)
            FClient->disconnectFromHost();
    }
    QStringList texts() const
    {
        QStringList out;
        for (const Line& l : lines)
            out << l.text;
        return out;
    }

protected:
    // Each accepted connection becomes a QSslSocket that holds the certificate and key but stays
    // plain until startTls. The newest connection replaces FClient, so send, startTls and
    // closeClient act only on it.
    void incomingConnection(qintptr fd) override
    {
        auto* s = new QSslSocket(this);
        s->setSocketDescriptor(fd);
        s->setLocalCertificate(FCert.cert);
        s->setPrivateKey(FCert.key);
        FClient = s;
        ++connections;
        // The framer is shared with the readyRead lambda, so it lives as long as that connection.
        auto framer = std::make_shared<TLineFramer>(1 << 20);
        connect(s, &QSslSocket::readyRead, this, [this, s, framer] {
            framer->Append(s->readAll());
            QByteArray l;
            while (framer->Next(l)) {
                if (l.isEmpty())
                    continue;
                // Received lines are always deciphered, and each is recorded together with whether
                // TLS was active at that moment.
                lines.append({QString::fromLatin1(DecipherLine(l)), s->isEncrypted()});
                if (onLine)
                    onLine(lines.last().text);
            }
        });
        connect(s, &QSslSocket::encrypted, this, [this] {
            if (onEncrypted)
                onEncrypted();
        });
        if (onConnect)
            onConnect();
    }

private:
    TCert FCert;
    QPointer<QSslSocket> FClient;
};

// Every client logs in as the same account with a fixed password, so the tests can search the
// server's lines for that password and the login command.
struct Client {
    TTalvo t;
    QList<TTalvo::TTlsProblem> problems;
    QList<TUserState> states;
    Client(quint16 port, const QString& store)
    {
        t.setcrypt(true);
        t.setTID(QStringLiteral("100000"));
        t.setPasswd(QStringLiteral("secret-pw"));
        t.setServerPort(QStringLiteral("0"));
        t.setLoginAddr(QStringLiteral("127.0.0.1"));
        t.setLoginPort(QString::number(port));
        // The store file holds pinned certificates and the mark that a server spoke TLS before;
        // the tests fill it through TCertPinStore beforehand.
        t.setTlsStoreFile(store);
        t.OnTlsProblem = [this](TTalvo&, TTalvo::TTlsProblem p) { problems << p; };
        t.OnStatus = [this](TTalvo& s) { states << s.Userstate(); };
    }
};

// A login server that offers TLS, greets again inside, and accepts LOG.
void scriptLogin(TlsScriptServer& login, const QString& reply101)
{
    // The first greeting offers STARTTLS as an extra field; a second, plain greeting follows once
    // the handshake completes.
    login.onConnect = [&login] { login.send(QStringLiteral("100 test ready") + S1 + QStringLiteral("STARTTLS")); };
    login.onEncrypted = [&login] { login.send(QStringLiteral("100 test ready")); };
    // STARTTLS is answered with 110 before the handshake starts. A LOG gets the scripted 101 and
    // the connection is closed, as the session continues on the main server.
    login.onLine = [&login, reply101](const QString& l) {
        if (l == QLatin1String("STARTTLS")) {
            login.send(QStringLiteral("110"));
            login.startTls();
        } else if (l.startsWith(QLatin1String("LOG "))) {
            login.send(reply101);
            login.closeClient();
        }
    };
}
} // namespace

TEST(StartTls, LoginAndMainConnectionGoEncryptedAndTheServerIsRemembered)
{
    QTemporaryDir dir;
    const TCert cert = makeCert(dir.path(), QStringLiteral("a"));
    TlsScriptServer login(cert), mainSrv(cert);
    const QString store = dir.filePath(QStringLiteral("accountcerts.ini"));
    // Only the login server's address and port are pinned. The main server shows the same
    // certificate but is checked against the fingerprint the 101 names.
    ASSERT_TRUE(TCertPinStore(store).Trust(QStringLiteral("127.0.0.1"), login.serverPort(), cert.cert));
    // The 101 fields here are host, main port, 0, the key k3y and the certificate's fingerprint.
    scriptLogin(login, QStringLiteral("101 127.0.0.1") + S1 + QString::number(mainSrv.serverPort()) + S1 + u'0' + S1 +
                           QStringLiteral("k3y") + S1 + cert.hex);
    // The main server upgrades on STARTTLS, accepts AUTH with 200, and answers every other line
    // with 120.
    mainSrv.onLine = [&mainSrv](const QString& l) {
        if (l == QLatin1String("STARTTLS")) {
            mainSrv.send(QStringLiteral("110"));
            mainSrv.startTls();
        } else if (l.startsWith(QLatin1String("AUTH "))) {
            mainSrv.send(QStringLiteral("200"));
        } else {
            mainSrv.send(QStringLiteral("120"));
        }
    };

    Client c(login.serverPort(), store);
    // With plain text refused, any fallback would surface as a problem instead of a working
    // session.
    c.t.setAllowPlain(false);
    ASSERT_TRUE(c.t.Login(true));
    // Waits for either outcome, so a failure prints the first problem on the next line instead of
    // timing out.
    ASSERT_TRUE(WaitFor([&] { return c.t.SessionEncrypted() || !c.problems.isEmpty(); }, 15000));
    ASSERT_TRUE(c.problems.isEmpty()) << int(c.problems.first());
    // AUTH k3y shows that the key from the 101 reached the main server.
    ASSERT_TRUE(WaitFor([&] { return mainSrv.texts().contains(QStringLiteral("AUTH k3y")); }, 5000));

    // The password and the key went inside TLS only; the request itself is
    // the one plain line on each connection.
    ASSERT_EQ(login.lines.size(), 2);
    EXPECT_EQ(login.lines[0].text, QStringLiteral("STARTTLS"));
    EXPECT_FALSE(login.lines[0].encrypted);
    EXPECT_EQ(login.lines[1].text, QStringLiteral("LOG 100000") + S1 + QStringLiteral("secret-pw") + S1 + u'J');
    EXPECT_TRUE(login.lines[1].encrypted);
    ASSERT_GE(mainSrv.lines.size(), 2);
    EXPECT_FALSE(mainSrv.lines[0].encrypted);
    EXPECT_TRUE(mainSrv.lines[1].encrypted);
    EXPECT_FALSE(c.t.TlsProtocol().isEmpty());
    // The main connection's certificate must be the one whose fingerprint the 101 named.
    EXPECT_EQ(c.t.MainFingerprint(), TCertPinStore::Fingerprint(cert.cert));
    // The login server is now marked as having spoken TLS; the NoOfferAfterTls case below sets
    // this mark by hand.
    EXPECT_TRUE(TCertPinStore(store).WasEncrypted(QStringLiteral("127.0.0.1"), login.serverPort()));
}

TEST(StartTls, NothingSecretLeavesWhenTheServerCannotBeTrustedOrOffersNoTls)
{
    QTemporaryDir dir;
    const TCert good = makeCert(dir.path(), QStringLiteral("good"));
    const TCert other = makeCert(dir.path(), QStringLiteral("other"));

    enum Setup {
        NotPinned,
        PinnedOther,
        NoOfferPlainRefused,
        NoOfferAfterTls,
        InjectedAfter110,
        RefusedRequest,
        Forged101,
        Forged102,
        ClosedAfterRequest
    };
    struct Case {
        const char* name;
        Setup setup;
        TTalvo::TTlsProblem expected;
    } cases[] = {
        {"certificate nobody accepted", NotPinned, TTalvo::tp_Untrusted},
        {"another certificate than the accepted one", PinnedOther, TTalvo::tp_PinChanged},
        {"no TLS offered, plain text not allowed", NoOfferPlainRefused, TTalvo::tp_Downgrade},
        {"no TLS offered by a server that spoke TLS before", NoOfferAfterTls, TTalvo::tp_Downgrade},
        {"plain line slipped in behind 110", InjectedAfter110, TTalvo::tp_Handshake},
        {"STARTTLS answered with 499", RefusedRequest, TTalvo::tp_Downgrade},
        {"a 101 in plain text behind the greeting", Forged101, TTalvo::tp_Downgrade},
        {"a 102 in plain text behind the greeting (registration)", Forged102, TTalvo::tp_Downgrade},
        {"connection closed instead of an answer to STARTTLS", ClosedAfterRequest, TTalvo::tp_Handshake},
    };
    // Each case gets a fresh server and its own store file named after the setup's number, so pins
    // and marks never carry over from one case to the next.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TlsScriptServer login(good);
        const QString store = dir.filePath(QStringLiteral("%1.ini").arg(int(k.setup)));
        const QString host = QStringLiteral("127.0.0.1");
        if (k.setup == PinnedOther)
            TCertPinStore(store).Trust(host, login.serverPort(), other.cert);
        // These two cases pin the right certificate, so their failure comes from the exchange and
        // not from trust.
        if (k.setup == InjectedAfter110 || k.setup == RefusedRequest)
            TCertPinStore(store).Trust(host, login.serverPort(), good.cert);
        // Only the mark is set, with no pin. With plain allowed, the missing offer must still be
        // refused because TLS was seen here before.
        if (k.setup == NoOfferAfterTls)
            TCertPinStore(store).MarkEncrypted(host, login.serverPort());
        const bool offer = k.setup != NoOfferPlainRefused && k.setup != NoOfferAfterTls;
        login.onConnect = [&] {
            login.send(QStringLiteral("100 test ready") + (offer ? S1 + QStringLiteral("STARTTLS") : QString()));
            // The forged replies follow the greeting at once in plain text, before the client has
            // sent anything.
            if (k.setup == Forged101)
                login.send(QStringLiteral("101 127.0.0.1") + S1 + QStringLiteral("1") + S1 + u'0' + S1 +
                           QStringLiteral("k"));
            if (k.setup == Forged102)
                login.send(QStringLiteral("102 999999"));
        };
        // Only STARTTLS gets an answer; a LOG or NEW must never arrive at all.
        login.onLine = [&](const QString& l) {
            if (l != QLatin1String("STARTTLS"))
                return;
            if (k.setup == RefusedRequest) {
                login.send(QStringLiteral("499"));
                return;
            }
            if (k.setup == ClosedAfterRequest) {
                login.closeClient();
                return;
            }
            if (k.setup == InjectedAfter110) {
                // 110 and a second line go out in one write and no handshake starts, so plain
                // bytes arrive where the client expects a TLS handshake.
                login.sendRaw(EncodeWireLine("110", true) + EncodeWireLine("100 fake inside", true));
                return;
            }
            login.send(QStringLiteral("110"));
            login.startTls();
        };
        Client c(login.serverPort(), store);
        // Plain text is allowed only in the case whose refusal must come from the store's mark.
        c.t.setAllowPlain(k.setup == NoOfferAfterTls);
        QStringList newAccounts;
        c.t.OnNewOK = [&](TTalvo&, const QString& tid) { newAccounts << tid; };
        // The forged 102 case goes through registration, so OnNewOK must stay silent there.
        if (k.setup == Forged102) {
            c.t.setUserName(QStringLiteral("newbie"));
            ASSERT_TRUE(c.t.LoginNewUser());
        } else {
            ASSERT_TRUE(c.t.Login(true));
        }
        ASSERT_TRUE(WaitFor([&] { return !c.problems.isEmpty(); }, 15000));
        EXPECT_EQ(c.problems.first(), k.expected);
        EXPECT_TRUE(WaitFor([&] { return c.t.Socket().State() == wsClosed; }, 5000));
        // Pumping lets any late line reach the server before the checks that nothing secret was
        // sent.
        Pump(100);
        for (const auto& l : login.lines) {
            EXPECT_FALSE(l.text.startsWith(QLatin1String("LOG"))) << qPrintable(l.text);
            EXPECT_FALSE(l.text.startsWith(QLatin1String("NEW"))) << qPrintable(l.text);
        }
        EXPECT_TRUE(newAccounts.isEmpty());
        // Whatever the failure, the session ends with its mode back to onNone, no peer port open
        // and no encryption claimed.
        EXPECT_NE(c.t.Userstate(), us_Idle);
        EXPECT_FALSE(c.t.PeerListening());
        EXPECT_EQ(c.t.TalvoMode(), onNone);
        EXPECT_FALSE(c.t.SessionEncrypted());
        // For the trust cases the session keeps the certificate the server showed, the good one,
        // not the one pinned.
        if (k.setup == NotPinned || k.setup == PinnedOther) {
            EXPECT_EQ(TCertPinStore::Fingerprint(c.t.TlsProblemCertificate()), TCertPinStore::Fingerprint(good.cert));
        }
    }
}

TEST(StartTls, APlainServerIsUsedOnlyWhereTheUserAllowsIt)
{
    // An old server: no TLS in its greeting, and no fingerprint in 101.
    QTemporaryDir dir;
    const TCert cert = makeCert(dir.path(), QStringLiteral("c"));
    TlsScriptServer login(cert), mainSrv(cert);
    // The greeting carries no STARTTLS field, and the 101 below has four fields with no
    // fingerprint.
    login.onConnect = [&] { login.send(QStringLiteral("100 old server")); };
    login.onLine = [&](const QString& l) {
        if (l.startsWith(QLatin1String("LOG "))) {
            login.send(QStringLiteral("101 127.0.0.1") + S1 + QString::number(mainSrv.serverPort()) + S1 + u'0' + S1 +
                       QStringLiteral("k3y"));
            login.closeClient();
        }
    };
    mainSrv.onLine = [&](const QString& l) {
        mainSrv.send(l.startsWith(QLatin1String("AUTH")) ? QStringLiteral("200") : QStringLiteral("120"));
    };
    Client c(login.serverPort(), dir.filePath(QStringLiteral("certs.ini")));
    // Only because plain text is allowed does the client log in here and go on to the main server
    // without asking for TLS.
    c.t.setAllowPlain(true);
    ASSERT_TRUE(c.t.Login(true));
    ASSERT_TRUE(WaitFor([&] { return mainSrv.texts().contains(QStringLiteral("AUTH k3y")); }, 10000));
    EXPECT_TRUE(c.problems.isEmpty());
    EXPECT_FALSE(c.t.SessionEncrypted());
    EXPECT_FALSE(mainSrv.texts().contains(QStringLiteral("STARTTLS")));
    ASSERT_FALSE(login.lines.isEmpty());
    // The first line the login server reads is already LOG, so no STARTTLS was sent there either.
    EXPECT_TRUE(login.lines[0].text.startsWith(QLatin1String("LOG ")));
}

TEST(StartTls, TheMainServerMustShowTheCertificateTheLoginNamed)
{
    QTemporaryDir dir;
    const TCert loginCert = makeCert(dir.path(), QStringLiteral("l"));
    const TCert mainCert = makeCert(dir.path(), QStringLiteral("m"));
    const TCert named = makeCert(dir.path(), QStringLiteral("n"));

    // A main server whose certificate does not match may have renewed it
    // since the login: the session ends once for a fresh login; the second
    // time in a row the user is told. No fingerprint at all is told at once.
    struct Case {
        const char* name;
        QString fingerprintField; // field 5 of 101
        bool mainTls;             // the main server answers STARTTLS
        int logins;               // until the problem is reported
    } cases[] = {
        {"another certificate than the one named", named.hex, true, 2},
        {"no fingerprint after an encrypted login", QString(), true, 1},
        {"main server refuses STARTTLS", mainCert.hex, false, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TlsScriptServer login(loginCert), mainSrv(mainCert);
        const QString store = dir.filePath(QStringLiteral("m.ini"));
        // All cases share m.ini and pin the login certificate again, so the login itself always
        // succeeds and only the main server is in question.
        TCertPinStore(store).Trust(QStringLiteral("127.0.0.1"), login.serverPort(), loginCert.cert);
        QString reply = QStringLiteral("101 127.0.0.1") + S1 + QString::number(mainSrv.serverPort()) + S1 + u'0' + S1 +
                        QStringLiteral("k3y");
        // An empty field leaves the 101 at four fields, the same as an old server's reply.
        if (!k.fingerprintField.isEmpty())
            reply += S1 + k.fingerprintField;
        scriptLogin(login, reply);
        // A main server without TLS answers STARTTLS with 104; every line other than STARTTLS gets
        // 200.
        mainSrv.onLine = [&](const QString& l) {
            if (l == QLatin1String("STARTTLS") && k.mainTls) {
                mainSrv.send(QStringLiteral("110"));
                mainSrv.startTls();
            } else if (l == QLatin1String("STARTTLS")) {
                mainSrv.send(QStringLiteral("104"));
            } else {
                mainSrv.send(QStringLiteral("200"));
            }
        };
        Client c(login.serverPort(), store);
        c.t.setAllowPlain(true);
        // Runs logins minus one times: once for the mismatch and refusal cases, and not at all
        // when the 101 has no fingerprint.
        for (int i = 1; i < k.logins; ++i) {
            ASSERT_TRUE(c.t.Login(true));
            // A mismatch the first time only logs out with the reason "certificate" and reports no
            // problem, so a fresh login can fetch a renewed fingerprint.
            ASSERT_TRUE(WaitFor([&] { return c.t.LogoutReason() == QLatin1String("certificate"); }, 15000));
            EXPECT_TRUE(c.problems.isEmpty());
            EXPECT_EQ(c.t.TalvoMode(), onNone);
            EXPECT_TRUE(WaitFor([&] { return c.t.Socket().State() == wsClosed; }, 5000));
        }
        ASSERT_TRUE(c.t.Login(true));
        ASSERT_TRUE(WaitFor([&] { return !c.problems.isEmpty(); }, 15000));
        // The last login reports tp_MainCertificate, and the key k3y never reaches the main
        // server.
        EXPECT_EQ(c.problems.first(), TTalvo::tp_MainCertificate);
        Pump(200);
        EXPECT_FALSE(mainSrv.texts().contains(QStringLiteral("AUTH k3y")));
        EXPECT_EQ(c.t.TalvoMode(), onNone);
        EXPECT_FALSE(c.t.SessionEncrypted());
    }
}
