#include "session/talvo.h"

#include "config/codec.h"
#include "config/diag.h"
#include "config/fields.h"
#include "net/certpins.h"
#include "session/clientobject.h"
#include "session/talvochat.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QSet>
#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>

namespace {
constexpr QChar kSep(1);
constexpr int kKeepAliveMs = 5000;
constexpr int kFirstPollMs = 1000;
constexpr qsizetype kMaxLine = 64 * 1024;

int toIntOr(const QString& s, int def)
{
    bool ok = false;
    const int v = s.trimmed().toInt(&ok);
    return ok ? v : def;
}
} // namespace

TTalvo::TTalvo(QObject* parent) : QObject(parent), FFramer(kMaxLine, TLineFramer::CrLf)
{
    FKeepAlive.setInterval(kKeepAliveMs);
    connect(&FKeepAlive, &QTimer::timeout, this, &TTalvo::onKeepAlive);
    connect(&FBuddyTimer, &QTimer::timeout, this, &TTalvo::onBuddyTick);
    FSocket.OnSessionConnected = [this](TAsyncSocket&, int e) { onConnected(e); };
    FSocket.OnDataAvailable = [this](TAsyncSocket&, int) { onData(); };
    FSocket.OnSessionClosed = [this](TAsyncSocket&, int e) { onClosed(e); };
    FSocket.OnSocksError = [this](TAsyncSocket&, int e, const QString& m) {
        if (OnSocksError)
            OnSocksError(*this, e, m);
    };
    FSocket.OnSocksAuthState = [this](TAsyncSocket&, TSocksAuthState st) {
        if (OnSocksAuthState)
            OnSocksAuthState(*this, st);
    };
    FSocket.setStartTls(QSslSocket::supportsSsl());
    FSocket.OnTlsErrors = [this](TAsyncSocket&, const QSslCertificate& cert, const QList<QSslError>&) {
        return tlsAcceptable(cert);
    };
    FSocket.OnTlsStarted = [this](TAsyncSocket&, int e) { onTlsStarted(e); };
    FListener.OnSessionAvailable = [this](TAsyncSocket&, int) { onPeerAvailable(); };
    FReplyTimer.setSingleShot(true);
    FReplyTimer.setInterval(kReplyTimeoutMs);
    connect(&FReplyTimer, &QTimer::timeout, this, &TTalvo::onReplyTimeout);
    FReconnect.setSingleShot(true);
    connect(&FReconnect, &QTimer::timeout, this, &TTalvo::onReconnect);
}

TTalvo::~TTalvo()
{
    FSocket.OnSessionClosed = nullptr;
    FSocket.OnSessionConnected = nullptr;
    FListener.Close();
    const QList<TClientObject*> peers = FServerClients;
    FServerClients.clear();
    qDeleteAll(peers);
}

void TTalvo::setBindAddress(const QString& a)
{
    FBindAddress = a.trimmed();
    FSocket.setBindAddress(FBindAddress);
}

bool TTalvo::IsPeer(const TClientObject* peer) const
{
    return peer && FServerClients.contains(const_cast<TClientObject*>(peer));
}

namespace {
qint64 monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}
} // namespace

bool TTalvo::RefusesUnasked(const QString& address) const
{
    const auto it = FQuietUntil.constFind(address);
    return it != FQuietUntil.constEnd() && *it > monotonicMs();
}

void TTalvo::RefuseUnaskedFor(const QString& address)
{
    const qint64 now = monotonicMs();
    // Bounded: old entries go when the table grows.
    if (FQuietUntil.size() > 1024)
        FQuietUntil.removeIf([now](const QHash<QString, qint64>::iterator it) { return it.value() <= now; });
    if (FQuietUntil.size() <= 4096)
        FQuietUntil.insert(address, now + kQuietAfterRefusalMs);
}

bool TTalvo::Login(bool visible)
{
    // A new login ends any retry of the old session, and a QUIT still queued
    // for the old session must not end the new one.
    FReconnect.stop();
    FReconnectAttempts = 0;
    FReconnectDelay = kReconnectFirstMs;
    FLost = false;
    FAway = false;
    dropQueued([](const QString& l) { return l == QLatin1String("QUIT"); });
    FLoginMode = lm_normal;
    FVisible = visible;
    bool ok = false;
    const uint port = FLoginPort.trimmed().toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return false;
    FToMain = false;
    FTlsProblem = tp_None;
    return FSocket.Connect(FLoginAddr, quint16(port));
}

bool TTalvo::LoginNewUser()
{
    FReconnect.stop();
    FLoginMode = lm_NewUser;
    bool ok = false;
    const uint port = FLoginPort.trimmed().toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return false;
    FToMain = false;
    FTlsProblem = tp_None;
    return FSocket.Connect(FLoginAddr, quint16(port));
}

void TTalvo::connectMain()
{
    bool ok = false;
    const uint port = FMainPort.toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return;
    FToMain = true;
    FSocket.Connect(FMainAddr, quint16(port));
}

void TTalvo::sendRaw(const QString& line)
{
    // Nothing goes out between the request for TLS and the handshake's end:
    // it would travel in plain text, or be taken for handshake bytes.
    if (FTlsStage == tl_Requested || FTlsStage == tl_Handshake)
        return;
    sendWire(line);
}

void TTalvo::sendWire(const QString& line)
{
    FSocket.Send(EncodeWireLine(ToAnsi(line), FCrypt));
}

// --- encryption ----------------------------------------------------------

namespace {
quint16 portOf(const QString& text)
{
    bool ok = false;
    const uint p = text.trimmed().toUInt(&ok);
    return ok && p <= 65535 ? quint16(p) : 0;
}

// A fingerprint as 64 upper-case hex digits; empty when it is none.
QString normalFingerprint(const QString& text)
{
    QString out;
    for (QChar c : text) {
        if (c == u':' || c == u' ')
            continue;
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return QString();
        out += c.toUpper();
    }
    return out.size() == 64 ? out : QString();
}

QString fingerprintOf(const QSslCertificate& cert)
{
    return cert.isNull() ? QString() : QString::fromLatin1(cert.digest(QCryptographicHash::Sha256).toHex().toUpper());
}
} // namespace

bool TTalvo::plainAllowed() const
{
    if (!FAllowPlain)
        return false;
    return FTlsStoreFile.isEmpty() ||
           !TCertPinStore(FTlsStoreFile).WasEncrypted(FLoginAddr.trimmed(), portOf(FLoginPort));
}

QString TTalvo::MainFingerprint() const
{
    QString out;
    for (qsizetype i = 0; i < FMainFingerprint.size(); i += 2) {
        if (i)
            out += u':';
        out += FMainFingerprint.mid(i, 2);
    }
    return out;
}

void TTalvo::requestTls()
{
    sendWire(QStringLiteral("STARTTLS"));
    FTlsStage = tl_Requested;
    FIgnoredPlain = 0;
    const int attempt = ++FTlsAttempt;
    QTimer::singleShot(kTlsAnswerMs, this, [this, attempt] {
        if (attempt == FTlsAttempt && FTlsStage == tl_Requested && FSocket.State() == wsConnected) {
            // A main server that does not answer is out of reach, as any
            // other: the session tries again later.
            if (!FToMain)
                tlsFail(tp_Handshake);
            FSocket.Abort();
        }
    });
}

// The server's answer to STARTTLS (ok: 110, with nothing after it).
void TTalvo::onTlsAnswer(bool ok)
{
    if (!ok || !FSocket.StartTls(FToMain ? QString() : FLoginAddr.trimmed())) {
        if (FToMain)
            mainTlsRefused();
        else
            tlsFail(tp_Handshake);
        FSocket.Abort();
        return;
    }
    FTlsStage = tl_Handshake;
}

bool TTalvo::tlsAcceptable(const QSslCertificate& cert) const
{
    if (FToMain)
        return !FMainFingerprint.isEmpty() && fingerprintOf(cert) == FMainFingerprint;
    return !FTlsStoreFile.isEmpty() &&
           TCertPinStore(FTlsStoreFile).IsTrusted(FLoginAddr.trimmed(), portOf(FLoginPort), cert);
}

void TTalvo::onTlsStarted(int error)
{
    if (FTlsStage != tl_Handshake)
        return;
    if (error != 0) {
        FTlsProblemCert = FSocket.TlsPeerCertificate();
        FTlsProblemErrors = FSocket.TlsErrors();
        TTlsProblem p = tp_Handshake;
        if (FToMain) {
            // A connection that broke off is lost like any other; another
            // certificate than the one named is the server's or an attack.
            if (error == SocketError::TlsUntrusted)
                mainTlsRefused();
            else
                FTlsStage = tl_Plain;
            return;
        } else if (error == SocketError::TlsUntrusted) {
            const QString pinned =
                FTlsStoreFile.isEmpty()
                    ? QString()
                    : TCertPinStore(FTlsStoreFile).Remembered(FLoginAddr.trimmed(), portOf(FLoginPort));
            p = pinned.isEmpty() ? tp_Untrusted : tp_PinChanged;
        }
        tlsFail(p); // the socket closes after this
        return;
    }
    // The main server must show the very certificate the login named, even
    // one a public authority signed.
    if (FToMain && fingerprintOf(FSocket.TlsPeerCertificate()) != FMainFingerprint) {
        FTlsProblemCert = FSocket.TlsPeerCertificate();
        FTlsProblemErrors.clear();
        mainTlsRefused();
        FSocket.Abort();
        return;
    }
    // An accepted certificate is the one this server has: another one, even
    // one an authority signed, is a change the user must see.
    if (!FToMain && !FTlsStoreFile.isEmpty()) {
        const QString pinned = TCertPinStore(FTlsStoreFile).Remembered(FLoginAddr.trimmed(), portOf(FLoginPort));
        if (!pinned.isEmpty() &&
            pinned.compare(TCertPinStore::Fingerprint(FSocket.TlsPeerCertificate()), Qt::CaseInsensitive) != 0) {
            FTlsProblemCert = FSocket.TlsPeerCertificate();
            FTlsProblemErrors.clear();
            tlsFail(tp_PinChanged);
            FSocket.Abort();
            return;
        }
    }
    FTlsStage = tl_Encrypted;
    if (FToMain) {
        FMainCertRetried = false;
        setSessionEncrypted(true, FSocket.TlsProtocolName());
        if (!FSessionKey.isEmpty())
            sendRaw(QStringLiteral("AUTH ") + FSessionKey);
    } else {
        FLoginTls = true;
        FTlsProtocol = FSocket.TlsProtocolName();
        if (!FTlsStoreFile.isEmpty())
            TCertPinStore(FTlsStoreFile).MarkEncrypted(FLoginAddr.trimmed(), portOf(FLoginPort));
    }
}

void TTalvo::tlsFail(TTlsProblem problem)
{
    FTlsProblem = problem;
    FTlsStage = tl_Plain;
    ++FTlsAttempt;
    DebugOut(QStringLiteral("account server connection refused: TLS problem %1").arg(int(problem)));
    if (FTalvoMode == onMain) {
        // The main server cannot be trusted with the session: it ends here,
        // as if the server had ended it, and what waited to be sent is not
        // to go to whatever comes next.
        FQueue.clear();
        endSession(QStringLiteral("insecure"));
    } else {
        FTalvoMode = onNone;
        FUserstate = us_CantConnect;
    }
    setSessionEncrypted(false, QString());
    if (OnTlsProblem)
        OnTlsProblem(*this, problem);
}

void TTalvo::endSession(const QString& reason)
{
    FLogoutReason = reason;
    FTalvoMode = onNone;
    FUserstate = us_Offline;
    FAway = false;
    FLost = false;
    FReconnect.stop();
    FBuddyTimer.stop();
    FKeepAlive.stop();
    abandonPoll();
    failAllMemos();
    StopPeers();
    setSessionEncrypted(false, QString());
}

// The main server refused TLS or showed another certificate than the login
// named. Its certificate may have been renewed since the login: the session
// ends once for a fresh login, which names the current one; a second time
// in a row is reported.
void TTalvo::mainTlsRefused()
{
    if (FMainCertRetried || FTalvoMode != onMain) {
        tlsFail(tp_MainCertificate);
        return;
    }
    FMainCertRetried = true;
    FTlsStage = tl_Plain;
    ++FTlsAttempt;
    DebugOut(QStringLiteral("the main server showed another certificate than named; logging in again"));
    endSession(QStringLiteral("certificate"));
}

void TTalvo::setSessionEncrypted(bool on, const QString& protocol)
{
    if (on == FSessionEncrypted && (!on || protocol == FTlsProtocol))
        return;
    FSessionEncrypted = on;
    if (on && !protocol.isEmpty())
        FTlsProtocol = protocol;
    if (OnEncryption)
        OnEncryption(*this);
}

void TTalvo::SendLine(const QString& command, const QString& args)
{
    if (FSocket.State() != wsConnected)
        return;
    sendRaw(args.isEmpty() ? command : command + u' ' + args);
}

void TTalvo::QueueCommand(const QString& line)
{
    FKeepAlive.stop();
    if (FTalvoMode != onMain)
        return;
    // One QUIT ends the session; more of them, piled up while the server
    // could not be reached, would end the next sessions too.
    if (line == QLatin1String("QUIT") && FQueue.contains(line))
        return;
    FQueue.append(line);
    if (FSocket.State() == wsConnected) {
        if (FQueue.size() == 1)
            nextCommand();
    } else if (FSocket.State() == wsClosed && !FReconnect.isActive()) {
        // While the main server cannot be reached the retry timer decides
        // when to try again; the line waits in the queue.
        connectMain();
    }
}

void TTalvo::AskServer(const QString& line, std::function<void(const QString& reply)> answered)
{
    if (FTalvoMode != onMain) {
        if (answered)
            answered(QString());
        return;
    }
    FAsks.append({line, std::move(answered)});
    QueueCommand(line);
}

void TTalvo::dropQueued(const std::function<bool(const QString&)>& which)
{
    FQueue.removeIf(which);
}

namespace {
bool isMemoLine(const QString& l)
{
    return l.startsWith(QLatin1String("MEMOLINE ")) || l.startsWith(QLatin1String("MEMOEND"));
}
} // namespace

void TTalvo::nextCommand()
{
    FKeepAlive.stop();
    if (!FGreeted)
        return;
    if (FQueue.isEmpty()) {
        FKeepAlive.start();
        return;
    }
    // A memo goes over the connection alone: its head waits until every
    // earlier command is answered, and while it is under way only its own
    // lines go out. So a 499 or 171 in between can only be the memo's, and a
    // refused command never cuts another memo short.
    qsizetype at = 0;
    if (FMemoInFlight) {
        at = -1;
        for (qsizetype i = 0; i < FQueue.size() && at < 0; ++i)
            if (isMemoLine(FQueue[i]))
                at = i;
        if (at < 0)
            return;
    } else if (!FMemos.isEmpty() && FQueue.first() == FMemos.first().head && FPending > 0) {
        return;
    }
    const QString line = FQueue.takeAt(at);
    if (!FMemos.isEmpty() && line == FMemos.first().head)
        FMemoInFlight = true;
    if (line.startsWith(QLatin1String("ISON")) && FPollOpen > 0)
        ++FPollSent;
    sendCommand(line);
}

void TTalvo::sendCommand(const QString& line)
{
    if (FPending++ == 0)
        FReplyTimer.start();
    FInFlight.append(line);
    sendRaw(line);
}

// The main server answers every command; which lines end an answer.
void TTalvo::countReply(int code, const QString& line)
{
    switch (code) {
    case 130:
    case 131:
    case 150:
    case 151:
    case 165:
    case 166:
        return; // more of the same answer follows
    case 161:
        if (FListLines > 0) {
            --FListLines;
            return;
        }
        break;
    default:
        break;
    }
    if (FPending > 0) {
        --FPending;
        if (!FInFlight.isEmpty()) {
            const QString answered = FInFlight.takeFirst();
            if (FPending == 0)
                FReplyTimer.stop();
            else
                FReplyTimer.start();
            const qsizetype ask =
                std::find_if(FAsks.cbegin(), FAsks.cend(), [&](const TAsk& a) { return a.Line == answered; }) -
                FAsks.cbegin();
            if (ask < FAsks.size()) {
                const TAsk a = FAsks.takeAt(ask);
                if (a.Answered)
                    a.Answered(line);
            }
            if (OnCommandAnswered)
                OnCommandAnswered(*this, answered);
            return;
        }
    }
    if (FPending == 0)
        FReplyTimer.stop();
    else
        FReplyTimer.start();
}

// Commands sent on a connection that is gone, or to a server that stopped
// answering: their answers will not come.
void TTalvo::loseInFlight()
{
    const QStringList lost = FInFlight;
    FInFlight.clear();
    FPending = 0;
    FListLines = 0;
    FReplyTimer.stop();
    for (const QString& l : lost) {
        const qsizetype ask =
            std::find_if(FAsks.cbegin(), FAsks.cend(), [&](const TAsk& a) { return a.Line == l; }) - FAsks.cbegin();
        if (ask < FAsks.size()) {
            const TAsk a = FAsks.takeAt(ask);
            if (a.Answered)
                a.Answered(QString());
        }
    }
}

void TTalvo::onReplyTimeout()
{
    // A server that stopped answering: what was asked is not coming, and a
    // memo under way is not stored. Answers are told to commands by their
    // order, so a late answer on this connection would be taken for the next
    // command's: the connection goes, and what waits goes on a new one.
    if (FGreeted)
        DebugOut(QStringLiteral("the main server left %1 command(s) unanswered; connection closed").arg(FPending));
    else
        DebugOut(QStringLiteral("the main server did not greet; connection closed"));
    FGreeted = false;
    loseInFlight();
    if (FMemoInFlight)
        memoDone(false);
    if (FSocket.State() == wsConnected)
        FSocket.Abort();
}

void TTalvo::scheduleReconnect()
{
    if (FTalvoMode != onMain)
        return;
    ++FReconnectAttempts;
    FReconnect.start(FReconnectDelay);
    DebugOut(QStringLiteral("main server %1:%2 not reachable; next try in %3 s")
                 .arg(FMainAddr, FMainPort)
                 .arg(FReconnectDelay / 1000.0));
    FReconnectDelay = std::min(FReconnectDelay * 2, kReconnectMaxMs);
}

void TTalvo::onReconnect()
{
    if (FTalvoMode == onMain && FSocket.State() == wsClosed)
        connectMain();
}

void TTalvo::onKeepAlive()
{
    if (FSocket.State() != wsConnected || FMemoInFlight || !FGreeted)
        return;
    sendCommand(QStringLiteral("CU"));
}

void TTalvo::Whois(const QString& tid)
{
    QueueCommand(QStringLiteral("WHOIS ") + tid);
}
void TTalvo::Quit()
{
    QueueCommand(QStringLiteral("QUIT"));
}
void TTalvo::ChangeProfile(const QString& field, const QString& value)
{
    QueueCommand(QStringLiteral("PROFCHG ") + field + kSep + value);
}
void TTalvo::ChangeUserName(const QString& v)
{
    QueueCommand(QStringLiteral("CHG USERNAME") + kSep + v);
}
void TTalvo::ChangeEmail(const QString& v)
{
    QueueCommand(QStringLiteral("CHG EMAIL") + kSep + v);
}
void TTalvo::ChangePassword(const QString& v)
{
    QueueCommand(QStringLiteral("CHG PASSWD") + kSep + v);
}
void TTalvo::MemoInfo()
{
    QueueCommand(QStringLiteral("MEMOINFO"));
}
void TTalvo::MemoGet(int n)
{
    QueueCommand(QStringLiteral("MEMOGET ") + QString::number(n));
}
void TTalvo::MemoDelete(int n)
{
    QueueCommand(QStringLiteral("MEMODEL ") + QString::number(n));
}
void TTalvo::Away()
{
    QueueCommand(QStringLiteral("AWAY"));
}
void TTalvo::Back()
{
    QueueCommand(QStringLiteral("BACK"));
}

void TTalvo::SetVisible(bool v)
{
    if (v == FVisible)
        return;
    QueueCommand(v ? QStringLiteral("VISI") : QStringLiteral("INVI"));
}

void TTalvo::SearchProfile(const QString& name1, const QString& name2, const QString& name3, const QString& value1,
                           const QString& value2, const QString& value3)
{
    QString n[3] = {name1.trimmed(), name2.trimmed(), name3.trimmed()};
    QString v[3] = {value1.trimmed(), value2.trimmed(), value3.trimmed()};
    for (int i = 0; i < 3; ++i) {
        if (n[i].isEmpty())
            v[i].clear();
        // A lone wildcard matches everything: it is no criterion at all.
        if (v[i].isEmpty() || v[i] == QLatin1String("%")) {
            n[i].clear();
            v[i].clear();
        }
    }
    bool any = false;
    for (int i = 0; i < 3; ++i)
        any = any || !n[i].isEmpty() || !v[i].isEmpty();
    if (!any)
        return;
    QueueCommand(QStringLiteral("PROFSRCH ") + n[0] + kSep + n[1] + kSep + n[2] + kSep + v[0] + kSep + v[1] + kSep +
                 v[2]);
}

void TTalvo::SendMemo(const QString& tid, const QString& subject, const QStringList& lines)
{
    // Without a session on the main server the memo cannot go anywhere: say
    // so now rather than keep it waiting for ever.
    if (FTalvoMode != onMain || lines.size() > kMaxMemoLines) {
        // A memo longer than the server takes would be refused at its
        // thousand-and-first line: it is not begun.
        FMemoFailure = FTalvoMode != onMain ? mf_NotLoggedIn : mf_TooLong;
        if (OnMemoNotSent)
            OnMemoNotSent(*this, tid, subject, lines);
        return;
    }
    // Memos go out one after another: the next head is queued when the
    // server has stored the previous memo (172), so two memos sent in a row
    // are never interleaved on the connection.
    FMemos.append({QStringLiteral("MEMOHEAD ") + tid + kSep + subject, tid, subject, lines});
    if (FMemos.size() == 1)
        QueueCommand(FMemos.first().head);
}

// The head memo is finished, stored or not; the next one starts.
void TTalvo::memoDone(bool sent, TMemoFailure why)
{
    if (FMemos.isEmpty())
        return;
    const OutgoingMemo memo = FMemos.takeFirst();
    FMemoInFlight = false;
    // Lines of the finished memo still waiting would be read by the server
    // as lines of no memo (or of the next one).
    dropQueued([&memo](const QString& l) {
        return l == memo.head || l.startsWith(QLatin1String("MEMOLINE ")) || l.startsWith(QLatin1String("MEMOEND"));
    });
    if (!FMemos.isEmpty())
        QueueCommand(FMemos.first().head);
    if (sent) {
        if (OnMemoSent)
            OnMemoSent(*this, memo.tid, memo.subject);
    } else {
        DebugOut(QStringLiteral("memo to %1 not sent").arg(memo.tid));
        FMemoFailure = why;
        if (OnMemoNotSent)
            OnMemoNotSent(*this, memo.tid, memo.subject, memo.lines);
    }
}

void TTalvo::failAllMemos()
{
    const QList<OutgoingMemo> memos = FMemos;
    FMemos.clear();
    FMemoInFlight = false;
    dropQueued([](const QString& l) {
        return l.startsWith(QLatin1String("MEMOHEAD ")) || l.startsWith(QLatin1String("MEMOLINE ")) ||
               l.startsWith(QLatin1String("MEMOEND"));
    });
    for (const OutgoingMemo& m : memos) {
        FMemoFailure = mf_NotLoggedIn;
        if (OnMemoNotSent)
            OnMemoNotSent(*this, m.tid, m.subject, m.lines);
    }
}

void TTalvo::memoStep(int n)
{
    if (FMemos.isEmpty() || !FMemoInFlight)
        return;
    const QStringList& lines = FMemos.first().lines;
    // A negative count is as good as no number: start from the first line.
    if (n <= 0) {
        QueueCommand(lines.isEmpty() ? QStringLiteral("MEMOEND ") : QStringLiteral("MEMOLINE ") + lines.first());
        return;
    }
    if (n < lines.size())
        QueueCommand(QStringLiteral("MEMOLINE ") + lines[n]);
    else
        QueueCommand(QStringLiteral("MEMOEND"));
}

void TTalvo::RefreshBuddies()
{
    if (!FBuddyLst.isEmpty())
        onBuddyTick();
}

void TTalvo::onBuddyTick()
{
    if (FTalvoMode != onMain)
        return;
    if (FBuddyTimer.interval() != FBuddyInterval)
        FBuddyTimer.setInterval(FBuddyInterval);
    // A poll still waiting in the queue (the server was out of reach), or
    // one whose answers did not all come within a whole interval, is given
    // up and replaced by this one.
    abandonPoll();
    const QString list = FBuddyLst.join(kSep);
    if (list.trimmed().isEmpty() || FBuddyLst.size() <= kIsonChunk) {
        // One line, as always for ordinary lists.
        ++FPollOpen;
        QueueCommand(list.trimmed().isEmpty() ? QStringLiteral("ISON") : QStringLiteral("ISON ") + list);
        return;
    }
    // A long list goes out in several polls whose answers are merged before
    // the presence comparison.
    QStringList lines;
    for (qsizetype i = 0; i < FBuddyLst.size(); i += kIsonChunk)
        lines << QStringLiteral("ISON ") + FBuddyLst.mid(i, kIsonChunk).join(kSep);
    FPollOpen += int(lines.size());
    for (const QString& l : lines)
        QueueCommand(l);
}

void TTalvo::abandonPoll()
{
    dropQueued([](const QString& l) { return l == QLatin1String("ISON") || l.startsWith(QLatin1String("ISON ")); });
    FPollOpen = 0;
    FPollSent = 0;
    FPollRecords.clear();
}

QString TTalvo::LookupTidName(const QString& tid) const
{
    for (const QString& e : FTidNames)
        if (FieldOf(e, u'|', 1) == tid)
            return FieldOf(e, u'|', 2);
    return tid;
}

QString TTalvo::DisplayName(const QString& tid) const
{
    for (const QString& e : FTidNames)
        if (FieldOf(e, u'|', 1) == tid)
            return tid + u' ' + FieldOf(e, u'|', 2);
    return tid;
}

QString TTalvo::PeerAddress(const QString& record)
{
    return FieldOf(FieldOf(record, u'@', 2), u':', 1);
}

// --- connection events ---------------------------------------------------

void TTalvo::onConnected(int error)
{
    if (error != 0) {
        if (OnError)
            OnError(*this);
        return;
    }
    FFramer.Clear();
    loseInFlight();
    FGreeted = !FToMain;
    FUserstate = us_Login;
    FTlsStage = tl_Plain;
    if (!FToMain) {
        FLoginTls = false;
        FMainFingerprint.clear();
        setSessionEncrypted(false, QString());
    }
    // The main server greets only a connection that names its session, so
    // the key goes first, before any greeting and before anything queued;
    // after an encrypted login the connection turns to TLS before that.
    if (FToMain && !FMainFingerprint.isEmpty())
        requestTls();
    else if (FToMain && !FSessionKey.isEmpty())
        sendRaw(QStringLiteral("AUTH ") + FSessionKey);
    // Nothing queued goes out before the greeting: a main server that takes
    // the connection and never greets is given up like one that stopped
    // answering, and the session tries again.
    if (FToMain)
        FReplyTimer.start();
    if (FTalvoMode == onNone && OnStatus)
        OnStatus(*this);
}

void TTalvo::onData()
{
    FFramer.Append(FSocket.Receive());
    QByteArray raw;
    const int dropped = FFramer.Dropped();
    while (FFramer.Next(raw)) {
        if (raw.isEmpty())
            continue;
        FGotData = true;
        if (FTlsStage == tl_Requested) {
            QString verb, tail;
            SplitVerbTail(FromAnsi(FCrypt ? DecipherLine(raw) : raw), verb, tail);
            if (verb == QLatin1String("110")) {
                // Anything sent behind the answer came in plain text and
                // must not pass for what the server says inside TLS.
                QByteArray more;
                const bool alone = FFramer.Pending() == 0 && !FFramer.Next(more);
                onTlsAnswer(alone);
                return;
            }
            // A main server in address mode greets in plain text first; that
            // greeting comes again inside TLS. Anything else is a refusal.
            if (FToMain && verb == QLatin1String("200") && ++FIgnoredPlain <= 1)
                continue;
            if (FToMain)
                mainTlsRefused();
            else
                tlsFail(tp_Downgrade);
            FSocket.Abort();
            return;
        }
        const QString line = FromAnsi(FCrypt ? DecipherLine(raw) : raw);
        if (!FToMain && FTlsStage == tl_Plain) {
            // Before TLS the login server has only its greeting to say; where
            // plain text is not allowed, nothing else it says counts (a 101
            // or 102 there could come from anyone on the path).
            QString verb, tail;
            SplitVerbTail(line, verb, tail);
            if (verb != QLatin1String("100") && !plainAllowed()) {
                tlsFail(tp_Downgrade);
                FSocket.Abort();
                return;
            }
        }
        ProcessServerLine(line);
    }
    if (FFramer.Dropped() != dropped) {
        DebugOut(QStringLiteral("account server sent a line longer than %1 bytes; connection closed").arg(kMaxLine));
        FSocket.Abort();
    }
}

void TTalvo::onClosed(int)
{
    FReplyTimer.stop();
    // Lines still buffered when the server closed belong to this connection.
    onData();
    FGreeted = false;
    loseInFlight();
    const bool gotData = FGotData;
    if (!gotData)
        FUserstate = us_CantConnect;
    if (!FToMain && (FTlsStage == tl_Requested || FTlsStage == tl_Handshake))
        tlsFail(tp_Handshake); // the login server went away instead of TLS
    FTlsStage = tl_Plain;
    FGotData = false;
    if (FTalvoMode == onMain) {
        // A memo or a poll under way on this connection gets no answer now.
        if (FMemoInFlight)
            memoDone(false);
        if (FPollSent > 0)
            abandonPoll();
        // The main server is out of reach (or closed with work left):
        // try again after a growing delay, never in a tight loop.
        if (!gotData) {
            FLost = true;
            scheduleReconnect();
        } else if (!FQueue.isEmpty() && !FReconnect.isActive()) {
            scheduleReconnect();
        }
    }
    if (OnStatus)
        OnStatus(*this);
    if (FTalvoMode == onLogin && (FUserstate == us_Idle || FUserstate == us_IdleAway)) {
        FTalvoMode = onMain;
        FBuddyTimer.start(kFirstPollMs);
    }
    if (FUserstate == us_Offline)
        FBuddyTimer.stop();
    if (FTalvoMode == onLogin && FUserstate == us_loginFailed)
        FTalvoMode = onNone;
}

// --- server lines ----------------------------------------------------------

void TTalvo::ProcessServerLine(const QString& line)
{
    QString verb, tail;
    SplitVerbTail(line, verb, tail);
    if (OnMsgLine)
        OnMsgLine(*this, verb, tail);
    const bool wasMain = FTalvoMode == onMain;
    if (wasMain && !FGreeted) {
        // The greeting: 200, or 104 for a session the server does not know.
        FGreeted = true;
        FReplyTimer.stop();
    } else if (wasMain) {
        const int code = toIntOr(verb, -1);
        if (code == 160)
            FListLines = std::max(0, toIntOr(tail, 0));
        countReply(code, line);
    }
    // Memo lines keep their text as written: leading blanks and formatting
    // codes are part of it.
    if (verb == QLatin1String("166"))
        tail = ExactTail(line);
    handleLine(verb, tail);
    if (wasMain && FTalvoMode == onMain)
        nextCommand();
}

void TTalvo::handleLine(const QString& verb, const QString& tail)
{
    const int code = toIntOr(verb, -1);
    switch (code) {
    case 100:
        if (FToMain)
            break;
        if (FTlsStage != tl_Encrypted) {
            bool offered = false;
            for (const QString& f : tail.split(kSep))
                offered = offered || f.trimmed() == QLatin1String("STARTTLS");
            if (offered && QSslSocket::supportsSsl()) {
                requestTls();
                break;
            }
            if (!plainAllowed()) {
                // A server that spoke TLS before, or a program that allows
                // no plain text: the password stays here.
                tlsFail(tp_Downgrade);
                FSocket.Abort();
                break;
            }
        }
        if (FLoginMode == lm_normal) {
            SendLine(QStringLiteral("LOG"), FTID + kSep + FPasswd + kSep + (FVisible ? u'J' : u'N'));
            FTalvoMode = onLogin;
        } else {
            SendLine(QStringLiteral("NEW"), FUserName + kSep + FPasswd + kSep + FEMAIL);
        }
        break;
    case 200: {
        // The main server is reachable again.
        FReconnect.stop();
        FReconnectAttempts = 0;
        FReconnectDelay = kReconnectFirstMs;
        nextCommand();
        // Away is the session's state on the server, not the connection's.
        FUserstate = FAway ? us_IdleAway : us_Idle;
        if (FLost) {
            FLost = false;
            if (OnStatus)
                OnStatus(*this);
        }
        break;
    }
    case 101:
        if (FToMain || FTalvoMode != onLogin)
            break;
        FWhyCantLogin = wcl_NoProblem;
        FMainAddr = FieldOf(tail, kSep, 1);
        FMainPort = FieldOf(tail, kSep, 2);
        FSessionKey = FieldOf(tail, kSep, 4).trimmed();
        if (FLoginTls) {
            // Only the certificate the login server names is accepted on the
            // main connection (its address is a number, no name to check).
            FMainFingerprint = normalFingerprint(FieldOf(tail, kSep, 5).trimmed());
            if (FMainFingerprint.isEmpty()) {
                tlsFail(tp_MainCertificate);
                FSocket.Abort();
                break;
            }
        } else {
            FMainFingerprint.clear();
        }
        if (OnBeatTime)
            OnBeatTime(*this, toIntOr(FieldOf(tail, kSep, 3), 0));
        FUserstate = us_Idle;
        startPeerListener();
        break;
    case 401: {
        const int why = toIntOr(tail, int(Wcl_unknown));
        FWhyCantLogin = (why >= 0 && why <= int(Wcl_unknown)) ? TWhyCantLogin(why) : Wcl_unknown;
        FUserstate = us_loginFailed;
        break;
    }
    case 102:
        if (FToMain || FLoginMode != lm_NewUser)
            break;
        FUserstate = us_NewUser;
        if (OnNewOK)
            OnNewOK(*this, tail);
        break;
    case 104:
        endSession(tail.toLower());
        break;
    case 105:
        FVisible = false;
        break;
    case 106:
        FVisible = true;
        break;
    case 107:
        FAway = tail == QLatin1String("J");
        FUserstate = FAway ? us_IdleAway : us_Idle;
        if (OnStatus)
            OnStatus(*this);
        break;
    case 120:
        if (FPollOpen > 0) {
            // One answer of a poll in parts: gather until the last.
            --FPollOpen;
            if (FPollSent > 0)
                --FPollSent;
            if (!tail.isEmpty())
                FPollRecords << tail.split(kSep);
            if (FPollOpen > 0)
                break;
            const QString all = FPollRecords.join(kSep);
            FPollRecords.clear();
            presence(all);
        } else {
            presence(tail);
        }
        break;
    case 130:
        if (OnProfileStart)
            OnProfileStart(*this, tail);
        break;
    case 132:
        if (OnProfileEnd)
            OnProfileEnd(*this, tail);
        break;
    case 430:
        if (OnNoProfile)
            OnNoProfile(*this, tail);
        break;
    case 131:
        if (OnProfileLine)
            OnProfileLine(*this, FieldOf(tail, kSep, 1), FieldOf(tail, kSep, 2), FieldOf(tail, kSep, 3));
        break;
    case 135:
        if (OnProfchanged)
            OnProfchanged(*this, tail);
        break;
    case 150:
        if (onSearchProfileHeader)
            onSearchProfileHeader(*this, tail);
        break;
    case 151:
        if (onSearchProfileLine)
            onSearchProfileLine(*this, tail);
        break;
    case 152:
        if (onSearchProfileEnd)
            onSearchProfileEnd(*this);
        break;
    case 160:
        if (OnMemoInfo)
            OnMemoInfo(*this, toIntOr(tail, -1));
        break;
    case 161:
        if (OnMemoHeaderlist)
            OnMemoHeaderlist(*this, FieldOf(tail, kSep, 1), FieldOf(tail, kSep, 2), FieldOf(tail, kSep, 3),
                             FieldOf(tail, kSep, 4));
        break;
    case 165: {
        // A fourth field, when there is one, is the number of the memo
        // answered; older servers send three.
        bool numbered = false;
        const qint64 n = FieldOf(tail, kSep, 4).toLongLong(&numbered);
        FMemoNumber = numbered && n >= 0 ? n : -1;
        if (OnMemoHeader)
            OnMemoHeader(*this, FieldOf(tail, kSep, 1), FieldOf(tail, kSep, 2), FieldOf(tail, kSep, 3));
        break;
    }
    case 166:
        if (OnMemoLine)
            OnMemoLine(*this, tail);
        break;
    case 167:
        if (OnMemoEnds)
            OnMemoEnds(*this);
        break;
    case 170:
        memoStep(0);
        break;
    case 171:
        memoStep(toIntOr(tail, 0));
        break;
    case 172:
        if (FMemoInFlight)
            memoDone(true);
        break;
    case 460:
        if (OnMemoNotFound)
            OnMemoNotFound(*this, toIntOr(tail, -1));
        break;
    case 499:
        // The server refused a memo under way (or one of its lines): it is
        // not stored, and the memos after it must not wait for it.
        if (FMemoInFlight)
            memoDone(false, mf_Refused);
        if (OncmdUnKnown)
            OncmdUnKnown(*this);
        break;
    default:
        break;
    }
}

void TTalvo::presence(const QString& tail)
{
    QStringList reported = tail.split(kSep);
    reported.sort();
    // Sets, so thousands of records compare in linear time.
    const QSet<QString> now(reported.begin(), reported.end());
    QSet<QString> have(FOnlineList.begin(), FOnlineList.end());
    bool added = false, removed = false;
    for (const QString& r : reported) {
        if (!have.contains(r)) {
            have.insert(r);
            FOnlineList.append(r);
            added = true;
        }
    }
    const qsizetype count = FOnlineList.size();
    FOnlineList.removeIf([&now](const QString& r) { return !now.contains(r); });
    removed = FOnlineList.size() != count;
    FOnlineList.sort();
    TBuddyEventKind kind = added ? bk_Online : removed ? bk_Offline : bk_NoChange;
    if (FOnlineList.size() == 1 && FOnlineList.first().isEmpty()) {
        FOnlineList.clear();
        kind = bk_Empty;
    }
    if (OnBuddyEvent)
        OnBuddyEvent(*this, FOnlineList, kind);
}

// --- peers -------------------------------------------------------------------

void TTalvo::startPeerListener()
{
    if (FListener.State() == wsListening)
        return;
    bool ok = false;
    const uint port = FServerPort.toUInt(&ok);
    if (!ok || port > 65535 || !FListener.Listen(FBindAddress, quint16(port))) {
        const QString where = (FBindAddress.isEmpty() ? QStringLiteral("0.0.0.0") : FBindAddress) + u':' + FServerPort;
        const QString why = SocketErrorText(FListener.LastError());
        DebugOut(QStringLiteral("cannot listen for peers on %1 (%2)").arg(where, why));
        if (OnListenError)
            OnListenError(*this, where, why);
    }
}

TClientObject* TTalvo::newPeer()
{
    auto* peer = new TClientObject(this);
    FServerClients.append(peer);
    return peer;
}

void TTalvo::onPeerAvailable()
{
    while (QTcpSocket* s = FListener.Accept()) {
        // Strangers may connect; they must not use up descriptors or pile
        // up questions for the user.
        bool v4 = false;
        const QHostAddress from(s->peerAddress().toIPv4Address(&v4));
        const QString addr = v4 ? from.toString() : s->peerAddress().toString();
        int unanswered = 0, fromAddr = 0;
        for (const TClientObject* p : FServerClients) {
            if (p->Unanswered()) {
                ++unanswered;
                if (p->PeerName() == addr)
                    ++fromAddr;
            }
        }
        if (FServerClients.size() >= kMaxPeers || unanswered >= kMaxUnanswered ||
            fromAddr >= kMaxUnansweredPerAddress) {
            DebugOut(QStringLiteral("peer connection from %1 refused: too many open connections").arg(addr));
            s->abort();
            s->deleteLater();
            continue;
        }
        TClientObject* peer = newPeer();
        peer->attachIncoming(s);
        if (OnDirect)
            OnDirect(*this, true, peer->PeerName());
    }
}

bool TTalvo::ConnectPeerChat(const QString& record, const QString& hello)
{
    TClientObject* peer = newPeer();
    if (!peer->connectOutgoing(record, hello, pm_Chat, QString())) {
        peer->RequestClose();
        return false;
    }
    return true;
}

bool TTalvo::ConnectPeerFile(const QString& record, const QString& hello, qint64 size, const QString& file)
{
    TClientObject* peer = newPeer();
    if (!peer->connectOutgoing(record, hello, pm_File, file + kSep + QString::number(size))) {
        peer->RequestClose();
        return false;
    }
    return true;
}

void TTalvo::removePeer(TClientObject* peer)
{
    if (!FServerClients.removeOne(peer))
        return;
    const QString name = peer->PeerName();
    if (OnDirect)
        OnDirect(*this, false, name);
    peer->deleteLater();
}

void TTalvo::StopPeers()
{
    if (FListener.State() != wsListening)
        return;
    FListener.Close();
    while (!FServerClients.isEmpty()) {
        TClientObject* peer = FServerClients.first();
        removePeer(peer);
    }
}
