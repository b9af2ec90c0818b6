// Soak of the account server on PostgreSQL (a program, not a timed test):
// one login server and two main servers (the real binary) on a PostgreSQL
// server of its own (initdb in a temporary directory, loopback port), and N
// driver sessions, each from its own 127.3.x.y address, that poll presence
// (ISON with B buddies, then MEMOINFO), send memos to random others (half
// of them on the other main server) and fetch, read and delete what they
// get. In the middle one main server is killed (SIGKILL) and started again
// on its port after a pause; its sessions reconnect with their keys.
//
// Checks, exit code 1 when one fails:
//   - every memo sent is delivered: its recipient read it at least once
//     (a memo whose 172 was lost with the server is sent again, so it may
//     arrive twice; each memo number is counted once, as the client's
//     store does), and nothing is left in the store at the end;
//   - every session of the killed main server is served again (AUTH with
//     its key answered 200, then its next request answered; a session with
//     nothing waiting asks CU, as a client comes back because it has
//     something to say) within 10 s of the restart, and no session is ever
//     refused (104);
//   - every presence poll lists every buddy (all sessions stay on-line,
//     those of the killed main server too: their clients come back);
//   - with --tls 1 (every server with a certificate of its own, every
//     second session a client that asks for TLS, the others plain ones):
//     each login inside TLS named the certificate of the main server it
//     named, and every main connection of such a session, the ones after
//     the restart too, showed that certificate.
// Figures: request latency as the driver sees it, the main servers' own
// (SIGUSR1), how long a presence change takes to reach the other main
// server, memos, reconnections, the processes' CPU time.
//
//   bench_server_soak [--sessions 5000] [--seconds 600] [--buddies 20]
//                     [--poll 10] [--memo-every 60] [--down 5] [--tls 0|1]
//                     [--postgres CONNINFO] [--server PATH]
#include "tlsclient.h"

#include "net/linecipher.h"
#include "postgres.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <queue>
#include <random>
#include <set>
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
constexpr double kRetrySeconds = 0.5;  // a session whose main server is gone tries again this often
constexpr double kServedWithin = 10.0; // after the restart
constexpr double kDrainSeconds = 60.0; // at most, at the end, for the last memos to arrive
constexpr double kProbeEvery = 5.0;    // the presence probe changes its state
constexpr double kWatchEvery = 0.01;   // and the watcher on the other main server polls it

struct Options {
    int sessions = 5000;
    double seconds = 600;
    int buddies = 20;
    double poll = 10;
    double memoEvery = 60;
    double down = 5;
    int kill = 1; // which main server is killed
    bool tls = false;
    std::string postgres;
    std::string server = TALVO_SERVER_BINARY;
};

double nowSec()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The PostgreSQL server of the run: a failure stops it and removes its data
// directory too (the servers' logs stay, for a look at what failed).
std::unique_ptr<TPostgresServer> gPostgres;
std::mutex gDying;

[[noreturn]] void die(const std::string& what)
{
    const int error = errno;
    // One thread cleans up; another that fails meanwhile waits for the end.
    gDying.lock();
    std::fprintf(stderr, "bench_server_soak: %s (%s)\n", what.c_str(), std::strerror(error));
    std::fflush(stderr);
    gPostgres.reset();
    std::_Exit(2);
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

double cpuSec(pid_t pid)
{
    const std::string s = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = s.rfind(')');
    if (close == std::string::npos)
        return 0;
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

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return v[k];
}

// A received line as a client reads it: deciphered, trimmed (senders pad
// with blanks) and a reply code without the leading zeros a sender may add
// so that the cipher never makes a CR LF.
QByteArray readLine(const char* data, size_t size)
{
    QByteArray line = DecipherLine(QByteArray(data, qsizetype(size))).trimmed();
    qsizetype digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    if (digits > 1 && (digits == line.size() || line[digits] == ' ')) {
        qsizetype zeros = 0;
        while (zeros < digits - 1 && line[zeros] == '0')
            ++zeros;
        line.remove(0, zeros);
    }
    return line;
}

in_addr_t sourceAddress(int i)
{
    // 127.3.0.1 and up: 250 addresses per third octet.
    return htonl((127u << 24) | (3u << 16) | (unsigned(i / 250) << 8) | unsigned(i % 250 + 1));
}

int connectFrom(in_addr_t source, int port, bool blocking)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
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
    if (blocking) {
        timeval tv{30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) < 0 && errno != EINPROGRESS) {
        if (blocking)
            die("connect");
        close(fd);
        return -1;
    }
    return fd;
}

struct LineReader {
    int fd;
    std::string buf;
    SSL* ssl = nullptr; // inside TLS once set
    bool next(QByteArray& line)
    {
        for (;;) {
            const size_t at = buf.find("\r\n");
            if (at != std::string::npos) {
                line = readLine(buf.data(), at);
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

void sendBlocking(int fd, SSL* ssl, const QByteArray& line)
{
    const QByteArray wire = EncodeWireLine(line, true);
    const bool ok = ssl ? benchtls::WriteAll(ssl, wire.constData(), int(wire.size()))
                        : write(fd, wire.constData(), size_t(wire.size())) == wire.size();
    if (!ok)
        die("write");
}

// One request on a fresh login connection, inside TLS when loginFingerprint
// is given (the login server must show that certificate).
QByteArray loginRequest(in_addr_t source, int port, const QByteArray& line, const std::string& loginFingerprint = {})
{
    const int fd = connectFrom(source, port, true);
    LineReader r{fd, {}};
    QByteArray reply;
    if (!r.next(reply) || !reply.startsWith("100"))
        die("no greeting from the login server");
    if (!loginFingerprint.empty()) {
        if (!reply.endsWith("\1STARTTLS"))
            die("the login server offers no TLS");
        sendBlocking(fd, nullptr, "STARTTLS");
        if (!r.next(reply) || reply != "110" || !r.buf.empty())
            die("STARTTLS not answered with 110 alone");
        r.ssl = benchtls::Connect(fd);
        if (!r.ssl || benchtls::Fingerprint(r.ssl) != loginFingerprint)
            die("TLS with the login server failed, or another certificate");
        if (!r.next(reply) || !reply.startsWith("100"))
            die("no greeting inside TLS");
    }
    sendBlocking(fd, r.ssl, line);
    if (!r.next(reply))
        die("no answer from the login server");
    if (r.ssl)
        SSL_free(r.ssl);
    close(fd);
    return reply;
}

// A talvo-server process.
struct Server {
    Server(std::string n, std::string r) : name(std::move(n)), role(std::move(r)) {}
    std::string name, role, log;
    std::string certificate, key, fingerprint; // with --tls
    int loginPort = 0, mainPort = 0;
    pid_t pid = -1;
    int starts = 0;
    double cpuBefore = 0; // CPU of earlier runs (the killed one)

    void start(const Options& o, const std::string& conninfo, const std::string& dir)
    {
        log = dir + "/" + name + ".log";
        ++starts;
        const std::string port = std::to_string(role == "login" ? loginPort : mainPort);
        pid = fork();
        if (pid < 0)
            die("fork");
        if (pid == 0) {
            // Gone with the driver, whatever way it ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, 2);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            std::vector<const char*> args{o.server.c_str(),
                                          "--postgres",
                                          conninfo.c_str(),
                                          "--role",
                                          role.c_str(),
                                          "--bind",
                                          "127.0.0.1",
                                          role == "login" ? "--login-port" : "--main-port",
                                          port.c_str(),
                                          "--heartbeat",
                                          "1",
                                          "--hash-iterations",
                                          "1000",
                                          "--login-timeout",
                                          "600"};
            if (!certificate.empty())
                args.insert(args.end(), {"--tls-cert", certificate.c_str(), "--tls-key", key.c_str()});
            args.push_back(nullptr);
            execv(o.server.c_str(), const_cast<char* const*>(args.data()));
            _exit(127);
        }
        for (double until = nowSec() + 60; nowSec() < until; usleep(20000))
            if (countOf(readFile(log), "listening: ") >= size_t(starts))
                return;
        die(name + " did not start; see " + log);
    }
    void stop(int signal)
    {
        if (pid <= 0)
            return;
        cpuBefore += cpuSec(pid);
        kill(pid, signal);
        int status = 0;
        for (double until = nowSec() + 20; nowSec() < until; usleep(10000))
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return;
            }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
    }
    double cpu() const { return cpuBefore + (pid > 0 ? cpuSec(pid) : 0); }
    // The main server's own latency line since its last report.
    std::string latency()
    {
        static const std::string marker = "reply latency (since the last report): ";
        const size_t before = countOf(readFile(log), marker);
        kill(pid, SIGUSR1);
        for (double until = nowSec() + 5; nowSec() < until; usleep(5000)) {
            const std::string s = readFile(log);
            if (countOf(s, marker) > before) {
                const size_t at = s.rfind(marker) + marker.size();
                return s.substr(at, s.find('\n', at) - at);
            }
        }
        return "(no report)";
    }
};

struct Memo {
    int sender = 0, recipient = 0;
    bool acked = false;
    int received = 0; // times its recipient read it (under different numbers when sent twice)
    int sends = 0;
};

enum class Kind { Auth, Cu, Ison, MemoInfo, MemoGet, MemoDel, MemoHead, MemoLine, MemoEnd, Away, Back, Watch };

struct Request {
    Kind kind;
    QByteArray line;
    long number = 0; // MEMOGET / MEMODEL
    int memo = -1;   // MEMOHEAD / MEMOLINE / MEMOEND
};

struct Session {
    int index = 0;
    long tid = 0;
    in_addr_t address = 0;
    QByteArray key;
    int main = 0;
    int fd = -1;
    // A current client: TLS on the login and main connections, and the
    // certificate its login named (main is 101's).
    bool tls = false;
    QByteArray fingerprint;
    SSL* ssl = nullptr;
    enum { Offline, Connecting, StartingTls, Handshaking, Authing, Ready } state = Offline;
    std::string rx;
    std::deque<Request> queue;
    bool busy = false;
    double sentAt = 0;
    int expectLines = 0; // 161 lines still to come after 160
    std::vector<long> listed;
    QByteArray ison;
    int buddies = 0; // in the ISON line, each once
    double nextPoll = 0, nextMemo = 0, retryAt = 0;
    std::set<long> numbersRead; // memo numbers read, each counted once
    std::deque<int> toSend;     // memos to send (again)
    // Reconnection after the kill.
    bool lost = false;
    double lostAt = 0;
    double servedAgainAt = 0;
};

struct Soak {
    Options o;
    std::string dir;
    Server login{"login", "login"}, mains[2] = {{"main0", "main"}, {"main1", "main"}};
    std::string conninfo;
    std::vector<Session> sessions;
    std::vector<Memo> memos;
    int ep = -1;
    std::mt19937 rng{12345};

    // Figures.
    std::vector<double> latencyMs;
    std::vector<double> latencyOutsideKillMs;
    std::vector<double> propagationMs;
    long commands = 0, refused = 0, badPolls = 0, unexpected = 0, polls = 0;
    long handshakes = 0, wrongCertificates = 0, failedHandshakes = 0;
    double killAt = 0, restartAt = 0, killWindowEnd = 0;
    double driverStall = 0;
    int killed = 1; // the main server that is killed
    double started = 0;

    // The presence probe (session 0, main 0) and its watcher on main 1.
    int probe = -1, watcher = -1;
    bool probeAway = false;
    double probeChangedAt = 0;
    bool probeSeen = true;
    double nextProbe = 0, nextWatch = 0;

    void send(Session& s, double now)
    {
        if (s.busy || s.queue.empty() || s.state != Session::Ready)
            return;
        const Request& r = s.queue.front();
        const QByteArray wire = EncodeWireLine(r.line, true);
        const bool ok = s.ssl ? benchtls::WriteAll(s.ssl, wire.constData(), int(wire.size()))
                              : write(s.fd, wire.constData(), size_t(wire.size())) == wire.size();
        if (!ok) {
            lose(s, now);
            return;
        }
        if (r.kind == Kind::MemoHead)
            ++memos[size_t(r.memo)].sends;
        s.busy = true;
        s.sentAt = now;
    }

    void lose(Session& s, double now)
    {
        if (s.ssl) {
            SSL_free(s.ssl);
            s.ssl = nullptr;
        }
        if (s.fd >= 0) {
            epoll_ctl(ep, EPOLL_CTL_DEL, s.fd, nullptr);
            close(s.fd);
        }
        s.fd = -1;
        s.state = Session::Offline;
        s.rx.clear();
        s.busy = false;
        s.expectLines = 0;
        // What was under way is done again; a memo not acknowledged yet is
        // sent again whole (it may have been stored: then it arrives twice).
        std::deque<Request> keep;
        std::vector<int> again;
        for (const Request& r : s.queue)
            if (r.kind == Kind::MemoHead || r.kind == Kind::MemoLine || r.kind == Kind::MemoEnd) {
                if (std::find(again.begin(), again.end(), r.memo) == again.end())
                    again.push_back(r.memo);
            } else if (r.kind != Kind::Auth) {
                keep.push_back(r);
            }
        s.toSend.insert(s.toSend.begin(), again.begin(), again.end());
        s.queue = std::move(keep);
        if (!s.lost) {
            s.lost = true;
            s.lostAt = now;
        }
        s.retryAt = now + kRetrySeconds;
    }

    void connectSession(Session& s, double now)
    {
        const int port = mains[s.main].mainPort;
        s.fd = connectFrom(s.address, port, false);
        if (s.fd < 0) {
            s.retryAt = now + kRetrySeconds;
            return;
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT;
        ev.data.u32 = uint32_t(s.index);
        epoll_ctl(ep, EPOLL_CTL_ADD, s.fd, &ev);
        s.state = Session::Connecting;
    }

    void connected(Session& s, double now)
    {
        int error = 0;
        socklen_t len = sizeof error;
        getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &len);
        if (error) {
            lose(s, now);
            return;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = uint32_t(s.index);
        epoll_ctl(ep, EPOLL_CTL_MOD, s.fd, &ev);
        if (s.tls) {
            // TLS first, AUTH inside it (handshake() goes on).
            const QByteArray wire = EncodeWireLine("STARTTLS", true);
            if (write(s.fd, wire.constData(), size_t(wire.size())) != wire.size()) {
                lose(s, now);
                return;
            }
            s.state = Session::StartingTls;
            return;
        }
        authenticate(s, now);
    }

    void authenticate(Session& s, double now)
    {
        s.state = Session::Ready; // to send AUTH first
        // A client comes back because it has something to say; with nothing
        // waiting, the keep-alive.
        if (s.queue.empty())
            s.queue.push_back({Kind::Cu, "CU"});
        s.queue.push_front({Kind::Auth, "AUTH " + s.key});
        send(s, now);
        if (s.state == Session::Ready)
            s.state = Session::Authing;
    }

    void queueMemo(Session& s, int memo)
    {
        const Memo& m = memos[size_t(memo)];
        const QByteArray token = "soak-" + QByteArray::number(memo);
        s.queue.push_back(
            {Kind::MemoHead,
             "MEMOHEAD " + QByteArray::number(qlonglong(sessions[size_t(m.recipient)].tid)) + "\1" + token, 0, memo});
        s.queue.push_back({Kind::MemoLine, "MEMOLINE " + token, 0, memo});
        s.queue.push_back({Kind::MemoEnd, "MEMOEND", 0, memo});
    }

    void schedule(Session& s, double now, bool sendingMemos)
    {
        // Each session on its own beat, connected or not, as a client's timer
        // goes on while it reconnects; a poll still waiting is not doubled.
        if (now >= s.nextPoll) {
            while (s.nextPoll <= now)
                s.nextPoll += o.poll;
            const bool waiting =
                std::any_of(s.queue.begin(), s.queue.end(), [](const Request& r) { return r.kind == Kind::Ison; });
            if (s.state == Session::Ready && !waiting) {
                s.queue.push_back({Kind::Ison, s.ison});
                s.queue.push_back({Kind::MemoInfo, "MEMOINFO"});
            }
        }
        if (sendingMemos && now >= s.nextMemo) {
            s.nextMemo = now + o.memoEvery;
            int to;
            do
                to = int(rng() % sessions.size());
            while (to == s.index);
            memos.push_back({s.index, to});
            s.toSend.push_back(int(memos.size() - 1));
        }
        // One memo at a time, whole.
        while (s.state == Session::Ready && !s.toSend.empty()) {
            const int memo = s.toSend.front();
            s.toSend.pop_front();
            queueMemo(s, memo);
        }
    }

    // One line from the server for s.
    void reply(Session& s, const QByteArray& line, double now)
    {
        if (line.startsWith("104")) {
            ++refused;
            std::fprintf(stderr, "session %d (TID %ld) refused: %s\n", s.index, s.tid, line.constData());
            lose(s, now);
            s.retryAt = now + 3600; // never again: a failure
            return;
        }
        if (!s.busy || s.queue.empty()) {
            ++unexpected;
            return;
        }
        Request& r = s.queue.front();
        bool done = true;
        switch (r.kind) {
        case Kind::Auth:
            done = line == "200";
            if (done)
                s.state = Session::Ready;
            break;
        case Kind::Ison: {
            // Every buddy is on-line: each listed once.
            ++polls;
            const int listed = line.size() > 4 ? int(line.mid(4).count('\1')) + 1 : 0;
            if (!line.startsWith("120") || listed != s.buddies) {
                if (++badPolls <= 5)
                    std::fprintf(stderr,
                                 "poll of session %d on main %d at %.1f s (kill at %.1f): %d of %d buddies: %s\n",
                                 s.index, s.main, now - started, killAt > 0 ? killAt - started : 0.0, listed, s.buddies,
                                 line.left(200).constData());
            }
            break;
        }
        case Kind::Away:
        case Kind::Back:
            // The change is made: from now on the other main server may show it.
            if (s.index == probe)
                probeChangedAt = now;
            break;
        case Kind::Watch: {
            const bool away = line.contains(":J:");
            if (!probeSeen && probeChangedAt > 0 && away == probeAway) {
                probeSeen = true;
                // Changes while the watcher's main server was down say nothing.
                if (killAt == 0 || (restartAt > 0 && probeChangedAt > killWindowEnd))
                    propagationMs.push_back((now - probeChangedAt) * 1000);
            }
            break;
        }
        case Kind::MemoInfo:
            if (line.startsWith("160")) {
                s.expectLines = line.mid(4).trimmed().toInt();
                s.listed.clear();
                done = s.expectLines == 0;
            } else {
                s.listed.push_back(line.mid(4).split('\1').value(0).toLong());
                done = --s.expectLines <= 0;
            }
            if (done)
                for (long n : s.listed) {
                    if (!s.numbersRead.count(n))
                        s.queue.push_back({Kind::MemoGet, "MEMOGET " + QByteArray::number(qlonglong(n)), n});
                    s.queue.push_back({Kind::MemoDel, "MEMODEL " + QByteArray::number(qlonglong(n)), n});
                }
            break;
        case Kind::MemoGet:
            if (line.startsWith("166 soak-")) {
                const long memo = line.mid(9).toLong();
                if (memo >= 0 && memo < long(memos.size()) && memos[size_t(memo)].recipient == s.index &&
                    s.numbersRead.insert(r.number).second)
                    ++memos[size_t(memo)].received;
                done = false;
            } else {
                done = line.startsWith("167") || line.startsWith("460");
            }
            break;
        case Kind::MemoEnd:
            done = line == "172" || line == "499";
            if (line == "172")
                memos[size_t(r.memo)].acked = true;
            break;
        default:
            break;
        }
        if (!done)
            return;
        const double ms = (now - s.sentAt) * 1000;
        if (r.kind != Kind::Auth) {
            ++commands;
            latencyMs.push_back(ms);
            if (killAt == 0 || (restartAt > 0 && now > killWindowEnd))
                latencyOutsideKillMs.push_back(ms);
            if (s.lost && s.servedAgainAt == 0 && restartAt > 0)
                s.servedAgainAt = now;
        }
        s.queue.pop_front();
        s.busy = false;
        send(s, now);
    }

    // The handshake on the main connection, as far as it goes without
    // waiting; then the certificate must be the one the login named.
    void handshake(Session& s, double now)
    {
        const int r = SSL_do_handshake(s.ssl);
        if (r != 1) {
            const int e = SSL_get_error(s.ssl, r);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                epoll_event ev{};
                ev.events = EPOLLIN | (e == SSL_ERROR_WANT_WRITE ? uint32_t(EPOLLOUT) : 0u);
                ev.data.u32 = uint32_t(s.index);
                epoll_ctl(ep, EPOLL_CTL_MOD, s.fd, &ev);
                return;
            }
            ++failedHandshakes;
            lose(s, now);
            return;
        }
        ++handshakes;
        if (QByteArray::fromStdString(benchtls::Fingerprint(s.ssl)) != s.fingerprint) {
            if (++wrongCertificates <= 5)
                std::fprintf(stderr, "session %d: the main server showed another certificate than its login named\n",
                             s.index);
            lose(s, now);
            s.retryAt = now + 3600; // never again: a failure
            return;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = uint32_t(s.index);
        epoll_ctl(ep, EPOLL_CTL_MOD, s.fd, &ev);
        authenticate(s, now);
    }

    void readable(Session& s, double now)
    {
        if (s.state == Session::Handshaking) {
            handshake(s, now);
            if (s.state != Session::Authing && s.state != Session::Ready)
                return;
        }
        if (s.ssl) {
            if (benchtls::ReadSome(s.ssl, s.rx, true) != benchtls::ReadResult::Some) {
                lose(s, now);
                return;
            }
            size_t at;
            while (s.fd >= 0 && (at = s.rx.find("\r\n")) != std::string::npos) {
                const QByteArray line = readLine(s.rx.data(), at);
                s.rx.erase(0, at + 2);
                if (!line.isEmpty())
                    reply(s, line, now);
            }
            return;
        }
        if (s.state == Session::StartingTls) {
            // Plain lines before 110 are not the server's answer (a client
            // ignores them); 110 alone, then the handshake.
            char buf[4096];
            const ssize_t n = read(s.fd, buf, sizeof buf);
            if (n <= 0) {
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    lose(s, now);
                return;
            }
            s.rx.append(buf, size_t(n));
            size_t at;
            while ((at = s.rx.find("\r\n")) != std::string::npos) {
                const QByteArray line = readLine(s.rx.data(), at);
                s.rx.erase(0, at + 2);
                if (line != "110")
                    continue;
                if (!s.rx.empty()) {
                    lose(s, now);
                    return;
                }
                s.ssl = SSL_new(benchtls::ClientContext());
                SSL_set_fd(s.ssl, s.fd);
                SSL_set_connect_state(s.ssl);
                s.state = Session::Handshaking;
                handshake(s, now);
                return;
            }
            return;
        }
        char buf[65536];
        for (;;) {
            const ssize_t n = read(s.fd, buf, sizeof buf);
            if (n > 0) {
                s.rx.append(buf, size_t(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                size_t at;
                while (s.fd >= 0 && (at = s.rx.find("\r\n")) != std::string::npos) {
                    const QByteArray line = readLine(s.rx.data(), at);
                    s.rx.erase(0, at + 2);
                    if (!line.isEmpty())
                        reply(s, line, now);
                }
                if (s.fd >= 0)
                    lose(s, now);
                return;
            }
            break;
        }
        size_t at;
        while (s.fd >= 0 && (at = s.rx.find("\r\n")) != std::string::npos) {
            const QByteArray line = readLine(s.rx.data(), at);
            s.rx.erase(0, at + 2);
            if (!line.isEmpty())
                reply(s, line, now);
        }
    }

    void setup()
    {
        char dirTemplate[] = "/tmp/talvo-soak-XXXXXX";
        dir = mkdtemp(dirTemplate) ? dirTemplate : "";
        if (dir.empty())
            die("mkdtemp");
        std::printf("servers' logs in %s\n", dir.c_str());
        login.loginPort = 0;
        if (o.tls)
            for (Server* sv : {&login, &mains[0], &mains[1]}) {
                const std::string sub = dir + "/" + sv->name;
                mkdir(sub.c_str(), 0700);
                if (!benchtls::MakeCertificate(sub, sv->certificate, sv->key))
                    die("cannot make a certificate with the openssl command");
                sv->fingerprint = benchtls::FingerprintOfFile(sv->certificate);
            }
        for (Server& m : mains) {
            // Fixed ports: the killed one comes back on its own.
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
            m.mainPort = ntohs(a.sin_port);
            close(fd);
            m.start(o, conninfo, dir);
        }
        login.start(o, conninfo, dir);
        const std::string s = readFile(login.log);
        const size_t at = s.find("listening: login ");
        std::sscanf(s.c_str() + at, "listening: login %*[^:]:%d", &login.loginPort);
        for (double until = nowSec() + 20; countOf(readFile(login.log), "2 main servers alive") == 0; usleep(20000))
            if (nowSec() > until)
                die("the login server does not see both main servers");
        std::printf("login server :%d, main servers :%d and :%d\n", login.loginPort, mains[0].mainPort,
                    mains[1].mainPort);

        sessions.resize(size_t(o.sessions));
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
        double t0 = nowSec();
        parallel([&](int i) {
            Session& s = sessions[size_t(i)];
            s.index = i;
            s.address = sourceAddress(i);
            // Half the clients current ones, half old ones, on both main
            // servers (logins go to them in turn).
            s.tls = o.tls && (i / 2) % 2 == 0;
            const QByteArray reply = loginRequest(s.address, login.loginPort,
                                                  "NEW soak" + QByteArray::number(i) + "\1pw" + QByteArray::number(i) +
                                                      "x\1s" + QByteArray::number(i) + "@example.org",
                                                  s.tls ? login.fingerprint : std::string());
            if (!reply.startsWith("102 "))
                die("registration refused: " + reply.toStdString());
            s.tid = reply.mid(4).toLong();
        });
        std::printf("registered %d accounts in %.1f s\n", o.sessions, nowSec() - t0);
        t0 = nowSec();
        // Logins one after the other keep the login server's turns exact.
        for (Session& s : sessions) {
            const QByteArray reply = loginRequest(s.address, login.loginPort,
                                                  "LOG " + QByteArray::number(qlonglong(s.tid)) + "\1pw" +
                                                      QByteArray::number(s.index) + "x\1J",
                                                  s.tls ? login.fingerprint : std::string());
            if (!reply.startsWith("101 "))
                die("login refused: " + reply.toStdString());
            const QList<QByteArray> f = reply.mid(4).split('\1');
            s.main = f.value(1).toInt() == mains[0].mainPort ? 0 : 1;
            s.key = f.value(3);
            // Inside TLS, the certificate of the main server it named; in
            // plain text, none.
            s.fingerprint = f.value(4);
            if (s.fingerprint != QByteArray::fromStdString(s.tls ? mains[s.main].fingerprint : std::string()))
                die("101 named another certificate than its main server's: " + reply.toStdString());
        }
        std::printf("logged in %d sessions in %.1f s\n", o.sessions, nowSec() - t0);
        int on[2] = {0, 0};
        for (Session& s : sessions) {
            ++on[s.main];
            std::mt19937 pick(unsigned(s.index) * 7919u + 1u);
            std::set<long> chosen;
            while (int(chosen.size()) < std::min(o.buddies, o.sessions - 1)) {
                const long tid = sessions[pick() % sessions.size()].tid;
                if (tid != s.tid)
                    chosen.insert(tid);
            }
            QByteArray line = "ISON";
            for (long tid : chosen)
                line += (line.size() == 4 ? " " : "\1") + QByteArray::number(qlonglong(tid));
            s.ison = line;
            s.buddies = int(chosen.size());
        }
        std::printf("sessions on the main servers: %d and %d\n", on[0], on[1]);
        for (Session& s : sessions) {
            if (probe < 0 && s.main != killed)
                probe = s.index;
            if (watcher < 0 && s.main == killed)
                watcher = s.index;
        }
    }

    int run()
    {
        ep = epoll_create1(EPOLL_CLOEXEC);
        const double start = nowSec();
        started = start;
        const double end = start + o.seconds;
        const double killTime = start + o.seconds / 2;
        double restartDue = 0;
        for (Session& s : sessions) {
            // Spread over the first poll period.
            s.nextPoll = start + o.poll * double(s.index) / double(sessions.size());
            s.nextMemo = start + o.memoEvery * double(rng() % 1000) / 1000.0;
            connectSession(s, start);
        }
        std::vector<epoll_event> events(1024);
        double lastTurn = start, lastReport = start;
        bool drained = false;
        for (;;) {
            double now = nowSec();
            if (now - lastTurn > 0.005)
                driverStall = std::max(driverStall, now - lastTurn);
            lastTurn = now;
            const bool sending = now < end;
            if (killAt == 0 && now >= killTime) {
                killAt = now;
                std::printf("%.0f s: killing main server :%d\n", now - start, mains[killed].mainPort);
                std::fflush(stdout);
                mains[killed].stop(SIGKILL);
                restartDue = now + o.down;
            }
            if (restartDue > 0 && restartAt == 0 && now >= restartDue) {
                mains[killed].start(o, conninfo, dir);
                restartAt = nowSec();
                killWindowEnd = restartAt + kServedWithin;
                std::printf("%.0f s: main server :%d started again\n", restartAt - start, mains[killed].mainPort);
                std::fflush(stdout);
                now = nowSec();
            }
            if (now - lastReport >= 60) {
                lastReport = now;
                std::printf("%.0f s: %ld commands, %zu memos\n", now - start, commands, memos.size());
                std::fflush(stdout);
            }
            // The probe and its watcher.
            if (sending && probe >= 0 && watcher >= 0) {
                Session& p = sessions[size_t(probe)];
                if (now >= nextProbe && p.state == Session::Ready && probeSeen) {
                    nextProbe = now + kProbeEvery;
                    probeAway = !probeAway;
                    p.queue.push_back({probeAway ? Kind::Away : Kind::Back, probeAway ? "AWAY" : "BACK"});
                    probeChangedAt = 0;
                    probeSeen = false;
                }
                Session& w = sessions[size_t(watcher)];
                if (now >= nextWatch && w.state == Session::Ready && w.queue.empty()) {
                    nextWatch = now + kWatchEvery;
                    w.queue.push_back({Kind::Watch, "ISON " + QByteArray::number(qlonglong(p.tid))});
                    send(w, now);
                }
            }
            bool pending = false;
            for (Session& s : sessions) {
                // Also while the killed main server is down, as a client would.
                if (s.state == Session::Offline && now >= s.retryAt)
                    connectSession(s, now);
                if (sending || !drained)
                    schedule(s, now, sending);
                if (s.state == Session::Ready)
                    send(s, now);
                pending = pending || !s.queue.empty() || !s.toSend.empty();
            }
            if (!sending) {
                // Drain: every acknowledged memo read by its recipient.
                const bool allRead =
                    std::all_of(memos.begin(), memos.end(), [](const Memo& m) { return !m.acked || m.received > 0; });
                const bool allAcked = std::all_of(memos.begin(), memos.end(), [](const Memo& m) { return m.acked; });
                if ((allRead && allAcked && !pending) || now > end + kDrainSeconds)
                    break;
                if (allRead && allAcked)
                    drained = true;
            }
            const int n = epoll_wait(ep, events.data(), int(events.size()), 5);
            now = nowSec();
            for (int e = 0; e < n; ++e) {
                Session& s = sessions[events[size_t(e)].data.u32];
                if (s.fd < 0)
                    continue;
                if (s.state == Session::Connecting) {
                    if (events[size_t(e)].events & (EPOLLOUT | EPOLLERR | EPOLLHUP))
                        connected(s, now);
                    continue;
                }
                readable(s, now);
            }
        }
        return report(nowSec() - start);
    }

    int report(double elapsed)
    {
        std::printf("\nserver-side latency (request line to reply written; the killed one since its restart):\n");
        for (int i = 0; i < 2; ++i)
            std::printf("  main%d%s: %s\n", i, i == killed ? " (killed)" : "", mains[i].latency().c_str());
        const double cpuLogin = login.cpu(), cpu0 = mains[0].cpu(), cpu1 = mains[1].cpu();
        for (Server* s : {&login, &mains[0], &mains[1]})
            s->stop(SIGTERM);
        for (Session& s : sessions) {
            if (s.ssl)
                SSL_free(s.ssl);
            s.ssl = nullptr;
        }

        long acked = 0, delivered = 0, duplicates = 0, lostMemos = 0, resent = 0;
        int shown = 0;
        for (const Memo& m : memos) {
            if ((!m.acked || m.received == 0) && shown++ < 5)
                std::fprintf(stderr, "memo soak-%ld from session %d (main %d) to session %d (main %d, TID %ld): %s\n",
                             long(&m - memos.data()), m.sender, sessions[size_t(m.sender)].main, m.recipient,
                             sessions[size_t(m.recipient)].main, sessions[size_t(m.recipient)].tid,
                             m.acked ? "acknowledged, never read" : "never acknowledged");
            acked += m.acked;
            delivered += m.received > 0;
            duplicates += std::max(0, m.received - 1);
            resent += m.sends > 1;
            if (!m.acked || m.received == 0)
                ++lostMemos;
        }
        std::vector<double> served;
        long notServed = 0, onKilled = 0;
        for (const Session& s : sessions) {
            if (s.main != killed)
                continue;
            ++onKilled;
            if (s.servedAgainAt > 0)
                served.push_back(s.servedAgainAt - restartAt);
            else
                ++notServed;
        }
        const double servedMax = served.empty() ? 0 : *std::max_element(served.begin(), served.end());

        std::printf("\n%d sessions, %.0f s, %ld commands (%.0f/s), %ld presence polls\n", o.sessions, elapsed, commands,
                    double(commands) / elapsed, polls);
        std::printf("driver latency (send to reply): p50 %.2f ms, p99 %.2f ms, max %.0f ms; outside the kill "
                    "window p99 %.2f ms; driver loop stalled up to %.0f ms\n",
                    percentile(latencyMs, 0.5), percentile(latencyMs, 0.99),
                    latencyMs.empty() ? 0 : *std::max_element(latencyMs.begin(), latencyMs.end()),
                    percentile(latencyOutsideKillMs, 0.99), driverStall * 1000);
        std::printf("presence change seen on the other main server after: p50 %.0f ms, p99 %.0f ms, max %.0f ms "
                    "(%zu changes)\n",
                    percentile(propagationMs, 0.5), percentile(propagationMs, 0.99),
                    propagationMs.empty() ? 0 : *std::max_element(propagationMs.begin(), propagationMs.end()),
                    propagationMs.size());
        std::printf("memos: %zu sent, %ld acknowledged, %ld delivered, %ld sent again after the kill, %ld arrived "
                    "twice (counted once by number)\n",
                    memos.size(), acked, delivered, resent, duplicates);
        std::printf("killed main server: %ld sessions; served again after the restart within p50 %.2f s, max %.2f s; "
                    "%ld not served\n",
                    onKilled, percentile(served, 0.5), servedMax, notServed);
        std::printf("CPU: login server %.1f s, main servers %.1f s and %.1f s\n", cpuLogin, cpu0, cpu1);
        if (o.tls)
            std::printf("TLS: %ld handshakes on main connections, %ld failed, %ld with another certificate\n",
                        handshakes, failedHandshakes, wrongCertificates);

        bool ok = true;
        auto check = [&](bool pass, const std::string& what) {
            std::printf("%s: %s\n", pass ? "PASS" : "FAIL", what.c_str());
            ok = ok && pass;
        };
        check(lostMemos == 0, "every memo delivered (" + std::to_string(lostMemos) + " not)");
        check(notServed == 0 && servedMax <= kServedWithin,
              "every session of the killed main server served again within 10 s of its restart");
        check(refused == 0, "no session refused (" + std::to_string(refused) + ")");
        check(badPolls == 0, "every presence poll listed every buddy (" + std::to_string(badPolls) + " did not)");
        check(unexpected == 0, "no unexpected line (" + std::to_string(unexpected) + ")");
        check(!propagationMs.empty(), "presence changes reached the other main server");
        if (o.tls)
            check(wrongCertificates == 0 && failedHandshakes == 0 && handshakes >= (o.sessions + 1) / 2,
                  "every main connection of a TLS session showed the certificate its login named (" +
                      std::to_string(handshakes) + " handshakes)");
        return ok ? 0 : 1;
    }
};
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--sessions")
            o.sessions = std::stoi(v);
        else if (k == "--seconds")
            o.seconds = std::stod(v);
        else if (k == "--buddies")
            o.buddies = std::stoi(v);
        else if (k == "--poll")
            o.poll = std::stod(v);
        else if (k == "--memo-every")
            o.memoEvery = std::stod(v);
        else if (k == "--down")
            o.down = std::stod(v);
        else if (k == "--kill")
            o.kill = std::stoi(v);
        else if (k == "--tls")
            o.tls = v != "0";
        else if (k == "--postgres")
            o.postgres = v;
        else if (k == "--server")
            o.server = v;
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }
    // Bounded: loopback addresses for at most 20,000 sessions, an hour.
    if (o.sessions < 4 || o.sessions > 20000 || o.seconds < 10 || o.seconds > 3600 || o.buddies < 1 || o.poll < 0.5 ||
        o.memoEvery < 0.5 || o.down < 0 || o.down > o.seconds / 4) {
        std::fprintf(stderr, "bench_server_soak: an option is out of range\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < rlim_t(o.sessions + 200))
        die("open-file limit below the session count");

    Soak soak;
    soak.o = o;
    soak.killed = o.kill == 0 ? 0 : 1;
    if (o.postgres.empty()) {
        gPostgres = std::make_unique<TPostgresServer>();
        QString error;
        if (!gPostgres->Start(&error))
            die("PostgreSQL: " + error.toStdString());
        soak.conninfo = gPostgres->CreateDatabase(QStringLiteral("talvo_soak"), &error).toStdString();
        if (soak.conninfo.empty())
            die("PostgreSQL: " + error.toStdString());
        std::printf("PostgreSQL pid %d on port %d\n", int(gPostgres->Pid()), gPostgres->Port());
    } else {
        soak.conninfo = o.postgres;
    }
    soak.setup();
    const int rc = soak.run();
    gPostgres.reset();
    // The logs are kept only when something failed (the test suite runs
    // this on every build).
    if (rc == 0)
        std::filesystem::remove_all(soak.dir);
    else
        std::printf("servers' logs kept in %s\n", soak.dir.c_str());
    return rc;
}
