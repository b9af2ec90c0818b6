#pragma once
// The account server's line handlers work without sockets: they take one
// decoded line and say what to send back and whether to close. The socket
// layer (serverconnection.h) only frames, deciphers and writes.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct TProtocolOutput;

// Work that must not run on the event loop (password hashing). Compute runs
// on a worker thread and may touch only what it captured by value; Finish
// runs afterwards on the handler's thread with Compute's result. The
// connection reads no further line until Finish has run.
struct TDeferredWork {
    std::function<QString()> Compute;
    std::function<void(const QString& result, TProtocolOutput& out)> Finish;
};

struct TProtocolOutput {
    QStringList Lines;  // plain lines, without CR LF
    bool Close = false; // close after sending Lines
    std::optional<TDeferredWork> Deferred;

    void Send(const QString& line) { Lines.append(line); }
};

class ILineProtocol {
public:
    virtual ~ILineProtocol() = default;
    // What to send when the connection opens.
    virtual void Open(TProtocolOutput& out) = 0;
    // One received line (deciphered and decoded, never empty).
    virtual void HandleLine(const QString& line, TProtocolOutput& out) = 0;
};

// Runs deferred work at once on the calling thread, for tests and the fuzz
// target; repeats while Finish defers again.
inline void RunDeferredNow(TProtocolOutput& out)
{
    while (out.Deferred) {
        TDeferredWork work = std::move(*out.Deferred);
        out.Deferred.reset();
        work.Finish(work.Compute(), out);
    }
}
