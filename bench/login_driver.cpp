// Login time of the account session with and without TLS: from Login() to
// the login server's 101, and on to the first presence report of the main
// server (its connection opened at once, not after the usual one-second
// wait). Starts talvo-server twice on loopback (plain, then with a
// self-signed certificate made with openssl) and logs in N times each.
//
//   bench_login [--rounds N]
#include "net/certpins.h"
#include "session/talvo.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {
// Runs talvo-server as a child process with both ports set to 0, so the system picks them. It
// reads the login port back from the server's output, and the destructor stops the process.
struct Server {
    QProcess proc;
    quint16 loginPort = 0;
    // Starts the server with a demo database in dir and 1000 hash iterations. It then polls the
    // merged output in 100 ms waits for up to 15 s until the listening line names the login port,
    // and otherwise prints everything collected and returns false.
    bool start(const QString& dir, const QStringList& extra)
    {
        proc.setProcessChannelMode(QProcess::MergedChannels);
        proc.start(QStringLiteral(TALVO_SERVER_BINARY),
                   QStringList{QStringLiteral("--demo"), QStringLiteral("--db"), dir + QStringLiteral("/a.db"),
                               QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--login-port"),
                               QStringLiteral("0"), QStringLiteral("--main-port"), QStringLiteral("0"),
                               QStringLiteral("--hash-iterations"), QStringLiteral("1000")} +
                       extra);
        QByteArray out;
        QElapsedTimer t;
        t.start();
        const QRegularExpression re(QStringLiteral("listening: login 127\\.0\\.0\\.1:(\\d+)"));
        while (t.elapsed() < 15000) {
            proc.waitForReadyRead(100);
            out += proc.readAll();
            // The whole output so far is matched each time, so a listening line split across two
            // reads still matches once its end arrives.
            const auto m = re.match(QString::fromLatin1(out));
            if (m.hasMatch()) {
                loginPort = quint16(m.captured(1).toUInt());
                return true;
            }
        }
        std::fprintf(stderr, "server did not start: %s\n", out.constData());
        return false;
    }
    // Asks the server to end, then waits up to 5 s for it to exit.
    ~Server()
    {
        proc.terminate();
        proc.waitForFinished(5000);
    }
};

// Runs the event loop in slices of up to 5 ms until pred holds or ms have passed. pred is checked
// before the time, so one that already holds returns true at once.
bool waitFor(const std::function<bool()>& pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Sorts a copy and takes index p times the count, capped at the last element. For example, 30
// values with p 0.9 give index 27, and with p 0.5 give index 15; an empty vector gives 0.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Each round uses a fresh session: it logs in, waits for the main mode, asks for one presence,
// quits and waits for the session to close. A round that fails prints an error and returns, so no
// summary line is printed for that server.
void run(const char* name, quint16 port, const QString& store, int rounds)
{
    std::vector<double> toLogin, toPresence;
    for (int i = 0; i < rounds; ++i) {
        TTalvo t;
        t.setcrypt(true);
        t.setTID(QStringLiteral("100000"));
        t.setPasswd(QStringLiteral("alice1"));
        t.setServerPort(QStringLiteral("0"));
        t.setBindAddress(QStringLiteral("127.0.0.2"));
        t.setLoginAddr(QStringLiteral("127.0.0.1"));
        t.setLoginPort(QString::number(port));
        t.setTlsStoreFile(store);
        // Plain connections are allowed only in the run without a pin store.
        t.setAllowPlain(store.isEmpty());
        bool presence = false;
        // Any buddy event counts as the presence report; its arguments are ignored.
        t.OnBuddyEvent = [&](TTalvo&, const QStringList&, TBuddyEventKind) { presence = true; };
        QElapsedTimer clock;
        clock.start();
        t.Login(true);
        if (!waitFor([&] { return t.TalvoMode() == onMain; }, 10000)) {
            std::fprintf(stderr, "%s: no login\n", name);
            return;
        }
        toLogin.push_back(double(clock.nsecsElapsed()) / 1e6);
        t.QueueCommand(QStringLiteral("ISON 100001"));
        if (!waitFor([&] { return presence; }, 10000)) {
            std::fprintf(stderr, "%s: no presence report\n", name);
            return;
        }
        // The clock is not restarted, so this time includes the login time as well.
        toPresence.push_back(double(clock.nsecsElapsed()) / 1e6);
        t.Quit();
        waitFor([&] { return t.TalvoMode() == onNone; }, 5000);
    }
    std::printf("%-6s login (to 101 and the close): p50 %.2f ms, p90 %.2f ms; to the first presence report: p50 %.2f "
                "ms, p90 %.2f ms (%d rounds)\n",
                name, percentile(toLogin, 0.5), percentile(toLogin, 0.9), percentile(toPresence, 0.5),
                percentile(toPresence, 0.9), rounds);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 30;
    const QStringList args = app.arguments();
    // A --rounds value that is not a number or is below 1 becomes 1.
    for (int i = 1; i + 1 < args.size(); ++i)
        if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
    QTemporaryDir dir;
    const QString crt = dir.filePath(QStringLiteral("s.crt")), key = dir.filePath(QStringLiteral("s.key"));
    // Makes a one-day self-signed P-256 certificate with an unencrypted key. Any non-zero result
    // from openssl ends the run.
    if (QProcess::execute(
            QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=bench"),
             QStringLiteral("-keyout"), key, QStringLiteral("-out"), crt}) != 0) {
        std::fprintf(stderr, "openssl failed\n");
        return 1;
    }
    {
        // The server is declared after its directory, so it is stopped before the directory is
        // removed. The block ends both before the next server starts.
        QTemporaryDir d1;
        Server plain;
        if (!plain.start(d1.path(), {}))
            return 1;
        run("plain", plain.loginPort, QString(), rounds);
    }
    {
        QTemporaryDir d2;
        Server tls;
        if (!tls.start(d2.path(), {QStringLiteral("--tls-cert"), crt, QStringLiteral("--tls-key"), key}))
            return 1;
        QFile f(crt);
        f.open(QIODevice::ReadOnly);
        const QString store = dir.filePath(QStringLiteral("certs.ini"));
        TCertPinStore(store).Trust(QStringLiteral("127.0.0.1"), tls.loginPort, QSslCertificate(f.readAll(), QSsl::Pem));
        run("TLS", tls.loginPort, store, rounds);
    }
    return 0;
}
