// What a bouncer or a network sends with server-time and batch, from a
// scripted server: history played back shows when it was said, a netsplit
// and its netjoin show as one line per room, and hostile tags and batches
// (times far ahead or made up, batches never closed, unknown ids) neither
// lose lines nor pile up.
#include "ircfakes.h"
#include "scriptircserver.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

namespace {

constexpr int kWait = 8000;

QString iso(const QDateTime& t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// A view that notes the time the session gave each line it shows.
struct TimedView : FakeView {
    TTomIRC* irc = nullptr;
    QList<qint64> times;
    void AddChatLine(const QString& nick, const QString& text) override
    {
        times << irc->LineTime();
        FakeView::AddChatLine(nick, text);
    }
    void RenderLine(const QString& text) override
    {
        times << irc->LineTime();
        FakeView::RenderLine(text);
    }
};

// A session against a scripted server offering caps; the room #hist gets a
// chat with a view and a member list once the server confirms our JOIN.
struct Bouncer {
    ScriptIrcServer server;
    TTomIRC irc;
    std::unique_ptr<TRoomChat> room;
    TimedView view;
    FakeUserList list;
    QStringList events;
    bool registered = false;

    explicit Bouncer(const QString& caps)
    {
        server.Script = [caps](ScriptIrcServer& s, const QString& l) {
            if (l == QLatin1String("CAP LS 302")) {
                s.Send(QStringLiteral(":bnc CAP * LS :") + caps);
                return true;
            }
            if (l.startsWith(QLatin1String("CAP REQ :"))) {
                s.Send(QStringLiteral(":bnc CAP * ACK :") + l.mid(9));
                return true;
            }
            if (l == QLatin1String("JOIN #hist")) {
                s.Send({QStringLiteral(":alice!a@h JOIN #hist"),
                        QStringLiteral(":bnc 353 alice = #hist :alice @erin carl dave"),
                        QStringLiteral(":bnc 366 alice #hist :End of /NAMES list.")});
                return true;
            }
            return false;
        };
        irc.setAddr(QStringLiteral("127.0.0.1"));
        irc.setNick(QStringLiteral("alice"));
        irc.setRealName(QStringLiteral("Alice"));
        irc.OnIRCConnected = [this](TTomIRC&, const QString&) { registered = true; };
        irc.OnRoomJoin = [this](TTomIRC& s, const QString& name, const QString&) {
            room = std::make_unique<TRoomChat>();
            room->setNickorRoomName(name);
            view.irc = &s;
            room->setOutputColorMemo(&view);
            room->setUserList(&list);
            room->OnUserChange = [this](TTomIRC&, const QString&, const QString& u, const QString&, const QString&,
                                        TUserEventKind k) {
                events << Ev("OnUserChange", {u, QString::number(k)});
            };
            room->OnRoomStatus = [this](TTomIRC&, TRoomStatusKind k, const QString& who, const QStringList& names) {
                events << Ev("OnRoomStatus", {QString::number(k), who, names.join(u',')});
            };
            room->setIRC(&s);
        };
    }
    bool start()
    {
        if (!server.Start())
            return false;
        irc.setPort(QString::number(server.Port()));
        return irc.Connect() == 0 && WaitFor([&] { return registered; }, kWait) &&
               irc.Execute(QStringLiteral("/join #hist")) && WaitFor([&] { return list.Count() == 4; }, kWait);
    }
    // Sends lines, then a marker message, and waits until the marker shows.
    bool play(const QStringList& lines)
    {
        static int n = 0;
        const QString marker = QStringLiteral("marker %1").arg(++n);
        server.Send(lines + QStringList{QStringLiteral(":carl!c@h PRIVMSG #hist :") + marker});
        return WaitFor([&] { return !view.lines.isEmpty() && view.lines.last().endsWith(marker); }, kWait);
    }
};

} // namespace

TEST(IrcHistory, PlayedBackLinesShowWhenTheyWereSaid)
{
    Bouncer b(QStringLiteral("server-time batch"));
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(b.irc.Caps().Has(cap_ServerTime));
    const QDateTime old(QDate(2021, 3, 4), QTime(5, 6, 7), QTimeZone::utc());
    const QDateTime earlierToday = QDateTime::currentDateTime().addSecs(-300);
    ASSERT_TRUE(b.play({
        QStringLiteral("BATCH +h1 chathistory #hist"),
        QStringLiteral("@batch=h1;time=") + iso(old) + QStringLiteral(" :carl!c@h PRIVMSG #hist :old news"),
        QStringLiteral("@batch=h1;time=") + iso(earlierToday) +
            QStringLiteral(" :alice!a@h PRIVMSG #hist :\001ACTION waved\001"),
        QStringLiteral("BATCH -h1"),
        QStringLiteral("@time=") + iso(QDateTime::currentDateTime()) + QStringLiteral(" :dave!d@h PRIVMSG #hist :live"),
    }));
    const QString oldStamp = TTomIRC::StampText(old.toMSecsSinceEpoch(), QDateTime::currentMSecsSinceEpoch());
    // A day long gone shows its date, a time of today only the time.
    ASSERT_TRUE(oldStamp.contains(QLocale::system().toString(old.toLocalTime().date(), QLocale::ShortFormat)));
    const qint64 noon = QDateTime(QDate::currentDate(), QTime(12, 0)).toMSecsSinceEpoch();
    EXPECT_EQ(TTomIRC::StampText(noon - 3600 * 1000, noon), QStringLiteral("\00314[11:00]\003 "));
    EXPECT_EQ(TTomIRC::StampText(noon - 30 * 1000, noon), QString()); // live enough
    EXPECT_EQ(TTomIRC::StampText(noon + 3600 * 1000, noon), QString());
    const QStringList want{
        oldStamp + QStringLiteral("<carl> old news"),
        TTomIRC::StampText(earlierToday.toMSecsSinceEpoch(), QDateTime::currentMSecsSinceEpoch()) +
            QStringLiteral("<alice> \002alice\002 waved"),
        QStringLiteral("<dave> live"),
    };
    EXPECT_EQ(b.view.lines.mid(0, 3), want);

    // Times that cannot be believed are not shown: one far ahead, junk, a
    // day that does not exist. The lines themselves are.
    ASSERT_TRUE(b.play({
        QStringLiteral("@time=2999-01-01T00:00:00.000Z :dave!d@h PRIVMSG #hist :from the future"),
        QStringLiteral("@time=yesterday :dave!d@h PRIVMSG #hist :junk time"),
        QStringLiteral("@time=2021-02-30T25:61:00Z :dave!d@h PRIVMSG #hist :no such day"),
        QStringLiteral("@time=") + QString(9000, u'9') + QStringLiteral(" :dave!d@h PRIVMSG #hist :huge tags"),
    }));
    const QStringList after = b.view.lines.mid(3);
    EXPECT_TRUE(after.contains(QStringLiteral("<dave> from the future")));
    // Not even the session takes the future time for the line's.
    EXPECT_EQ(b.view.times.value(int(b.view.lines.indexOf(QStringLiteral("<dave> from the future"))), -1), 0);
    EXPECT_TRUE(after.contains(QStringLiteral("<dave> junk time")));
    EXPECT_TRUE(after.contains(QStringLiteral("<dave> no such day")));
    // Tags beyond what any server may send: the line is no message and is
    // dropped whole, with nothing of it shown; the line after it (the
    // marker play waited for) still shows.
    for (const QString& l : b.view.lines)
        EXPECT_FALSE(l.contains(QLatin1String("huge tags"))) << l.left(80).toStdString();
    EXPECT_EQ(b.view.lines.indexOf(QStringLiteral("<dave> no such day")), b.view.lines.size() - 2)
        << b.view.lines.join(u'|').left(400).toStdString();
    EXPECT_TRUE(b.view.lines.last().startsWith(QLatin1String("<carl> marker ")));
}

TEST(IrcHistory, TimeTagsCountOnlyWhenNegotiated)
{
    // A server that did not agree to server-time: its tags are no times.
    Bouncer b(QStringLiteral("batch"));
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(b.play({QStringLiteral("@time=2021-03-04T05:06:07.000Z :carl!c@h PRIVMSG #hist :untimed")}));
    EXPECT_TRUE(b.view.lines.contains(QStringLiteral("<carl> untimed")));
}

TEST(IrcHistory, NetsplitAndNetjoinShowAsOneLinePerRoom)
{
    Bouncer b(QStringLiteral("batch"));
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(b.play({
        QStringLiteral("BATCH +ns netsplit irc.a.net irc.b.net"),
        QStringLiteral("@batch=ns :carl!c@h QUIT :irc.a.net irc.b.net"),
        QStringLiteral("@batch=ns :erin!e@h QUIT :irc.a.net irc.b.net"),
        QStringLiteral("@batch=ns :nobody!n@h QUIT :irc.a.net irc.b.net"),
        QStringLiteral("BATCH -ns"),
    }));
    EXPECT_EQ(b.events,
              QStringList{Ev("OnRoomStatus", {QString::number(rs_NetSplit), QStringLiteral("irc.a.net irc.b.net"),
                                              QStringLiteral("carl,erin")})});
    EXPECT_EQ(b.list.Items(), (QStringList{QStringLiteral("alice"), QStringLiteral("dave")}));
    b.events.clear();

    ASSERT_TRUE(b.play({
        QStringLiteral("BATCH +nj netjoin irc.a.net irc.b.net"),
        QStringLiteral("@batch=nj :carl!c@h JOIN #hist"),
        QStringLiteral("@batch=nj :erin!e@h JOIN #hist"),
        QStringLiteral("BATCH -nj"),
        QStringLiteral(":irc.a.net MODE #hist +o erin"),
    }));
    EXPECT_EQ(b.events,
              (QStringList{Ev("OnRoomStatus", {QString::number(rs_NetJoin), QStringLiteral("irc.a.net irc.b.net"),
                                               QStringLiteral("carl,erin")}),
                           Ev("OnUserChange", {QStringLiteral("erin"), QString::number(ru_getop)})}));
    EXPECT_EQ(b.list.Items().size(), 4);
    EXPECT_TRUE(b.list.HasItem(QStringLiteral("@erin")));
}

TEST(IrcHistory, HostileBatchesNeitherHideLinesNorPileUp)
{
    Bouncer b(QStringLiteral("batch server-time"));
    ASSERT_TRUE(b.start());
    // A netsplit batch that is never closed, then more batches than may be
    // open at once: the oldest is closed to make room, so its quit shows.
    QStringList lines{QStringLiteral("BATCH +open netsplit x.net y.net"),
                      QStringLiteral("@batch=open :carl!c@h QUIT :x.net y.net")};
    for (int i = 0; i < TTomIRC::kMaxOpenBatches; ++i)
        lines << QStringLiteral("BATCH +b%1 chathistory #hist").arg(i);
    ASSERT_TRUE(b.play(lines));
    EXPECT_EQ(b.events, QStringList{Ev("OnRoomStatus", {QString::number(rs_NetSplit), QStringLiteral("x.net y.net"),
                                                        QStringLiteral("carl")})});
    b.events.clear();

    // A quit that names a batch nobody opened, ids too long or missing, a
    // batch closed twice: each line still does what it says.
    ASSERT_TRUE(b.play({
        QStringLiteral("@batch=nosuch :dave!d@h QUIT :bye"),
        QStringLiteral("BATCH +") + QString(200, u'x') + QStringLiteral(" netsplit a b"),
        QStringLiteral("@batch=") + QString(200, u'x') + QStringLiteral(" :erin!e@h QUIT :bye"),
        QStringLiteral("BATCH +"),
        QStringLiteral("BATCH -b0"),
        QStringLiteral("BATCH -b0"),
    }));
    EXPECT_EQ(b.events, (QStringList{Ev("OnUserChange", {QStringLiteral("dave!d@h"), QString::number(ru_quit)}),
                                     Ev("OnUserChange", {QStringLiteral("erin!e@h"), QString::number(ru_quit)})}));
    EXPECT_EQ(b.list.Items(), QStringList{QStringLiteral("alice")});
}
