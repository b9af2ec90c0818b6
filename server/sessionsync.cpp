#include "server/sessionsync.h"

#include <QCoreApplication>

#include <unistd.h>

namespace {
// Changes read in one page; a burst of logins is read in a few.
constexpr int kPage = 5000;
// The periodic look, whatever the notifications say.
constexpr int kPollMs = 1000;
// Ended sessions are forgotten at most this often.
constexpr qint64 kForgetEveryMs = 60'000;
} // namespace

TSessionSync::TSessionSync(TServerCore& core, ISessionStore& store, QObject* parent)
    : QObject(parent), FCore(core), FStore(store)
{
    FPollTimer.setInterval(kPollMs);
    connect(&FPollTimer, &QTimer::timeout, this, [this] { Poll(); });
    FTickTimer.setInterval(int(std::max<qint64>(10, FCore.Settings().HeartbeatMs)));
    connect(&FTickTimer, &QTimer::timeout, this, [this] { Tick(); });
    // Notifications that come in a burst are read with one look.
    FSoon.setSingleShot(true);
    FSoon.setInterval(0);
    connect(&FSoon, &QTimer::timeout, this, [this] { Poll(); });
}

TSessionSync::~TSessionSync() = default;

bool TSessionSync::Start(QString& error)
{
    // Listen first: a change made while the table is read is then announced
    // after, and read by the next look.
    listen();
    QList<TSessionRow> online;
    if (FStore.OnlineSessions(online, FLastChange) != TStoreResult::Ok) {
        error = FStore.SessionError();
        return false;
    }
    FCore.ApplyChanges(online);
    Tick();
    // A new main server: the login servers need not wait for their next look.
    if (!FMain.Endpoint.isEmpty() && FStore.AnnounceMainServers() != TStoreResult::Ok)
        FCore.LogStoreError(FStore.SessionError());
    FPollTimer.start();
    FTickTimer.start();
    return true;
}

void TSessionSync::Stop()
{
    FPollTimer.stop();
    FTickTimer.stop();
    FSoon.stop();
    FNotifier.reset();
    if (!FMain.Endpoint.isEmpty() && FStore.RemoveMainServer(FMain.Endpoint) != TStoreResult::Ok)
        FCore.LogStoreError(FStore.SessionError());
}

void TSessionSync::SetFingerprint(const QString& fingerprint)
{
    FMain.Fingerprint = fingerprint;
    if (FMain.Endpoint.isEmpty())
        return;
    if (FStore.Heartbeat(FMain, qint64(getpid())) != TStoreResult::Ok ||
        FStore.AnnounceMainServers() != TStoreResult::Ok)
        FCore.LogStoreError(FStore.SessionError());
}

void TSessionSync::listen()
{
    const int fd = FStore.NotificationSocket();
    if (FNotifier && FNotifier->socket() == fd)
        return;
    FNotifier.reset();
    FCore.SetMemoListsHeard(fd >= 0);
    if (fd < 0)
        return;
    FNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, [this] {
        QList<qint64> mailboxes;
        const int what = FStore.TakeNotifications(&mailboxes);
        if (what & ISessionStore::nLost) {
            // Changes may pass unheard until the listener is back (the next
            // tick opens another).
            FCore.SetMemoListsHeard(false);
            FNotifier->setEnabled(false);
            FNotifier.release()->deleteLater();
        }
        for (qint64 tid : std::as_const(mailboxes))
            FCore.ForgetMemoList(tid);
        if (what & ISessionStore::nSessions)
            pollSoon();
        if (what & ISessionStore::nMainServers)
            readMains();
    });
}

void TSessionSync::pollSoon()
{
    if (!FSoon.isActive())
        FSoon.start();
}

int TSessionSync::Poll()
{
    ++FPolls;
    int applied = 0;
    for (;;) {
        QList<TSessionRow> rows;
        if (FStore.SessionChanges(FLastChange, kPage, rows) != TStoreResult::Ok) {
            FCore.LogStoreError(FStore.SessionError());
            break;
        }
        if (rows.isEmpty())
            break;
        FLastChange = rows.last().Change;
        FCore.ApplyChanges(rows);
        applied += int(rows.size());
        if (rows.size() < kPage)
            break;
    }
    FApplied += quint64(applied);
    return applied;
}

void TSessionSync::readMains()
{
    QList<TMainServerInfo> mains;
    if (FStore.LiveMainServers(FCore.Settings().MainSilentMs, mains) != TStoreResult::Ok) {
        FCore.LogStoreError(FStore.SessionError());
        return;
    }
    // A main server that came, went or fell silent is worth a line (the
    // first list is in the start-up line).
    QStringList endpoints;
    for (const TMainServerInfo& m : std::as_const(mains))
        endpoints << m.Endpoint;
    if (FMainsRead && endpoints != FMainEndpoints)
        FCore.Log(endpoints.isEmpty() ? QStringLiteral("main servers alive: none")
                                      : QStringLiteral("main servers alive: %1 (%2)")
                                            .arg(endpoints.size())
                                            .arg(endpoints.join(QStringLiteral(", "))));
    FMainsRead = true;
    FMainEndpoints = endpoints;
    FCore.SetMainServers(mains);
}

void TSessionSync::Tick()
{
    const TServerSettings& s = FCore.Settings();
    if (!FMain.Endpoint.isEmpty() && FStore.Heartbeat(FMain, qint64(getpid())) != TStoreResult::Ok)
        FCore.LogStoreError(FStore.SessionError());
    readMains();
    // A main server gone for longer than its clients' sessions would last:
    // they end, whoever notices first.
    QList<TSessionRow> ended;
    if (FStore.ExpireSessionsOfSilentMains(s.SessionTimeoutMs, ended) != TStoreResult::Ok)
        FCore.LogStoreError(FStore.SessionError());
    else if (!ended.isEmpty())
        FCore.Log(QStringLiteral("%1 sessions of silent main servers expired").arg(ended.size()));
    const qint64 now = FCore.Now();
    if (FLastForget == 0 || now - FLastForget >= kForgetEveryMs) {
        FLastForget = now;
        if (FStore.ForgetEndedSessions(s.EndedSessionMemoryMs) != TStoreResult::Ok)
            FCore.LogStoreError(FStore.SessionError());
    }
    // The listener may have lost its connection.
    listen();
}
