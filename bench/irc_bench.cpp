// The IRC session's receive side: how many lines the message parser alone
// reads per second, how many lines of typical channel traffic the session
// parses and dispatches per second (no views attached), and how long a
// large room's NAMES reply followed by joins and parts takes.
#include "irc/ircmessage.h"
#include "irc/roomchat.h"
#include "irc/sendqueue.h"
#include "irc/tomirc.h"
#include "irc/userlist.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

// A session joined to a few rooms, each with a member list and no view.
struct Joined {
    TTomIRC irc;
    std::vector<std::unique_ptr<TUserListItems>> lists;
    std::vector<std::unique_ptr<TRoomChat>> rooms;
    explicit Joined(int roomCount)
    {
        irc.setNick(QStringLiteral("me"));
        irc.setAddr(QStringLiteral("irc.example"));
        irc.setWireSink([](const QByteArray&) {});
        for (int r = 0; r < roomCount; ++r) {
            auto list = std::make_unique<TUserListItems>();
            auto room = std::make_unique<TRoomChat>();
            room->setNickorRoomName(QStringLiteral("#room%1").arg(r));
            room->setUserList(list.get());
            for (int u = 0; u < 200; ++u)
                list->AddItem(QStringLiteral("user%1").arg(u));
            room->setIRC(&irc);
            lists.push_back(std::move(list));
            rooms.push_back(std::move(room));
        }
    }
};

// 1000 lines of a busy channel evening: mostly messages, some actions,
// joins, parts, quits, nick changes, modes, notices and pings. Every
// membership change is undone within the block so it can be replayed.
QByteArray channelTraffic(int& lines)
{
    QByteArray out;
    lines = 0;
    const auto add = [&](const QByteArray& l) {
        out += l + "\r\n";
        ++lines;
    };
    for (int i = 0; lines < 1000; ++i) {
        const QByteArray n = "user" + QByteArray::number(i % 200);
        const QByteArray who = ":" + n + "!~" + n + "@host-" + QByteArray::number(i % 97) + ".example.net";
        const QByteArray room = "#room" + QByteArray::number(i % 3);
        for (int k = 0; k < 6; ++k)
            add(who + " PRIVMSG " + room + " :well, that is what I said about the build yesterday, right? " +
                QByteArray::number(k));
        add(who + " PRIVMSG " + room + " :\001ACTION nods\001");
        add(":guest" + QByteArray::number(i) + "!~g@example.org JOIN :" + room);
        add(":guest" + QByteArray::number(i) + "!~g@example.org PART " + room + " :later");
        switch (i % 4) {
        case 0:
            add(who + " NICK :" + n + "_away");
            add(":" + n + "_away!~" + n + "@h NICK :" + n);
            break;
        case 1:
            add(":op!~op@h MODE " + room + " +v " + n);
            add(":op!~op@h MODE " + room + " -v " + n);
            break;
        case 2:
            add(":irc.example NOTICE me :*** server notice " + QByteArray::number(i));
            break;
        default:
            add("PING :irc.example");
            break;
        }
    }
    return out;
}

// The parser alone, over the same lines (and a share of tagged ones, as a
// server with server-time and message ids sends them).
void BM_ParseOnly(benchmark::State& state)
{
    int lines = 0;
    QByteArray traffic = channelTraffic(lines);
    std::vector<QByteArrayView> views;
    qsizetype from = 0;
    int n = 0;
    for (qsizetype nl; (nl = traffic.indexOf('\n', from)) >= 0; from = nl + 1) {
        QByteArrayView line(traffic.constData() + from, nl - 1 - from); // without CR LF
        views.push_back(line);
        ++n;
    }
    static const QByteArray tagged[] = {
        "@time=2024-05-01T12:00:00.000Z;msgid=Zx3fQ1a :user1!~user1@host-1.example.net PRIVMSG #room1 :tagged line",
        "@time=2024-05-01T12:00:01.000Z;account=user2 :user2!~user2@host-2.example.net JOIN #room2 user2 :Real Name",
    };
    for (int i = 0; i < n; i += 10)
        views[size_t(i)] = tagged[(i / 10) % 2];
    qint64 params = 0;
    for (auto _ : state)
        for (QByteArrayView v : views) {
            const IrcMessage m = IrcMessage::Parse(v);
            params += m.ParamCount();
        }
    benchmark::DoNotOptimize(params);
    state.SetItemsProcessed(state.iterations() * qint64(views.size()));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMicrosecond);

void BM_ParseAndDispatchChannelTraffic(benchmark::State& state)
{
    Joined j(3);
    int lines = 0;
    const QByteArray traffic = channelTraffic(lines);
    for (auto _ : state)
        j.irc.ProcessData(traffic);
    state.SetItemsProcessed(state.iterations() * lines);
    state.SetBytesProcessed(state.iterations() * traffic.size());
    benchmark::DoNotOptimize(j.lists[0]->Count());
}
BENCHMARK(BM_ParseAndDispatchChannelTraffic)->Unit(benchmark::kMicrosecond);

// A 10,000-member NAMES reply (in 353 lines of 50 names, as servers split
// it), then 1,000 joins and 1,000 parts, applied to a fresh room each time.
void BM_BigRoomNamesThenJoinsAndParts(benchmark::State& state)
{
    QByteArray reply;
    for (int first = 0; first < 10000; first += 50) {
        reply += ":irc.example 353 me = #big :";
        for (int i = first; i < first + 50; ++i)
            reply += (i % 20 == 0 ? "@" : i % 7 == 0 ? "+" : "") + QByteArray("member") + QByteArray::number(i) + ' ';
        reply += "\r\n";
    }
    reply += ":irc.example 366 me #big :End of NAMES list\r\n";
    QByteArray churn;
    for (int i = 0; i < 1000; ++i)
        churn += ":newcomer" + QByteArray::number(i) + "!~n@example.org JOIN :#big\r\n";
    for (int i = 0; i < 1000; ++i)
        churn += ":member" + QByteArray::number(i * 7) + "!~m@example.org PART #big :bye\r\n";

    int members = 0;
    for (auto _ : state) {
        TTomIRC irc;
        irc.setNick(QStringLiteral("me"));
        irc.setWireSink([](const QByteArray&) {});
        TUserListItems list;
        TRoomChat room;
        room.setNickorRoomName(QStringLiteral("#big"));
        room.setUserList(&list);
        room.setIRC(&irc);
        irc.ProcessData(reply);
        irc.ProcessData(churn);
        members = list.Count();
    }
    if (members != 10000)
        state.SkipWithError("the member list is wrong");
}
BENCHMARK(BM_BigRoomNamesThenJoinsAndParts)->Unit(benchmark::kMillisecond);

// A paste of 500 lines of 450 bytes through the send queue, on the queue's
// own clock stepped a millisecond at a time: how long until the last line
// leaves, and the most lines that leave in any ten seconds (what a server's
// flood limit sees).
void BM_PasteThroughTheSendQueue(benchmark::State& state)
{
    const QByteArray line = "PRIVMSG #room :" + QByteArray(433, 'x') + "\r\n";
    qint64 drained = 0;
    int most = 0;
    for (auto _ : state) {
        TSendQueue q;
        for (int i = 0; i < 500; ++i)
            q.Push(line);
        std::vector<qint64> left;
        QByteArray out;
        qint64 now = 0;
        while (q.Count() > 0) {
            while (q.Next(now, out))
                left.push_back(now);
            ++now;
        }
        drained = left.back();
        most = 0;
        for (size_t a = 0, b = 0; b < left.size(); ++b) {
            while (left[b] - left[a] >= 10000)
                ++a;
            most = std::max(most, int(b - a + 1));
        }
    }
    state.counters["seconds_to_drain"] = double(drained) / 1000.0;
    state.counters["most_lines_in_10s"] = most;
}
BENCHMARK(BM_PasteThroughTheSendQueue)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
