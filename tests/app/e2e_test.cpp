// Two real client processes, each with its own program directory and
// loopback address, against the real account server: they log in by
// themselves, see each other on-line (asked through the local request
// socket, as another program would), and one that closes is seen off-line.
#include "accountserver.h"
#include "httpserver.h"
#include "platform/remotecontrol.h"
#include "programdir.h"
#include "serverutil.h"
#include "testcert.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include "testpaths.h"
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace {
TAccountServerConfig DemoConfig()
{
    TAccountServerConfig c;
    c.Demo = true;
    return c;
}

// Asks a running client the way another program does; the sender blocks,
// so it runs on another thread while this one keeps turning.
QString ask(const QString& dir, quint32 message, const QString& data, quint32* dw = nullptr, quint32 dwData = 0)
{
    TRemoteAnswer a;
    bool ok = false;
    QThread* t = QThread::create([&] { ok = SendRemoteRequest(dir, {message, 0, dwData, data.toLatin1()}, &a, 3000); });
    t->start();
    WaitFor([&] { return t->isFinished(); }, 6000);
    t->wait();
    delete t;
    if (dw)
        *dw = ok ? a.DwData : 0;
    return QString::fromLatin1(a.Data);
}

// A client program directory made from the shipped tree and the built
// resource library, set up with talvo-setup.
struct ClientDir {
    QTemporaryDir dir;
    QProcess proc;
    ClientDir(const QStringList& setup)
    {
        MakeProgramDir(dir.path());
        // Fast polls for the test. A server without a certificate for the
        // clients to accept speaks plain text, which they must be allowed.
        QStringList args{QStringLiteral("--appdir"), dir.path(), QStringLiteral("--buddy-interval"),
                         QStringLiteral("1000")};
        if (!setup.contains(QStringLiteral("--server-cert")))
            args << QStringLiteral("--allow-plain");
        const int rc = QProcess::execute((TestBinDir() + QStringLiteral("/talvo-setup")), args + setup);
        EXPECT_EQ(rc, 0);
    }
    ~ClientDir() { stop(); }
    void start(const QString& runtime)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TALVO_SPLASH_MS"), QStringLiteral("0"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("xdg")));
        // These clients show the news at start. The browser engine's library
        // aborts under AddressSanitizer (its own new/delete mismatch), so
        // they use the HTML window; the browser window has tests of its own.
        env.insert(QStringLiteral("TALVO_NO_BROWSER"), QStringLiteral("1"));
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::MergedChannels);
        proc.start((TestBinDir() + QStringLiteral("/talvo")), {QStringLiteral("--appdir"), dir.path()});
        ASSERT_TRUE(proc.waitForStarted(10000));
    }
    void stop()
    {
        if (proc.state() == QProcess::NotRunning)
            return;
        proc.terminate(); // the client logs out and closes
        if (!proc.waitForFinished(15000)) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    // The buddy records, asked the way another program asks.
    QStringList buddies()
    {
        quint32 dw = 0;
        QByteArray data = ask(dir.path(), kMsgCopyData, QString(), &dw, 1).toLatin1();
        QStringList out;
        if (dw != 257)
            return out;
        data.chop(data.endsWith('\0') ? 1 : 0);
        for (const QByteArray& r : data.split(';'))
            if (!r.isEmpty())
                out << QString::fromLatin1(r);
        return out;
    }
};

bool seesOnline(const QStringList& records, const QString& tid, const QString& address)
{
    for (const QString& r : records)
        if (r.startsWith(tid + u'@' + address + u':'))
            return r.section(u':', 1, 1) == QLatin1String("N");
    return false;
}
} // namespace

// Over TLS: the program directories talvo-setup makes allow no plain text
// and accept the server's self-signed certificate given to it.
TEST(EndToEnd, TwoClientsSeeEachOtherOnlineAndOffline)
{
    QTemporaryDir certDir;
    TTestCertificate cert;
    ASSERT_TRUE(MakeTestCertificate(certDir.path(), QStringLiteral("server"), cert));
    TAccountServerProcess server;
    TAccountServerConfig config = DemoConfig();
    config.TlsCertificate = cert.CertificatePath;
    config.TlsKey = cert.KeyPath;
    ASSERT_TRUE(server.Start(config)) << qPrintable(server.Log());
    const QString port = QString::number(server.LoginPort());
    const QString peerPort = QString::number(FreeLoopbackPortOn({QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")}));
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    ClientDir alice({QStringLiteral("--tid"), QStringLiteral("100000"), QStringLiteral("--nick"),
                     QStringLiteral("alice"), QStringLiteral("--password"), QStringLiteral("alice1"),
                     QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), port,
                     QStringLiteral("--bind"), QStringLiteral("127.0.0.2"), QStringLiteral("--peer-port"), peerPort,
                     QStringLiteral("--autoconnect"), QStringLiteral("--buddy"), QStringLiteral("bob:100001"),
                     QStringLiteral("--server-cert"), cert.CertificatePath});
    ClientDir bob({QStringLiteral("--tid"), QStringLiteral("100001"), QStringLiteral("--nick"), QStringLiteral("bob"),
                   QStringLiteral("--password"), QStringLiteral("bob123"), QStringLiteral("--server"),
                   QStringLiteral("127.0.0.1"), QStringLiteral("--port"), port, QStringLiteral("--bind"),
                   QStringLiteral("127.0.0.3"), QStringLiteral("--peer-port"), peerPort,
                   QStringLiteral("--autoconnect"), QStringLiteral("--buddy"), QStringLiteral("alice:100000"),
                   QStringLiteral("--server-cert"), cert.CertificatePath});
    for (ClientDir* c : {&alice, &bob}) {
        QFile ini(c->dir.filePath(QStringLiteral("talvo.ini")));
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        EXPECT_TRUE(ini.readAll().contains("AllowPlain=0"));
    }
    alice.start(runtime.path());
    bob.start(runtime.path());

    ASSERT_TRUE(WaitFor(
        [&] { return seesOnline(alice.buddies(), QStringLiteral("100001"), QStringLiteral("127.0.0.3")); }, 30000))
        << qPrintable(alice.buddies().join(u' ')) << "\n"
        << qPrintable(QString::fromLocal8Bit(alice.proc.readAll())) << qPrintable(server.Log());
    ASSERT_TRUE(WaitFor(
        [&] { return seesOnline(bob.buddies(), QStringLiteral("100000"), QStringLiteral("127.0.0.2")); }, 30000))
        << qPrintable(bob.buddies().join(u' '));

    // Both spoke TLS with the server (and are never to use plain text with it).
    for (ClientDir* c : {&alice, &bob}) {
        QFile certs(c->dir.filePath(QStringLiteral("accountcerts.ini")));
        ASSERT_TRUE(certs.open(QIODevice::ReadOnly));
        EXPECT_TRUE(certs.readAll().contains("[Encrypted]\r\n127.0.0.1/" + port.toLatin1() + "=1"));
    }

    // Bob closes: he logs out, and alice's next poll shows him off-line.
    bob.stop();
    EXPECT_EQ(bob.proc.exitStatus(), QProcess::NormalExit);
    ASSERT_TRUE(WaitFor(
        [&] {
            const QStringList b = alice.buddies();
            return !b.isEmpty() && b.contains(QStringLiteral("100001@0.0.0.0:O:bob"));
        },
        15000))
        << qPrintable(alice.buddies().join(u' '))
        << "\nalice: " << qPrintable(QString::fromLocal8Bit(alice.proc.readAll()))
        << "\nbob: " << qPrintable(QString::fromLocal8Bit(bob.proc.readAll()))
        << "\nserver: " << qPrintable(server.Log());
}

TEST(EndToEnd, TwoClientsChatWithTheirAvatars)
{
    TAccountServerProcess server;
    ASSERT_TRUE(server.Start(DemoConfig())) << qPrintable(server.Log());
    const QString port = QString::number(server.LoginPort());
    const QString peerPort = QString::number(FreeLoopbackPortOn({QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")}));
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("TALVO_TEST_HOOKS", "1");
    auto setup = [&](const char* tid, const char* nick, const char* pw, const char* bind, const char* avatar,
                     const char* buddy) {
        return QStringList{QStringLiteral("--tid"),
                           QLatin1String(tid),
                           QStringLiteral("--nick"),
                           QLatin1String(nick),
                           QStringLiteral("--password"),
                           QLatin1String(pw),
                           QStringLiteral("--server"),
                           QStringLiteral("127.0.0.1"),
                           QStringLiteral("--port"),
                           port,
                           QStringLiteral("--bind"),
                           QLatin1String(bind),
                           QStringLiteral("--peer-port"),
                           peerPort,
                           QStringLiteral("--autoconnect"),
                           QStringLiteral("--avatar"),
                           QLatin1String(avatar),
                           QStringLiteral("--buddy"),
                           QLatin1String(buddy)};
    };
    ClientDir alice(setup("100000", "alice", "alice1", "127.0.0.2", "Sunny", "bob:100001"));
    ClientDir bob(setup("100001", "bob", "bob123", "127.0.0.3", "Robo", "alice:100000"));
    alice.start(runtime.path());
    bob.start(runtime.path());
    qunsetenv("TALVO_TEST_HOOKS");
    ASSERT_TRUE(WaitFor(
        [&] { return seesOnline(alice.buddies(), QStringLiteral("100001"), QStringLiteral("127.0.0.3")); }, 30000));

    // Alice chooses Chat on bob; bob accepts the question.
    quint32 dw = 0;
    ask(alice.dir.path(), 0x7001, QStringLiteral("100001"), &dw);
    ASSERT_EQ(dw, 1u);
    ASSERT_TRUE(WaitFor(
        [&] {
            quint32 n = 0;
            ask(bob.dir.path(), 0x7004, QString(), &n);
            return n > 0 && WaitFor(
                                [&] {
                                    quint32 open = 0;
                                    ask(alice.dir.path(), 0x7003, QStringLiteral("100001"), &open);
                                    return open == 1;
                                },
                                2000);
        },
        20000));

    // Alice types a line with a keyword; it appears at bob's with alice's
    // avatar, and alice's window shows bob's avatar once bob answers.
    ask(alice.dir.path(), 0x7002, QStringLiteral("100001\1Hello bob, nice to see you :-)"), &dw);
    ASSERT_EQ(dw, 1u);
    QString bobView;
    ASSERT_TRUE(WaitFor(
        [&] {
            bobView = ask(bob.dir.path(), 0x7003, QStringLiteral("100000"), &dw);
            return dw == 1 && bobView.contains(QStringLiteral("Hello bob, nice to see you")) &&
                   bobView.endsWith(QStringLiteral("\1Sunny"));
        },
        20000))
        << qPrintable(bobView);
    EXPECT_FALSE(bobView.contains(QStringLiteral("TAICAV319")));
    ask(bob.dir.path(), 0x7002, QStringLiteral("100000\1Hi alice lol"), &dw);
    QString aliceView;
    ASSERT_TRUE(WaitFor(
        [&] {
            aliceView = ask(alice.dir.path(), 0x7003, QStringLiteral("100001"), &dw);
            return aliceView.contains(QStringLiteral("Hi alice lol")) && aliceView.endsWith(QStringLiteral("\1Robo"));
        },
        20000))
        << qPrintable(aliceView);
    EXPECT_TRUE(aliceView.contains(QStringLiteral("Hello bob, nice to see you")));
}

// Packages from the product site: a chat partner's avatar that is not
// installed is fetched from the site and installed when the user agrees,
// and a skin package handed to a second start of the program reaches the
// running one, which installs it.
TEST(EndToEnd, MissingAvatarFromTheSiteAndAPackageFromASecondStart)
{
    TAccountServerProcess server;
    ASSERT_TRUE(server.Start(DemoConfig())) << qPrintable(server.Log());
    TestHttpServer site;
    QString error;
    ASSERT_TRUE(site.Start((TestBinaryDir() + QStringLiteral("/site/www")), &error)) << qPrintable(error);
    const QString siteUrl = QStringLiteral("http://127.0.0.1:%1").arg(site.Port());
    const QString port = QString::number(server.LoginPort());
    const QString peerPort = QString::number(FreeLoopbackPortOn({QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")}));
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("TALVO_TEST_HOOKS", "1");
    auto setup = [&](const char* tid, const char* nick, const char* pw, const char* bind, const char* avatar,
                     const char* buddy) {
        return QStringList{QStringLiteral("--tid"),
                           QLatin1String(tid),
                           QStringLiteral("--nick"),
                           QLatin1String(nick),
                           QStringLiteral("--password"),
                           QLatin1String(pw),
                           QStringLiteral("--server"),
                           QStringLiteral("127.0.0.1"),
                           QStringLiteral("--port"),
                           port,
                           QStringLiteral("--bind"),
                           QLatin1String(bind),
                           QStringLiteral("--peer-port"),
                           peerPort,
                           QStringLiteral("--autoconnect"),
                           QStringLiteral("--avatar"),
                           QLatin1String(avatar),
                           QStringLiteral("--buddy"),
                           QLatin1String(buddy),
                           QStringLiteral("--site"),
                           siteUrl,
                           QStringLiteral("--site-de"),
                           siteUrl};
    };
    ClientDir alice(setup("100000", "alice", "alice1", "127.0.0.2", "Sunny", "bob:100001"));
    ClientDir bob(setup("100001", "bob", "bob123", "127.0.0.3", "Robo", "alice:100000"));
    // Alice has never had bob's avatar.
    ASSERT_TRUE(QDir(alice.dir.filePath(QStringLiteral("avatar/Robo"))).removeRecursively());
    ASSERT_FALSE(QFileInfo::exists(alice.dir.filePath(QStringLiteral("avatar/Robo"))));
    alice.start(runtime.path());
    bob.start(runtime.path());
    qunsetenv("TALVO_TEST_HOOKS");
    ASSERT_TRUE(WaitFor(
        [&] { return seesOnline(alice.buddies(), QStringLiteral("100001"), QStringLiteral("127.0.0.3")); }, 30000));

    quint32 dw = 0;
    ask(alice.dir.path(), 0x7001, QStringLiteral("100001"), &dw);
    ASSERT_EQ(dw, 1u);
    ASSERT_TRUE(WaitFor(
        [&] {
            quint32 n = 0;
            ask(bob.dir.path(), 0x7004, QString(), &n);
            return n > 0 && WaitFor(
                                [&] {
                                    quint32 open = 0;
                                    ask(alice.dir.path(), 0x7003, QStringLiteral("100001"), &open);
                                    return open == 1;
                                },
                                2000);
        },
        20000));

    ask(alice.dir.path(), 0x7002, QStringLiteral("100001\1Hello bob"), &dw);
    ASSERT_EQ(dw, 1u);
    ASSERT_TRUE(WaitFor(
        [&] {
            return ask(bob.dir.path(), 0x7003, QStringLiteral("100000"), &dw).contains(QStringLiteral("Hello bob"));
        },
        20000));
    // Bob's line names his avatar: alice is asked, says yes, and the
    // package comes from the site into her avatar folder.
    ask(bob.dir.path(), 0x7002, QStringLiteral("100000\1Hi alice lol"), &dw);
    ASSERT_EQ(dw, 1u);
    QString aliceView;
    ASSERT_TRUE(WaitFor(
        [&] {
            ask(alice.dir.path(), 0x7004, QString(), &dw);
            aliceView = ask(alice.dir.path(), 0x7003, QStringLiteral("100001"), &dw);
            return aliceView.contains(QStringLiteral("Hi alice lol")) && aliceView.endsWith(QStringLiteral("\1Robo"));
        },
        30000))
        << qPrintable(aliceView) << "\nrequests: " << qPrintable(site.Requests().join(u' '))
        << "\nalice: " << qPrintable(QString::fromLocal8Bit(alice.proc.readAll()).right(3000));
    EXPECT_TRUE(site.Requests().join(u' ').contains(QStringLiteral("/bin/avatars/robo.taa")))
        << qPrintable(site.Requests().join(u' '));
    // The package's folder holds the shipped avatar's files.
    const QStringList shipped =
        QDir((TestSourceDir() + QStringLiteral("/data/avatar/Robo"))).entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(shipped.isEmpty());
    EXPECT_EQ(QDir(alice.dir.filePath(QStringLiteral("avatar/robo"))).entryList(QDir::Files, QDir::Name), shipped)
        << qPrintable(QDir(alice.dir.filePath(QStringLiteral("avatar"))).entryList().join(u' '));

    // A skin package opened a second time (as a file manager does): that
    // start hands it on and ends; the running program installs it.
    const QString skin = (TestBinaryDir() + QStringLiteral("/site/www/bin/skins/ember.tsa"));
    ASSERT_TRUE(QFileInfo::exists(skin));
    // (Alice's program directory has the Ember skin: it goes first.)
    ASSERT_TRUE(QDir(alice.dir.filePath(QStringLiteral("skins/Ember"))).removeRecursively());
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), alice.dir.filePath(QStringLiteral("xdg")));
    second.setProcessEnvironment(env);
    second.start((TestBinDir() + QStringLiteral("/talvo")), {QStringLiteral("--appdir"), alice.dir.path(), skin});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(WaitFor(
        [&] {
            ask(alice.dir.path(), 0x7004, QString(), &dw);
            return QFileInfo::exists(alice.dir.filePath(QStringLiteral("skins/ember/Ember.tsi")));
        },
        20000))
        << qPrintable(QDir(alice.dir.filePath(QStringLiteral("skins"))).entryList().join(u' '));
    // A path that is no package, or that does not exist, is not taken.
    quint32 taken = 9;
    ask(alice.dir.path(), 0x0489, QStringLiteral("/etc/passwd"), &taken);
    EXPECT_EQ(taken, 0u);
    ask(alice.dir.path(), 0x0489, alice.dir.filePath(QStringLiteral("nothing.tsa")), &taken);
    EXPECT_EQ(taken, 0u);
}
