/*
 * Decides whether the machine is on-line along two paths. IsOnline runs on every FTimer tick and
 * judges from the permanent flag, the local addresses and the dial-up connections. The echo check
 * runs asynchronously: StartEchoCheck starts a DNS lookup in FPing, onLookupDone sends the ICMP
 * echo, onEcho falls back to a TCP probe when no echo comes back, and onProbe hands its verdict to
 * echoResult. Both paths end in changeState, which compares with FLastState and fires OnConnect or
 * OnDisconnect only while active. echoResult needs two failures in a row before it reports
 * off-line, and an unknown result changes nothing.
 */
#include "netutil/inetdetector.h"

#include "config/diag.h"
#include "platform/platform.h"

namespace {
// The period of FTimer. Each tick reruns IsOnline only, not the echo check.
constexpr int kCheckPeriodMs = 7000;
}

TInetDetector::TInetDetector(QObject* parent) : QObject(parent)
{
    FTimer.setInterval(kCheckPeriodMs);
    connect(&FTimer, &QTimer::timeout, this, [this] { IsOnline(); });
    FPing.setTTL(64);
    FPing.setSize(56);
    FPing.setTimeout(8000);
    FPing.OnDnsLookupDone = [this](TPing&, int error) { onLookupDone(error); };
    FPing.OnEchoDone = [this](TPing&, int replies) { onEcho(replies); };
    FProbeTimer.setSingleShot(true);
    connect(&FProbeTimer, &QTimer::timeout, this, [this] { onProbe(false, false); });
}

void TInetDetector::SetActive(bool active)
{
    FActive = active;
    if (active) {
        FTimer.start();
        StartEchoCheck();
    } else {
        FTimer.stop();
    }
}

QString TInetDetector::CurrentRasEntry() const
{
    const QStringList ras = Platform().ActiveDialUpConnections();
    return ras.isEmpty() ? QString() : ras.first().left(256);
}

bool TInetDetector::IsOnline()
{
    bool online = false;
    if (FPermanent) {
        online = true;
    } else {
        const QStringList addresses = Platform().LocalAddresses();
        if (!addresses.isEmpty()) {
            const QStringList ras = Platform().ActiveDialUpConnections();
            if (ras.isEmpty()) {
                // One address without dial-up is a permanent line; several
                // addresses without dial-up are only a local network.
                online = addresses.size() == 1 && FRasEntry.isEmpty();
            } else {
                // With dial-up active and no configured entry, any connection counts. Otherwise
                // one must match FRasEntry ignoring case, so "MyISP" matches "myisp".
                online = FRasEntry.isEmpty() ||
                         std::any_of(ras.begin(), ras.end(),
                                     [this](const QString& r) { return r.compare(FRasEntry, Qt::CaseInsensitive) == 0; });
            }
        }
    }
    changeState(online);
    // OnCheck fires on every evaluation while active, after any connect or disconnect callback
    // from changeState.
    if (FActive && OnCheck)
        OnCheck(*this);
    return online;
}

void TInetDetector::changeState(bool online)
{
    const bool was = FLastState;
    FLastState = online;
    if (online && !was && FActive && OnConnect)
        OnConnect(*this);
    else if (!online && was && FActive && OnDisconnect)
        OnDisconnect(*this);
}

void TInetDetector::StartEchoCheck()
{
    if (FHosts.isEmpty()) {
        onEcho(0);
        return;
    }
    // The index advances before the lookup, so successive checks cycle through the list: with
    // three hosts they use 0, 1, 2, 0 and so on.
    QString host = FHosts.value(FHostIndex).trimmed();
    FHostIndex = (FHostIndex + 1) % int(FHosts.size());
    FCurrentPort = 80;
    const qsizetype colon = host.lastIndexOf(u':');
    // Only a single colon counts as a port separator, so an IPv6 literal such as "::1" keeps its
    // colons. "example.org:443" gives host "example.org" and port 443; an invalid or zero port
    // leaves 80 but still cuts the suffix.
    if (colon > 0 && host.count(u':') == 1) {
        bool ok = false;
        const uint port = host.mid(colon + 1).toUInt(&ok);
        if (ok && port > 0 && port <= 65535)
            FCurrentPort = quint16(port);
        host.truncate(colon);
    }
    FCurrentHost = host;
    FPing.DnsLookup(host);
}

void TInetDetector::onLookupDone(int error)
{
    // A failed lookup clears FPing's address, which onEcho then reads as a name that did not
    // resolve.
    const QString address = error == 0 ? FPing.DnsResult() : QString();
    FPing.setAddress(address);
    if (address.isEmpty()) {
        onEcho(0);
        return;
    }
    FPing.StartPing();
}

void TInetDetector::onEcho(int replies)
{
    if (replies > 0) {
        echoResult(true);
        return;
    }
    if (!FPing.ErrorText().isEmpty())
        DebugOut(QStringLiteral("echo check: ") + FPing.ErrorText());
    // Kept for onProbe, which uses it to decide whether a probe that only timed out means unknown.
    FPingUnavailable = FPing.Unavailable();
    // A host name that does not resolve needs no second try.
    if (FPing.Address().isEmpty()) {
        echoResult(false);
        return;
    }
    startProbe();
}

void TInetDetector::startProbe()
{
    // A probe still pending is dropped. Its lambdas compare against FProbe, so its late signals
    // are ignored.
    if (FProbe)
        FProbe->deleteLater();
    auto* probe = new QTcpSocket(this);
    FProbe = probe;
    connect(probe, &QTcpSocket::connected, this, [this, probe] {
        if (probe == FProbe)
            onProbe(true, true);
    });
    // Only network and host-not-found errors count as definite failures; any other error is
    // treated like the timeout.
    connect(probe, &QAbstractSocket::errorOccurred, this, [this, probe](QAbstractSocket::SocketError e) {
        if (probe != FProbe)
            return;
        // A refusal comes from the host itself: the network is there.
        if (e == QAbstractSocket::ConnectionRefusedError)
            onProbe(true, true);
        else
            onProbe(false, e == QAbstractSocket::NetworkError || e == QAbstractSocket::HostNotFoundError);
    });
    // On expiry FProbeTimer calls onProbe(false, false) after FProbeTimeout ms (8000 unless set).
    FProbeTimer.start(FProbeTimeout);
    probe->connectToHost(FPing.Address(), FCurrentPort);
}

void TInetDetector::onProbe(bool reachable, bool definite)
{
    FProbeTimer.stop();
    // FProbe is cleared here, so signals the aborted socket still emits fail the probe == FProbe
    // check.
    if (FProbe) {
        FProbe->abort();
        FProbe->deleteLater();
        FProbe = nullptr;
    }
    if (reachable) {
        echoResult(true);
        return;
    }
    // Neither an echo nor a connection: off-line, unless the echo could not
    // even be sent and the connection only timed out; then nobody knows.
    if (FPingUnavailable && !definite) {
        // FFailures is left as it is, so an unknown result neither counts as a failure nor clears
        // one.
        ++FUnknown;
        DebugOut(QStringLiteral("echo check to %1: result unknown").arg(FCurrentHost));
        return;
    }
    echoResult(false);
}

void TInetDetector::echoResult(bool ok)
{
    // Counts every result, successes too, and resets to 0 once a state is reported. Failed then
    // failed reports off-line; failed then ok reports on-line; a first ok reports at once.
    ++FFailures;
    // A single failed echo may be a lost packet: going off-line needs two
    // failures in a row.
    if (!ok && FFailures <= 1)
        return;
    FFailures = 0;
    changeState(ok);
    if (ok && OnCheck)
        OnCheck(*this);
}
