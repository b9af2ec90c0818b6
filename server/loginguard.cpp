/*
 * Keeps failed-login and registration history in three hash maps keyed by address or TID, with
 * times given by the caller in milliseconds. An address goes from a list of recent failure times
 * to a doubling lock, while an account keeps only a count and its last failure.
 */
#include "server/loginguard.h"

#include <algorithm>
#include <cmath>

void TGuardSettings::Scale(double factor)
{
    // Counts stay as they are; each period is rounded and kept at 1 ms or more, so factor 0.001
    // turns FirstLockMs 60000 into 60 and no period becomes zero.
    auto scaled = [factor](qint64& ms) { ms = std::max<qint64>(1, qint64(std::llround(double(ms) * factor))); };
    for (qint64* ms :
         {&FailureWindowMs, &FirstLockMs, &MaxLockMs, &AccountWindowMs, &AccountDelayMs, &RegistrationWindowMs})
        scaled(*ms);
}

namespace {
void dropOlder(std::vector<qint64>& times, qint64 since)
{
    // Erases the leading times at or before since; this needs the times in ascending order, which
    // holds because callers only append now.
    times.erase(times.begin(), std::find_if(times.begin(), times.end(), [since](qint64 t) { return t > since; }));
}
} // namespace

qint64 TLoginGuard::LockedFor(quint32 address, qint64 now) const
{
    const auto it = FAddresses.find(address);
    if (it == FAddresses.end() || now >= it->second.LockedUntil)
        return 0;
    return it->second.LockedUntil - now;
}

qint64 TLoginGuard::AddressFailed(quint32 address, qint64 now)
{
    TAddress& a = FAddresses[address];
    // A password check that was already running when the lock began: the
    // attempt is refused, and like every refused attempt it does not count.
    if (now < a.LockedUntil)
        return 0;
    if (a.LastLockMs > 0 && now - a.LockedUntil > FSettings.FailureWindowMs)
        a = TAddress{};
    // While escalated, every counted failure relocks at once for twice the last lock: 60 s, then
    // 120 s, then 240 s, up to MaxLockMs.
    if (a.LastLockMs > 0) {
        a.LastLockMs = std::min(a.LastLockMs * 2, FSettings.MaxLockMs);
        a.LockedUntil = now + a.LastLockMs;
        return a.LastLockMs;
    }
    dropOlder(a.Failures, now - FSettings.FailureWindowMs);
    a.Failures.push_back(now);
    if (qsizetype(a.Failures.size()) < FSettings.AddressFailures)
        return 0;
    // The list is cleared once the threshold is reached; from then on the escalated branch above
    // handles failures until the address goes stale.
    a.Failures.clear();
    a.LastLockMs = std::min(FSettings.FirstLockMs, FSettings.MaxLockMs);
    a.LockedUntil = now + a.LastLockMs;
    return a.LastLockMs;
}

qint64 TLoginGuard::AccountDelay(qint64 tid, qint64 now) const
{
    const auto it = FAccounts.find(tid);
    if (it == FAccounts.end() || now - it->second.LastFailure > FSettings.AccountWindowMs)
        return 0;
    return it->second.Failures >= FSettings.AccountFailures ? FSettings.AccountDelayMs : 0;
}

bool TLoginGuard::AccountFailed(qint64 tid, qint64 now)
{
    TAccount& a = FAccounts[tid];
    if (now - a.LastFailure > FSettings.AccountWindowMs)
        a.Failures = 0;
    a.LastFailure = now;
    // Equality, not >=, so true comes only once per run of failures, for the failure that reaches
    // AccountFailures.
    return ++a.Failures == FSettings.AccountFailures;
}

void TLoginGuard::AccountSucceeded(qint64 tid)
{
    FAccounts.erase(tid);
}

bool TLoginGuard::TakeRegistration(quint32 address, qint64 now)
{
    std::vector<qint64>& times = FRegistrations[address].Times;
    dropOlder(times, now - FSettings.RegistrationWindowMs);
    if (qsizetype(times.size()) >= FSettings.RegistrationsPerWindow)
        return false;
    times.push_back(now);
    return true;
}

bool TLoginGuard::stale(const TAddress& a, qint64 now) const
{
    // Mirrors the reset in AddressFailed: an escalated entry is dropped only once FailureWindowMs
    // has passed since its lock ended.
    if (a.LastLockMs > 0)
        return now - a.LockedUntil > FSettings.FailureWindowMs;
    return a.Failures.empty() || now - a.Failures.back() > FSettings.FailureWindowMs;
}

qsizetype TLoginGuard::Prune(qint64 now)
{
    std::erase_if(FAddresses, [&](const auto& e) { return stale(e.second, now); });
    std::erase_if(FAccounts, [&](const auto& e) { return now - e.second.LastFailure > FSettings.AccountWindowMs; });
    std::erase_if(FRegistrations, [&](const auto& e) {
        return e.second.Times.empty() || now - e.second.Times.back() > FSettings.RegistrationWindowMs;
    });
    return qsizetype(FAddresses.size() + FAccounts.size() + FRegistrations.size());
}
