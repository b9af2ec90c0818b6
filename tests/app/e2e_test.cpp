// Two real client processes, each with its own program directory and
// loopback address, against the real account server: they log in by
// themselves, see each other on-line (asked through the local request
// socket, as another program would), and one that closes is seen off-line.
#include "accountserver.h"
#include "platform/remotecontrol.h"
#include "serverutil.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace {
void copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        const QString dst = to + f.mid(from.size());
        QDir().mkpath(QFileInfo(dst).absolutePath());
        QFile::copy(f, dst);
    }
}

// A client program directory made from the shipped tree and the built
// resource library, set up with talvo-setup.
struct ClientDir {
    QTemporaryDir dir;
    QProcess proc;
    ClientDir(const QStringList& setup)
    {
        const QString src = QStringLiteral(TALVO_SOURCE_DIR "/data");
        for (const char* sub : {"lang", "skins", "media", "avatar"})
            copyTree(src + u'/' + QLatin1String(sub), dir.filePath(QLatin1String(sub)));
        for (const char* d : {"db", "files", "html", "modules"})
            QDir().mkpath(dir.filePath(QLatin1String(d)));
        QFile::copy(src + QStringLiteral("/talvo.ini"), dir.filePath(QStringLiteral("talvo.ini")));
        QFile::copy(QStringLiteral(TALVO_BIN_DIR "/libTalvoRes.so"), dir.filePath(QStringLiteral("libTalvoRes.so")));
        // Fast polls for the test.
        const int rc = QProcess::execute(QStringLiteral(TALVO_BIN_DIR "/talvo-setup"),
                                         QStringList{QStringLiteral("--appdir"), dir.path(), QStringLiteral("--buddy-interval"),
                                                     QStringLiteral("1000")} + setup);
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
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::MergedChannels);
        proc.start(QStringLiteral(TALVO_BIN_DIR "/talvo"), {QStringLiteral("--appdir"), dir.path()});
        ASSERT_TRUE(proc.waitForStarted(10000));
    }
    void stop()
    {
        if (proc.state() == QProcess::NotRunning)
            return;
        proc.terminate();  // the client logs out and closes
        if (!proc.waitForFinished(15000)) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    // The buddy records, asked the way another program asks.
    QStringList buddies()
    {
        TRemoteAnswer a;
        QStringList out;
        const QString path = dir.path();
        QThread* t = QThread::create([&] {
            if (SendRemoteRequest(path, {kMsgCopyData, 0, 1, {}}, &a, 2000) && a.DwData == 257)
                for (const QByteArray& r : a.Data.split(';'))
                    if (!r.isEmpty() && r != QByteArray(1, '\0'))
                        out << QString::fromLatin1(r);
        });
        t->start();
        WaitFor([&] { return t->isFinished(); }, 5000);
        t->wait();
        delete t;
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
}  // namespace

TEST(EndToEnd, TwoClientsSeeEachOtherOnlineAndOffline)
{
    TAccountServerProcess server;
    ASSERT_TRUE(server.Start({.Demo = true})) << qPrintable(server.Log());
    const QString port = QString::number(server.LoginPort());
    const QString peerPort = QString::number(FreeLoopbackPort());
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    ClientDir alice({QStringLiteral("--tid"), QStringLiteral("100000"), QStringLiteral("--nick"), QStringLiteral("alice"),
                     QStringLiteral("--password"), QStringLiteral("alice1"), QStringLiteral("--server"), QStringLiteral("127.0.0.1"),
                     QStringLiteral("--port"), port, QStringLiteral("--bind"), QStringLiteral("127.0.0.2"), QStringLiteral("--peer-port"),
                     peerPort, QStringLiteral("--autoconnect"), QStringLiteral("--buddy"), QStringLiteral("bob:100001")});
    ClientDir bob({QStringLiteral("--tid"), QStringLiteral("100001"), QStringLiteral("--nick"), QStringLiteral("bob"),
                   QStringLiteral("--password"), QStringLiteral("bob123"), QStringLiteral("--server"), QStringLiteral("127.0.0.1"),
                   QStringLiteral("--port"), port, QStringLiteral("--bind"), QStringLiteral("127.0.0.3"), QStringLiteral("--peer-port"),
                   peerPort, QStringLiteral("--autoconnect"), QStringLiteral("--buddy"), QStringLiteral("alice:100000")});
    alice.start(runtime.path());
    bob.start(runtime.path());

    ASSERT_TRUE(WaitFor([&] { return seesOnline(alice.buddies(), QStringLiteral("100001"), QStringLiteral("127.0.0.3")); }, 30000))
        << qPrintable(alice.buddies().join(u' ')) << "\n" << qPrintable(QString::fromLocal8Bit(alice.proc.readAll())) << qPrintable(server.Log());
    ASSERT_TRUE(WaitFor([&] { return seesOnline(bob.buddies(), QStringLiteral("100000"), QStringLiteral("127.0.0.2")); }, 30000))
        << qPrintable(bob.buddies().join(u' '));

    // Bob closes: he logs out, and alice's next poll shows him off-line.
    bob.stop();
    EXPECT_EQ(bob.proc.exitStatus(), QProcess::NormalExit);
    ASSERT_TRUE(WaitFor([&] {
        const QStringList b = alice.buddies();
        return !b.isEmpty() && b.contains(QStringLiteral("100001@0.0.0.0:O:bob"));
    }, 15000)) << qPrintable(alice.buddies().join(u' ')) << "\nalice: " << qPrintable(QString::fromLocal8Bit(alice.proc.readAll())) << "\nbob: " << qPrintable(QString::fromLocal8Bit(bob.proc.readAll()))
                 << "\nserver: " << qPrintable(server.Log());
}
