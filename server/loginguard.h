#pragma once
// Slows password guessing on the login server.
//
// Per source address: after AddressFailures failed logins (wrong password or
// unknown account) within FailureWindowMs the address is locked: its logins
// are refused without looking at the password. The first lock lasts
// FirstLockMs; a wrong password from the address within FailureWindowMs
// after a lock ended locks it again for twice as long as the lock before, up
// to MaxLockMs. Attempts refused while locked are not counted, so a client
// that retries on its own cannot keep its address locked for ever. An
// address that stays without a wrong password for FailureWindowMs after its
// last lock ended starts afresh. A successful login neither counts nor
// clears anything (one's own account cannot be used to reset the count).
//
// Per account: after AccountFailures failed logins from any addresses, each
// further attempt for the account is answered only after AccountDelayMs,
// the right password too (slowed, never locked, so nobody can lock a user
// out). A successful login, or AccountWindowMs without a failure, clears it.
//
// Registrations are counted per address on their own: at most
// RegistrationsPerWindow within RegistrationWindowMs.

#include <QtGlobal>

#include <unordered_map>
#include <vector>

struct TGuardSettings {
    int AddressFailures = 5;
    qint64 FailureWindowMs = 10 * 60'000;
    qint64 FirstLockMs = 60'000;
    qint64 MaxLockMs = 60 * 60'000;
    int AccountFailures = 20;
    qint64 AccountWindowMs = 24 * 60 * 60'000;
    qint64 AccountDelayMs = 3'000;
    int RegistrationsPerWindow = 5;
    qint64 RegistrationWindowMs = 60 * 60'000;

    // Multiplies every period (tests run them in fractions of a second).
    void Scale(double factor);
};

class TLoginGuard {
public:
    explicit TLoginGuard(const TGuardSettings& settings) : FSettings(settings) {}

    const TGuardSettings& Settings() const { return FSettings; }

    // How much longer the address is locked; 0 when it may try.
    qint64 LockedFor(quint32 address, qint64 now) const;
    // Records a failed login from address. Returns the length of the lock
    // this failure starts, 0 when it starts none.
    qint64 AddressFailed(quint32 address, qint64 now);

    // How long answers about this account wait; 0 when they need not.
    qint64 AccountDelay(qint64 tid, qint64 now) const;
    // Records a failed login for the account; true when this failure is the
    // one from which on answers are delayed.
    bool AccountFailed(qint64 tid, qint64 now);
    void AccountSucceeded(qint64 tid);

    // True when address may register another account now; counts it.
    bool TakeRegistration(quint32 address, qint64 now);

    // Forgets what no longer matters; returns how many entries are left.
    qsizetype Prune(qint64 now);

private:
    struct TAddress {
        std::vector<qint64> Failures; // times of failures in the window (while not escalated)
        qint64 LockedUntil = 0;
        qint64 LastLockMs = 0; // length of the last lock; 0 while none counts
    };
    struct TAccount {
        int Failures = 0;
        qint64 LastFailure = 0;
    };
    struct TRegistrations {
        std::vector<qint64> Times;
    };

    bool stale(const TAddress& a, qint64 now) const;

    TGuardSettings FSettings;
    std::unordered_map<quint32, TAddress> FAddresses;
    std::unordered_map<qint64, TAccount> FAccounts;
    std::unordered_map<quint32, TRegistrations> FRegistrations;
};
