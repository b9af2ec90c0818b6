// How responsive a channel window stays in a big, busy room: a scripted IRC
// server (a thread of its own on loopback) registers the program's session,
// confirms its JOIN, names 5,000 members and then sends 100 joins and parts
// a second. The session runs on the main thread with a shown TfChannel bound
// to the room (member list, status lines, caption), as in the program.
//
//   bench_ircwindow [--members N] [--rate N] [--seconds N]
//
// A 2 ms heartbeat timer on the main thread measures the event loop: its
// longest stall (the longest gap between two beats beyond the period) while
// the members arrive and while the joins and parts go on, and the most CPU
// time the main thread spent between two beats (what the program itself
// held the loop up for, whatever else runs on the machine). The goal: no
// stall over 50 ms while joins and parts arrive. The run also checks that
// the member list ends up as the server says.
#include "config/appdir.h"
#include "config/lang.h"
#include "config/skinconfig.h"
#include "irc/roomchat.h"
#include "irc/tomirc.h"
#include "ui/irc/fchannel.h"
#include "ui/irc/memberlist.h"
#include "ui/widgets/richchat.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
constexpr const char* kRoom = "#big";

bool sendAll(int fd, const std::string& s)
{
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Reads until a line containing `what` arrived.
bool waitFor(int fd, std::string& buffer, const std::string& what)
{
    char chunk[4096];
    while (buffer.find(what) == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, size_t(n));
    }
    return true;
}

struct Server {
    int listener = -1;
    quint16 port = 0;
    int members = 5000;
    int rate = 100;
    int seconds = 10;
    std::atomic<bool> membersSent{false};
    std::atomic<bool> done{false};
    std::atomic<int> expectedMembers{0};
    std::thread thread;

    bool listen()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        port = ntohs(a.sin_port);
        thread = std::thread([this] { run(); });
        return true;
    }

    void run()
    {
        const int fd = ::accept(listener, nullptr, nullptr);
        std::string in;
        if (fd < 0 || !waitFor(fd, in, "USER "))
            return;
        sendAll(fd, ":irc.bench 001 me :Welcome\r\n"
                    ":irc.bench 005 me PREFIX=(qaohv)~&@%+ CHANMODES=beI,k,l,imnpst CASEMAPPING=rfc1459 :are "
                    "supported\r\n");
        if (!waitFor(fd, in, "JOIN "))
            return;
        // The own JOIN, then the members in NAMES replies as servers send
        // them (about 400 bytes each).
        std::string out = ":me!u@h JOIN :" + std::string(kRoom) + "\r\n";
        std::string names;
        const auto flush = [&] {
            out += ":irc.bench 353 me = " + std::string(kRoom) + " :" + names + "\r\n";
            names.clear();
        };
        names = "@me";
        for (int i = 0; i < members; ++i) {
            const char* mark = i % 50 == 0 ? "@" : i % 10 == 0 ? "+" : "";
            names += " " + std::string(mark) + "member" + std::to_string(i);
            if (names.size() > 380)
                flush();
        }
        flush();
        out += ":irc.bench 366 me " + std::string(kRoom) + " :End of NAMES list\r\n";
        sendAll(fd, out);
        membersSent = true;

        // Joins and parts, spread evenly: newcomers join, earlier ones part,
        // so the room keeps its size.
        using clock = std::chrono::steady_clock;
        const auto start = clock::now();
        const auto step = std::chrono::microseconds(1000000 / std::max(1, rate));
        // Those who part: the members named at first, then the guests in
        // the order they came.
        int joined = 0, parted = 0;
        for (long n = 0; n < long(rate) * seconds; ++n) {
            std::this_thread::sleep_until(start + step * n);
            std::string line;
            if (n % 2 == 0) {
                line = ":guest" + std::to_string(joined++) + "!g@host.example JOIN :" + kRoom + "\r\n";
            } else {
                const std::string who =
                    parted < members ? "member" + std::to_string(parted) : "guest" + std::to_string(parted - members);
                ++parted;
                line = ":" + who + "!m@host.example PART " + kRoom + " :bye\r\n";
            }
            if (!sendAll(fd, line))
                break;
        }
        expectedMembers = 1 + members + joined - parted;
        sendAll(fd, "PING :end\r\n");
        waitFor(fd, in, "PONG");
        done = true;
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    ~Server()
    {
        if (thread.joinable())
            thread.join();
        if (listener >= 0)
            ::close(listener);
    }
};

// The main thread's CPU time in nanoseconds.
qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Beats of the event loop. Between two beats the loop did our work or
// waited for the processor: the wall-clock gap holds both, the main
// thread's CPU time only what the program itself spent (on a busy machine
// the two differ).
struct Heartbeat {
    static constexpr int kPeriodMs = 2;
    QElapsedTimer clock;
    qint64 last = 0, lastCpu = 0;
    std::vector<qint64> gaps, cpu;
    QTimer timer;

    Heartbeat()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(kPeriodMs);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed(), nowCpu = threadCpuNs();
            gaps.push_back(now - last);
            cpu.push_back(nowCpu - lastCpu);
            last = now;
            lastCpu = nowCpu;
        });
    }
    void start()
    {
        gaps.clear();
        cpu.clear();
        clock.start();
        last = 0;
        lastCpu = threadCpuNs();
        timer.start();
    }
    struct Result {
        double stallMs = 0, p99Ms = 0, cpuMs = 0;
    };
    // The longest stall (gap beyond the period), the 99th percentile gap,
    // and the most CPU time the thread spent between two beats, counting
    // the time since the last beat as well.
    Result result()
    {
        const qint64 now = clock.nsecsElapsed(), nowCpu = threadCpuNs();
        gaps.push_back(now - last);
        cpu.push_back(nowCpu - lastCpu);
        Result r;
        if (gaps.empty())
            return r;
        std::vector<qint64> g = gaps;
        std::sort(g.begin(), g.end());
        r.stallMs = std::max(0.0, double(g.back()) / 1e6 - kPeriodMs);
        r.p99Ms = double(g[size_t(double(g.size() - 1) * 0.99)]) / 1e6;
        r.cpuMs = double(*std::max_element(cpu.begin(), cpu.end())) / 1e6;
        return r;
    }
};

void copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        const QString target = to + f.mid(from.size());
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::copy(f, target);
    }
}

int intArg(const QStringList& args, const QString& name, int def)
{
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : def;
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();

    // A program tree with the shipped texts and skin.
    QTemporaryDir tree;
    copyTree(QStringLiteral(TALVO_SOURCE_DIR "/data/lang"), tree.path() + QStringLiteral("/lang"));
    copyTree(QStringLiteral(TALVO_SOURCE_DIR "/data/skins"), tree.path() + QStringLiteral("/skins"));
    QFile ini(tree.path() + QStringLiteral("/talvo.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write("[Client]\r\nLanguage=english\r\n[Skin]\r\nSkin=Talvo\r\n");
    ini.close();
    SetAppDir(tree.path());
    OpenLanguage(QStringLiteral("english"));
    OpenSkin(QStringLiteral("Talvo"));
    ResolveChatColors();

    Server server;
    server.members = intArg(args, QStringLiteral("--members"), 5000);
    server.rate = intArg(args, QStringLiteral("--rate"), 100);
    server.seconds = intArg(args, QStringLiteral("--seconds"), 10);
    if (!server.listen()) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 2;
    }

    TTomIRC irc;
    irc.setAddr(QStringLiteral("127.0.0.1"));
    irc.setPort(QString::number(server.port));
    irc.setNick(QStringLiteral("me"));
    irc.setRealName(QStringLiteral("Bench"));
    QPointer<TfChannel> window;
    irc.OnIRCConnected = [](TTomIRC& s, const QString&) { s.Execute(QStringLiteral("/join #big")); };
    irc.OnRoomJoin = [&window](TTomIRC& s, const QString& room, const QString&) {
        window = TfChannel::Open(s, room);
        window->PlacementMemory = false;
        window->resize(700, 500);
    };

    Heartbeat beat;
    QElapsedTimer loading;
    Heartbeat::Result load, steady;
    qint64 loadMs = 0;
    bool steadyPhase = false;
    int count = 0;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!steadyPhase && server.membersSent && window &&
            window->ListBox1->Model()->rowCount() >= server.members + 1) {
            loadMs = loading.elapsed();
            load = beat.result();
            steadyPhase = true;
            beat.start();
        }
        if (server.done) {
            steady = beat.result();
            count = window ? window->ListBox1->Model()->Count() : 0;
            app.quit();
        }
    });
    loading.start();
    beat.start();
    watch.start();
    irc.Connect();
    QTimer::singleShot((server.seconds + 60) * 1000, &app, [&] { app.quit(); });
    app.exec();

    std::printf("channel window: %d members, %d joins and parts a second for %d s\n", server.members, server.rate,
                server.seconds);
    std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
    std::printf("members listed after %lld ms; longest stall meanwhile %.1f ms (main thread busy %.1f ms)\n", loadMs,
                load.stallMs, load.cpuMs);
    std::printf("joins and parts: longest event-loop stall %.1f ms, 99th percentile gap %.1f ms, %zu beats;\n"
                "  most main-thread CPU time between two beats %.1f ms\n",
                steady.stallMs, steady.p99Ms, beat.gaps.size(), steady.cpuMs);
    std::printf("member list at the end: %d (server: %d)\n", count, server.expectedMembers.load());
    const bool ok = server.done && count == server.expectedMembers && steady.stallMs < 50;
    std::printf("goal (no stall over 50 ms while joins and parts arrive): %s\n", ok ? "met" : "NOT met");
    return ok ? 0 : 1;
}
