#include "server/mainprotocol.h"

#include "server/accountrules.h"
#include "server/passwordhash.h"
#include "server/profilepattern.h"
#include "server/servertime.h"

#include "config/fields.h"
#include "net/linecipher.h"

#include <QDateTime>
#include <QHostAddress>

#include <utility>

namespace {
constexpr QChar kSep = QChar(1);
// The memos a sender may send are counted per hour.
constexpr qint64 kMemoWindowSeconds = 3600;

qint64 parseNumber(const QString& text, bool& ok)
{
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok ? n : -1;
}

QString field(const QString& tail, int n)
{
    return FieldOf(tail, kSep, n);
}

// A memo line's text is everything after the one blank that follows the
// verb: leading blanks and formatting codes are part of the text.
QString memoText(const QString& line)
{
    const qsizetype blank = line.indexOf(u' ');
    return blank < 0 ? QString() : line.mid(blank + 1);
}
} // namespace

TMainProtocol::TMainProtocol(TServerCore& core, quint32 peerAddress) : FCore(core), FPeer(peerAddress) {}

void TMainProtocol::Open(TProtocolOutput& out)
{
    if (!FCore.Settings().AddressSessions) {
        // The client sends its key at once, without waiting for a greeting.
        FAwaitingKey = true;
        return;
    }
    TSession* s = FCore.SessionAt(FPeer);
    if (!s) {
        out.Send(QStringLiteral("104"));
        out.Close = true;
        return;
    }
    bind(*s, out);
}

void TMainProtocol::bind(TSession& s, TProtocolOutput& out)
{
    // With several main servers, the one a connection names the session to
    // serves it from now on.
    const quint64 id = s.Id;
    if (!FCore.Claim(s)) {
        refuse("session ended", out, SessionEndReply(FCore.EndedSessionReason(id)));
        return;
    }
    FSessionId = FBoundId = s.Id;
    FCore.Touch(s);
    out.Send(QStringLiteral("200"));
    if (OnBound)
        OnBound(s.Id);
}

void TMainProtocol::refuse(const char* why, TProtocolOutput& out, const QString& reply)
{
    FAwaitingKey = false;
    FCore.LogFrom(
        FPeer,
        QStringLiteral("main connection from %1 refused: %2").arg(QHostAddress(FPeer).toString(), QLatin1String(why)));
    out.Send(reply);
    out.Close = true;
}

void TMainProtocol::authenticate(const QString& line, TProtocolOutput& out)
{
    FAwaitingKey = false;
    QString verb, key;
    SplitVerbTail(line, verb, key);
    if (verb != QLatin1String("AUTH")) {
        refuse("no session key", out);
        return;
    }
    TSession* s = key.isEmpty() ? nullptr : FCore.SessionByKey(key);
    if (!s) {
        // A client that comes back with the key of a session that was
        // replaced or timed out learns which.
        const std::optional<TSessionEnd> why = key.isEmpty() ? std::nullopt : FCore.EndedKeyReason(key);
        if (why)
            refuse(why == TSessionEnd::Replaced ? "session replaced by a new login" : "session expired", out,
                   SessionEndReply(why));
        else
            refuse("unknown session key", out);
        return;
    }
    bind(*s, out);
}

qint64 TMainProtocol::DeadlineMs() const
{
    return FAwaitingKey ? FCore.Settings().AuthTimeoutMs : 0;
}

void TMainProtocol::Expired(TProtocolOutput& out)
{
    if (FAwaitingKey)
        refuse("no session key in time", out);
}

void TMainProtocol::TlsStarted(TProtocolOutput& out)
{
    FTls = true;
    // With address sessions the plain greeting came before the handshake;
    // the client hears it again where nobody could have forged it.
    if (!FAwaitingKey && FSessionId != 0)
        out.Send(QStringLiteral("200"));
}

void TMainProtocol::LineTooLong(TProtocolOutput& out)
{
    FFirstLine = false;
    if (FAwaitingKey) {
        refuse("no session key", out);
        return;
    }
    if (FSessionId == 0)
        return;
    // The line may have been part of a memo: the memo cannot be stored
    // whole, so nothing of it is.
    if (FMemo) {
        FCore.Log(
            QStringLiteral("memo to %1 dropped: a line longer than %2 bytes").arg(FMemo->Recipient).arg(kMaxLineBytes));
        FMemo.reset();
    }
    out.Send(QStringLiteral("499"));
}

void TMainProtocol::HandleLine(const QString& line, TProtocolOutput& out)
{
    const bool first = std::exchange(FFirstLine, false);
    if (first && FCore.TlsOffered()) {
        QString verb, tail;
        SplitVerbTail(line, verb, tail);
        if (verb == QLatin1String(kStartTls)) {
            out.Send(QStringLiteral("110"));
            out.StartTls = true;
            return;
        }
    }
    const bool plainRefused = !FTls && FCore.Settings().RequireTls;
    if (FAwaitingKey) {
        if (plainRefused)
            refuse("session named in plain text, TLS is required", out);
        else
            authenticate(line, out);
        return;
    }
    if (FSessionId == 0)
        return; // refused or quit: closing
    if (plainRefused) {
        // Address sessions: greeted in plain, and nothing but STARTTLS
        // is taken. The session goes on for a connection with TLS.
        FSessionId = 0;
        refuse("command in plain text, TLS is required", out);
        return;
    }
    TSession* s = FCore.SessionById(FSessionId);
    if (!s) {
        out.Send(SessionEndReply(FCore.EndedSessionReason(FSessionId)));
        FSessionId = 0;
        out.Close = true;
        return;
    }
    FCore.Touch(*s);
    QString verb, tail;
    SplitVerbTail(line, verb, tail);

    if (verb == QLatin1String("CU")) {
        out.Send(QStringLiteral("200"));
    } else if (verb == QLatin1String("ISON")) {
        out.Send(FCore.IsonReply(tail));
    } else if (verb == QLatin1String("MEMOLINE")) {
        memoLine(memoText(line), out);
    } else if (verb == QLatin1String("MEMOHEAD")) {
        memoHead(*s, tail, out);
    } else if (verb == QLatin1String("MEMOEND")) {
        memoEnd(*s, out);
    } else if (verb == QLatin1String("MEMOINFO")) {
        memoInfo(*s, out);
    } else if (verb == QLatin1String("MEMOGET")) {
        memoGet(*s, tail, out);
    } else if (verb == QLatin1String("MEMODEL")) {
        memoDelete(*s, tail, out);
    } else if (verb == QLatin1String("WHOIS")) {
        whois(tail, out);
    } else if (verb == QLatin1String("PROFCHG")) {
        profileChange(*s, tail, out);
    } else if (verb == QLatin1String("PROFSRCH")) {
        profileSearch(*s, tail, out);
    } else if (verb == QLatin1String("CHG")) {
        change(*s, tail, out);
    } else if (verb == QLatin1String("VISI") || verb == QLatin1String("INVI")) {
        const bool visible = verb == QLatin1String("VISI");
        // What changes nothing is answered without a write, and takes
        // nothing from the session's changes.
        if (s->Visible != visible && !FCore.TakeChange(*s)) {
            out.Send(QStringLiteral("499"));
            return;
        }
        FCore.SetVisible(*s, visible);
        out.Send(visible ? QStringLiteral("106") : QStringLiteral("105"));
    } else if (verb == QLatin1String("AWAY") || verb == QLatin1String("BACK")) {
        const bool away = verb == QLatin1String("AWAY");
        if (s->Away != away && !FCore.TakeChange(*s)) {
            out.Send(QStringLiteral("499"));
            return;
        }
        FCore.SetAway(*s, away);
        out.Send(away ? QStringLiteral("107 J") : QStringLiteral("107 N"));
    } else if (verb == QLatin1String("QUIT")) {
        FSessionId = 0;
        FMemo.reset();
        out.Send(QStringLiteral("104"));
        out.Close = true;
        FCore.EndSession(s->Id, TSessionEnd::Quit); // s is gone from here on
    } else {
        out.Send(QStringLiteral("499"));
    }
}

void TMainProtocol::storeFailed(TProtocolOutput& out)
{
    FCore.LogStoreError(FCore.Store().LastError());
    out.Send(QStringLiteral("499"));
}

bool TMainProtocol::changeNick(TSession& s, const QString& nick)
{
    const qint64 tid = s.TID;
    TAccount account;
    if (!IsValidNick(nick) || FCore.Store().GetAccount(tid, account) != TStoreResult::Ok)
        return false;
    if (account.Nick == nick && account.UserName == nick)
        return true;
    if (!FCore.TakeChange(s))
        return false;
    account.Nick = nick;
    account.UserName = nick;
    if (FCore.Store().UpdateAccount(account) != TStoreResult::Ok)
        return false;
    FCore.SetNick(tid, nick);
    return true;
}

void TMainProtocol::change(TSession& s, const QString& tail, TProtocolOutput& out)
{
    const QString what = field(tail, 1).trimmed().toUpper();
    const QString value = field(tail, 2);
    const qint64 tid = s.TID;
    if (what == QLatin1String("USERNAME")) {
        out.Send(changeNick(s, value) ? QStringLiteral("200") : QStringLiteral("499"));
    } else if (what == QLatin1String("EMAIL")) {
        TAccount account;
        bool ok = IsValidEmail(value) && FCore.Store().GetAccount(tid, account) == TStoreResult::Ok;
        if (ok && account.Email != value) {
            ok = FCore.TakeChange(s);
            account.Email = value;
            ok = ok && FCore.Store().UpdateAccount(account) == TStoreResult::Ok;
        }
        out.Send(ok ? QStringLiteral("200") : QStringLiteral("499"));
    } else if (what == QLatin1String("PASSWD")) {
        if (!IsValidPassword(value) || !FCore.TakeChange(s)) {
            out.Send(QStringLiteral("499"));
            return;
        }
        const char* busy = nullptr;
        std::shared_ptr<TPasswordWorkSlot> slot = FCore.BeginPasswordWork(FPeer, busy);
        if (!slot) {
            FCore.Log(QStringLiteral("TID %1: password change refused: %2").arg(tid).arg(QLatin1String(busy)));
            out.Send(QStringLiteral("499"));
            return;
        }
        const int iterations = FCore.Settings().HashIterations;
        out.Deferred = TDeferredWork{[value, iterations] { return HashPassword(value, iterations); },
                                     [this, tid](const QString& hash, TProtocolOutput& o) {
                                         TAccount account;
                                         bool ok = FCore.Store().GetAccount(tid, account) == TStoreResult::Ok;
                                         if (ok) {
                                             account.PasswordHash = hash;
                                             ok = FCore.Store().UpdateAccount(account) == TStoreResult::Ok;
                                         }
                                         if (ok)
                                             FCore.Log(QStringLiteral("TID %1 changed its password").arg(tid));
                                         o.Send(ok ? QStringLiteral("200") : QStringLiteral("499"));
                                     },
                                     std::move(slot)};
    } else {
        out.Send(QStringLiteral("499"));
    }
}

void TMainProtocol::whois(const QString& tail, TProtocolOutput& out)
{
    bool ok = false;
    const qint64 tid = parseNumber(tail, ok);
    TAccount account;
    const TStoreResult r = ok && tid > 0 ? FCore.Store().GetAccount(tid, account) : TStoreResult::NotFound;
    if (r == TStoreResult::Failed) {
        storeFailed(out);
        return;
    }
    if (r == TStoreResult::NotFound || !account.Active) {
        out.Send(QStringLiteral("430 ") + tail);
        return;
    }
    TProfileFields fields;
    if (FCore.Store().GetProfile(tid, fields) != TStoreResult::Ok) {
        storeFailed(out);
        return;
    }
    const QString t = QString::number(tid);
    out.Send(QStringLiteral("130 ") + t);
    // The nick first: the client reads its own profile back from here.
    out.Send(QStringLiteral("131 ") + t + QStringLiteral("\1USERNAME\1") + account.Nick);
    for (const auto& [name, value] : fields)
        out.Send(QStringLiteral("131 ") + t + kSep + name + kSep + value);
    out.Send(QStringLiteral("132 ") + t);
}

void TMainProtocol::profileChange(TSession& s, const QString& tail, TProtocolOutput& out)
{
    const QString name = field(tail, 1).trimmed().toUpper();
    const QString value = field(tail, 2).trimmed();
    if (!IsValidFieldName(name) || IsReservedField(name) || value.size() > kMaxValueLength) {
        out.Send(QStringLiteral("499"));
        return;
    }
    if (IsNickField(name)) {
        out.Send(changeNick(s, value) ? QStringLiteral("135 ") + name : QStringLiteral("499"));
        return;
    }
    TProfileFields fields;
    if (FCore.Store().GetProfile(s.TID, fields) != TStoreResult::Ok) {
        storeFailed(out);
        return;
    }
    const auto known = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
    // A client sends its whole profile after each login: what is already
    // so is not written again.
    if (known == fields.end() ? value.isEmpty() : known->second == value) {
        out.Send(QStringLiteral("135 ") + name);
        return;
    }
    if (!value.isEmpty() && known == fields.end() && fields.size() >= FCore.Settings().MaxProfileFields) {
        FCore.Log(QStringLiteral("TID %1: profile field %2 refused, profile full").arg(s.TID).arg(name));
        out.Send(QStringLiteral("499"));
        return;
    }
    if (!FCore.TakeChange(s)) {
        out.Send(QStringLiteral("499"));
        return;
    }
    if (FCore.Store().SetProfileField(s.TID, name, value) != TStoreResult::Ok) {
        storeFailed(out);
        return;
    }
    out.Send(QStringLiteral("135 ") + name);
}

namespace {
void sendHits(const QString& header, const QList<TSearchHit>& hits, TProtocolOutput& out)
{
    out.Send(header);
    for (const TSearchHit& hit : hits) {
        QString line = QStringLiteral("151 ") + QString::number(hit.TID) + kSep + hit.Nick;
        for (const QString& v : hit.Values)
            line += kSep + v;
        out.Send(line);
    }
    out.Send(QStringLiteral("152"));
}
} // namespace

void TMainProtocol::profileSearch(TSession& s, const QString& tail, TProtocolOutput& out)
{
    QList<TSearchCriterion> criteria;
    QString header = QStringLiteral("150 TID\1NICK");
    const TServerSettings& limits = FCore.Settings();
    for (int i = 1; i <= 3; ++i) {
        const QString name = field(tail, i).trimmed().toUpper();
        if (name.isEmpty())
            continue;
        QString pattern = field(tail, i + 3).trimmed();
        if (pattern.isEmpty())
            pattern = QStringLiteral("%");
        // A search looks at every account: a pattern of more parts than a
        // client ever sends is refused, not searched.
        if (TProfilePattern::PartCount(pattern) > limits.MaxSearchPatternParts) {
            FCore.Log(QStringLiteral("TID %1: search refused: a pattern of more than %2 parts")
                          .arg(s.TID)
                          .arg(limits.MaxSearchPatternParts));
            out.Send(QStringLiteral("499"));
            return;
        }
        criteria.append({name, pattern});
        header += kSep + name;
    }
    if (criteria.isEmpty()) {
        sendHits(header, {}, out);
        return;
    }
    if (!FCore.SearchPool()) {
        QList<TSearchHit> hits;
        if (FCore.Store().SearchProfiles(criteria, limits.MaxSearchResults, hits) != TStoreResult::Ok) {
            storeFailed(out);
            return;
        }
        sendHits(header, hits, out);
        return;
    }
    const char* busy = nullptr;
    std::shared_ptr<void> place = FCore.BeginSearch(s.TID, busy);
    if (!place) {
        FCore.Log(QStringLiteral("TID %1: search refused: %2").arg(s.TID).arg(QLatin1String(busy)));
        out.Send(QStringLiteral("499"));
        return;
    }
    // On the search worker, with its own connection to the store; this
    // connection reads no further line meanwhile, the others go on.
    struct TResult {
        QList<TSearchHit> Hits;
        TStoreResult Outcome = TStoreResult::Failed;
        QString Error;
    };
    auto result = std::make_shared<TResult>();
    IAccountStore* store = FCore.SearchStore();
    const int most = limits.MaxSearchResults;
    out.Deferred = TDeferredWork{[store, criteria, most, result] {
                                     result->Outcome = store->SearchProfiles(criteria, most, result->Hits);
                                     if (result->Outcome != TStoreResult::Ok)
                                         result->Error = store->LastError();
                                     return QString();
                                 },
                                 [this, header, result](const QString&, TProtocolOutput& o) {
                                     if (result->Outcome != TStoreResult::Ok) {
                                         FCore.LogStoreError(result->Error);
                                         o.Send(QStringLiteral("499"));
                                         return;
                                     }
                                     sendHits(header, result->Hits, o);
                                 },
                                 std::move(place), FCore.SearchPool()};
}

void TMainProtocol::memoHead(TSession& s, const QString& tail, TProtocolOutput& out)
{
    if (FMemo) {
        // One memo at a time: a sender that begins another has given up the
        // open one (a client that lost track of it), so the open one goes,
        // and every later memo is not refused for it.
        FCore.Log(QStringLiteral("memo to %1 dropped unfinished: a new memo began").arg(FMemo->Recipient));
        FMemo.reset();
    }
    const QString subject = field(tail, 2);
    if (subject.size() > kMaxValueLength) {
        out.Send(QStringLiteral("499"));
        return;
    }
    // Counted when it begins, so a sender over its hour's memos is told
    // before it sends the text. Once refused, the session is refused from
    // memory until the hour is over: refusals write nothing.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now < s.MemosRefusedUntil) {
        out.Send(QStringLiteral("499"));
        return;
    }
    qint64 sent = 0, since = 0;
    if (FCore.Store().CountMemoSent(s.TID, now, kMemoWindowSeconds, sent, since) != TStoreResult::Ok) {
        storeFailed(out);
        return;
    }
    if (sent > FCore.Settings().MemosPerHour) {
        FCore.Log(QStringLiteral("TID %1: memos refused: more than %2 in an hour")
                      .arg(s.TID)
                      .arg(FCore.Settings().MemosPerHour));
        s.MemosRefusedUntil = since + kMemoWindowSeconds;
        out.Send(QStringLiteral("499"));
        return;
    }
    FMemo = TOpenMemo{field(tail, 1).trimmed(), subject, {}, 0};
    out.Send(QStringLiteral("170"));
}

void TMainProtocol::memoLine(const QString& tail, TProtocolOutput& out)
{
    if (!FMemo) {
        out.Send(QStringLiteral("499"));
        return;
    }
    const TServerSettings& limits = FCore.Settings();
    if (FMemo->Lines.size() >= limits.MaxMemoLines || FMemo->Chars + tail.size() > limits.MaxMemoChars) {
        // Nothing of an over-long memo is stored; the sender is told at once.
        FCore.Log(QStringLiteral("memo to %1 dropped: longer than %2 lines or %3 characters")
                      .arg(FMemo->Recipient)
                      .arg(limits.MaxMemoLines)
                      .arg(limits.MaxMemoChars));
        FMemo.reset();
        out.Send(QStringLiteral("499"));
        return;
    }
    FMemo->Lines.append(tail);
    FMemo->Chars += tail.size();
    out.Send(QStringLiteral("171 %1").arg(FMemo->Lines.size()));
}

bool TMainProtocol::deliver(qint64 recipient, TMemo& memo, const char*& why)
{
    qint64 waiting = 0, characters = 0;
    if (FCore.Store().MailboxUsage(recipient, waiting, characters) != TStoreResult::Ok) {
        why = nullptr;
        return false;
    }
    if (waiting >= FCore.Settings().MaxWaitingMemos ||
        characters + MemoCharacters(memo) > FCore.Settings().MaxMailboxBytes) {
        why = "the recipient's mailbox is full";
        return false;
    }
    // The copy of the mailbox list goes whatever the outcome (the store
    // announces the change to the other processes).
    FCore.ForgetMemoList(recipient);
    if (FCore.Store().AddMemo(recipient, memo) != TStoreResult::Ok) {
        why = nullptr;
        return false;
    }
    return true;
}

void TMainProtocol::memoEnd(TSession& s, TProtocolOutput& out)
{
    if (!FMemo) {
        out.Send(QStringLiteral("499"));
        return;
    }
    const TOpenMemo open = std::move(*FMemo);
    FMemo.reset();
    TMemo memo;
    memo.Header.Sender = s.TID;
    memo.Header.Created = QDateTime::currentSecsSinceEpoch();
    memo.Header.Subject = open.Subject;
    memo.Lines = open.Lines;

    bool ok = false;
    const qint64 recipient = parseNumber(open.Recipient, ok);
    const char* why = "there is no account with this number";
    TAccount account;
    const TStoreResult r = ok && recipient > 0 ? FCore.Store().GetAccount(recipient, account) : TStoreResult::NotFound;
    if (r == TStoreResult::Failed) {
        storeFailed(out);
        return;
    }
    if (r == TStoreResult::Ok) {
        if (deliver(recipient, memo, why)) {
            out.Send(QStringLiteral("172"));
            return;
        }
        if (!why) {
            storeFailed(out);
            return;
        }
    }
    // Not deliverable: the text goes back to the sender as a memo from the
    // server, so nothing is lost without notice.
    TMemo bounce;
    bounce.Header.Sender = kSystemTID;
    bounce.Header.Created = memo.Header.Created;
    bounce.Header.Subject = QStringLiteral("Undeliverable: ") + open.Subject;
    bounce.Lines << QStringLiteral("Your memo to TID %1 could not be delivered: %2.")
                        .arg(open.Recipient.isEmpty() ? QStringLiteral("(none)") : open.Recipient, QLatin1String(why))
                 << QString() << QStringLiteral("Subject: ") + open.Subject << QString();
    bounce.Lines += open.Lines;
    const char* bounceWhy = nullptr;
    if (!deliver(s.TID, bounce, bounceWhy)) {
        if (bounceWhy)
            FCore.Log(QStringLiteral("memo of TID %1 to %2 lost: own mailbox full").arg(s.TID).arg(open.Recipient));
        else
            FCore.LogStoreError(FCore.Store().LastError());
        out.Send(QStringLiteral("499"));
        return;
    }
    FCore.Log(QStringLiteral("memo of TID %1 to %2 bounced: %3").arg(s.TID).arg(open.Recipient, QLatin1String(why)));
    out.Send(QStringLiteral("172"));
}

void TMainProtocol::memoInfo(TSession& s, TProtocolOutput& out)
{
    // Asked with every presence poll: a shared store's list is kept until
    // the mailbox changes (servercore.h). Only the oldest memos are listed,
    // as many as fit the limits: a client fetches and deletes what it is
    // told of, and hears of the rest at its next polls.
    const TServerSettings& limits = FCore.Settings();
    QList<TMemoHeader> memos;
    const QList<TMemoHeader>* kept = FCore.MemoList(s.TID);
    if (kept)
        memos = *kept;
    else if (FCore.Store().ListMemos(s.TID, memos, limits.MemoListSize) != TStoreResult::Ok) {
        storeFailed(out);
        return;
    }
    QStringList lines;
    qsizetype characters = 0;
    qsizetype listed = 0;
    for (const TMemoHeader& m : std::as_const(memos)) {
        QString line = QStringLiteral("161 ") + QString::number(m.Number) + kSep + QString::number(m.Sender) + kSep +
                       MemoDateText(m.Created) + kSep + m.Subject;
        if (lines.size() >= limits.MemoListSize ||
            (!lines.isEmpty() && characters + line.size() > limits.MemoListBytes))
            break;
        characters += line.size();
        lines.append(std::move(line));
        ++listed;
    }
    // What is kept is what is sent: a copy per on-line mailbox, bounded.
    if (!kept)
        FCore.KeepMemoList(s.TID, memos.first(listed));
    // The count is that of the 161 lines that follow: a client reads as
    // many as it was told.
    out.Send(QStringLiteral("160 %1").arg(lines.size()));
    out.Lines += lines;
}

void TMainProtocol::memoGet(TSession& s, const QString& tail, TProtocolOutput& out)
{
    bool ok = false;
    const qint64 number = parseNumber(tail, ok);
    TMemo memo;
    const TStoreResult r = ok ? FCore.Store().GetMemo(s.TID, number, memo) : TStoreResult::NotFound;
    if (r == TStoreResult::Failed) {
        storeFailed(out);
        return;
    }
    if (r == TStoreResult::NotFound) {
        out.Send(QStringLiteral("460 ") + tail);
        return;
    }
    // The memo's number goes last, where a client that reads three fields
    // does not see it: a client that reads it knows which fetch this
    // answers.
    out.Send(QStringLiteral("165 ") + QString::number(memo.Header.Sender) + kSep + MemoDateText(memo.Header.Created) +
             kSep + memo.Header.Subject + kSep + QString::number(number));
    for (const QString& line : memo.Lines)
        out.Send(QStringLiteral("166 ") + line);
    out.Send(QStringLiteral("167"));
}

void TMainProtocol::memoDelete(TSession& s, const QString& tail, TProtocolOutput& out)
{
    bool ok = false;
    const qint64 number = parseNumber(tail, ok);
    // Deleting is idempotent: a memo already gone is no error.
    FCore.ForgetMemoList(s.TID);
    if (ok && FCore.Store().DeleteMemo(s.TID, number) == TStoreResult::Failed) {
        storeFailed(out);
        return;
    }
    out.Send(QStringLiteral("200"));
}
