#pragma once
// Outgoing lines paced by a token bucket, so that a long paste never gets
// the user cut off by the server for flooding. The bucket holds credit in
// milliseconds: a burst of a few lines goes at once, then about one line a
// second (short lines cost less, as servers count them). Lines leave in the
// order they came; the queue is bounded and can be cancelled. The clock is
// passed in, so the pacing can be followed without waiting.

#include <QByteArray>
#include <QtGlobal>
#include <deque>

class TSendQueue {
public:
    // Lines (or bytes) waiting beyond these are refused.
    static constexpr int kMaxLines = 5000;
    static constexpr qsizetype kMaxBytes = 4 * 1024 * 1024;

    // A full bucket lets `lines` full-length lines go at once; the credit
    // comes back at one full line a second, faster with a larger burst (a
    // user who raised the limit asked for it).
    void SetBurst(int lines);
    int Burst() const { return FBurst; }

    // What a line of this many bytes (CR LF included) costs, in ms.
    static qint64 Cost(qsizetype bytes);

    // Takes the credit a line sent past the queue (a PONG, a QUIT, the
    // registration) used; the credit does not go below nothing.
    void Spend(qint64 now, qsizetype bytes);
    // Queues a line; false when the queue is full. The tag (0: none) comes
    // back with the line when it leaves.
    bool Push(const QByteArray& line, quint32 tag = 0);
    // The next line that may go now, taken off the queue; false when none
    // may (or none waits).
    bool Next(qint64 now, QByteArray& line);
    bool Next(qint64 now, QByteArray& line, quint32& tag);
    // Milliseconds until the next waiting line may go; -1 when none waits.
    qint64 WaitMs(qint64 now);

    int Count() const { return int(FLines.size()); }
    qsizetype Bytes() const { return FBytes; }
    void Clear();
    // A new connection starts with a full bucket.
    void Reset();

private:
    void refill(qint64 now);
    qint64 capacity() const { return qint64(FBurst) * kFullCost; }

    static constexpr qint64 kFullCost = 1000;
    int FBurst = 5;
    qint64 FCredit = 5 * kFullCost;
    qint64 FLast = 0;
    bool FStarted = false;
    struct Entry {
        QByteArray line;
        quint32 tag;
    };
    std::deque<Entry> FLines;
    qsizetype FBytes = 0;
};
