// talvo-setup: prepares a program directory for an existing account, for
// scripts, demos and tests, or (--no-account) only the servers of one that
// starts with the first-run wizard.
//
//   talvo-setup [--appdir DIR] (--tid TID --nick NICK --password PW | --no-account)
//               [--server HOST] [--port PORT] [--bind ADDRESS] [--peer-port PORT]
//               [--buddy NICK:TID]... [--autoconnect] [--avatar NAME]
//               [--site URL] [--site-de URL] [--buddy-interval MS]
//               [--irc HOST:PORT] [--allow-plain] [--server-cert PEM]
// Without --allow-plain the account server is talked to only over TLS;
// --server-cert accepts that (self-signed) certificate for the server.
//
// Exit status: 0 done, 2 bad arguments, 1 the settings could not be written.

#include "config/accountserver.h"
#include "config/appdir.h"
#include "config/ini.h"
#include "config/settings.h"
#include "net/certpins.h"
#include "session/buddylist.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <cstdio>

namespace {
// Prints the reason and the whole usage to standard error and returns 2, the exit status for bad
// arguments, so each caller can return its result directly.
int usage(const char* why)
{
    std::fprintf(
        stderr,
        "talvo-setup: %s\nusage: talvo-setup [--appdir DIR] (--tid TID --nick NICK --password PW | --no-account) "
        "[--server HOST] [--port PORT] [--bind ADDRESS] [--peer-port PORT] [--buddy NICK:TID]... "
        "[--autoconnect] [--avatar NAME] [--site URL] [--site-de URL] [--buddy-interval MS] [--irc HOST:PORT] "
        "[--allow-plain] [--server-cert PEM]\n",
        why);
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // mid(1) drops the program name from what InitAppDir returns, so the loop below sees only
    // options.
    const QStringList args = InitAppDir(app.arguments()).mid(1);
    if (!AppDirProblem().isEmpty()) {
        std::fprintf(stderr, "talvo-setup: %s\n", qPrintable(AppDirProblem()));
        return 1;
    }
    // An option that is not given leaves its string empty, and an empty string is what the steps
    // below test to leave a setting as it is.
    QString tid, nick, password, server, port, bind, peerPort, avatar, site, siteDe, interval, irc, serverCert;
    bool allowPlain = false;
    QStringList buddies;
    bool autoconnect = false;
    bool noAccount = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes the next argument as the option's value and moves i past it. When the option is
        // the last argument, as in a trailing "--port", it returns false and the loop ends with
        // "missing value". A repeated option keeps its last value, except --buddy, which collects
        // every value.
        auto value = [&](QString& out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        // Declared inside the loop so each --buddy starts from an empty string.
        QString buddy;
        bool ok = true;
        if (a == QLatin1String("--tid"))
            ok = value(tid);
        else if (a == QLatin1String("--nick"))
            ok = value(nick);
        else if (a == QLatin1String("--password"))
            ok = value(password);
        else if (a == QLatin1String("--server"))
            ok = value(server);
        else if (a == QLatin1String("--port"))
            ok = value(port);
        else if (a == QLatin1String("--bind"))
            ok = value(bind);
        else if (a == QLatin1String("--peer-port"))
            ok = value(peerPort);
        else if (a == QLatin1String("--avatar"))
            ok = value(avatar);
        else if (a == QLatin1String("--site"))
            ok = value(site);
        else if (a == QLatin1String("--site-de"))
            ok = value(siteDe);
        else if (a == QLatin1String("--buddy-interval"))
            ok = value(interval);
        else if (a == QLatin1String("--server-cert"))
            ok = value(serverCert);
        else if (a == QLatin1String("--allow-plain"))
            allowPlain = true;
        else if (a == QLatin1String("--irc"))
            ok = value(irc);
        else if (a == QLatin1String("--buddy")) {
            ok = value(buddy);
            if (ok)
                buddies << buddy;
        } else if (a == QLatin1String("--autoconnect"))
            autoconnect = true;
        else if (a == QLatin1String("--no-account"))
            noAccount = true;
        else
            return usage("unknown argument");
        // Checked after every branch; the flag options never set ok to false.
        if (!ok)
            return usage("missing value");
    }
    // --server-cert alone (with --server and --port at most) accepts the
    // server's certificate in a directory set up before, and nothing else.
    const bool certOnly = !serverCert.isEmpty() && !noAccount && tid.isEmpty() && nick.isEmpty() &&
                          password.isEmpty() && buddies.isEmpty() && irc.isEmpty() && !autoconnect && !allowPlain &&
                          bind.isEmpty() && peerPort.isEmpty() && avatar.isEmpty() && site.isEmpty() &&
                          siteDe.isEmpty() && interval.isEmpty();
    // An empty or non-numeric TID such as "12a" leaves tidOk false; it is only looked at when an
    // account is to be written.
    bool tidOk = false;
    tid.toInt(&tidOk);
    if (noAccount && (!tid.isEmpty() || !nick.isEmpty() || !password.isEmpty() || !buddies.isEmpty()))
        return usage("--no-account takes no account, nick, password or buddy");
    // A certOnly run needs no account, since it leaves the stored one alone.
    if (!certOnly && !noAccount && (!tidOk || nick.isEmpty() || password.isEmpty()))
        return usage("--tid, --nick and --password are needed");
    // Comes before any write, so a directory without talvo.ini is never changed.
    if (!QFileInfo::exists(TalvoIniPath()))
        return usage("the program directory has no talvo.ini");

    // Every write is folded in with &=, so a failed write does not stop the later ones; the
    // failure is reported once at the end with status 1.
    bool ok = true;
    if (certOnly) {
        // The account stays as it is.
    } else if (noAccount) {
        // No Profile/TID: the program starts with the first-run wizard.
        Settings::ProfileTid.Delete();
    } else {
        ok &= Settings::ProfileTid.WriteString(tid);
        ok &= Settings::ProfileNick.WriteString(nick);
        // The username setting is written from the nick as well.
        ok &= Settings::ProfileUsername.WriteString(nick);
        ok &= Settings::ProfilePassword.WriteString(password);
    }
    if (!server.isEmpty())
        ok &= Settings::ServerAddress.WriteString(server);
    if (!port.isEmpty())
        ok &= Settings::ServerPort.WriteString(port);
    if (!bind.isEmpty())
        ok &= Settings::BindAddress.WriteString(bind);
    if (!peerPort.isEmpty())
        ok &= Settings::PeerPort.WriteString(peerPort);
    if (!avatar.isEmpty())
        ok &= Settings::AvatarSelf.WriteString(avatar);
    if (!site.isEmpty())
        ok &= Settings::SiteHost.WriteString(site);
    if (!siteDe.isEmpty())
        ok &= Settings::SiteHostDE.WriteString(siteDe);
    if (!interval.isEmpty())
        ok &= Settings::BuddyInterval.WriteString(interval);
    if (autoconnect) {
        ok &= Settings::AutoConnect.WriteBool(true);
        ok &= Settings::PermanentNet.WriteBool(true);
    }
    // Written on every run but a certOnly one, so leaving out --allow-plain stores false over an
    // earlier true.
    if (!certOnly)
        ok &= Settings::AllowPlain.WriteBool(allowPlain);
    // A failure from here on returns 2 after the settings above have already been written.
    if (!serverCert.isEmpty()) {
        QFile f(serverCert);
        // Reads at most 1 MiB of the file. An unreadable file gives the same empty list as a file
        // without a PEM block, and only the first certificate found is pinned.
        const QList<QSslCertificate> certs = f.open(QIODevice::ReadOnly)
                                                 ? QSslCertificate::fromData(f.read(1 << 20), QSsl::Pem)
                                                 : QList<QSslCertificate>();
        if (certs.isEmpty())
            return usage("--server-cert: no PEM certificate in that file");
        bool portOk = false;
        // Without --port the stored server port is used; a stored value that is not a number from
        // 1 to 65535 is rejected here.
        const uint p = (port.isEmpty() ? GetServerPort() : port).toUInt(&portOk);
        if (!portOk || p == 0 || p > 65535)
            return usage("--server-cert needs a valid --port");
        // The certificate is pinned for the host given now, else for the stored server address.
        const QString host = server.isEmpty() ? GetServerAddress() : server;
        if (!TCertPinStore(AccountCertificatesFile()).Trust(host, quint16(p), certs.first()))
            return usage("--server-cert: the certificate could not be stored for that server");
    }
    if (!irc.isEmpty()) {
        // The chat-room dialog's server, with the account's nick.
        const qsizetype colon = irc.lastIndexOf(u':');
        bool portOk = false;
        // The last colon splits host from port, so "irc.host:6667" stores "irc.host" and 6667.
        // ":6667" (colon at 0) and "irc.host" (no colon, portOk stays false) are both refused.
        const int ircPort = colon > 0 ? irc.mid(colon + 1).toInt(&portOk) : 0;
        if (!portOk || ircPort <= 0 || ircPort > 65535)
            return usage("--irc takes HOST:PORT");
        ok &= Settings::IrcServer.WriteString(irc.left(colon));
        ok &= Settings::IrcPort.WriteString(QString::number(ircPort));
        // --no-account has no nick to give, so the chat-room nick and real name stay as they are.
        if (!noAccount) {
            ok &= Settings::IrcNick.WriteString(nick);
            ok &= Settings::IrcRealName.WriteString(nick);
        }
    }
    // Buddies are handled last; a malformed one returns 2 after the earlier buddies and all the
    // settings have been written.
    for (const QString& b : buddies) {
        // The last colon splits, so a nick may hold colons: "Ann:b:42" gives nick "Ann:b" and TID
        // "42". A colon at 0, meaning an empty nick, or no colon at all, is refused.
        const qsizetype colon = b.lastIndexOf(u':');
        if (colon <= 0)
            return usage("--buddy takes NICK:TID");
        // SetBuddyName takes the TID first and the nick second.
        ok &= SetBuddyName(b.mid(colon + 1), b.left(colon));
    }
    if (!ok) {
        std::fprintf(stderr, "talvo-setup: the settings could not be written\n");
        return 1;
    }
    return 0;
}
