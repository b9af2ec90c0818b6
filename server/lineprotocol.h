#pragma once
// The account server's line handlers work without sockets: they take one
// decoded line and say what to send back and whether to close. The socket
// layer (serverconnection.h) only frames, deciphers and writes.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The longest line either side accepts, in bytes before CR LF (the client's
// limit too). A longer line is dropped whole and answered, never silently.
inline constexpr qsizetype kMaxLineBytes = 64 * 1024;
// Replies the server builds stay this much below the limit, so that the
// blanks the cipher may add can never push one over it.
inline constexpr qsizetype kMaxReplyChars = kMaxLineBytes - 1024;

// The line a client sends first to turn the connection to TLS (answered
// with 110 when the server has a certificate). A login server with one names
// it in field 2 of its greeting.
inline constexpr char kStartTls[] = "STARTTLS";

struct TProtocolOutput;
class QThreadPool;

// Work that must not run on the event loop (password hashing). Compute runs
// on a worker thread and may touch only what it captured by value; Finish
// runs afterwards on the handler's thread with Compute's result. The
// connection reads no further line until Finish has run. When the
// connection closes first, Compute is skipped if it has not begun, and
// Finish does not run.
struct TDeferredWork {
    std::function<QString()> Compute;
    std::function<void(const QString& result, TProtocolOutput& out)> Finish;
    // Kept until the work is done or dropped, and released on the handler's
    // thread (a place in the limits of password work).
    std::shared_ptr<void> Hold = {};
    // Where Compute runs; null: the server's pool of workers (the searches
    // have one of their own).
    QThreadPool* Pool = nullptr;
};

struct TProtocolOutput {
    QStringList Lines;  // plain lines, without CR LF
    bool Close = false; // close after sending Lines
    // Lines and Close take effect only this long after the output was made;
    // the connection reads nothing meanwhile (slowed logins).
    qint64 DelayMs = 0;
    std::optional<TDeferredWork> Deferred;
    // After Lines (sent in plain), the connection runs the server's side of
    // a TLS handshake; bytes that came after the line that asked for it are
    // not read, the connection is closed instead. TlsStarted follows when
    // the handshake is done.
    bool StartTls = false;

    void Send(const QString& line) { Lines.append(line); }
};

class ILineProtocol {
public:
    virtual ~ILineProtocol() = default;
    // What to send when the connection opens.
    virtual void Open(TProtocolOutput& out) = 0;
    // One received line (deciphered and decoded, never empty).
    virtual void HandleLine(const QString& line, TProtocolOutput& out) = 0;
    // A line longer than kMaxLineBytes arrived and was dropped. Answers at
    // once (no deferred work, no delay).
    virtual void LineTooLong(TProtocolOutput& out) { out.Send(QStringLiteral("499")); }
    // When above 0, Expired runs this long after Open (unless the connection
    // closed before).
    virtual qint64 DeadlineMs() const { return 0; }
    virtual void Expired(TProtocolOutput&) {}
    // The handshake a StartTls asked for is done: what to send first inside
    // TLS.
    virtual void TlsStarted(TProtocolOutput&) {}
};

// Runs deferred work at once on the calling thread, for tests and the fuzz
// target; repeats while Finish defers again. Delays are not waited for.
inline void RunDeferredNow(TProtocolOutput& out)
{
    while (out.Deferred) {
        TDeferredWork work = std::move(*out.Deferred);
        out.Deferred.reset();
        work.Finish(work.Compute(), out);
    }
}
