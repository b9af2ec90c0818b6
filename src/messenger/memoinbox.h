#pragma once
// TMemoInbox: where memos arrive, from the account server and from peers,
// whether the messenger is open or not. It owns the message store.
//
// Server memos: every memo the server lists (161) is fetched (MEMOGET) and,
// once its file is written, deleted on the server (MEMODEL). A memo whose
// file is already there (stored, but the program ended before the delete
// went out) is only deleted, not stored twice. A fetch stays open until its
// answer comes; the same memo listed again meanwhile is not fetched again.
// A fetch whose answer was lost with the connection is forgotten, so the
// next listing fetches the memo again.
//
// The answer to a fetch (165 sender\1date\1subject\1number) names the memo's
// number; it is stored under that number only when that fetch is open. An
// older server's answer names none: it is matched to the oldest open fetch
// with the same sender, date and subject, as answers come in the order of
// the fetches, and a fetch the server answered without a memo (499) is
// closed when the session tells its answer, so that a later memo with the
// same header is never taken for it (and the wrong memo deleted). An answer
// that matches no fetch (a memo the server sends unasked) is not stored.
//
// Peer memos come through the peer connections with the same events; each
// connection (the source) has its own memo under way.

#include "messenger/messagestore.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

class TTalvo;

class TMemoInbox {
public:
    explicit TMemoInbox(TTalvo& session);

    TMessageStore& Store() { return FStore; }

    // A memo waiting on the server (161).
    void MemoListed(const QString& number, const QString& sender, const QString& date, const QString& subject);
    // The start of a memo: the answer to a fetch (source = the session) or a
    // peer's MEMOHEAD (source = that connection).
    // number: the memo number the server's answer names, -1 for none.
    void MemoHeader(QObject* source, const QString& sender, const QString& date, const QString& subject,
                    qint64 number = -1);
    void MemoLine(QObject* source, const QString& text);
    // The end of a memo: it is written; a server memo is then deleted there.
    void MemoEnds(QObject* source);
    // The server has no memo of that number (460). False when that is no
    // news: the memo is stored here already.
    bool MemoNotFound(int number);
    // The connection to the server closed.
    void ConnectionClosed();
    // The server's answer to a command is complete (TTalvo's
    // OnCommandAnswered): a fetch it ended without a memo is closed.
    void CommandAnswered(const QString& command);

    // A memo was written to the store.
    std::function<void(const TStoredMessage& message)> OnStored;
    // A memo could not be written; a server memo stays on the server.
    std::function<void(const QString& error)> OnStoreFailed;

    // Server memos fetched and not yet answered, oldest first.
    QList<qint64> OpenFetches() const;

    // How long a fetch counts as under way when its line has left the queue
    // and no answer came (a server that answered with an error line).
    static constexpr int kFetchAnswerMs = 60000;
    // At most this many peer memos are under way at once.
    static constexpr int kMaxPeerMemos = 16;
    // Server memos fetched and not answered at once; a listing of more is
    // fetched a share at a time, poll after poll.
    static constexpr int kMaxOpenFetches = 100;

private:
    struct TFetch {
        qint64 Number;
        QString Sender, Date, Subject;
        QDateTime Since;
    };
    struct TIncoming {
        QPointer<QObject> Source;
        bool FromServer = false;
        TPendingMemo Memo;
    };
    bool queued(const QString& line) const;
    TIncoming* incomingOf(QObject* source);
    qint64 matchFetch(const QString& sender, const QString& date, const QString& subject, qint64 number);

    TTalvo& FSession;
    TMessageStore FStore;
    QList<TFetch> FFetches;
    QList<TIncoming> FIncoming;
};
