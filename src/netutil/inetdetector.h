#pragma once
// TInetDetector tells the program whether the machine is connected to the
// internet, from a permanent-connection setting, the machine's addresses with
// its active dial-up connections, and an echo check to one of the configured
// hosts. While active it checks every 7 s and reports changes.
//
// The echo check asks for an ICMP echo and, when none comes (a host that
// drops ICMP) or none can be sent (no ping socket for this user), tries a TCP
// connection to the host instead: an answer of any kind, even a refusal,
// shows the network is there. When no check could tell, the result is
// unknown and nothing changes: a missing permission never takes the
// program off-line.

#include "netutil/ping.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>
#include <functional>

class TInetDetector : public QObject {
public:
    explicit TInetDetector(QObject* parent = nullptr);

    bool Active() const { return FActive; }
    // Switching on also starts one echo check.
    void SetActive(bool active);
    bool Permanent() const { return FPermanent; }
    void SetPermanent(bool permanent) { FPermanent = permanent; }
    const QString& RasEntry() const { return FRasEntry; }
    void SetRasEntry(const QString& name) { FRasEntry = name; }
    // Hosts of the echo check, tried in turn: "host" or "host:port" (the TCP
    // port tried when the echo gets no answer; 80 when not given).
    const QStringList& Hosts() const { return FHosts; }
    void SetHosts(const QStringList& hosts) { FHosts = hosts; FHostIndex = 0; }
    bool LastState() const { return FLastState; }
    int FailureCount() const { return FFailures; }
    // Echo checks that could not tell on-line from off-line.
    int UnknownCount() const { return FUnknown; }
    // How long the TCP check waits for an answer.
    void SetProbeTimeout(int ms) { FProbeTimeout = ms; }
    TPing& Ping() { return FPing; }
    int CheckPeriod() const { return FTimer.interval(); }

    // Evaluates the state now, reports it and returns it.
    bool IsOnline();
    // The first active dial-up connection, or empty.
    QString CurrentRasEntry() const;
    // One echo check to the next host of the list.
    void StartEchoCheck();

    std::function<void(TInetDetector& sender)> OnConnect;
    std::function<void(TInetDetector& sender)> OnDisconnect;
    std::function<void(TInetDetector& sender)> OnCheck;

private:
    void changeState(bool online);
    void onLookupDone(int error);
    void onEcho(int replies);
    void startProbe();
    void onProbe(bool reachable, bool definite);
    void echoResult(bool ok);

    bool FActive = false;
    bool FPermanent = false;
    bool FLastState = false;
    int FFailures = 0;
    QString FRasEntry;
    QStringList FHosts;
    int FHostIndex = 0;
    int FUnknown = 0;
    int FProbeTimeout = 8000;
    QString FCurrentHost;
    quint16 FCurrentPort = 80;
    bool FPingUnavailable = false;
    QPointer<QTcpSocket> FProbe;
    QTimer FProbeTimer;
    TPing FPing;
    QTimer FTimer;
};
