#pragma once
// Keeps a process's copy of the shared sessions table current and tells the
// store what this process is (sessionstore.h, servercore.h):
//
// - changes: read when another process announces some (NOTIFY) and once a
//   second in any case, everything after the last change number seen, in
//   pages; a notification only wakes the reading, so a lost one costs at
//   most that second;
// - a main server writes its heartbeat (Settings().HeartbeatMs) with where
//   clients reach it, and takes itself off the list when it stops;
// - the login server reads the list of main servers alive (a heartbeat
//   within MainSilentMs) at the same pace, and at once when a main server
//   announces that it came or went; the session counts it compares are
//   those of its copy of the sessions table;
// - sessions of a main server silent for longer than the session time-out
//   end as expired (any process may find them); ended sessions are
//   forgotten after EndedSessionMemoryMs;
// - a memo stored or deleted anywhere drops the copy of its recipient's
//   mailbox list (servercore.h); a listener that lost its connection drops
//   them all.

#include "server/servercore.h"
#include "server/sessionstore.h"

#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <memory>

class TSessionSync : public QObject {
public:
    TSessionSync(TServerCore& core, ISessionStore& store, QObject* parent = nullptr);
    ~TSessionSync() override;

    // This process serves as main server at main (before Start).
    void SetMain(const TMainServerInfo& main) { FMain = main; }
    // The main server's certificate changed: written with a heartbeat now
    // and announced, so the login servers hand out the new one at once.
    void SetFingerprint(const QString& fingerprint);
    // Reads every on-line session and begins following the changes.
    bool Start(QString& error);
    // A clean stop: the main server leaves the list.
    void Stop();

    // Reads what changed since the last look (also called by the timer and
    // on notifications). Returns the number of changes applied.
    int Poll();
    // Heartbeat, list of main servers, ends of silent main servers' sessions.
    void Tick();

    // Counts for the log and the benchmarks.
    quint64 Polls() const { return FPolls; }
    quint64 ChangesApplied() const { return FApplied; }

private:
    void listen();
    void pollSoon();
    void readMains();

    TServerCore& FCore;
    ISessionStore& FStore;
    TMainServerInfo FMain;
    qint64 FLastChange = 0;
    std::unique_ptr<QSocketNotifier> FNotifier;
    QTimer FPollTimer;
    QTimer FTickTimer;
    QTimer FSoon;
    qint64 FLastForget = 0;
    QStringList FMainEndpoints; // as last read, for the log
    bool FMainsRead = false;
    quint64 FPolls = 0;
    quint64 FApplied = 0;
};
