#pragma once
// What several server processes share about sessions (a store that can be
// shared, PostgreSQL): every session with its key, account, address,
// presence and the main server that serves it, and the main servers with
// their heartbeats.
//
// Every change of a session takes the next number of one counter, and the
// changes are written one after the other (a lock), so a process that
// reads "everything after number n" never misses one that commits later
// with a smaller number. A process learns that there is something new from
// a notification (PostgreSQL's NOTIFY) and reads it from the table; a
// notification lost on the way only delays it to the next periodic look.
//
// An ended session stays in the table with the reason for an hour, so the
// other processes see the end, and a client that comes back with its key
// learns why (replaced, expired).

#include "server/accountstore.h"

#include <QList>
#include <QString>

// Why a session ended, as stored (0: on-line).
enum TStoredEnd { seOnline = 0, seQuit = 1, seExpired = 2, seReplaced = 3, seShutdown = 4 };

struct TSessionRow {
    qint64 Id = 0;
    QString Key; // empty with address sessions
    qint64 TID = 0;
    quint32 Address = 0;
    QString Nick;
    bool Visible = true;
    bool Away = false;
    QString Main;      // endpoint of the main server that serves it
    qint64 Change = 0; // number of its last change
    int Ended = seOnline;
};

struct TMainServerInfo {
    QString Endpoint; // address:port, the main server's name in the store
    QString Address;  // sent to clients; empty: the address their login arrived on
    quint16 Port = 0;
    // SHA-256 of its TLS certificate, as a login inside TLS hands it out;
    // empty: it offers no TLS.
    QString Fingerprint;
};

class ISessionStore {
public:
    virtual ~ISessionStore() = default;
    virtual QString SessionError() const = 0;

    // Ends the account's on-line session (with byAddress also the one at
    // the row's address) as replaced and stores row as a new on-line
    // session; sets its Id and Change. ended receives the sessions ended.
    virtual TStoreResult StartSession(TSessionRow& row, bool byAddress, QList<TSessionRow>& ended) = 0;
    // Writes nick, visibility, away and main of an on-line session; sets
    // Change. NotFound when it is no longer on-line.
    virtual TStoreResult UpdateSession(TSessionRow& row) = 0;
    // The main server main serves the on-line session from now on; row
    // receives the session as the store holds it (presence included).
    // NotFound when it is no longer on-line.
    virtual TStoreResult ClaimSession(qint64 id, const QString& main, TSessionRow& row) = 0;
    // Ends an on-line session; row receives it as ended. NotFound when it
    // was not on-line.
    virtual TStoreResult EndSession(qint64 id, TStoredEnd why, TSessionRow& row) = 0;
    // Ends every on-line session the main server serves.
    virtual TStoreResult EndSessionsOf(const QString& main, TStoredEnd why, QList<TSessionRow>& ended) = 0;
    // Ends, as expired, the sessions of main servers that have not sent a
    // heartbeat for silentMs (or were never known).
    virtual TStoreResult ExpireSessionsOfSilentMains(qint64 silentMs, QList<TSessionRow>& ended) = 0;
    // Forgets sessions that ended more than olderThanMs ago.
    virtual TStoreResult ForgetEndedSessions(qint64 olderThanMs) = 0;

    // The session with this key, on-line or ended and still remembered.
    virtual TStoreResult FindSessionByKey(const QString& key, TSessionRow& row) = 0;
    // The on-line session at this address (address sessions).
    virtual TStoreResult FindSessionAt(quint32 address, TSessionRow& row) = 0;
    // Every on-line session, and the number of the last change so far.
    virtual TStoreResult OnlineSessions(QList<TSessionRow>& rows, qint64& lastChange) = 0;
    // Sessions changed after change number `after`, in change order, at
    // most limit.
    virtual TStoreResult SessionChanges(qint64 after, int limit, QList<TSessionRow>& rows) = 0;

    // The main server says it is alive (and where clients reach it).
    virtual TStoreResult Heartbeat(const TMainServerInfo& main, qint64 pid) = 0;
    // Takes the main server off the list, and announces it.
    virtual TStoreResult RemoveMainServer(const QString& endpoint) = 0;
    // Main servers with a heartbeat within the last withinMs, by endpoint.
    virtual TStoreResult LiveMainServers(qint64 withinMs, QList<TMainServerInfo>& mains) = 0;

    // The list of main servers changed (one came or went): the login
    // servers read it again at once rather than at their next look.
    virtual TStoreResult AnnounceMainServers() = 0;

    // A descriptor that becomes readable when another process announced a
    // change (-1: none, look periodically); TakeNotifications reads what
    // came: which kinds of change were announced, and whose mailboxes
    // changed (a memo stored or deleted, by any process). nLost: the
    // listener lost its connection, anything may have been missed.
    enum TNotified { nSessions = 1, nMainServers = 2, nMemos = 4, nLost = 8 };
    virtual int NotificationSocket() = 0;
    virtual int TakeNotifications(QList<qint64>* mailboxes = nullptr) = 0;
};
