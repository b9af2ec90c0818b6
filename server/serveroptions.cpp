/*
 * Turns the server's command line into TServerOptions: where to listen, the core settings, which
 * database to use and at most one administration command. ParseServerOptions declares every option
 * on a QCommandLineParser, then checks the values group by group and stops at the first bad one,
 * putting its message in error and returning false. Help and version return true with exitNow set
 * and the text to print, before any value is checked. Some checks need earlier results, so their
 * order matters: the heartbeat is checked only once the session time-out and the database choice
 * are known. When it fails, o may already hold the fields filled before the bad one.
 */
#include "server/serveroptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace {
// Accepts a decimal number from 0 to 65535; a text toUInt cannot read fails, and port is left
// unchanged on any failure.
bool parsePort(const QString& text, quint16& port)
{
    bool ok = false;
    const uint v = text.toUInt(&ok);
    if (!ok || v > 65535)
        return false;
    port = quint16(v);
    return true;
}

// Seconds as a decimal number, above 0 and at most 30 days (2,592,000 s), turned into milliseconds
// rounded to the nearest: "2.5" gives 2500. The isfinite test refuses infinity and NaN. A tiny
// positive value such as 0.0001 rounds to 0 and is raised to 1 ms, so a time-out never comes out
// as zero. ms is left unchanged on failure.
bool parseSeconds(const QString& text, qint64& ms)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v) || v <= 0 || v > 30 * 24 * 3600)
        return false;
    ms = std::max<qint64>(1, qint64(std::llround(v * 1000)));
    return true;
}

// Accepts an integer from 1 to max inclusive; value is left unchanged on failure, so a refused
// text never overwrites a default.
bool parsePositive(const QString& text, int max, int& value)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < 1 || v > max)
        return false;
    value = v;
    return true;
}
} // namespace

// QCommandLineParser::parse takes the first entry of arguments as the program name, so arguments
// is the full list, program included.
bool ParseServerOptions(const QStringList& arguments, TServerOptions& o, QString& error, bool& exitNow, QString& text)
{
    // Reset first so every error path, and a normal parse, report false to the caller.
    exitNow = false;
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Account server of the Talvo community client: the login server and the main server in one process.\n"
        "With one of the administration options it changes the database and exits."));
    // Help and version are plain options handled below: parse() only records them, and the text
    // goes back through text for the caller to print.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version."));
    // Numeric options carry their defaults as strings: value() returns the default when the option
    // is absent, so given and default values pass through the same checks below.
    const QCommandLineOption loginPort(QStringLiteral("login-port"),
                                       QStringLiteral("Port of the login server (default 20000, 0 = any free port)."),
                                       QStringLiteral("port"), QStringLiteral("20000"));
    const QCommandLineOption mainPort(QStringLiteral("main-port"),
                                      QStringLiteral("Port of the main server (default 20001, 0 = any free port)."),
                                      QStringLiteral("port"), QStringLiteral("20001"));
    const QCommandLineOption bind(QStringLiteral("bind"),
                                  QStringLiteral("IPv4 address both servers listen on (default 0.0.0.0)."),
                                  QStringLiteral("address"), QStringLiteral("0.0.0.0"));
    // No default here: AnnounceAddress is filled only when the option is given.
    const QCommandLineOption announce(
        QStringLiteral("announce"),
        QStringLiteral("Main-server address sent to clients at login (default: the address the login "
                       "connection arrived on)."),
        QStringLiteral("address"));
    const QCommandLineOption db(QStringLiteral("db"), QStringLiteral("SQLite database file (default talvo-server.db)."),
                                QStringLiteral("path"), QStringLiteral("talvo-server.db"));
    const QCommandLineOption postgres(
        QStringLiteral("postgres"),
        QStringLiteral("Use the PostgreSQL database of this libpq connection string (e.g. \"host=127.0.0.1 "
                       "dbname=talvo user=talvo\") instead of the SQLite file; several processes may share it."),
        QStringLiteral("conninfo"));
    const QCommandLineOption role(
        QStringLiteral("role"),
        QStringLiteral("What this process serves: login, main or both (default both; login or main alone "
                       "need --postgres)."),
        QStringLiteral("role"), QStringLiteral("both"));
    // "Missed five" matches MainSilentMs, which is set to five heartbeats further down.
    const QCommandLineOption heartbeat(
        QStringLiteral("heartbeat"),
        QStringLiteral("With --postgres: seconds between a main server's heartbeats; the login server passes "
                       "over one that missed five (default 2, at most half the session time-out)."),
        QStringLiteral("seconds"), QStringLiteral("2"));
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  QStringLiteral("Seed demo accounts into an empty database and list them."));
    const QCommandLineOption noCrypt(QStringLiteral("no-crypt"),
                                     QStringLiteral("Send and expect plain lines (for debugging)."));
    const QCommandLineOption tlsCert(
        QStringLiteral("tls-cert"),
        QStringLiteral("PEM file with the server's certificate (chain) for TLS on login and main connections (with "
                       "--tls-key; both are read again on SIGHUP)."),
        QStringLiteral("path"));
    const QCommandLineOption tlsKey(QStringLiteral("tls-key"),
                                    QStringLiteral("PEM file with the certificate's private key (no passphrase)."),
                                    QStringLiteral("path"));
    const QCommandLineOption requireTls(
        QStringLiteral("require-tls"),
        QStringLiteral("Refuse logins and main connections that do not use TLS (needs --tls-cert)."));
    const QCommandLineOption loginTimeout(
        QStringLiteral("login-timeout"),
        QStringLiteral("Close a login connection not answered this long after it opened (default 30)."),
        QStringLiteral("seconds"), QStringLiteral("30"));
    const QCommandLineOption sessionTimeout(
        QStringLiteral("session-timeout"),
        QStringLiteral("End a session whose main connection is silent for this long (default 300)."),
        QStringLiteral("seconds"), QStringLiteral("300"));
    const QCommandLineOption authTimeout(
        QStringLiteral("auth-timeout"),
        QStringLiteral("Close a main connection that has not named its session (AUTH) within this time (default 10)."),
        QStringLiteral("seconds"), QStringLiteral("10"));
    const QCommandLineOption addressSessions(
        QStringLiteral("address-sessions"),
        QStringLiteral("Bind each session to the address it logged in from instead of a session key, for clients "
                       "that send no key (one session per address)."));
    const QCommandLineOption registrations(
        QStringLiteral("registrations-per-hour"),
        QStringLiteral("New accounts one address may register per hour (default 5)."), QStringLiteral("n"),
        QStringLiteral("5"));
    const QCommandLineOption guardScale(
        QStringLiteral("guard-time-scale"),
        QStringLiteral("Multiply the periods of the login guard by this factor (for tests; default 1)."),
        QStringLiteral("factor"), QStringLiteral("1"));
    const QCommandLineOption iterations(
        QStringLiteral("hash-iterations"),
        QStringLiteral("PBKDF2 iterations for new password hashes (default %1).").arg(kDefaultHashIterations),
        QStringLiteral("n"), QString::number(kDefaultHashIterations));
    const QCommandLineOption maxConnections(QStringLiteral("max-connections"),
                                            QStringLiteral("Refuse connections beyond this many (default 16000)."),
                                            QStringLiteral("n"), QStringLiteral("16000"));
    const QCommandLineOption perAddress(
        QStringLiteral("max-connections-per-address"),
        QStringLiteral("Refuse login connections (and main connections that have not named their session) from "
                       "an address that has this many open (default 8)."),
        QStringLiteral("n"), QStringLiteral("8"));
    const QCommandLineOption checksPerAddress(
        QStringLiteral("password-checks-per-address"),
        QStringLiteral("Password checks one address may have waiting or running at once; more are refused "
                       "(default 2)."),
        QStringLiteral("n"), QStringLiteral("2"));
    const QCommandLineOption maxChecks(
        QStringLiteral("max-password-checks"),
        QStringLiteral("Password checks all addresses together may have waiting or running at once; more are "
                       "refused (default 256)."),
        QStringLiteral("n"), QStringLiteral("256"));
    const QCommandLineOption memosPerHour(
        QStringLiteral("memos-per-hour"),
        QStringLiteral("Memos one account may send in an hour; more are refused (default 60)."), QStringLiteral("n"),
        QStringLiteral("60"));
    const QCommandLineOption mailboxBytes(
        QStringLiteral("mailbox-bytes"),
        QStringLiteral("Characters of subjects and texts one mailbox may hold; a memo beyond goes back to its sender "
                       "(default 1048576)."),
        QStringLiteral("n"), QStringLiteral("1048576"));
    const QCommandLineOption memoListSize(
        QStringLiteral("memo-list-size"),
        QStringLiteral("Memos one MEMOINFO lists at most; the rest on later polls (default 50)."), QStringLiteral("n"),
        QStringLiteral("50"));
    const QCommandLineOption memoListBytes(
        QStringLiteral("memo-list-bytes"),
        QStringLiteral("Characters the memo lines of one MEMOINFO hold at most, one memo always (default 32768)."),
        QStringLiteral("n"), QStringLiteral("32768"));
    const QCommandLineOption patternParts(
        QStringLiteral("search-pattern-parts"),
        QStringLiteral("Texts between '%' one search pattern may hold; more are refused (default 16)."),
        QStringLiteral("n"), QStringLiteral("16"));
    const QCommandLineOption maxSearches(
        QStringLiteral("max-searches"),
        QStringLiteral("Profile searches waiting or running at once; more are refused (default 16)."),
        QStringLiteral("n"), QStringLiteral("16"));
    const QCommandLineOption changeBurst(
        QStringLiteral("change-burst"),
        QStringLiteral("State changes (presence, nick, e-mail, password, profile) one account may make at once "
                       "(default 60)."),
        QStringLiteral("n"), QStringLiteral("60"));
    const QCommandLineOption changesPerMinute(
        QStringLiteral("changes-per-minute"),
        QStringLiteral("State changes an account gets back per minute once its burst is spent (default 30)."),
        QStringLiteral("n"), QStringLiteral("30"));
    const QCommandLineOption logLines(
        QStringLiteral("log-lines-per-address"),
        QStringLiteral("Log lines a minute about connections without a session, per address; the rest are counted "
                       "(default 60)."),
        QStringLiteral("n"), QStringLiteral("60"));
    const QCommandLineOption storeTimeout(
        QStringLiteral("store-timeout"),
        QStringLiteral("With --postgres: seconds a database call may wait for an answer before the database counts "
                       "as unreachable (default 5)."),
        QStringLiteral("seconds"), QStringLiteral("5"));
    const QCommandLineOption add(QStringLiteral("add-account"),
                                 QStringLiteral("Create an account (with --password, optionally --email), print "
                                                "its TID and exit."),
                                 QStringLiteral("nick"));
    const QCommandLineOption deactivate(QStringLiteral("deactivate"), QStringLiteral("Deactivate an account and exit."),
                                        QStringLiteral("TID"));
    const QCommandLineOption activate(QStringLiteral("activate"), QStringLiteral("Activate an account again and exit."),
                                      QStringLiteral("TID"));
    const QCommandLineOption reset(QStringLiteral("reset-password"),
                                   QStringLiteral("Set a new password (--password) and exit."), QStringLiteral("TID"));
    const QCommandLineOption password(QStringLiteral("password"),
                                      QStringLiteral("Password for --add-account and --reset-password; "
                                                     "\"-\" reads it from standard input."),
                                      QStringLiteral("password"));
    const QCommandLineOption email(QStringLiteral("email"), QStringLiteral("E-mail address for --add-account."),
                                   QStringLiteral("address"));
    p.addOptions({help,
                  version,
                  loginPort,
                  mainPort,
                  bind,
                  announce,
                  db,
                  postgres,
                  role,
                  heartbeat,
                  demo,
                  noCrypt,
                  tlsCert,
                  tlsKey,
                  requireTls,
                  loginTimeout,
                  sessionTimeout,
                  authTimeout,
                  addressSessions,
                  registrations,
                  guardScale,
                  iterations,
                  maxConnections,
                  perAddress,
                  checksPerAddress,
                  maxChecks,
                  memosPerHour,
                  mailboxBytes,
                  memoListSize,
                  memoListBytes,
                  patternParts,
                  maxSearches,
                  changeBurst,
                  changesPerMinute,
                  logLines,
                  storeTimeout,
                  add,
                  deactivate,
                  activate,
                  reset,
                  password,
                  email});
    // Fails on an unknown option or one missing its value; errorText() names the problem.
    if (!p.parse(arguments)) {
        error = p.errorText();
        return false;
    }
    // Handled before any value is checked, so --help still works alongside a bad value.
    if (p.isSet(help)) {
        exitNow = true;
        text = p.helpText();
        return true;
    }
    if (p.isSet(version)) {
        exitNow = true;
        text = QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion() + u'\n';
        return true;
    }
    // The server takes no positional arguments; only the first stray one is named.
    if (!p.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument: %1").arg(p.positionalArguments().first());
        return false;
    }
    // Both ports share one message; when the login port is bad the main port is not parsed at all.
    if (!parsePort(p.value(loginPort), o.Listen.LoginPort) || !parsePort(p.value(mainPort), o.Listen.MainPort)) {
        error = QStringLiteral("a port is a number from 0 to 65535");
        return false;
    }
    QHostAddress address;
    // setAddress also accepts IPv6 text, so the protocol test is what limits --bind to IPv4.
    if (!address.setAddress(p.value(bind)) || address.protocol() != QAbstractSocket::IPv4Protocol) {
        error = QStringLiteral("--bind needs an IPv4 address: %1").arg(p.value(bind));
        return false;
    }
    o.Listen.BindAddress = address;
    if (p.isSet(announce)) {
        QHostAddress a;
        if (!a.setAddress(p.value(announce)) || a.protocol() != QAbstractSocket::IPv4Protocol) {
            error = QStringLiteral("--announce needs an IPv4 address: %1").arg(p.value(announce));
            return false;
        }
        // Stored as QHostAddress prints it, not as typed.
        o.Listen.AnnounceAddress = a.toString();
    }
    // SessionTimeoutMs must be set here: the heartbeat default and its check further down are
    // derived from it.
    if (!parseSeconds(p.value(loginTimeout), o.Settings.LoginTimeoutMs) ||
        !parseSeconds(p.value(sessionTimeout), o.Settings.SessionTimeoutMs) ||
        !parseSeconds(p.value(authTimeout), o.Settings.AuthTimeoutMs)) {
        error = QStringLiteral("a time-out is a positive number of seconds");
        return false;
    }
    o.Settings.AddressSessions = p.isSet(addressSessions);
    if (!parsePositive(p.value(registrations), 1'000'000, o.Settings.Guard.RegistrationsPerWindow)) {
        error = QStringLiteral("--registrations-per-hour needs a positive number");
        return false;
    }
    // The guard scale is a factor above 0 and at most 1000; Scale is called only when it differs
    // from 1, so the default leaves the guard settings as they are.
    bool scaleOk = false;
    const double scale = p.value(guardScale).toDouble(&scaleOk);
    if (!scaleOk || !std::isfinite(scale) || scale <= 0 || scale > 1000) {
        error = QStringLiteral("--guard-time-scale needs a positive number up to 1000");
        return false;
    }
    if (scale != 1)
        o.Settings.Guard.Scale(scale);
    // Iterations are capped at ten million, apart from the million cap of the other counts.
    if (!parsePositive(p.value(iterations), 10'000'000, o.Settings.HashIterations)) {
        error = QStringLiteral("--hash-iterations needs a number from 1 to 10000000");
        return false;
    }
    if (!parsePositive(p.value(maxConnections), 1'000'000, o.Listen.MaxConnections)) {
        error = QStringLiteral("--max-connections needs a positive number");
        return false;
    }
    if (!parsePositive(p.value(perAddress), 1'000'000, o.Listen.MaxConnectionsPerAddress)) {
        error = QStringLiteral("--max-connections-per-address needs a positive number");
        return false;
    }
    if (!parsePositive(p.value(checksPerAddress), 1'000'000, o.Settings.PasswordWorkPerAddress) ||
        !parsePositive(p.value(maxChecks), 1'000'000, o.Settings.MaxPasswordWork)) {
        error = QStringLiteral("--password-checks-per-address and --max-password-checks need a positive number");
        return false;
    }
    // Binds an option to the int it fills by reference, so the loop below checks all these limits
    // with one range and one message built from the option's name, such as "--memos-per-hour needs
    // a positive number".
    struct TLimit {
        const QCommandLineOption& Option;
        int& Value;
    };
    // MaxMailboxBytes is a qint64 while TLimit holds an int&, so the value goes through this int
    // and is widened after the loop; its ceiling is therefore one billion like the others.
    int mailbox = 0;
    const TLimit limits[] = {{memosPerHour, o.Settings.MemosPerHour},
                             {mailboxBytes, mailbox},
                             {memoListSize, o.Settings.MemoListSize},
                             {memoListBytes, o.Settings.MemoListBytes},
                             {patternParts, o.Settings.MaxSearchPatternParts},
                             {maxSearches, o.Settings.MaxSearches},
                             {changeBurst, o.Settings.ChangeBurst},
                             {changesPerMinute, o.Settings.ChangesPerMinute},
                             {logLines, o.Settings.LogLinesPerAddress}};
    for (const TLimit& l : limits) {
        if (!parsePositive(p.value(l.Option), 1'000'000'000, l.Value)) {
            error = QStringLiteral("--%1 needs a positive number").arg(l.Option.names().first());
            return false;
        }
    }
    o.Settings.MaxMailboxBytes = mailbox;
    // The 30-day ceiling of parseSeconds is narrowed to 600 s here; the setting is filled even
    // without --postgres.
    if (!parseSeconds(p.value(storeTimeout), o.Settings.StoreTimeoutMs) || o.Settings.StoreTimeoutMs > 600'000) {
        error = QStringLiteral("--store-timeout needs a positive number of seconds up to 600");
        return false;
    }
    // DatabasePath takes the default file name when --db is absent, and keeps it even when
    // --postgres is used. isSet(db) is true only when --db was typed, so giving both is refused
    // while --postgres alone is fine.
    o.DatabasePath = p.value(db);
    if (p.isSet(postgres)) {
        if (p.isSet(db)) {
            error = QStringLiteral("give either --db or --postgres");
            return false;
        }
        o.Postgres = p.value(postgres);
        // A string of nothing but spaces counts as empty.
        if (o.Postgres.trimmed().isEmpty()) {
            error = QStringLiteral("--postgres needs a connection string");
            return false;
        }
    }
    // Role is read without case and surrounding spaces: "both" sets both flags, "login" or "main"
    // one, and anything else neither, which is refused just below.
    const QString roleText = p.value(role).trimmed().toLower();
    o.Listen.Login = roleText == QLatin1String("login") || roleText == QLatin1String("both");
    o.Listen.Main = roleText == QLatin1String("main") || roleText == QLatin1String("both");
    if (!o.Listen.Login && !o.Listen.Main) {
        error = QStringLiteral("--role is login, main or both: %1").arg(p.value(role));
        return false;
    }
    // A login or main server alone relies on the shared PostgreSQL store, so without --postgres
    // only "both" is allowed.
    if (roleText != QLatin1String("both") && o.Postgres.isEmpty()) {
        error = QStringLiteral("a login or main server alone shares its sessions with the others: it needs "
                               "--postgres");
        return false;
    }
    // Checked only now, once the session time-out and the database choice are known; the 600 s
    // ceiling narrows that of parseSeconds.
    if (!parseSeconds(p.value(heartbeat), o.Settings.HeartbeatMs) || o.Settings.HeartbeatMs > 600'000) {
        error = QStringLiteral("--heartbeat needs a positive number of seconds up to 600");
        return false;
    }
    // The other processes end the sessions of a main server whose last
    // heartbeat is older than the session time-out: it must beat well
    // within it, or its live sessions end as expired.
    if (!p.isSet(heartbeat)) {
        // Without --heartbeat the 2 s default is lowered to at most half the session time-out and
        // at least 1 ms. With the default 300 s time-out it stays 2000 ms; with --session-timeout
        // 3 it becomes 1500 ms; with a 1 ms time-out 0 is raised to 1.
        o.Settings.HeartbeatMs = std::clamp<qint64>(o.Settings.SessionTimeoutMs / 2, 1, o.Settings.HeartbeatMs);
    } else if (!o.Postgres.isEmpty() && 2 * o.Settings.HeartbeatMs > o.Settings.SessionTimeoutMs) {
        error = QStringLiteral("--heartbeat needs to be at most half the session time-out (--session-timeout): the "
                               "other processes take a main server that beats less often for gone and end its "
                               "sessions");
        return false;
    }
    // Five heartbeats of silence before a main server is passed over: 10,000 ms with the default
    // heartbeat.
    o.Settings.MainSilentMs = 5 * o.Settings.HeartbeatMs;
    o.Demo = p.isSet(demo);
    o.Settings.Crypt = !p.isSet(noCrypt);
    o.TlsCertificate = p.value(tlsCert);
    o.TlsKey = p.value(tlsKey);
    // Certificate and key are accepted only as a pair: both given or both left out.
    if (o.TlsCertificate.isEmpty() != o.TlsKey.isEmpty()) {
        error = QStringLiteral("--tls-cert and --tls-key go together: give both or neither");
        return false;
    }
    o.Settings.RequireTls = p.isSet(requireTls);
    // Checked after the pair test, so a missing key is reported before this.
    if (o.Settings.RequireTls && o.TlsCertificate.isEmpty()) {
        error = QStringLiteral("--require-tls needs a certificate: give --tls-cert and --tls-key");
        return false;
    }

    // Counts the administration commands given. tidOf also counts, then reads the option's value
    // as the account number into AdminTid; a bad number only sets error, and the parse goes on so
    // the count stays complete.
    int adminCommands = 0;
    auto tidOf = [&](const QCommandLineOption& opt) {
        ++adminCommands;
        bool ok = false;
        o.AdminTid = p.value(opt).toLongLong(&ok);
        if (!ok || o.AdminTid <= 0)
            error = QStringLiteral("not an account number: %1").arg(p.value(opt));
    };
    // Each command set overwrites Admin (and tidOf AdminTid), so with several the last one wins
    // until the count check below refuses them all.
    if (p.isSet(add)) {
        ++adminCommands;
        o.Admin = TAdminCommand::AddAccount;
        o.AdminNick = p.value(add);
    }
    if (p.isSet(deactivate)) {
        o.Admin = TAdminCommand::Deactivate;
        tidOf(deactivate);
    }
    if (p.isSet(activate)) {
        o.Admin = TAdminCommand::Activate;
        tidOf(activate);
    }
    if (p.isSet(reset)) {
        o.Admin = TAdminCommand::ResetPassword;
        tidOf(reset);
    }
    // A bad account number is reported before a second command is.
    if (!error.isEmpty())
        return false;
    if (adminCommands > 1) {
        error = QStringLiteral("give one administration command at a time");
        return false;
    }
    // Password and e-mail are copied even with no command or one that does not use them; only the
    // two commands below require the password.
    o.AdminPassword = p.value(password);
    o.AdminEmail = p.value(email);
    // Deactivate and Activate need no password; adding an account and resetting a password refuse
    // to go on without one.
    if ((o.Admin == TAdminCommand::AddAccount || o.Admin == TAdminCommand::ResetPassword) && !p.isSet(password)) {
        error = QStringLiteral("this command needs --password");
        return false;
    }
    return true;
}
