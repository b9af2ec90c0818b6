#include "server/loginprotocol.h"

#include "server/accountrules.h"
#include "server/passwordhash.h"
#include "server/servertime.h"

#include "config/fields.h"
#include "net/linecipher.h"

#include <QDateTime>
#include <QHostAddress>

#include <utility>

namespace {
constexpr QChar kSep = QChar(1);

enum Refusal { OnlineElsewhere = 1, UnknownTid = 2, Inactive = 3, WrongPassword = 4, ServerProblem = 5, BadData = 7 };

qint64 parseTid(const QString& text)
{
    bool ok = false;
    const qint64 tid = text.trimmed().toLongLong(&ok);
    return ok && tid > 0 ? tid : -1;
}
} // namespace

TLoginProtocol::TLoginProtocol(TServerCore& core, quint32 peerAddress, QString mainAddress, quint16 mainPort)
    : FCore(core), FPeer(peerAddress), FPeerText(QHostAddress(peerAddress).toString()),
      FMainAddress(std::move(mainAddress)), FMainPort(mainPort)
{
}

void TLoginProtocol::Open(TProtocolOutput& out)
{
    // Clients that do not know TLS ignore the tail of 100.
    QString greeting = QStringLiteral("100 ") + FCore.Settings().Greeting;
    if (FCore.TlsOffered())
        greeting += kSep + QLatin1String(kStartTls);
    out.Send(greeting);
}

void TLoginProtocol::TlsStarted(TProtocolOutput& out)
{
    FTls = true;
    out.Send(QStringLiteral("100 ") + FCore.Settings().Greeting);
}

void TLoginProtocol::LineTooLong(TProtocolOutput& out)
{
    FFirstLine = false;
    out.Send(QStringLiteral("499"));
}

void TLoginProtocol::HandleLine(const QString& line, TProtocolOutput& out)
{
    if (FDone)
        return;
    const bool first = std::exchange(FFirstLine, false);
    QString verb, tail;
    SplitVerbTail(line, verb, tail);
    if (verb == QLatin1String(kStartTls) && first && FCore.TlsOffered()) {
        out.Send(QStringLiteral("110"));
        out.StartTls = true;
        return;
    }
    const bool log = verb == QLatin1String("LOG");
    if ((log || verb == QLatin1String("NEW")) && !FTls && FCore.Settings().RequireTls) {
        // The password is on its way already; it is not looked at.
        refuse(log ? parseTid(FieldOf(tail, kSep, 1)) : 0, ServerProblem,
               QStringLiteral("%1 in plain text, TLS is required").arg(verb), out);
        return;
    }
    if (log)
        login(tail, out);
    else if (verb == QLatin1String("NEW"))
        registerAccount(tail, out);
    else
        out.Send(QStringLiteral("499"));
}

void TLoginProtocol::refuse(qint64 tid, int code, const QString& why, TProtocolOutput& out)
{
    FCore.LogFrom(FPeer,
                  QStringLiteral("login refused: TID %1 from %2: %3 (%4)").arg(tid).arg(FPeerText, why).arg(code));
    out.Send(QStringLiteral("401 %1").arg(code));
    out.Close = true;
    FDone = true;
}

namespace {
QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'g', 6) + QStringLiteral(" s");
}

QString lockedText(qint64 left)
{
    return QStringLiteral("address locked after failed logins, %1 left").arg(seconds(left));
}
} // namespace

void TLoginProtocol::failed(qint64 tid, int code, const char* why, TProtocolOutput& out)
{
    TLoginGuard& guard = FCore.Guard();
    const qint64 now = FCore.Now();
    if (const qint64 lock = guard.AddressFailed(FPeer, now))
        FCore.Log(QStringLiteral("login guard: %1 locked for %2 after repeated failed logins (TID %3)")
                      .arg(FPeerText, seconds(lock))
                      .arg(tid));
    if (code == WrongPassword && guard.AccountFailed(tid, now))
        FCore.Log(QStringLiteral("login guard: TID %1 failed %2 times; its logins are now answered after %3")
                      .arg(tid)
                      .arg(guard.Settings().AccountFailures)
                      .arg(seconds(guard.Settings().AccountDelayMs)));
    refuse(tid, code, QLatin1String(why), out);
}

void TLoginProtocol::login(const QString& tail, TProtocolOutput& out)
{
    const qint64 tid = parseTid(FieldOf(tail, kSep, 1));
    const QString password = FieldOf(tail, kSep, 2);
    const bool visible = FieldOf(tail, kSep, 3).trimmed().compare(QLatin1String("N"), Qt::CaseInsensitive) != 0;
    // A locked address learns nothing, not even whether the password is right.
    if (const qint64 left = FCore.Guard().LockedFor(FPeer, FCore.Now())) {
        refuse(tid, ServerProblem, lockedText(left), out);
        return;
    }
    if (tid < 0) {
        failed(tid, UnknownTid, "not an account number", out);
        return;
    }
    TAccount account;
    switch (FCore.Store().GetAccount(tid, account)) {
    case TStoreResult::NotFound:
        failed(tid, UnknownTid, "unknown TID", out);
        return;
    case TStoreResult::Failed:
        FCore.LogStoreError(FCore.Store().LastError());
        refuse(tid, ServerProblem, QStringLiteral("store failure"), out);
        return;
    case TStoreResult::Ok:
        break;
    }
    // Checks sent side by side would queue up hashes for the worker threads
    // and hold back everybody else's logins: a few per address, and a
    // bounded number in all; the rest are refused without hashing and, like
    // attempts refused while locked, not counted.
    const char* busy = nullptr;
    std::shared_ptr<TPasswordWorkSlot> slot = FCore.BeginPasswordWork(FPeer, busy);
    if (!slot) {
        refuse(tid, ServerProblem, QLatin1String(busy), out);
        return;
    }
    // Hashing takes milliseconds; it runs beside the event loop. A hash with
    // fewer iterations than new ones get is renewed while the password is at
    // hand: the result is then the new hash, "1" for a plain success, empty
    // for a wrong password.
    FDone = true;
    const QString stored = account.PasswordHash;
    const int iterations = FCore.Settings().HashIterations;
    out.Deferred = TDeferredWork{[password, stored, iterations] {
                                     if (!VerifyPassword(password, stored))
                                         return QString();
                                     if (HashIterationsOf(stored) < iterations)
                                         return HashPassword(password, iterations);
                                     return QStringLiteral("1");
                                 },
                                 [this, tid, visible, stored](const QString& result, TProtocolOutput& o) {
                                     finishLogin(tid, visible, result, stored, o);
                                 },
                                 std::move(slot)};
}

void TLoginProtocol::finishLogin(qint64 tid, bool visible, const QString& checked, const QString& stored,
                                 TProtocolOutput& out)
{
    const qint64 now = FCore.Now();
    // An account that many failed logins were tried for: every answer
    // about it waits, whatever it is.
    out.DelayMs = FCore.Guard().AccountDelay(tid, now);
    // Attempts sent side by side all pass the first check; those still
    // running when the address got locked are refused like later ones.
    if (const qint64 left = FCore.Guard().LockedFor(FPeer, now)) {
        refuse(tid, ServerProblem, lockedText(left), out);
        return;
    }
    if (checked.isEmpty()) {
        failed(tid, WrongPassword, "wrong password", out);
        return;
    }
    // Read again: the account may have changed while the hash was computed.
    TAccount account;
    const TStoreResult r = FCore.Store().GetAccount(tid, account);
    if (r == TStoreResult::NotFound) {
        refuse(tid, UnknownTid, QStringLiteral("unknown TID"), out);
        return;
    }
    if (r == TStoreResult::Failed) {
        FCore.LogStoreError(FCore.Store().LastError());
        refuse(tid, ServerProblem, QStringLiteral("store failure"), out);
        return;
    }
    if (!account.Active) {
        refuse(tid, Inactive, QStringLiteral("account inactive"), out);
        return;
    }
    if (const TSession* other = FCore.SessionOf(tid); other && other->Address != FPeer) {
        refuse(tid, OnlineElsewhere, QStringLiteral("on-line from %1").arg(other->AddressText), out);
        return;
    }
    // With several main servers the login names the one with the fewest
    // sessions; the client knows no other.
    QString mainAddress = FMainAddress;
    quint16 mainPort = FMainPort;
    QString mainEndpoint;
    // Inside TLS the client pins the main server's certificate; this
    // process's own when it is the main server.
    QString mainFingerprint = FCore.TlsFingerprint();
    if (FCore.Shared()) {
        const std::optional<TMainServerInfo> main = FCore.PickMain(FTls);
        if (!main) {
            refuse(tid, ServerProblem, QStringLiteral("no main server is running"), out);
            return;
        }
        if (!main->Address.isEmpty())
            mainAddress = main->Address;
        mainPort = main->Port;
        mainEndpoint = main->Endpoint;
        mainFingerprint = main->Fingerprint;
    }
    FCore.Guard().AccountSucceeded(tid);
    // The renewed hash replaces the old one unless the password changed
    // meanwhile.
    if (checked != QLatin1String("1") && account.PasswordHash == stored) {
        account.PasswordHash = checked;
        if (FCore.Store().UpdateAccount(account) == TStoreResult::Ok)
            FCore.Log(QStringLiteral("TID %1: password hash renewed with %2 iterations")
                          .arg(tid)
                          .arg(HashIterationsOf(checked)));
        else
            FCore.LogStoreError(FCore.Store().LastError());
    }
    const TSession* session = FCore.StartSession(FPeer, tid, account.Nick, visible, mainEndpoint);
    if (!session) {
        refuse(tid, ServerProblem, QStringLiteral("store failure"), out);
        return;
    }
    QString tlsText;
    if (FTls)
        tlsText = mainFingerprint.isEmpty() ? QStringLiteral(", TLS (the main server has no certificate)")
                                            : QStringLiteral(", TLS");
    FCore.Log(QStringLiteral("TID %1 (%2) logged in from %3%4%5%6")
                  .arg(tid)
                  .arg(account.Nick, FPeerText, visible ? QString() : QStringLiteral(", invisible"),
                       mainEndpoint.isEmpty() ? QString() : QStringLiteral(", main server ") + mainEndpoint, tlsText));
    QString reply = QStringLiteral("101 %1\1%2\1%3")
                        .arg(mainAddress)
                        .arg(mainPort)
                        .arg(InternetBeat(QDateTime::currentDateTimeUtc()));
    // The key that the main connection must name; none for address sessions
    // (an empty field when a fingerprint follows).
    if (!session->Key.isEmpty() || (FTls && !mainFingerprint.isEmpty()))
        reply += kSep + session->Key;
    // Only after a login inside TLS: a client that logged in in plain text
    // could be sent any fingerprint by anybody on the path.
    if (FTls && !mainFingerprint.isEmpty())
        reply += kSep + mainFingerprint;
    out.Send(reply);
    out.Close = true;
    FDone = true;
}

void TLoginProtocol::registerAccount(const QString& tail, TProtocolOutput& out)
{
    TAccount account;
    account.UserName = FieldOf(tail, kSep, 1);
    account.Nick = account.UserName;
    const QString password = FieldOf(tail, kSep, 2);
    account.Email = FieldOf(tail, kSep, 3);
    const char* bad = nullptr;
    if (FieldCount(tail, kSep) != 3)
        bad = "wrong field count";
    else if (!IsValidNick(account.Nick))
        bad = "unusable user name";
    else if (!IsValidPassword(password))
        bad = "unusable password";
    else if (!IsValidEmail(account.Email))
        bad = "unusable e-mail address";
    if (bad) {
        FCore.LogFrom(FPeer, QStringLiteral("registration refused from %1: %2").arg(FPeerText, QLatin1String(bad)));
        out.Send(QStringLiteral("401 %1").arg(BadData));
        out.Close = true;
        FDone = true;
        return;
    }
    // Room for the hash first, so that a registration refused for want of
    // it does not use up the address's allowance.
    const char* busy = nullptr;
    std::shared_ptr<TPasswordWorkSlot> slot = FCore.BeginPasswordWork(FPeer, busy);
    if (!slot) {
        FCore.LogFrom(FPeer, QStringLiteral("registration refused from %1: %2").arg(FPeerText, QLatin1String(busy)));
        out.Send(QStringLiteral("401 %1").arg(ServerProblem));
        out.Close = true;
        FDone = true;
        return;
    }
    if (!FCore.Guard().TakeRegistration(FPeer, FCore.Now())) {
        FCore.LogFrom(
            FPeer,
            QStringLiteral("registration refused from %1: too many registrations from this address").arg(FPeerText));
        out.Send(QStringLiteral("401 %1").arg(ServerProblem));
        out.Close = true;
        FDone = true;
        return;
    }
    FDone = true;
    const int iterations = FCore.Settings().HashIterations;
    out.Deferred = TDeferredWork{
        [password, iterations] { return HashPassword(password, iterations); },
        [this, account](const QString& hash, TProtocolOutput& o) mutable {
            account.PasswordHash = hash;
            if (FCore.Store().CreateAccount(account) != TStoreResult::Ok) {
                FCore.Log(QStringLiteral("registration from %1 failed: %2").arg(FPeerText, FCore.Store().LastError()));
                o.Send(QStringLiteral("401 %1").arg(ServerProblem));
            } else {
                FCore.Log(
                    QStringLiteral("new account TID %1 (%2) from %3").arg(account.TID).arg(account.Nick, FPeerText));
                o.Send(QStringLiteral("102 %1").arg(account.TID));
            }
            o.Close = true;
        },
        std::move(slot)};
}
