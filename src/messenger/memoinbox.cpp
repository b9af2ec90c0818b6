#include "messenger/memoinbox.h"

#include "config/diag.h"
#include "session/talvo.h"

TMemoInbox::TMemoInbox(TTalvo& session) : FSession(session) {}

bool TMemoInbox::queued(const QString& line) const
{
    return FSession.CommandQueue().contains(line);
}

QList<qint64> TMemoInbox::OpenFetches() const
{
    QList<qint64> out;
    for (const TFetch& f : FFetches)
        out << f.Number;
    return out;
}

void TMemoInbox::MemoListed(const QString& number, const QString& sender, const QString& date, const QString& subject)
{
    bool ok = false;
    const qint64 n = number.trimmed().toLongLong(&ok);
    if (!ok || n < 0) {
        DebugOut(QStringLiteral("memo number %1 ignored").arg(number));
        return;
    }
    const QString get = QStringLiteral("MEMOGET %1").arg(n);
    const QString del = QStringLiteral("MEMODEL %1").arg(n);
    if (!FStore.FindServerMemo(n, sender, date).isEmpty()) {
        // Stored before, the delete never went out (or got lost).
        if (!queued(del))
            FSession.QueueCommand(del);
        return;
    }
    for (qsizetype i = 0; i < FFetches.size(); ++i) {
        if (FFetches[i].Number != n)
            continue;
        if (queued(get) || FFetches[i].Since.msecsTo(QDateTime::currentDateTimeUtc()) < kFetchAnswerMs)
            return;
        FFetches.removeAt(i);
        break;
    }
    // A listing without end is fetched a share at a time: what is left
    // comes with the next poll's listing.
    if (FFetches.size() >= kMaxOpenFetches)
        return;
    FFetches.append({n, sender.trimmed(), date.trimmed(), subject.trimmed(), QDateTime::currentDateTimeUtc()});
    FSession.QueueCommand(get);
}

qint64 TMemoInbox::matchFetch(const QString& sender, const QString& date, const QString& subject, qint64 number)
{
    if (number >= 0) {
        // The server said which memo this is: only that fetch.
        for (qsizetype i = 0; i < FFetches.size(); ++i) {
            if (FFetches[i].Number == number) {
                FFetches.removeAt(i);
                return number;
            }
        }
        return -1;
    }
    for (qsizetype i = 0; i < FFetches.size(); ++i) {
        const TFetch& f = FFetches[i];
        if (f.Sender != sender.trimmed() || f.Date != date.trimmed() || f.Subject != subject.trimmed())
            continue;
        const qint64 n = f.Number;
        FFetches.removeAt(i);
        // Fetches sent before this one were answered before it: the ones
        // still open got an answer that was no memo.
        for (qsizetype j = i - 1; j >= 0; --j)
            if (!queued(QStringLiteral("MEMOGET %1").arg(FFetches[j].Number)))
                FFetches.removeAt(j);
        return n;
    }
    return -1;
}

TMemoInbox::TIncoming* TMemoInbox::incomingOf(QObject* source)
{
    for (TIncoming& in : FIncoming)
        if (in.Source == source)
            return &in;
    return nullptr;
}

void TMemoInbox::MemoHeader(QObject* source, const QString& sender, const QString& date, const QString& subject,
                            qint64 answered)
{
    if (!source)
        return;
    const bool fromServer = source == &FSession;
    // The server's memos come as answers to our fetches; one nobody asked
    // for is not stored (else a server could fill the store at will).
    const qint64 number = fromServer ? matchFetch(sender, date, subject, answered) : -1;
    if (fromServer && number < 0) {
        FIncoming.removeIf([source](const TIncoming& in) { return in.Source == source; });
        DebugOut(QStringLiteral("a memo the server sent unasked is ignored"));
        return;
    }
    // Connections that went away left their memo unfinished.
    FIncoming.removeIf([](const TIncoming& in) { return in.Source.isNull(); });
    TIncoming* in = incomingOf(source);
    if (!in) {
        if (!fromServer && FIncoming.size() >= kMaxPeerMemos) {
            DebugOut(QStringLiteral("too many memos under way; one from a peer is ignored"));
            return;
        }
        FIncoming.append({source, fromServer, {}});
        in = &FIncoming.last();
    }
    in->Memo.Begin(sender, subject, date, number);
}

void TMemoInbox::MemoLine(QObject* source, const QString& text)
{
    if (TIncoming* in = incomingOf(source))
        in->Memo.AddLine(text);
}

void TMemoInbox::MemoEnds(QObject* source)
{
    TIncoming* in = incomingOf(source);
    if (!in)
        return;
    const TPendingMemo memo = in->Memo;
    const bool fromServer = in->FromServer;
    FIncoming.removeIf([source](const TIncoming& i) { return i.Source == source; });
    if (memo.Empty())
        return;
    const qint64 n = memo.ServerNr;
    const QString del = QStringLiteral("MEMODEL %1").arg(n);
    if (n >= 0 && !FStore.FindServerMemo(n, memo.Lines.value(0), memo.Lines.value(2)).isEmpty()) {
        if (!queued(del))
            FSession.QueueCommand(del);
        return;
    }
    // A second answer to a memo fetched twice matches no open fetch; the
    // first one is stored already.
    if (fromServer && n < 0 &&
        !FStore.FindServerMemoByHeader(memo.Lines.value(0), memo.Lines.value(2), memo.Lines.value(1)).isEmpty())
        return;
    QString error;
    const TStoredMessage stored = FStore.StoreMessage(memo, &error);
    if (stored.Id.isEmpty()) {
        // The memo stays on the server; the next listing fetches it again.
        DebugOut(QStringLiteral("memo not stored: %1").arg(error));
        if (OnStoreFailed)
            OnStoreFailed(error);
        return;
    }
    // Only now that its file is written may the server forget it.
    if (n >= 0)
        FSession.QueueCommand(del);
    if (OnStored)
        OnStored(stored);
}

bool TMemoInbox::MemoNotFound(int number)
{
    FFetches.removeIf([number](const TFetch& f) { return f.Number == number; });
    return !FStore.HoldsServerMemo(number);
}

void TMemoInbox::ConnectionClosed()
{
    // Answers to fetches sent on the closed connection will not come; the
    // ones still queued go out on the next connection.
    FFetches.removeIf([this](const TFetch& f) { return !queued(QStringLiteral("MEMOGET %1").arg(f.Number)); });
    FIncoming.removeIf([](const TIncoming& in) { return in.FromServer; });
}

void TMemoInbox::CommandAnswered(const QString& command)
{
    if (!command.startsWith(QLatin1String("MEMOGET ")))
        return;
    bool ok = false;
    const qint64 n = command.mid(8).toLongLong(&ok);
    // A fetch whose memo began is no longer open; one still open here got
    // an answer that was no memo.
    if (ok)
        FFetches.removeIf([n](const TFetch& f) { return f.Number == n; });
}
