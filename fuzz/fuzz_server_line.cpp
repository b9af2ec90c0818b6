// Lines from anybody on the network reach the account server's login and
// main handlers. Whatever arrives, they must not crash, must answer with
// well-formed reply lines that survive the wire, and must keep the store
// within its limits.
//
// Input: lines separated by LF. The first byte of a line picks the handler:
// 'L' a new login connection from address 1, 'l' from address 2; anything
// else the main connection of address 1 (upper case) or 2 (lower case). The
// rest of the line is the line as the socket layer hands it over. A main
// connection names the session of its address with the right key when one
// exists (so the handlers behind it are reached); without one its first line
// is the fuzzer's own.
#include "server/accountrules.h"
#include "server/loginprotocol.h"
#include "server/mainprotocol.h"
#include "server/passwordhash.h"
#include "server/servercore.h"
#include "server/sqlitestore.h"

#include "config/codec.h"
#include "net/linecipher.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {
void check(bool ok)
{
    if (!ok)
        std::abort();
}

void checkReply(const QString& line)
{
    // A three-digit code, then nothing or a blank.
    check(line.size() >= 3 && line[0].isDigit() && line[1].isDigit() && line[2].isDigit());
    check(line.size() == 3 || line[3] == u' ');
    // Every reply crosses the wire whole, padded where its cipher holds CR LF.
    const QByteArray plain = ToAnsi(line);
    const QByteArray wire = EncodeWireLine(plain, true);
    const QByteArray body = wire.chopped(2);
    check(wire.endsWith("\r\n") && !body.contains("\r\n"));
    QString verb, tail, verb2, tail2;
    SplitVerbTail(FromAnsi(DecipherLine(body)), verb, tail);
    QByteArray flat = plain;
    flat.replace('\r', ' ').replace('\n', ' ');
    SplitVerbTail(FromAnsi(flat), verb2, tail2);
    check(verb == verb2 && tail == tail2);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TSqliteStore store;
    if (!store.Open(QStringLiteral(":memory:")))
        return 0;
    TServerSettings settings;
    settings.HashIterations = 1;
    settings.MaxMemoLines = 5;
    settings.MaxMemoChars = 64;
    settings.MaxWaitingMemos = 3;
    settings.MaxProfileFields = 4;
    settings.MaxMailboxBytes = 200;
    settings.MemoListSize = 2;
    settings.MemoListBytes = 100;
    TServerCore core(store, settings);
    core.OnLog = [](const QString&) {};
    qint64 now = 0;
    core.Clock = [&now] { return now; };
    for (const char* nick : {"alice", "bob"}) {
        TAccount a;
        a.Nick = a.UserName = QLatin1String(nick);
        a.Email = QStringLiteral("x@example.org");
        a.PasswordHash = HashPassword(QStringLiteral("pw1234"), 1);
        check(store.CreateAccount(a) == TStoreResult::Ok);
    }
    core.StartSession(1, kFirstTID, QStringLiteral("alice"), true);

    std::unique_ptr<TMainProtocol> main[2];
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QByteArray& raw : input.split('\n')) {
        if (raw.size() < 2)
            continue;
        now += 1000;
        const char pick = raw[0];
        const int slot = (pick & 0x20) ? 1 : 0;
        const quint32 address = quint32(slot + 1);
        const QString line = FromAnsi(raw.mid(1));
        TProtocolOutput out;
        if (pick == 'L' || pick == 'l') {
            TLoginProtocol login(core, address, QStringLiteral("127.0.0.1"), 20001);
            login.Open(out);
            login.HandleLine(line, out);
            RunDeferredNow(out);
        } else {
            if (!main[slot]) {
                main[slot] = std::make_unique<TMainProtocol>(core, address);
                main[slot]->Open(out);
                for (qint64 tid = kFirstTID; tid < kFirstTID + 100 && !out.Close; ++tid) {
                    const TSession* s = core.SessionOf(tid);
                    if (s && s->Address == address) {
                        main[slot]->HandleLine(QStringLiteral("AUTH ") + s->Key, out);
                        check(out.Lines.value(0) == QLatin1String("200"));
                        break;
                    }
                }
                if (out.Close)
                    main[slot].reset();
            }
            if (main[slot]) {
                main[slot]->HandleLine(line, out);
                RunDeferredNow(out);
                if (out.Close)
                    main[slot].reset();
            }
        }
        for (const QString& reply : out.Lines)
            checkReply(reply);
        // A memo list says how many lines follow, and no more than a poll
        // may carry.
        for (qsizetype i = 0; i < out.Lines.size(); ++i) {
            if (!out.Lines[i].startsWith(QLatin1String("160 ")))
                continue;
            const int n = out.Lines[i].mid(4).toInt();
            check(n >= 0 && n <= settings.MemoListSize && i + n < out.Lines.size());
            qsizetype characters = 0;
            for (int k = 1; k <= n; ++k) {
                check(out.Lines[i + k].startsWith(QLatin1String("161 ")));
                characters += out.Lines[i + k].size();
            }
            check(n <= 1 || characters <= settings.MemoListBytes);
        }
    }

    // The store stays within its limits and holds only valid accounts; a
    // session is an account's, one at most each.
    qint64 accounts = 0;
    check(store.CountAccounts(accounts) == TStoreResult::Ok);
    check(core.SessionCount() <= accounts);
    for (qint64 tid = kFirstTID; tid < kFirstTID + accounts; ++tid) {
        TAccount a;
        check(store.GetAccount(tid, a) == TStoreResult::Ok);
        check(IsValidNick(a.Nick));
        TProfileFields fields;
        check(store.GetProfile(tid, fields) == TStoreResult::Ok);
        check(fields.size() <= settings.MaxProfileFields);
        for (const auto& f : fields)
            check(IsValidFieldName(f.first) && !IsReservedField(f.first) && !f.second.isEmpty());
        QList<TMemoHeader> memos;
        check(store.ListMemos(tid, memos) == TStoreResult::Ok);
        check(memos.size() <= settings.MaxWaitingMemos);
        qint64 count = 0, characters = 0;
        check(store.MailboxUsage(tid, count, characters) == TStoreResult::Ok);
        check(characters <= settings.MaxMailboxBytes);
        for (const TMemoHeader& h : memos) {
            TMemo m;
            check(store.GetMemo(tid, h.Number, m) == TStoreResult::Ok);
            // Bounces carry four lines of their own before the text.
            check(m.Lines.size() <= settings.MaxMemoLines + 4);
        }
    }
    return 0;
}
