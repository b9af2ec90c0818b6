#include "server/epolldispatcher.h"

#include "server/latency.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
constexpr quint32 kEventsFor[3] = {
    EPOLLIN,  // QSocketNotifier::Read
    EPOLLOUT, // QSocketNotifier::Write
    EPOLLPRI, // QSocketNotifier::Exception
};
// What makes each kind of notifier fire; errors and hang-ups wake them all,
// as with poll().
constexpr quint32 kFiresOn[3] = {
    EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP,
    EPOLLOUT | EPOLLHUP | EPOLLERR,
    EPOLLPRI | EPOLLHUP | EPOLLERR,
};
constexpr int kMaxEvents = 512;
// An epoll_wait that took longer than this slept.
constexpr qint64 kSleptNs = 20'000;
} // namespace

TEpollEventDispatcher::TEpollEventDispatcher(QObject* parent) : QAbstractEventDispatcher(parent)
{
    FEpoll = epoll_create1(EPOLL_CLOEXEC);
    FWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (FEpoll < 0 || FWake < 0)
        qFatal("epoll dispatcher: cannot create epoll or eventfd descriptors");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = FWake;
    epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWake, &ev);
}

TEpollEventDispatcher::~TEpollEventDispatcher()
{
    close(FWake);
    close(FEpoll);
}

quint32 TEpollEventDispatcher::wantedEvents(const TFdEntry& e)
{
    quint32 events = 0;
    for (int t = 0; t < 3; ++t)
        if (e.Notifiers[t])
            events |= kEventsFor[t];
    return events;
}

void TEpollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    const int type = int(notifier->type());
    if (fd < 0 || type < 0 || type > 2)
        return;
    TFdEntry& e = FFds[fd];
    e.Notifiers[type] = notifier;
    if (!e.Dirty) {
        e.Dirty = true;
        FDirty.append(fd);
    }
}

void TEpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    const int type = int(notifier->type());
    FPending.removeAll(notifier);
    auto it = FFds.find(fd);
    if (it == FFds.end() || type < 0 || type > 2 || it->second.Notifiers[type] != notifier)
        return;
    TFdEntry& e = it->second;
    e.Notifiers[type] = nullptr;
    if (!wantedEvents(e))
        e.Emptied = true;
    if (!e.Dirty) {
        e.Dirty = true;
        FDirty.append(fd);
    }
}

// Interest changes are applied once per loop turn, so a write notifier that
// is switched on and off again within one turn (a reply written and flushed
// at once) costs no system call.
void TEpollEventDispatcher::syncInterest()
{
    for (int fd : std::as_const(FDirty)) {
        auto it = FFds.find(fd);
        if (it == FFds.end())
            continue;
        TFdEntry& e = it->second;
        e.Dirty = false;
        const quint32 wanted = wantedEvents(e);
        if (!wanted) {
            // The descriptor may be closed already; then the kernel dropped it.
            if (e.Kernel)
                epoll_ctl(FEpoll, EPOLL_CTL_DEL, fd, nullptr);
            FFds.erase(it);
            continue;
        }
        // After all notifiers were gone the number may belong to a new
        // socket that the kernel has never seen: tell it again.
        if (wanted == e.Kernel && !e.Emptied)
            continue;
        epoll_event ev{};
        ev.events = wanted;
        ev.data.fd = fd;
        int rc = epoll_ctl(FEpoll, e.Kernel ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
        if (rc < 0 && errno == ENOENT)
            rc = epoll_ctl(FEpoll, EPOLL_CTL_ADD, fd, &ev);
        else if (rc < 0 && errno == EEXIST)
            rc = epoll_ctl(FEpoll, EPOLL_CTL_MOD, fd, &ev);
        e.Kernel = rc == 0 ? wanted : 0;
        e.Emptied = false;
    }
    FDirty.clear();
}

void TEpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object)
{
    unregisterTimer(timerId);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(interval);
    FTimers[timerId] = TTimer{interval, timerType, object, deadline};
    FDeadlines.insert({deadline, timerId});
}

bool TEpollEventDispatcher::unregisterTimer(int timerId)
{
    auto it = FTimers.find(timerId);
    if (it == FTimers.end())
        return false;
    FDeadlines.erase({it->second.Deadline, timerId});
    FTimers.erase(it);
    return true;
}

bool TEpollEventDispatcher::unregisterTimers(QObject* object)
{
    bool any = false;
    for (auto it = FTimers.begin(); it != FTimers.end();) {
        if (it->second.Object == object) {
            FDeadlines.erase({it->second.Deadline, it->first});
            it = FTimers.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    return any;
}

QList<QAbstractEventDispatcher::TimerInfo> TEpollEventDispatcher::registeredTimers(QObject* object) const
{
    QList<TimerInfo> list;
    for (const auto& [id, t] : FTimers)
        if (t.Object == object)
            list.append(TimerInfo(id, int(t.Interval), t.Type));
    return list;
}

int TEpollEventDispatcher::remainingTime(int timerId)
{
    auto it = FTimers.find(timerId);
    if (it == FTimers.end())
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->second.Deadline - Clock::now());
    return int(std::max<qint64>(0, left.count()));
}

int TEpollEventDispatcher::timeoutMs() const
{
    if (FDeadlines.empty())
        return -1;
    const auto left = FDeadlines.begin()->first - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    // Round up, so a timer is never woken for early.
    return int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

int TEpollEventDispatcher::activateTimers()
{
    const Clock::time_point now = Clock::now();
    QList<int> due;
    for (const auto& [deadline, id] : FDeadlines) {
        if (deadline > now)
            break;
        due.append(id);
    }
    int fired = 0;
    for (int id : due) {
        // An earlier timer's handler may have stopped or restarted this one.
        auto it = FTimers.find(id);
        if (it == FTimers.end() || it->second.Deadline > now)
            continue;
        TTimer& t = it->second;
        FDeadlines.erase({t.Deadline, id});
        t.Deadline += std::chrono::milliseconds(t.Interval);
        if (t.Deadline <= now)
            t.Deadline = now + std::chrono::milliseconds(t.Interval);
        FDeadlines.insert({t.Deadline, id});
        QObject* object = t.Object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        ++fired;
    }
    return fired;
}

void TEpollEventDispatcher::drainWakeUp()
{
    quint64 value;
    while (read(FWake, &value, sizeof value) > 0) {
    }
    FWokenUp.store(false);
}

void TEpollEventDispatcher::wakeUp()
{
    if (!FWokenUp.exchange(true)) {
        const quint64 one = 1;
        [[maybe_unused]] const auto n = write(FWake, &one, sizeof one);
    }
}

void TEpollEventDispatcher::interrupt()
{
    FInterrupted.store(true);
    wakeUp();
}

bool TEpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    FInterrupted.store(false);
    emit awake();
    QCoreApplication::sendPostedEvents();

    const bool timers = !(flags & QEventLoop::X11ExcludeTimers);
    const bool notifiers = !(flags & QEventLoop::ExcludeSocketNotifiers);
    // Events posted meanwhile (they woke us) are handled without blocking.
    const bool canWait = (flags & QEventLoop::WaitForMoreEvents) && !FInterrupted.load() && !FWokenUp.load();
    if (canWait)
        emit aboutToBlock();
    if (FInterrupted.load())
        return false;

    syncInterest();
    int timeout = 0;
    if (canWait)
        timeout = timers ? timeoutMs() : -1;
    epoll_event events[kMaxEvents];
    int n;
    const qint64 entered = MonotonicNs();
    do {
        n = epoll_wait(FEpoll, events, kMaxEvents, timeout);
    } while (n < 0 && errno == EINTR);
    // When the sockets ready now may have become ready, for the reply
    // latency: a wait that slept ended when the first arrived; one that
    // returned at once found what came while the last turn was busy.
    const qint64 woke = MonotonicNs();
    const bool slept = timeout != 0 && woke - entered > kSleptNs;
    SetLoopReadySinceNs(slept || FLastWakeNs == 0 ? woke : FLastWakeNs);
    FLastWakeNs = woke;

    int handled = 0;
    if (notifiers) {
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == FWake)
                continue;
            auto it = FFds.find(fd);
            if (it == FFds.end())
                continue;
            for (int t = 0; t < 3; ++t)
                if (QSocketNotifier* sn = it->second.Notifiers[t]; sn && (events[i].events & kFiresOn[t]))
                    FPending.append(sn);
        }
    }
    for (int i = 0; i < n; ++i)
        if (events[i].data.fd == FWake) {
            drainWakeUp();
            ++handled;
        }
    // A handler may disable or delete notifiers that are still pending; the
    // unregistration takes them off this list.
    while (!FPending.isEmpty()) {
        QSocketNotifier* sn = FPending.takeFirst();
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(sn, &event);
        ++handled;
    }
    if (timers)
        handled += activateTimers();
    return handled > 0;
}
