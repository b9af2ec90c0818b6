// The epoll event dispatcher behind the server's event loop, run in a thread
// of its own: timers, sockets, wake-ups from other threads, and notifiers
// that go away while they are ready.
#include "server/epolldispatcher.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

namespace {
// Runs a TEpollEventDispatcher in its own QThread and gives tests a way to run code in that thread
// and wait for it to finish.
struct DispatcherThread {
    QThread thread;
    std::unique_ptr<QObject> home; // lives in the thread; the context of calls into it

    DispatcherThread()
    {
        // The dispatcher has to be installed before start(), because the thread creates its own
        // default dispatcher once it is running.
        thread.setEventDispatcher(new TEpollEventDispatcher);
        thread.start();
        // home is created in the calling thread and then moved, so its slots and invoked functors
        // run in the dispatcher thread.
        home = std::make_unique<QObject>();
        home->moveToThread(&thread);
    }
    ~DispatcherThread()
    {
        // home is deleted inside its own thread while the loop still runs, taking its child timers
        // and sockets with it; release() keeps the unique_ptr from deleting it a second time.
        run([this] { delete home.release(); });
        thread.quit();
        thread.wait();
    }
    template <typename F>
    void run(F f)
    {
        // BlockingQueuedConnection makes the caller wait until f has run, so lambdas that capture
        // locals by reference stay valid; calling this from the dispatcher thread itself would
        // deadlock.
        QMetaObject::invokeMethod(home.get(), f, Qt::BlockingQueuedConnection);
    }
};

// Polls done every 2 ms and returns false if it is still not true after ms milliseconds.
bool waitFor(const std::function<bool()>& done, int ms = 5000)
{
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(2);
    }
    return true;
}
} // namespace

TEST(EpollDispatcher, Timers)
{
    DispatcherThread t;
    std::atomic<int> ticks{0}, single{0}, stopped{0};
    QTimer* repeating = nullptr;
    t.run([&] {
        repeating = new QTimer(t.home.get());
        QObject::connect(repeating, &QTimer::timeout, [&] { ++ticks; });
        repeating->start(10);
        // Fires once at 50 ms, well inside the 300 ms sleep below.
        QTimer::singleShot(50, t.home.get(), [&] { ++single; });
        // This timer is stopped before the loop ever runs, so its timeout must never arrive.
        auto* never = new QTimer(t.home.get());
        QObject::connect(never, &QTimer::timeout, [&] { ++stopped; });
        never->start(5);
        never->stop();
    });
    QThread::msleep(300);
    int remaining = -2;
    t.run([&] {
        // Asked in the dispatcher thread, because the dispatcher belongs to that thread; for a 10
        // ms interval the answer must lie between 0 and 10.
        remaining = t.home->thread()->eventDispatcher()->remainingTime(repeating->timerId());
        repeating->stop();
    });
    const int seen = ticks.load();
    // About 30 ticks; generous bounds for a loaded machine.
    EXPECT_GE(seen, 10);
    // 300 ms at 10 ms per tick gives 30 ticks; 32 allows for slack at either end of the sleep.
    EXPECT_LE(seen, 32);
    EXPECT_GE(remaining, 0);
    EXPECT_LE(remaining, 10);
    EXPECT_EQ(single.load(), 1);
    EXPECT_EQ(stopped.load(), 0);
    QThread::msleep(50);
    EXPECT_EQ(ticks.load(), seen); // stopped means stopped
}

TEST(EpollDispatcher, WakesUpForEventsFromOtherThreads)
{
    // With nothing pending, each queued call below must wake the sleeping loop well under 500 ms
    // after it is posted.
    DispatcherThread t; // no timers: the thread sleeps until woken
    for (int i = 0; i < 20; ++i) {
        std::atomic<bool> ran{false};
        QElapsedTimer clock;
        clock.start();
        QMetaObject::invokeMethod(
            t.home.get(), [&] { ran = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(waitFor([&] { return ran.load(); }, 2000));
        EXPECT_LT(clock.elapsed(), 500);
    }
}

TEST(EpollDispatcher, SocketsEchoManyLines)
{
    DispatcherThread t;
    std::atomic<int> lines{0};
    std::atomic<bool> serverSawClose{false};
    QTcpServer* server = nullptr;
    QTcpSocket* client = nullptr;
    t.run([&] {
        server = new QTcpServer(t.home.get());
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0));
        QObject::connect(server, &QTcpServer::newConnection, [&] {
            QTcpSocket* s = server->nextPendingConnection();
            // Echoes everything that arrives, so the client gets all of its lines back.
            QObject::connect(s, &QTcpSocket::readyRead, [s] { s->write(s->readAll()); });
            QObject::connect(s, &QTcpSocket::disconnected, [&, s] {
                serverSawClose = true;
                s->deleteLater();
            });
        });
        client = new QTcpSocket(t.home.get());
        QObject::connect(client, &QTcpSocket::connected, [&] {
            QByteArray all;
            for (int i = 0; i < 2000; ++i)
                all += "line " + QByteArray::number(i) + '\n';
            client->write(all); // more than one socket buffer's worth at times
        });
        QObject::connect(client, &QTcpSocket::readyRead, [&] {
            while (client->canReadLine()) {
                client->readLine();
                // The client closes only after the last echoed line, and the server's disconnected
                // handler then sets serverSawClose.
                if (++lines == 2000)
                    client->disconnectFromHost();
            }
        });
        client->connectToHost(QHostAddress::LocalHost, server->serverPort());
    });
    EXPECT_TRUE(waitFor([&] { return lines.load() == 2000; }));
    EXPECT_TRUE(waitFor([&] { return serverSawClose.load(); }));
}

TEST(EpollDispatcher, NotifierDeletedWhileReady)
{
    DispatcherThread t;
    std::atomic<int> deleted{0}, accepted{0};
    QTcpServer* server = nullptr;
    QTcpSocket* ends[2] = {};
    QTcpSocket* clients[2] = {};
    t.run([&] {
        server = new QTcpServer(t.home.get());
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0));
        QObject::connect(server, &QTcpServer::newConnection, [&] {
            // Both connections may arrive before a single newConnection signal, so every pending
            // one is taken; me is 0 for the first and 1 for the second.
            while (QTcpSocket* s = server->nextPendingConnection()) {
                const int me = accepted++;
                ends[me] = s;
                // Whichever end is read first deletes the other, which is
                // ready in the same loop turn.
                QObject::connect(s, &QTcpSocket::readyRead, [&, me] {
                    ends[me]->readAll();
                    if (QTcpSocket* other = ends[1 - me]) {
                        // The slot is cleared before the delete, so the surviving end's handler
                        // finds no other end and deleted counts exactly one.
                        ends[1 - me] = nullptr;
                        delete other;
                        ++deleted;
                    }
                });
            }
        });
        for (auto*& c : clients) {
            c = new QTcpSocket(t.home.get());
            c->connectToHost(QHostAddress::LocalHost, server->serverPort());
        }
    });
    // Both server ends have to exist before anything is written, or one readyRead could find no
    // other end to delete.
    ASSERT_TRUE(waitFor([&] { return accepted.load() == 2; }));
    t.run([&] {
        for (auto* c : clients) {
            c->write("ping");
            // flush() sends the data now rather than on a later loop turn, so both server ends
            // become readable at the same time.
            c->flush();
        }
    });
    // Both are written before the dispatcher thread looks again.
    EXPECT_TRUE(waitFor([&] { return deleted.load() == 1; }));
    // The extra wait shows that the deleted socket gets no second readyRead and nothing else is
    // deleted.
    QThread::msleep(50);
    EXPECT_EQ(deleted.load(), 1);
}
