/*
 * Builds a small IRC network for tests from InspIRCd and Anope. Start picks two different free
 * loopback ports, one for clients and one for the services link. It writes the ircd configuration
 * from code and Anope's from the installed defaults into the temporary directory, starts the ircd,
 * waits for its client port, then starts Anope. Start does not wait for the services to link, so
 * RegisterAccount retries until NickServ answers. The methods that report failures write through
 * error without checking it, so callers must pass a valid pointer.
 */
#include "inspircd.h"

#include "serverutil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

namespace {
// The password each end of the services link sends and expects. Start's link block and the edited
// services.conf both use it.
const char* const kLinkPassword = "talvolink";

QString find(const char* name)
{
    return QStandardPaths::findExecutable(QLatin1String(name),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // True only when the file opened and every byte was written.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}
} // namespace

// Copies each file of /etc/anope into dir, editing two of them by plain text replacement of the
// installed defaults. A default worded differently is copied unchanged, and no error is reported.
bool TestInspircd::writeAnopeConfig(const QString& dir, QString* error)
{
    const QDir etc(QStringLiteral("/etc/anope"));
    for (const QString& name : etc.entryList(QDir::Files)) {
        QFile in(etc.filePath(name));
        if (!in.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read ") + in.fileName();
            return false;
        }
        QString text = QString::fromUtf8(in.readAll());
        if (name == QLatin1String("services.conf")) {
            // Gives the services server the name the ircd's link, uline and sasl entries expect,
            // points it at the link port and password, and moves its pid and motd files into the
            // temporary directory.
            text.replace(QStringLiteral("services.example.com"), QStringLiteral("services.test.local"));
            text.replace(QStringLiteral("port = 7000"), QStringLiteral("port = %1").arg(FLinkPort));
            text.replace(QStringLiteral("password = \"mypassword\""),
                         QStringLiteral("password = \"%1\"").arg(QLatin1String(kLinkPassword)));
            text.replace(QStringLiteral("/var/run/anope/anope.pid"), dir + QStringLiteral("/anope.pid"));
            text.replace(QStringLiteral("/etc/anope/services.motd"), dir + QStringLiteral("/services.motd"));
            // NickServ (and the SASL module of modules.conf) only.
            for (const char* other :
                 {"botserv", "chanserv", "global", "hostserv", "memoserv", "operserv", "chanstats", "irc2sql"})
                text.remove(QRegularExpression(
                    QStringLiteral("include\\s*\\{\\s*type = \"file\"\\s*name = \"%1\\.conf\"\\s*\\}")
                        .arg(QLatin1String(other))));
        } else if (name == QLatin1String("nickserv.conf")) {
            // No email is required and there is no registration delay, so RegisterAccount can
            // register as soon as it connects.
            text.replace(QStringLiteral("forceemail = yes"), QStringLiteral("forceemail = no"));
            text.replace(QStringLiteral("regdelay = 30s"), QStringLiteral("regdelay = 0s"));
        }
        // Every file is written to dir, whether it was edited or not.
        if (!writeFile(dir + u'/' + name, text.toUtf8())) {
            *error = QStringLiteral("cannot write the services' configuration");
            return false;
        }
    }
    return true;
}

bool TestInspircd::Start(QString* error)
{
    const QString ircd = find("inspircd"), services = find("anope");
    if (ircd.isEmpty() || services.isEmpty()) {
        *error = QStringLiteral("inspircd or anope is not installed");
        return false;
    }
    if (!FDir.isValid()) {
        *error = QStringLiteral("no temporary directory");
        return false;
    }
    FPort = FreeLoopbackPort();
    // Draws again until the link port differs from the client port, since both bind 127.0.0.1.
    do
        FLinkPort = FreeLoopbackPort();
    while (FLinkPort == FPort);
    const QString d = FDir.path();
    // The motd, pid, database and log paths of both configurations point into these.
    for (const char* sub : {"anope", "db", "logs"})
        QDir().mkpath(d + u'/' + QLatin1String(sub));
    const QByteArray dir = d.toLocal8Bit();
    // The clients bind serves the tests. The servers bind and the link block share the link port
    // and password for the services connection. The uline and sasl target hand account logins to
    // the services server.
    const QByteArray conf =
        "<config format=\"xml\">\n"
        "<server name=\"irc.test.local\" description=\"Talvo test network\" network=\"TalvoNet\" id=\"1TV\">\n"
        "<admin name=\"Talvo tests\" nick=\"talvo\" email=\"tests@localhost\">\n"
        "<bind address=\"127.0.0.1\" port=\"" +
        QByteArray::number(FPort) +
        "\" type=\"clients\">\n"
        "<bind address=\"127.0.0.1\" port=\"" +
        QByteArray::number(FLinkPort) +
        "\" type=\"servers\">\n"
        "<connect name=\"main\" allow=\"*\" timeout=\"60\" pingfreq=\"120\" hardsendq=\"1M\" softsendq=\"8192\" "
        "recvq=\"8K\" threshold=\"1000\" commandrate=\"100000\" fakelag=\"off\" localmax=\"1000\" globalmax=\"1000\" "
        "useident=\"no\" limit=\"5000\" maxconnwarn=\"off\" resolvehostnames=\"no\">\n"
        "<files motd=\"" +
        dir +
        "/anope/services.motd\">\n"
        "<pid file=\"" +
        dir +
        "/inspircd.pid\">\n"
        "<power diepass=\"\" restartpass=\"\">\n"
        "<log method=\"file\" type=\"* -USERINPUT -USEROUTPUT\" level=\"default\" target=\"" +
        dir +
        "/logs/ircd.log\">\n"
        // The services compare names as plain ASCII.
        "<options casemapping=\"ascii\">\n"
        // Every member hears of invitations to a room.
        "<security announceinvites=\"all\">\n"
        "<dns timeout=\"1\">\n"
        "<module name=\"cap\">\n"
        "<module name=\"sasl\">\n"
        // What clients of today negotiate.
        "<module name=\"ircv3\">\n"
        "<module name=\"ircv3_accounttag\">\n"
        "<module name=\"ircv3_batch\">\n"
        "<module name=\"ircv3_capnotify\">\n"
        "<module name=\"ircv3_chghost\">\n"
        "<module name=\"ircv3_ctctags\">\n"
        "<module name=\"ircv3_echomessage\">\n"
        "<module name=\"ircv3_invitenotify\">\n"
        "<module name=\"ircv3_servertime\">\n"
        "<module name=\"namesx\">\n"
        "<module name=\"uhnames\">\n"
        // A host that changes (user mode +x), and an operator who may load
        // and unload modules (capabilities that come and go).
        "<module name=\"md5\">\n"
        "<module name=\"cloaking\">\n"
        "<cloak mode=\"half\" key=\"talvo-test-cloak-key-0123456789abcdef\" prefix=\"talvo-\">\n"
        "<class name=\"Modules\" commands=\"LOADMODULE UNLOADMODULE RELOADMODULE\" usermodes=\"*\" "
        "chanmodes=\"*\">\n"
        "<type name=\"Admin\" classes=\"Modules\">\n"
        "<oper name=\"talvo\" password=\"operpass\" host=\"*@*\" type=\"Admin\">\n"
        "<module name=\"services_account\">\n"
        "<module name=\"spanningtree\">\n"
        // Anope refuses a network without it.
        "<module name=\"hidechans\">\n"
        "<link name=\"services.test.local\" ipaddr=\"127.0.0.1\" port=\"" +
        QByteArray::number(FLinkPort) + "\" allowmask=\"127.0.0.1/32\" sendpass=\"" + kLinkPassword + "\" recvpass=\"" +
        kLinkPassword +
        "\" timeout=\"30\">\n"
        "<uline server=\"services.test.local\" silent=\"yes\">\n"
        "<sasl target=\"services.test.local\" requiressl=\"no\">\n";
    // The short-circuit writes the Anope configuration only after inspircd.conf was written.
    if (!writeFile(d + QStringLiteral("/inspircd.conf"), conf) ||
        !writeAnopeConfig(d + QStringLiteral("/anope"), error)) {
        // A message that writeAnopeConfig set is kept; the generic one is used only when *error is
        // still empty.
        if (error->isEmpty())
            *error = QStringLiteral("cannot write inspircd.conf");
        return false;
    }

    FIrcd.setProcessChannelMode(QProcess::MergedChannels);
    FIrcd.setStandardOutputFile(d + QStringLiteral("/logs/inspircd.out"));
    // --nofork keeps the ircd the direct child that FIrcd tracks, and --runasroot lets it start
    // when the tests run as root.
    FIrcd.start(ircd, {QStringLiteral("--config=") + d + QStringLiteral("/inspircd.conf"), QStringLiteral("--nofork"),
                       QStringLiteral("--runasroot")});
    // On failure the error ends with the last 2000 bytes of the ircd's output.
    if (!FIrcd.waitForStarted(5000) || !WaitForPort(QStringLiteral("127.0.0.1"), FPort, 15000)) {
        QFile out(d + QStringLiteral("/logs/inspircd.out"));
        out.open(QIODevice::ReadOnly);
        *error = QStringLiteral("inspircd did not start: ") + QString::fromLocal8Bit(out.readAll().right(2000));
        Stop();
        return false;
    }
    FServices.setProcessChannelMode(QProcess::MergedChannels);
    FServices.setStandardOutputFile(d + QStringLiteral("/logs/anope.out"));
    // Configuration, databases and logs live in the temporary directory; the modules come from the
    // system directory.
    FServices.start(services, {QStringLiteral("--confdir=") + d + QStringLiteral("/anope"),
                               QStringLiteral("--dbdir=") + d + QStringLiteral("/db"),
                               QStringLiteral("--logdir=") + d + QStringLiteral("/logs"),
                               QStringLiteral("--modulesdir=/usr/lib/anope"), QStringLiteral("--nofork")});
    // Only the process start is checked here. Whether the services have linked shows later, in
    // RegisterAccount.
    if (!FServices.waitForStarted(5000)) {
        *error = QStringLiteral("anope did not start");
        Stop();
        return false;
    }
    return true;
}

bool TestInspircd::RegisterAccount(const QString& nick, const QString& password, QString* error)
{
    // Until the services have linked, NickServ is no such nick (401): ask
    // again on a fresh connection.
    QElapsedTimer t;
    t.start();
    // Tries for up to 30 s with one fresh connection per round; each round reads for at most 5 s.
    while (t.elapsed() < 30000) {
        // If the services process has stopped, waiting ends at once and the error carries the tail
        // of its output.
        if (FServices.state() == QProcess::NotRunning) {
            QFile out(FDir.path() + QStringLiteral("/logs/anope.out"));
            out.open(QIODevice::ReadOnly);
            *error = QStringLiteral("anope stopped: ") + QString::fromLocal8Bit(out.readAll().right(2000));
            return false;
        }
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), FPort);
        // A connection not made within 3 s starts the next round at once, without the pause.
        if (!s.waitForConnected(3000))
            continue;
        const auto send = [&s](const QString& l) {
            s.write(l.toUtf8() + "\r\n");
            s.flush();
        };
        send(QStringLiteral("NICK ") + nick);
        send(QStringLiteral("USER ") + nick + QStringLiteral(" 0 * :") + nick);
        bool asked = false, again = false;
        QElapsedTimer line;
        line.start();
        // A round ends after 5 s, on a 401 reply, or when the server closes the connection.
        while (line.elapsed() < 5000 && !again && s.state() == QAbstractSocket::ConnectedState) {
            if (!s.canReadLine() && !s.waitForReadyRead(200))
                continue;
            while (s.canReadLine()) {
                const QString l = QString::fromUtf8(s.readLine()).trimmed();
                // Answering the server's PINGs keeps the connection open while the services link.
                if (l.startsWith(QLatin1String("PING ")))
                    send(QStringLiteral("PONG ") + l.mid(5));
                else if (l.contains(QLatin1String(" 001 ")) && !asked) {
                    send(QStringLiteral("PRIVMSG NickServ :REGISTER ") + password + QStringLiteral(" ") + nick +
                         QStringLiteral("@example.org"));
                    asked = true;
                } else if (l.contains(QLatin1String(" 401 ")))
                    again = true;
                else if (l.contains(QLatin1String("NickServ")) && l.contains(QLatin1String("registered"))) {
                    send(QStringLiteral("QUIT"));
                    s.waitForDisconnected(2000);
                    return true;
                }
            }
        }
        // abort drops the connection at once, and the 200 ms pause keeps failed rounds from
        // following each other without a break.
        s.abort();
        QThread::msleep(200);
    }
    *error = QStringLiteral("NickServ did not register ") + nick + QStringLiteral(". Logs:");
    const QDir logs(FDir.path() + QStringLiteral("/logs"));
    for (const QString& name : logs.entryList(QDir::Files)) {
        QFile f(logs.filePath(name));
        f.open(QIODevice::ReadOnly);
        *error += QStringLiteral("\n--- ") + name + u'\n' + QString::fromLocal8Bit(f.readAll().right(1200));
    }
    return false;
}

void TestInspircd::Stop()
{
    // Stops the services first, then the ircd. Each gets 5 s to exit, then is killed and given 5 s
    // more.
    for (QProcess* p : {&FServices, &FIrcd}) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate(); // SIGTERM to our child's PID
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}
