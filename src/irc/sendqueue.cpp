#include "irc/sendqueue.h"

#include <algorithm>

void TSendQueue::SetBurst(int lines)
{
    FBurst = std::max(lines, 1);
    FCredit = std::min(FCredit, capacity());
}

qint64 TSendQueue::Cost(qsizetype bytes)
{
    // Half a line's cost for any line, the other half by its length: a
    // short line ("JOIN #x") goes about twice as fast as a full one.
    const qsizetype n = std::clamp<qsizetype>(bytes, 0, 512);
    return kFullCost / 2 + qint64(n) * (kFullCost / 2) / 512;
}

void TSendQueue::refill(qint64 now)
{
    if (!FStarted) {
        FStarted = true;
        FLast = now;
        return;
    }
    if (now <= FLast)
        return;
    // The credit comes back at one line a second for the usual burst of
    // five, proportionally faster for a larger one.
    const qint64 gained = (now - FLast) * std::max(FBurst, 5) / 5;
    FCredit = std::min(capacity(), FCredit + gained);
    FLast = now;
}

void TSendQueue::Spend(qint64 now, qsizetype bytes)
{
    refill(now);
    FCredit = std::max<qint64>(0, FCredit - Cost(bytes));
}

bool TSendQueue::Push(const QByteArray& line, quint32 tag)
{
    if (int(FLines.size()) >= kMaxLines || FBytes + line.size() > kMaxBytes)
        return false;
    FLines.push_back({line, tag});
    FBytes += line.size();
    return true;
}

bool TSendQueue::Next(qint64 now, QByteArray& line)
{
    quint32 tag = 0;
    return Next(now, line, tag);
}

bool TSendQueue::Next(qint64 now, QByteArray& line, quint32& tag)
{
    if (FLines.empty())
        return false;
    refill(now);
    const qint64 cost = Cost(FLines.front().line.size());
    if (FCredit < cost)
        return false;
    FCredit -= cost;
    line = std::move(FLines.front().line);
    tag = FLines.front().tag;
    FLines.pop_front();
    FBytes -= line.size();
    return true;
}

qint64 TSendQueue::WaitMs(qint64 now)
{
    if (FLines.empty())
        return -1;
    refill(now);
    const qint64 missing = Cost(FLines.front().line.size()) - FCredit;
    if (missing <= 0)
        return 0;
    const qint64 rate = std::max(FBurst, 5);
    return (missing * 5 + rate - 1) / rate;
}

void TSendQueue::Clear()
{
    FLines.clear();
    FBytes = 0;
}

void TSendQueue::Reset()
{
    Clear();
    FCredit = capacity();
    FStarted = false;
}
