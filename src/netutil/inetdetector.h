#pragma once
// TInetDetector tells the program whether the machine is connected to the
// internet, from a permanent-connection setting, the machine's addresses with
// its active dial-up connections, and an echo check to one of the configured
// hosts. While active it checks every 7 s and reports changes.

#include "netutil/ping.h"

#include <QObject>
#include <QStringList>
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
    // Hosts of the echo check, tried in turn.
    const QStringList& Hosts() const { return FHosts; }
    void SetHosts(const QStringList& hosts) { FHosts = hosts; FHostIndex = 0; }
    bool LastState() const { return FLastState; }
    int FailureCount() const { return FFailures; }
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

    bool FActive = false;
    bool FPermanent = false;
    bool FLastState = false;
    int FFailures = 0;
    QString FRasEntry;
    QStringList FHosts;
    int FHostIndex = 0;
    TPing FPing;
    QTimer FTimer;
};
