#include "netutil/inetdetector.h"

#include "config/diag.h"
#include "platform/platform.h"

namespace {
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
                online = FRasEntry.isEmpty() ||
                         std::any_of(ras.begin(), ras.end(),
                                     [this](const QString& r) { return r.compare(FRasEntry, Qt::CaseInsensitive) == 0; });
            }
        }
    }
    changeState(online);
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
    const QString host = FHosts.value(FHostIndex);
    FHostIndex = (FHostIndex + 1) % int(FHosts.size());
    FPing.DnsLookup(host);
}

void TInetDetector::onLookupDone(int error)
{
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
    const bool ok = replies > 0;
    if (!ok && !FPing.ErrorText().isEmpty())
        DebugOut(QStringLiteral("echo check: ") + FPing.ErrorText());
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
