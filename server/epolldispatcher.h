#pragma once
// An event dispatcher for Qt on Linux epoll. Qt's own dispatchers hand every
// socket to poll() on each loop turn, which costs time in proportion to the
// number of open connections; with thousands of sessions that dominates the
// server. Here the kernel keeps the interest list, and a loop turn costs in
// proportion to the sockets that are ready.
//
// Installed for the server's main thread (QCoreApplication::setEventDispatcher
// before the application object); sockets, QTcpServer, QTimer and posted
// events work as with Qt's dispatcher.

#include <QAbstractEventDispatcher>
#include <QList>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <unordered_map>

class QSocketNotifier;

class TEpollEventDispatcher : public QAbstractEventDispatcher {
public:
    explicit TEpollEventDispatcher(QObject* parent = nullptr);
    ~TEpollEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

private:
    using Clock = std::chrono::steady_clock;

    struct TFdEntry {
        QSocketNotifier* Notifiers[3] = {}; // by QSocketNotifier::Type
        quint32 Kernel = 0;                 // events the kernel was last told
        bool Dirty = false;
        bool Emptied = false; // all notifiers were gone since the last sync
    };
    struct TTimer {
        qint64 Interval;
        Qt::TimerType Type;
        QObject* Object;
        Clock::time_point Deadline;
    };

    static quint32 wantedEvents(const TFdEntry& e);
    void syncInterest();
    int activateTimers();
    int timeoutMs() const;
    void drainWakeUp();

    int FEpoll = -1;
    int FWake = -1; // eventfd
    std::atomic<bool> FWokenUp{false};
    std::atomic<bool> FInterrupted{false};
    qint64 FLastWakeNs = 0; // when epoll_wait last returned
    std::unordered_map<int, TFdEntry> FFds;
    QList<int> FDirty;
    QList<QSocketNotifier*> FPending; // ready, to be activated in this turn
    std::map<int, TTimer> FTimers;
    std::set<std::pair<Clock::time_point, int>> FDeadlines;
};
