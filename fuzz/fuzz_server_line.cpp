// Lines from anybody on the network reach the account server's login and
// main handlers. Whatever arrives, they must not crash, must answer with
// well-formed reply lines that survive the wire, and must keep the store
// within its limits.
//
// Input: lines separated by LF. The first byte of a line picks the handler:
// 'L' a new login connection from address 1, 'l' from address 2; 'T' and 't'
// the same, but the connection first asks for TLS (STARTTLS, and the
// handshake counts as done); anything else the main connection of address 1
// (upper case) or 2 (lower case). The rest of the line is the line as the
// socket layer hands it over. A main connection names the session of its
// address with the right key when one exists (so the handlers behind it are
// reached); without one its first line is the fuzzer's own, and a first line
// STARTTLS is taken as a request for TLS before that. An input whose first
// line begins with '#' sets the server up: 'c' in it gives the server a
// certificate, 'r' requires TLS (with a certificate); without it the server
// has none, as before.
//
// What must never happen with the first line: TLS begun on a server without
// a certificate, on any line but a connection's first, or by any line but
// STARTTLS, or answered with anything but 110 alone; a greeting that offers
// TLS without a certificate, or one inside TLS that offers it again; a
// login in plain text that hands out a certificate's fingerprint, or one
// inside TLS that hands out another; with TLS required, a login or a
// session named in plain text.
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
#include <utility>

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

const QString kFingerprint = QStringLiteral("00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF");

bool isStartTls(const QString& line)
{
    QString verb, tail;
    SplitVerbTail(line, verb, tail);
    return verb == QLatin1String("STARTTLS");
}

// What one line a connection handled gave: TLS only where it may begin,
// and then 110 alone.
void checkStartTls(const TProtocolOutput& out, bool certificate, bool firstLine, const QString& line)
{
    if (!out.StartTls)
        return;
    check(certificate && firstLine && isStartTls(line));
    check(out.Lines == QStringList{QStringLiteral("110")} && !out.Close && !out.Deferred);
}

// A login's answers: a fingerprint only inside TLS, and then the one of the
// certificate; with TLS required, no login or registration in plain text.
void checkLogin(const TProtocolOutput& out, bool insideTls, const TServerSettings& settings)
{
    for (const QString& reply : out.Lines) {
        if (reply.startsWith(QLatin1String("101 "))) {
            const QString fingerprint = reply.section(QChar(1), 4, 4);
            check(insideTls ? fingerprint == kFingerprint : fingerprint.isEmpty() && reply.count(QChar(1)) <= 3);
        }
        if (!insideTls && settings.RequireTls)
            check(!reply.startsWith(QLatin1String("101")) && !reply.startsWith(QLatin1String("102")));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TSqliteStore store;
    if (!store.Open(QStringLiteral(":memory:")))
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    QList<QByteArray> lines = input.split('\n');
    TServerSettings settings;
    bool certificate = false;
    if (!lines.isEmpty() && lines.first().startsWith('#')) {
        const QByteArray setup = lines.takeFirst();
        settings.RequireTls = setup.contains('r');
        certificate = settings.RequireTls || setup.contains('c');
    }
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
    if (certificate)
        core.SetTlsFingerprint(kFingerprint);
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
    bool mainTls[2] = {false, false};
    int mainLines[2] = {0, 0};
    // One line on a main connection, with the checks of the first line.
    auto mainLine = [&](int slot, const QString& line, TProtocolOutput& out) {
        TProtocolOutput one;
        main[slot]->HandleLine(line, one);
        RunDeferredNow(one);
        checkStartTls(one, certificate, mainLines[slot]++ == 0, line);
        if (one.StartTls) {
            // The handshake is done: the client speaks first (AUTH).
            TProtocolOutput inside;
            main[slot]->TlsStarted(inside);
            check(inside.Lines.isEmpty() && !inside.Close);
            mainTls[slot] = true;
        }
        out.Lines += one.Lines;
        out.Close = out.Close || one.Close;
        // A session is named in plain text only where TLS is not required.
        if (settings.RequireTls && !mainTls[slot])
            check(main[slot]->SessionId() == 0);
    };
    for (const QByteArray& raw : std::as_const(lines)) {
        if (raw.size() < 2)
            continue;
        now += 1000;
        const char pick = raw[0];
        const int slot = (pick & 0x20) ? 1 : 0;
        const quint32 address = quint32(slot + 1);
        const QString line = FromAnsi(raw.mid(1));
        TProtocolOutput out;
        if (pick == 'L' || pick == 'l' || pick == 'T' || pick == 't') {
            TLoginProtocol login(core, address, QStringLiteral("127.0.0.1"), 20001);
            login.Open(out);
            // The offer is made with a certificate only.
            check(out.Lines.size() == 1 && out.Lines[0].endsWith(QLatin1String("\1STARTTLS")) == certificate);
            bool first = true;
            if (pick == 'T' || pick == 't') {
                TProtocolOutput ask;
                login.HandleLine(QStringLiteral("STARTTLS"), ask);
                checkStartTls(ask, certificate, true, QStringLiteral("STARTTLS"));
                check(ask.StartTls == certificate);
                if (ask.StartTls) {
                    TProtocolOutput inside;
                    login.TlsStarted(inside);
                    // Greeted again, without the offer.
                    check(inside.Lines.size() == 1 && inside.Lines[0].startsWith(QLatin1String("100 ")) &&
                          !inside.Lines[0].contains(QChar(1)) && !inside.Close);
                    check(login.InsideTls());
                }
                out.Lines += ask.Lines;
                first = false;
            }
            TProtocolOutput reply;
            login.HandleLine(line, reply);
            RunDeferredNow(reply);
            checkStartTls(reply, certificate, first, line);
            checkLogin(reply, login.InsideTls(), settings);
            out.Lines += reply.Lines;
        } else {
            bool consumed = false;
            if (!main[slot]) {
                main[slot] = std::make_unique<TMainProtocol>(core, address);
                mainTls[slot] = false;
                mainLines[slot] = 0;
                main[slot]->Open(out);
                // A first line that asks for TLS is the fuzzer's own; where
                // TLS is required, a current client asks for it.
                if (certificate && isStartTls(line)) {
                    mainLine(slot, line, out);
                    consumed = true;
                } else if (settings.RequireTls) {
                    mainLine(slot, QStringLiteral("STARTTLS"), out);
                }
                for (qint64 tid = kFirstTID; tid < kFirstTID + 100 && !out.Close; ++tid) {
                    const TSession* s = core.SessionOf(tid);
                    if (s && s->Address == address) {
                        mainLine(slot, QStringLiteral("AUTH ") + s->Key, out);
                        check(out.Lines.last() == QLatin1String("200"));
                        break;
                    }
                }
                if (out.Close)
                    main[slot].reset();
            }
            if (main[slot] && !consumed) {
                mainLine(slot, line, out);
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
