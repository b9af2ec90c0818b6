// Load driver for talvo-server (a program, not a timed test): starts the
// server on loopback with a fresh database, registers and logs in N
// sessions (each from its own 127.x.y.z source address, since sessions are
// keyed by address), then has every session poll ISON with B buddies:
//
//   phase "rate":     an open-loop schedule of R commands/s over all sessions
//                     (the latency a client sees at that load), once for
//                     each rate given;
//   phase "saturate": W requests kept in flight, round robin over the
//                     sessions (the most the server does).
//
// Reports commands/s, reply latency percentiles as the driver sees them and
// as the server measured them (its histogram from the request line to the
// reply written, asked for with SIGUSR1 at the start and the end of each
// measured window), the server's CPU time per command and its resident
// memory per session. The server runs pinned to CPU 0 and the driver to
// CPU 1 when the machine has two (the same as taskset -c 0 / -c 1).
//
// With --tls 1 the server gets a self-signed certificate, and every login
// and main connection asks for TLS (STARTTLS) as a current client does; the
// main connection checks the certificate against the fingerprint of 101.
//
//   bench_server_load [--sessions 5000] [--buddies 20] [--rate 20000]
//                     [--rates 5000,10000,20000] [--seconds 10] [--window 256]
//                     [--hash-iterations 1000] [--tls 0|1] [--pin 1|0]
//                     [--server PATH]
#include "tlsclient.h"

#include "net/linecipher.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
constexpr int kSetupThreads = 8;

struct Options {
    int sessions = 5000;
    int buddies = 20;
    std::vector<double> rates{20000};
    double seconds = 10;
    int window = 256;
    int hashIterations = 1000;
    bool pin = true;
    bool tls = false;
    std::string server = TALVO_SERVER_BINARY;
};

double nowSec()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "bench_server_load: %s (%s)\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

std::string readFile(const std::string& path)
{
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

long rssKb(pid_t pid)
{
    const std::string s = readFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = s.find("VmRSS:");
    return at == std::string::npos ? -1 : std::strtol(s.c_str() + at + 6, nullptr, 10);
}

// utime + stime of the process in seconds.
double cpuSec(pid_t pid)
{
    const std::string s = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = s.rfind(')');
    if (close == std::string::npos)
        return 0;
    // After the command: field 3 (state) first; utime and stime are 14, 15.
    std::istringstream in(s.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int n = 3; n <= 15 && in >> field; ++n) {
        if (n == 14)
            utime = std::stoll(field);
        else if (n == 15)
            stime = std::stoll(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

in_addr_t sourceAddress(int i)
{
    // 127.1.0.1 and up: 250 addresses per third octet.
    return htonl((127u << 24) | (1u << 16) | (unsigned(i / 250) << 8) | unsigned(i % 250 + 1));
}

int connectFrom(in_addr_t source, int port, bool blocking)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        die("socket");
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = source;
    if (bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) < 0)
        die("bind");
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    dst.sin_port = htons(uint16_t(port));
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) < 0)
        die("connect");
    if (!blocking)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Blocking line reader for the set-up phases (through TLS once ssl is set).
struct LineReader {
    int fd;
    std::string buf;
    SSL* ssl = nullptr;
    bool next(QByteArray& line)
    {
        for (;;) {
            const size_t at = buf.find("\r\n");
            if (at != std::string::npos) {
                // As a client reads it: senders pad with blanks, and with
                // zeros before a reply code, so the cipher makes no CR LF.
                line = DecipherLine(QByteArray(buf.data(), qsizetype(at))).trimmed();
                while (line.size() > 1 && line[0] == '0' && line[1] >= '0' && line[1] <= '9')
                    line.remove(0, 1);
                buf.erase(0, at + 2);
                if (line.isEmpty())
                    continue;
                return true;
            }
            if (ssl) {
                if (benchtls::ReadSome(ssl, buf, false) != benchtls::ReadResult::Some)
                    return false;
                continue;
            }
            char tmp[4096];
            const ssize_t n = read(fd, tmp, sizeof tmp);
            if (n <= 0)
                return false;
            buf.append(tmp, size_t(n));
        }
    }
};

void sendLine(int fd, SSL* ssl, const QByteArray& line)
{
    const QByteArray wire = EncodeWireLine(line, true);
    const bool ok = ssl ? benchtls::WriteAll(ssl, wire.constData(), int(wire.size()))
                        : write(fd, wire.constData(), size_t(wire.size())) == wire.size();
    if (!ok)
        die("write");
}

// STARTTLS, 110, the handshake; the connection's SSL.
SSL* startTls(LineReader& r)
{
    sendLine(r.fd, nullptr, "STARTTLS");
    QByteArray reply;
    if (!r.next(reply) || reply != "110" || !r.buf.empty())
        die("STARTTLS not answered with 110 alone: " + reply.toStdString());
    r.ssl = benchtls::Connect(r.fd);
    if (!r.ssl)
        die("TLS handshake failed");
    return r.ssl;
}

// One request on a fresh login connection (inside TLS with tls); the
// answer line.
QByteArray loginRequest(in_addr_t source, int port, const QByteArray& line, bool tls)
{
    const int fd = connectFrom(source, port, true);
    LineReader r{fd, {}};
    QByteArray reply;
    if (!r.next(reply) || !reply.startsWith("100"))
        die("no greeting from the login server");
    if (tls) {
        if (!reply.endsWith("\1STARTTLS"))
            die("the login server offers no TLS");
        startTls(r);
        if (!r.next(reply) || !reply.startsWith("100"))
            die("no greeting inside TLS");
    }
    sendLine(fd, r.ssl, line);
    if (!r.next(reply))
        die("no answer from the login server");
    if (r.ssl)
        SSL_free(r.ssl);
    close(fd);
    return reply;
}

struct Session {
    int fd = -1;
    SSL* ssl = nullptr;
    QByteArray ison; // enciphered ISON line, sent again and again
    std::string rx;
    bool busy = false;
    double sentAt = 0;
};

// The server's own figures for one window (its log line "reply latency
// (since the last report): N replies, p50 … ms, …").
struct ServerLatency {
    bool known = false;
    long replies = 0;
    double p50 = 0, p90 = 0, p99 = 0, p999 = 0, max = 0;
};

struct Phase {
    std::string name;
    double offered = 0; // commands/s; 0 for the window phase
    ServerLatency server;
    long commands = 0;
    long unexpected = 0;
    long late = 0;            // open loop: a due command found every session busy
    double driverStall = 0;   // longest gap between two turns of the driver's loop
    double driverStalled = 0; // time in such gaps over 5 ms
    double seconds = 0;
    double serverCpu = 0;
    std::vector<float> latencyUs;
};

void pin(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Asks the server for its latency figures since the last request and
// waits for the line in its log; the figures of the window that ended.
ServerLatency serverLatency(pid_t pid, const std::string& log)
{
    static const std::string marker = "reply latency (since the last report): ";
    const size_t before = countOf(readFile(log), marker);
    kill(pid, SIGUSR1);
    ServerLatency r;
    for (double until = nowSec() + 5; nowSec() < until; usleep(2000)) {
        const std::string s = readFile(log);
        if (countOf(s, marker) <= before)
            continue;
        const size_t at = s.rfind(marker);
        r.known = std::sscanf(s.c_str() + at + marker.size(),
                              "%ld replies, p50 %lf ms, p90 %lf ms, p99 %lf ms, p99.9 %lf ms, max %lf ms", &r.replies,
                              &r.p50, &r.p90, &r.p99, &r.p999, &r.max) == 6;
        break;
    }
    return r;
}

double percentile(std::vector<float>& v, double p)
{
    if (v.empty())
        return 0;
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return v[k];
}
} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--sessions")
            o.sessions = std::stoi(v);
        else if (k == "--buddies")
            o.buddies = std::stoi(v);
        else if (k == "--rate")
            o.rates = {std::stod(v)};
        else if (k == "--rates") {
            o.rates.clear();
            std::istringstream in(v);
            std::string one;
            while (std::getline(in, one, ','))
                o.rates.push_back(std::stod(one));
        } else if (k == "--seconds")
            o.seconds = std::stod(v);
        else if (k == "--window")
            o.window = std::stoi(v);
        else if (k == "--hash-iterations")
            o.hashIterations = std::stoi(v);
        else if (k == "--server")
            o.server = v;
        else if (k == "--pin")
            o.pin = v != "0";
        else if (k == "--tls")
            o.tls = v != "0";
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }
    if (o.sessions < 2 || o.sessions > 60000 || o.buddies < 1 || o.rates.empty() ||
        std::any_of(o.rates.begin(), o.rates.end(), [](double r) { return !(r > 0); }))
        die("bad --sessions, --buddies or --rates");
    signal(SIGPIPE, SIG_IGN);
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < rlim_t(o.sessions + 100))
        die("open-file limit below the session count");

    char dirTemplate[] = "/tmp/talvo-bench-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate) ? dirTemplate : "";
    if (dir.empty())
        die("mkdtemp");
    const std::string log = dir + "/server.log", db = dir + "/bench.db";
    const bool twoCpus = o.pin && std::thread::hardware_concurrency() >= 2;
    std::string certificate, key;
    if (o.tls && !benchtls::MakeCertificate(dir, certificate, key))
        die("cannot make a certificate with the openssl command");

    const pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM); // gone with the driver, whatever way it ends
        if (twoCpus)
            pin(0);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        const std::string iters = std::to_string(o.hashIterations);
        std::vector<const char*> args{o.server.c_str(),
                                      "--db",
                                      db.c_str(),
                                      "--bind",
                                      "127.0.0.1",
                                      "--login-port",
                                      "0",
                                      "--main-port",
                                      "0",
                                      "--login-timeout",
                                      "600",
                                      "--session-timeout",
                                      "3600",
                                      "--hash-iterations",
                                      iters.c_str()};
        if (o.tls)
            args.insert(args.end(), {"--tls-cert", certificate.c_str(), "--tls-key", key.c_str()});
        args.push_back(nullptr);
        execv(o.server.c_str(), const_cast<char* const*>(args.data()));
        _exit(127);
    }
    if (twoCpus)
        pin(1);
    int loginPort = 0, mainPort = 0;
    for (double until = nowSec() + 20; !loginPort && nowSec() < until;) {
        const std::string s = readFile(log);
        const size_t at = s.find("listening: login ");
        if (at != std::string::npos)
            std::sscanf(s.c_str() + at, "listening: login %*[^:]:%d, main %*[^:]:%d", &loginPort, &mainPort);
        if (!loginPort)
            usleep(20000);
    }
    if (!loginPort)
        die("the server did not start; see " + log);
    std::printf("talvo-server pid %d, login port %d, main port %d, log %s\n", pid, loginPort, mainPort, log.c_str());

    // Accounts.
    const double t0 = nowSec();
    std::vector<long> tids(size_t(o.sessions));
    // Set-up runs on a few threads; each works on its own slice.
    auto parallel = [&](auto&& work) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kSetupThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = t; i < o.sessions; i += kSetupThreads)
                    work(i);
            });
        for (auto& th : threads)
            th.join();
    };
    parallel([&](int i) {
        // From the session's own address: registrations are limited per address.
        const QByteArray reply = loginRequest(sourceAddress(i), loginPort,
                                              "NEW user" + QByteArray::number(i) + "\1pw" + QByteArray::number(i) +
                                                  "x\1u" + QByteArray::number(i) + "@example.org",
                                              o.tls);
        if (!reply.startsWith("102 "))
            die("registration refused: " + reply.toStdString());
        tids[size_t(i)] = reply.mid(4).toLong();
    });
    std::printf("registered %d accounts in %.1f s\n", o.sessions, nowSec() - t0);
    usleep(200000);
    const long rssBefore = rssKb(pid);

    // Sessions: log in from each address, open the main connection.
    const double t1 = nowSec();
    std::vector<Session> sessions(size_t(o.sessions));
    parallel([&](int i) {
        const in_addr_t src = sourceAddress(i);
        const QByteArray reply = loginRequest(src, loginPort,
                                              "LOG " + QByteArray::number(qlonglong(tids[size_t(i)])) + "\1pw" +
                                                  QByteArray::number(i) + "x\1" + (i % 25 == 0 ? "N" : "J"),
                                              o.tls);
        if (!reply.startsWith("101 "))
            die("login refused: " + reply.toStdString());
        Session& s = sessions[size_t(i)];
        s.fd = connectFrom(src, mainPort, true);
        LineReader r{s.fd, {}};
        if (o.tls) {
            // Only the certificate the login named.
            s.ssl = startTls(r);
            if (QByteArray::fromStdString(benchtls::Fingerprint(s.ssl)) != reply.split('\1').value(4))
                die("the main server's certificate is not the one 101 named");
        }
        // The main connection names its session with the key from 101.
        const QByteArray key = reply.split('\1').value(3);
        if (!key.isEmpty())
            sendLine(s.fd, s.ssl, "AUTH " + key);
        QByteArray hello;
        if (!r.next(hello) || hello != "200")
            die("main server did not greet with 200");
        if (i % 10 == 0) {
            sendLine(s.fd, s.ssl, "AWAY");
            if (!r.next(hello) || hello != "107 J")
                die("AWAY not answered");
        }
        fcntl(s.fd, F_SETFL, fcntl(s.fd, F_GETFL) | O_NONBLOCK);
        std::mt19937 pick(unsigned(i) * 7919u + 1u);
        QByteArray line = "ISON";
        for (int b = 0; b < o.buddies; ++b)
            line += (b ? "\1" : " ") + QByteArray::number(qlonglong(tids[pick() % tids.size()]));
        s.ison = EncodeWireLine(line, true);
    });
    std::printf("logged in %d sessions in %.1f s\n", o.sessions, nowSec() - t1);
    usleep(200000);
    const long rssSessions = rssKb(pid);

    const int ep = epoll_create1(EPOLL_CLOEXEC);
    for (int i = 0; i < o.sessions; ++i) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = uint32_t(i);
        if (epoll_ctl(ep, EPOLL_CTL_ADD, sessions[size_t(i)].fd, &ev) < 0)
            die("epoll_ctl");
    }

    auto send = [&](Session& s, double now) {
        const bool ok = s.ssl ? benchtls::WriteAll(s.ssl, s.ison.constData(), int(s.ison.size()))
                              : write(s.fd, s.ison.constData(), size_t(s.ison.size())) == s.ison.size();
        if (!ok)
            die("write to the main server");
        s.busy = true;
        s.sentAt = now;
    };
    size_t cursor = 0;
    auto nextIdle = [&]() -> Session* {
        for (size_t k = 0; k < sessions.size(); ++k) {
            Session& s = sessions[cursor];
            cursor = (cursor + 1) % sessions.size();
            if (!s.busy)
                return &s;
        }
        return nullptr;
    };

    // open: true = rate schedule, false = keep `window` requests in flight.
    auto run = [&](Phase& ph, bool open, double warmup) {
        std::vector<epoll_event> events(1024);
        const double start = nowSec();
        double measureFrom = start + warmup;
        const double end = measureFrom + o.seconds;
        long sent = 0;
        bool measuring = false;
        double cpuStart = 0;
        int inflight = 0;
        if (!open)
            for (int k = 0; k < o.window; ++k)
                if (Session* s = nextIdle()) {
                    send(*s, start);
                    ++inflight;
                }
        double lastTurn = start;
        for (;;) {
            double now = nowSec();
            // The driver shares the machine too; a long gap here shows in the
            // latencies without being the server's doing.
            if (measuring && now - lastTurn > 0.005) {
                ph.driverStall = std::max(ph.driverStall, now - lastTurn);
                ph.driverStalled += now - lastTurn;
            }
            lastTurn = now;
            if (!measuring && now >= measureFrom) {
                measuring = true;
                kill(pid, SIGUSR1); // the server starts its window afresh
                cpuStart = cpuSec(pid);
                ph.commands = 0;
                ph.latencyUs.clear();
            }
            if (now >= end) {
                ph.server = serverLatency(pid, log);
                break;
            }
            if (open) {
                const long due = long((now - start) * ph.offered) - sent;
                for (long k = 0; k < due; ++k) {
                    Session* s = nextIdle();
                    if (!s) {
                        if (measuring)
                            ++ph.late;
                        sent += due - k;
                        break;
                    }
                    send(*s, now);
                    ++sent;
                }
            }
            const int n = epoll_wait(ep, events.data(), int(events.size()), 1);
            now = nowSec();
            for (int e = 0; e < n; ++e) {
                Session& s = sessions[events[size_t(e)].data.u32];
                char buf[65536];
                if (s.ssl) {
                    if (benchtls::ReadSome(s.ssl, s.rx, true) != benchtls::ReadResult::Some)
                        die("the server closed a main connection");
                }
                while (!s.ssl) {
                    const ssize_t r = read(s.fd, buf, sizeof buf);
                    if (r > 0) {
                        s.rx.append(buf, size_t(r));
                        continue;
                    }
                    if (r == 0)
                        die("the server closed a main connection");
                    break;
                }
                size_t at;
                while ((at = s.rx.find("\r\n")) != std::string::npos) {
                    // Check the code: the cipher runs from the line start,
                    // and a sender may put zeros before a code so that the
                    // cipher makes no CR LF of the line.
                    QByteArray head = DecipherLine(QByteArray(s.rx.data(), qsizetype(std::min<size_t>(at, 8))));
                    while (head.startsWith('0'))
                        head.remove(0, 1);
                    s.rx.erase(0, at + 2);
                    if (!s.busy || !head.startsWith("120")) {
                        ++ph.unexpected;
                        continue;
                    }
                    s.busy = false;
                    --inflight;
                    if (measuring) {
                        ++ph.commands;
                        ph.latencyUs.push_back(float((now - s.sentAt) * 1e6));
                    }
                    if (!open)
                        if (Session* next = nextIdle()) {
                            send(*next, now);
                            ++inflight;
                        }
                }
            }
        }
        ph.seconds = nowSec() - measureFrom;
        ph.serverCpu = cpuSec(pid) - cpuStart;
        // Drain what is still in flight before the next phase.
        const double drainUntil = nowSec() + 5;
        while (std::any_of(sessions.begin(), sessions.end(), [](const Session& s) { return s.busy; }) &&
               nowSec() < drainUntil) {
            std::vector<epoll_event> ev(256);
            const int n = epoll_wait(ep, ev.data(), int(ev.size()), 10);
            for (int e = 0; e < n; ++e) {
                Session& s = sessions[ev[size_t(e)].data.u32];
                char buf[65536];
                ssize_t r;
                if (s.ssl)
                    benchtls::ReadSome(s.ssl, s.rx, true);
                else
                    while ((r = read(s.fd, buf, sizeof buf)) > 0)
                        s.rx.append(buf, size_t(r));
                size_t at;
                while ((at = s.rx.find("\r\n")) != std::string::npos) {
                    s.rx.erase(0, at + 2);
                    s.busy = false;
                }
            }
        }
    };

    std::vector<Phase> phases;
    for (double r : o.rates) {
        Phase ph;
        ph.name = "rate";
        ph.offered = r;
        run(ph, true, 1.0);
        phases.push_back(std::move(ph));
    }
    Phase saturate;
    saturate.name = "saturate";
    run(saturate, false, 1.0);
    phases.push_back(std::move(saturate));
    const long rssAfter = rssKb(pid);

    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);

    std::printf("\n%d sessions%s, ISON with %d buddies, server pinned to one core: %s\n", o.sessions,
                o.tls ? " inside TLS" : " in plain text", o.buddies, twoCpus ? "yes (CPU 0, driver on CPU 1)" : "no");
    std::printf("latency in ms: as the driver sees it (send to reply read) | as the server measured it "
                "(request line to reply written)\n");
    std::printf("%-9s %10s %8s | %7s %7s %7s %7s | %7s %7s %7s %7s | %7s %8s %7s\n", "phase", "offered/s", "cmds/s",
                "p50", "p99", "p99.9", "max", "srv p50", "srv p99", "p99.9", "max", "srv CPU", "cmds/CPU", "us/cmd");
    for (Phase* ph = phases.data(); ph != phases.data() + phases.size(); ++ph) {
        std::vector<float>& v = ph->latencyUs;
        const double maxUs = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
        const double cps = double(ph->commands) / ph->seconds;
        char offered[32];
        if (ph->offered > 0)
            std::snprintf(offered, sizeof offered, "%.0f", ph->offered);
        else
            std::snprintf(offered, sizeof offered, "window %d", o.window);
        const ServerLatency& sv = ph->server;
        std::printf("%-9s %10s %8.0f | %7.2f %7.2f %7.2f %7.1f | %7.3f %7.3f %7.3f %7.1f | %6.0f%% %8.0f %7.1f\n",
                    ph->name.c_str(), offered, cps, percentile(v, 0.50) / 1000, percentile(v, 0.99) / 1000,
                    percentile(v, 0.999) / 1000, maxUs / 1000, sv.p50, sv.p99, sv.p999, sv.max,
                    100 * ph->serverCpu / ph->seconds, ph->serverCpu > 0 ? double(ph->commands) / ph->serverCpu : 0,
                    ph->commands > 0 ? 1e6 * ph->serverCpu / double(ph->commands) : 0);
        if (!sv.known)
            std::printf("          (the server did not report its latency)\n");
        if (ph->driverStall > 0)
            std::printf("          (driver loop stalled up to %.1f ms, %.1f ms in all)\n", ph->driverStall * 1000,
                        ph->driverStalled * 1000);
        if (ph->unexpected || ph->late)
            std::printf("          (%ld unexpected lines, %ld commands due while every session waited)\n",
                        ph->unexpected, ph->late);
    }
    std::printf("server memory: %ld KB before the sessions, %ld KB with them, %ld KB after the load\n", rssBefore,
                rssSessions, rssAfter);
    std::printf("memory per session: %.1f KB (logged in, idle), %.1f KB (after the load)\n",
                double(rssSessions - rssBefore) / o.sessions, double(rssAfter - rssBefore) / o.sessions);
    std::printf("server exit status: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    for (Session& s : sessions) {
        if (s.ssl)
            SSL_free(s.ssl);
        close(s.fd);
    }
    std::string cmd = "rm -rf '" + dir + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 0;
}
