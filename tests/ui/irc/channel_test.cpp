// Channel and query windows on a session whose lines are recorded instead of
// sent: the member menu's protocol lines, hostile names from the server
// refused, the caption with modes and topic, status lines per switch,
// closing, being kicked, the formatting menu, logs with hostile names.
#include "chat/chatlog.h"
#include "chat/chattext.h"
#include "irc/roomchat.h"
#include "ircwindowtest.h"
#include "ui/irc/memberlist.h"
#include "ui/widgets/avatarmemo.h"
#include "ui/widgets/chatcolorgrid.h"
#include "ui/widgets/chatinputmenu.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/richchat.h"
#include "ui/widgets/windowmenus.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QColor>
#include <QDateTime>
#include <QDirIterator>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QTest>

namespace {
QString LastLine(const TfChannel* w)
{
    return w->RichChat1->document()->lastBlock().text();
}

// Runs a member action on an item as the member menu would.
bool Act(TfChannel* w, const QString& item, TfChannel::TMemberAction action)
{
    w->PrepareUserContext(item);
    return w->MemberAction(action);
}
} // namespace

TEST(ChannelWindow, OpensListedWithMembersAndCaption)
{
    IrcUiTree t;
    WiredSession s;
    TfChannel* w = s.join(QStringLiteral("#room"), QStringLiteral("@me bob +carl %hal"));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parentWidget(), t.console->Panel_inner);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->Room(), QStringLiteral("#room"));
    EXPECT_EQ(TfChannel::Find(QStringLiteral("#ROOM")), w);
    EXPECT_EQ(menu_getitems(wk_Channel), QStringList{"#room"});
    EXPECT_EQ(WindowFromHandle(menu_caption2Handle(wk_Channel, QStringLiteral("#room"))), w);
    // "%" is no member prefix here until the server says so: a nick.
    EXPECT_EQ(w->ListBox1->Model()->Items(), (QStringList{"@me", "+carl", "%hal", "bob"}));
    EXPECT_EQ(w->formcaption->text(), QStringLiteral("Room #room <> - "));

    // Modes and topic from the server, colours and line breaks left out.
    s.line(QStringLiteral(":irc 324 me #room +nt"));
    s.line(QStringLiteral(":irc 332 me #room :\002Welcome\002 to \0034red\003 room"));
    EXPECT_EQ(w->formcaption->text(), QStringLiteral("Room #room <+nt> - Welcome to red room"));
    EXPECT_EQ(w->windowTitle(), w->formcaption->text());
    s.line(QStringLiteral(":bob!u@h TOPIC #room :new\ttopic"));
    EXPECT_EQ(w->CaptionText(), QStringLiteral("Room #room <+nt> - new topic"));

    // A second join of the same room (a rejoin) does not open another one.
    s.line(QStringLiteral(":me!u@h JOIN :#Room"));
    EXPECT_EQ(TfChannel::All().size(), 1);

    // A room name no server gives out opens nothing.
    s.line(QStringLiteral(":me!u@h JOIN :#a,#b"));
    EXPECT_EQ(TfChannel::All().size(), 1);
}

TEST(ChannelWindow, StatusLinesFollowMembersAndSwitches)
{
    IrcUiTree t;
    WiredSession s;
    TfChannel* w = s.join(QStringLiteral("#room"), QStringLiteral("@me bob carl"));
    ASSERT_NE(w, nullptr);
    struct Row {
        const char* line;
        QString status;
        QStringList members;
        int colour = 10; // of "+++": teal, red for a new operator
    };
    const Row rows[] = {
        {":dora!d@h JOIN :#room", UText(2, {"dora", "#room"}), {"@me", "bob", "carl", "dora"}},
        {":me!u@h MODE #room +o bob", UText(4, {"bob", "me"}), {"@bob", "@me", "carl", "dora"}, 4},
        {":me!u@h MODE #room +v carl", UText(10, {"carl", "me"}), {"@bob", "@me", "+carl", "dora"}},
        {":bob!u@h MODE #room -o me", UText(5, {"bob", "me"}), {"@bob", "+carl", "dora", "me"}},
        {":bob!u@h MODE #room -v carl", UText(11, {"bob", "carl"}), {"@bob", "carl", "dora", "me"}},
        {":bob!u@h NICK :bobby", UText(9, {"bob", "bobby"}), {"@bobby", "carl", "dora", "me"}},
        {":bobby!u@h KICK #room carl :go", UText(6, {"carl", "#room", "bobby"}), {"@bobby", "dora", "me"}},
        {":dora!d@h PART #room", UText(3, {"dora", "#room"}), {"@bobby", "me"}},
        {":bobby!u@h QUIT :bye now", UText(8, {"bobby", "bye now"}), {"me"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        s.line(QLatin1String(r.line));
        EXPECT_EQ(w->ListBox1->Model()->Items(), r.members);
        EXPECT_EQ(LastLine(w), QStringLiteral("+++ ") + r.status);
        const QList<Fragment> runs = Fragments(w->RichChat1->document()->lastBlock());
        ASSERT_FALSE(runs.isEmpty());
        EXPECT_EQ(runs[0].format.foreground().color(), ChatColor(r.colour));
        EXPECT_EQ(runs[0].format.fontWeight(), QFont::Bold);
    }

    // With IRC/Join and IRC/Quit switched off, members still come and go,
    // silently; parts are still told.
    IniWriteBool(QStringLiteral("IRC"), QStringLiteral("Join"), false);
    IniWriteBool(QStringLiteral("IRC"), QStringLiteral("Quit"), false);
    const TEnabledRoomEvents events = TfChannel::RoomEventsFromSettings();
    EXPECT_EQ(events, AllRoomEvents & ~RoomEventBit(ru_Join) & ~RoomEventBit(ru_quit));
    s.irc.setEnabledRoomEvents(events);
    const int blocks = w->RichChat1->document()->blockCount();
    s.line(QStringLiteral(":eve!e@h JOIN :#room"));
    s.line(QStringLiteral(":fay!f@h JOIN :#room"));
    s.line(QStringLiteral(":eve!e@h QUIT :x"));
    EXPECT_EQ(w->ListBox1->Model()->Items(), (QStringList{"fay", "me"}));
    EXPECT_EQ(w->RichChat1->document()->blockCount(), blocks);
    s.line(QStringLiteral(":fay!f@h PART #room"));
    EXPECT_EQ(LastLine(w), QStringLiteral("+++ ") + UText(3, {"fay", "#room"}));

    // A window opened now leaves those lines out itself, while the session
    // reports every change: being kicked still closes it with IRC/kick off.
    IniWriteBool(QStringLiteral("IRC"), QStringLiteral("kick"), false);
    s.irc.setEnabledRoomEvents(AllRoomEvents);
    QPointer<TfChannel> quiet = s.join(QStringLiteral("#quiet"), QStringLiteral("@bob me"));
    ASSERT_TRUE(quiet);
    s.line(QStringLiteral(":eve!e@h JOIN :#quiet"));
    s.line(QStringLiteral(":bob!u@h KICK #quiet eve :x"));
    EXPECT_EQ(quiet->RichChat1->toPlainText(), QString());
    s.line(QStringLiteral(":bob!u@h PART #quiet"));
    EXPECT_EQ(LastLine(quiet), QStringLiteral("+++ ") + UText(3, {"bob", "#quiet"}));
    bool noticed = false;
    WhenShown<TMessagePopup>([&](TMessagePopup& p) {
        noticed = true;
        p.setModalResult(Tvorlage::mrOk);
    });
    s.line(QStringLiteral(":carl!c@h KICK #quiet me :out"));
    EXPECT_TRUE(WaitFor([&] { return noticed; }));
    EXPECT_TRUE(quiet.isNull() || !quiet->isVisible());
}

TEST(ChannelWindow, AMemberIsListedOnce)
{
    IrcUiTree t;
    WiredSession s;
    TfChannel* w = s.join(QStringLiteral("#room"), QStringLiteral("@me bob +carl"));
    ASSERT_NE(w, nullptr);
    // A server repeating a JOIN, or one for a member it listed with a mode,
    // or naming a new nick that someone still holds: one row per member.
    for (int i = 0; i < 3; ++i)
        s.line(QStringLiteral(":bob!u@h JOIN :#room"));
    s.line(QStringLiteral(":carl!c@h JOIN :#room"));
    EXPECT_EQ(w->ListBox1->Model()->Items(), (QStringList{"@me", "bob", "carl"}));
    s.line(QStringLiteral(":bob!u@h NICK :Carl"));
    EXPECT_EQ(w->ListBox1->Model()->Items(), (QStringList{"@me", "Carl"}));
}

TEST(ChannelWindow, MembersShowWhatIsKnownAboutThem)
{
    IrcUiTree t;
    WiredSession s;
    // The server offers the capabilities; the session takes them.
    const QString caps =
        QStringLiteral("away-notify account-notify extended-join invite-notify server-time userhost-in-names");
    s.line(QStringLiteral(":irc CAP me NEW :") + caps);
    ASSERT_TRUE(s.take().contains(QStringLiteral("CAP REQ :") + caps));
    s.line(QStringLiteral(":irc CAP me ACK :") + caps);
    TfChannel* w = s.join(QStringLiteral("#room"), QStringLiteral("@me bob!b@bob.example carl"));
    ASSERT_NE(w, nullptr);
    TMemberListModel* m = w->ListBox1->Model();
    const auto tip = [m](const QString& item) { return m->data(m->index(m->RowOf(item)), Qt::ToolTipRole).toString(); };
    const auto grey = [m](const QString& item) {
        return m->data(m->index(m->RowOf(item)), Qt::ForegroundRole).value<QColor>() == QColor(Qt::gray);
    };
    EXPECT_EQ(m->Items(), (QStringList{"@me", "bob", "carl"}));
    EXPECT_TRUE(tip(QStringLiteral("bob")).contains(QLatin1String("bob (b@bob.example)")));

    // A JOIN with account and real name; both show, as text.
    s.line(QStringLiteral(":dora!d@dora.example JOIN #room dora-acct :<b>Dora</b> 4Red"));
    const QString dora = tip(QStringLiteral("dora"));
    EXPECT_TRUE(dora.contains(QLatin1String("dora (d@dora.example)"))) << dora.toStdString();
    EXPECT_TRUE(dora.contains(UText(50, {"dora-acct"}).toHtmlEscaped())) << dora.toStdString();
    EXPECT_TRUE(dora.contains(UText(51, {"&lt;b&gt;Dora&lt;/b&gt; Red"}))) << dora.toStdString();
    EXPECT_FALSE(dora.contains(QLatin1String("<b>")));

    // Away and back: grey and told in the tooltip, then not.
    EXPECT_FALSE(grey(QStringLiteral("bob")));
    s.line(QStringLiteral(":bob!b@bob.example AWAY :lunch"));
    EXPECT_TRUE(grey(QStringLiteral("bob")));
    EXPECT_TRUE(tip(QStringLiteral("bob")).contains(UText(52)));
    s.line(QStringLiteral(":bob!b@bob.example AWAY"));
    EXPECT_FALSE(grey(QStringLiteral("bob")));
    // An account that comes with a login, and one that goes.
    s.line(QStringLiteral(":carl!c@h ACCOUNT carl-acct"));
    EXPECT_TRUE(tip(QStringLiteral("carl")).contains(UText(50, {"carl-acct"})));
    s.line(QStringLiteral(":carl!c@h ACCOUNT *"));
    EXPECT_FALSE(tip(QStringLiteral("carl")).contains(UText(50, {"carl-acct"})));
    // Someone who leaves takes what was known along.
    s.line(QStringLiteral(":dora!d@dora.example PART #room"));
    s.line(QStringLiteral(":dora!d@dora.example JOIN #room * :Dora"));
    EXPECT_FALSE(tip(QStringLiteral("dora")).contains(UText(50, {"dora-acct"}).toHtmlEscaped()));

    // An invitation by a member, a netsplit and its netjoin: one line each.
    s.line(QStringLiteral(":dora!d@dora.example INVITE eve #room"));
    EXPECT_EQ(LastLine(w), QStringLiteral("+++ ") + UText(53, {"dora", "eve", "#room"}));
    s.line(QStringLiteral("BATCH +s1 netsplit hub.example leaf.example"));
    s.line(QStringLiteral("@batch=s1 :bob!b@bob.example QUIT :hub.example leaf.example"));
    s.line(QStringLiteral("@batch=s1 :carl!c@h QUIT :hub.example leaf.example"));
    s.line(QStringLiteral("BATCH -s1"));
    EXPECT_EQ(LastLine(w), QStringLiteral("+++ ") + UText(54, {"hub.example leaf.example", "bob, carl"}));
    EXPECT_EQ(m->Items(), (QStringList{"@me", "dora"}));
    s.line(QStringLiteral("BATCH +j1 netjoin hub.example leaf.example"));
    s.line(QStringLiteral("@batch=j1 :bob!b@bob.example JOIN #room"));
    s.line(QStringLiteral("BATCH -j1"));
    EXPECT_EQ(LastLine(w), QStringLiteral("+++ ") + UText(55, {"hub.example leaf.example", "bob"}));

    // A status line the server dates back (history) shows its time.
    const QDateTime then = QDateTime::currentDateTime().addSecs(-3600);
    s.line(QStringLiteral("@time=") + then.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")) +
           QStringLiteral(" :fay!f@h JOIN #room * :Fay"));
    const QString stamp =
        StripChatCodes(TTomIRC::StampText(then.toMSecsSinceEpoch(), QDateTime::currentMSecsSinceEpoch()));
    ASSERT_TRUE(stamp.contains(then.toString(QStringLiteral("HH:mm"))));
    EXPECT_EQ(LastLine(w), stamp + QStringLiteral("+++ ") + UText(2, {"fay", "#room"}));
}

TEST(ChannelWindow, MemberMenuSendsProtocolLines)
{
    IrcUiTree t;
    WiredSession s;
    TfChannel* w = s.join(QStringLiteral("#room"), QStringLiteral("@me bob +carl"));
    ASSERT_NE(w, nullptr);
    s.take();
    const quint64 interpreted = s.irc.InterpreterRuns();

    struct Row {
        const char* item;
        TfChannel::TMemberAction action;
        QStringList lines;
        QString status;
    };
    const QString ctcp = QStringLiteral("\001");
    const Row rows[] = {
        {"+carl", TfChannel::ma_Finger, {"PRIVMSG carl :" + ctcp + "FINGER" + ctcp}, "Command: /CTCP carl Finger"},
        {"bob", TfChannel::ma_Version, {"PRIVMSG bob :" + ctcp + "VERSION" + ctcp}, "Command: /CTCP bob Version"},
        {"bob", TfChannel::ma_Time, {"PRIVMSG bob :" + ctcp + "TIME" + ctcp}, "Command: /CTCP bob Time"},
        {"bob", TfChannel::ma_Who, {"WHO bob"}, "Command: /WHO bob"},
        {"bob", TfChannel::ma_Whois, {"WHOIS bob"}, "Command: /WHOIS bob"},
        {"bob", TfChannel::ma_Op, {"MODE #room +o bob"}, "Command: /MODE #room +o bob"},
        {"+carl", TfChannel::ma_Deop, {"MODE #room -o carl"}, "Command: /MODE #room -o carl"},
        {"+carl", TfChannel::ma_Kick, {"KICK #room carl"}, "Command: /KICK #room carl"},
        {"bob", TfChannel::ma_Ban, {"WHO bob"}, "Command: /WHO bob"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.item) + " " + std::to_string(r.action));
        s.status.clear();
        EXPECT_TRUE(Act(w, QLatin1String(r.item), r.action));
        EXPECT_EQ(s.take(), r.lines);
        EXPECT_EQ(s.status, QStringList{r.status});
    }
    EXPECT_EQ(s.whois, QStringList{"bob"});

    // The ban goes out when the WHO answer names bob's user and host.
    s.line(QStringLiteral(":irc 352 me #room bobu bob.example irc bob H :0 Bob"));
    EXPECT_EQ(s.take(), QStringList{"MODE #room +b *!bobu@bob.example"});
    EXPECT_EQ(TfChannel::BanMode(), 1);
    // Kick and ban: the kick first, then the same ban.
    EXPECT_TRUE(Act(w, QStringLiteral("+carl"), TfChannel::ma_KickBan));
    EXPECT_EQ(s.take(), QStringList{"WHO carl"});
    s.line(QStringLiteral(":irc 352 me #room cu 10.0.0.1 irc carl H+ :0 Carl"));
    EXPECT_EQ(s.take(), (QStringList{"KICK #room carl", "MODE #room +b *!cu@10.0.0.1"}));
    EXPECT_EQ(TfChannel::BanMode(), 2);

    // Ping: a time stamp for others, a refusal for oneself.
    EXPECT_TRUE(Act(w, QStringLiteral("bob"), TfChannel::ma_Ping));
    const QStringList ping = s.take();
    ASSERT_EQ(ping.size(), 1);
    EXPECT_TRUE(ping[0].startsWith(QStringLiteral("PRIVMSG bob :\001PING "))) << qPrintable(ping[0]);
    s.status.clear();
    EXPECT_FALSE(Act(w, QStringLiteral("@me"), TfChannel::ma_Ping));
    EXPECT_TRUE(s.take().isEmpty());
    EXPECT_EQ(s.status, QStringList{UText(14)});

    // None of it went through the command interpreter.
    EXPECT_EQ(s.irc.InterpreterRuns(), interpreted);

    // A ban whose WHO a full send queue refused is refused, and a later
    // answer about that member (asked for another reason) bans nobody.
    s.line(QStringLiteral(":irc 001 me :Welcome"));
    while (s.irc.SendQueueLength() < TSendQueue::kMaxLines)
        ASSERT_TRUE(s.irc.SendOwnLine(QStringLiteral("PING :fill")));
    s.take();
    EXPECT_FALSE(Act(w, QStringLiteral("bob"), TfChannel::ma_Ban));
    EXPECT_TRUE(s.take().isEmpty());
    s.irc.CancelSendQueue();
    s.line(QStringLiteral(":irc 352 me #room bobu bob.example irc bob H :0 Bob"));
    EXPECT_TRUE(s.take().isEmpty());

    // Not connected: nothing goes out.
    s.irc.setWireSink({});
    EXPECT_FALSE(Act(w, QStringLiteral("bob"), TfChannel::ma_Kick));
}

TEST(ChannelWindow, MemberMenuFollowsOperatorAndSelf)
{
    IrcUiTree t;
    WiredSession s;
    TfChannel* w = s.join(QStringLiteral("#room"), QStringLiteral("@me bob"));
    ASSERT_NE(w, nullptr);
    const auto enabled = [w] {
        QString out;
        for (QAction* a : {w->mi_query, w->mi_dcc, w->mi_dccchat, w->mi_dccsend, w->mi_ctcp, w->mi_who, w->mi_whois,
                           w->mi_op, w->mi_deop, w->mi_kick, w->mi_ban, w->mi_kickban})
            out += a->isEnabled() ? u'1' : u'0';
        return out;
    };
    w->PrepareUserContext(QStringLiteral("bob"));
    EXPECT_EQ(TfChannel::RememberedMember(), QStringLiteral("bob"));
    // No DCC windows yet: DCC is disabled and says why.
    EXPECT_EQ(enabled(), QStringLiteral("100011111111"));
    EXPECT_EQ(w->mi_dcc->toolTip(), UText(47));
    // Oneself: no DCC, no CTCP.
    w->PrepareUserContext(QStringLiteral("@me"));
    EXPECT_EQ(enabled(), QStringLiteral("100001111111"));
    // Without "@" before the own nick the operator actions go.
    s.line(QStringLiteral(":bob!u@h MODE #room -o me"));
    w->PrepareUserContext(QStringLiteral("bob"));
    EXPECT_EQ(enabled(), QStringLiteral("100011100000"));
    // With the session's DCC request and the dialog's file offer, DCC is on.
    QStringList dcc;
    s.irc.OnDCCChat = [&](TTomIRC&, bool self, const QString& nick, const QString&, const QString&) {
        dcc << QStringLiteral("%1 %2").arg(self).arg(nick);
    };
    IrcWindowHost().DCCSendFile = [&](TTomIRC&, const QString& nick, const QString& file, qint64 size) {
        dcc << QStringLiteral("%1 %2 %3").arg(nick, file).arg(size);
    };
    w->PrepareUserContext(QStringLiteral("bob"));
    EXPECT_EQ(enabled(), QStringLiteral("111111100000"));
    EXPECT_TRUE(w->MemberAction(TfChannel::ma_DCCChat));
    // Send File: the file dialog opens in the program directory; the chosen
    // file and its size go to the dialog's DCC send.
    t.write(QStringLiteral("photo.jpg"), QByteArray(1234, 'x'));
    QString startDir;
    WhenShown<QFileDialog>([&](QFileDialog& d) {
        startDir = d.directory().absolutePath();
        d.selectFile(t.path(QStringLiteral("photo.jpg")));
        QMetaObject::invokeMethod(&d, "accept");
    });
    EXPECT_TRUE(w->MemberAction(TfChannel::ma_DCCSend));
    EXPECT_EQ(QDir(startDir), QDir(t.path()));
    EXPECT_EQ(dcc, (QStringList{"1 bob", "bob " + t.path(QStringLiteral("photo.jpg")) + " 1234"}));
    EXPECT_TRUE(s.take().filter(QStringLiteral("DCC")).isEmpty());

    // A right click on a member remembers it and pops the menu up.
    w->ListBox1->show();
    const QRect bob = w->ListBox1->visualRect(w->ListBox1->Model()->index(0));
    QTest::mouseClick(w->ListBox1->viewport(), Qt::RightButton, {}, bob.center());
    EXPECT_EQ(TfChannel::RememberedMember(), QStringLiteral("bob"));
    EXPECT_EQ(qobject_cast<QMenu*>(QApplication::activePopupWidget()), w->UserContext);
    w->UserContext->close();
}

TEST(ChannelWindow, HostileNamesNeverBecomeCommands)
{
    IrcUiTree t;
    WiredSession s;
    // Names a hostile server might list. Each would change the command it
    // went into: more targets, a wildcard, another command, a broken line.
    const QString longNick(100, u'n');
    TfChannel* w =
        s.join(QStringLiteral("#room"), QStringLiteral("@me evil,root /quit x*y a!b@c \001ACTION ") + longNick);
    ASSERT_NE(w, nullptr);
    s.take();
    const quint64 interpreted = s.irc.InterpreterRuns();
    for (const QString& item : w->ListBox1->Model()->Items()) {
        if (item == QLatin1String("@me"))
            continue;
        for (TfChannel::TMemberAction a :
             {TfChannel::ma_Query, TfChannel::ma_Finger, TfChannel::ma_Ping, TfChannel::ma_Who, TfChannel::ma_Whois,
              TfChannel::ma_Op, TfChannel::ma_Kick, TfChannel::ma_Ban}) {
            SCOPED_TRACE(item.toStdString() + " " + std::to_string(a));
            s.status.clear();
            EXPECT_FALSE(Act(w, item, a));
            EXPECT_TRUE(s.take().isEmpty());
            ASSERT_EQ(s.status.size(), 1);
            EXPECT_TRUE(s.status[0].startsWith(UText(48).section(QStringLiteral("%s"), 0, 0)));
        }
    }
    EXPECT_TRUE(Tchat_win::All().isEmpty());
    EXPECT_TRUE(s.whois.isEmpty());

    // A WHO answer with wildcards for user or host bans nobody.
    s.line(QStringLiteral(":carl!c@h JOIN :#room"));
    for (const char* answer : {":irc 352 me #room * h irc carl H :0 C", ":irc 352 me #room c *.* irc carl H :0 C",
                               ":irc 352 me #room c h!x irc carl H :0 C"}) {
        SCOPED_TRACE(answer);
        EXPECT_TRUE(Act(w, QStringLiteral("carl"), TfChannel::ma_KickBan));
        EXPECT_EQ(s.take(), QStringList{"WHO carl"});
        s.line(QLatin1String(answer));
        EXPECT_TRUE(s.take().isEmpty());
    }
    EXPECT_EQ(s.irc.InterpreterRuns(), interpreted);
}

TEST(ChannelWindow, ClosingPartsOnceAndFollowsTheServer)
{
    IrcUiTree t;
    WiredSession s;
    QStringList closed;
    IrcWindowHost().ChannelClosed = [&](TfChannel& w) { closed << w.Room(); };

    // Escape in the input closes the window like its close button: one PART.
    QPointer<TfChannel> w = s.join(QStringLiteral("#one"), QStringLiteral("@me"));
    ASSERT_TRUE(w);
    s.take();
    QTest::keyClick(w->memo_input, Qt::Key_Escape);
    EXPECT_EQ(s.take(), QStringList{"PART #one"});
    EXPECT_TRUE(menu_getitems(wk_Channel).isEmpty());
    EXPECT_EQ(TfChannel::Find(QStringLiteral("#one")), nullptr);
    s.line(QStringLiteral(":me!u@h PART #one"));
    EXPECT_TRUE(s.take().isEmpty());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());

    // The server's PART (a /part typed elsewhere) closes the window, no PART.
    w = s.join(QStringLiteral("#two"), QStringLiteral("@me"));
    s.take();
    s.line(QStringLiteral(":me!u@h PART #two"));
    EXPECT_TRUE(s.take().isEmpty());
    EXPECT_FALSE(w->isVisible());

    // Kicked: the window closes and says by whom; nothing is sent.
    w = s.join(QStringLiteral("#three"), QStringLiteral("me @bob"));
    s.take();
    QString notice;
    WhenShown<TMessagePopup>([&](TMessagePopup& p) {
        notice = p.TextLabel->text();
        p.setModalResult(Tvorlage::mrOk);
    });
    s.line(QStringLiteral(":bob!u@h KICK #three me :out"));
    EXPECT_EQ(LastLine(w), QStringLiteral("+++ ") + UText(6, {"me", "#three", "bob"}));
    EXPECT_TRUE(WaitFor([&] { return !notice.isEmpty(); }));
    EXPECT_TRUE(notice.contains(UText(7, {"#three", "bob"}))) << qPrintable(notice);
    EXPECT_TRUE(w.isNull() || !w->isVisible());
    EXPECT_TRUE(s.take().isEmpty());
    EXPECT_EQ(closed, (QStringList{"#one", "#two", "#three"}));
}

TEST(QueryWindow, OpensOnMessagesAndFollowsThePartner)
{
    IrcUiTree t;
    WiredSession s;
    TfChannel* room = s.join(QStringLiteral("#room"), QStringLiteral("@me bob"));
    s.line(QStringLiteral(":bob!u@h PRIVMSG me :hello there"));
    Tchat_win* q = Tchat_win::Find(QStringLiteral("BOB"));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->windowTitle(), QStringLiteral("Private chat with bob"));
    EXPECT_EQ(q->parentWidget(), t.console->Panel_inner);
    EXPECT_EQ(menu_getitems(wk_OneToOne), QStringList{"Private chat with bob"});
    EXPECT_EQ(q->RichChat1->document()->lastBlock().text(), QStringLiteral("<bob> hello there"));
    EXPECT_EQ(q->QueryContext->actions()[0]->text(), QStringLiteral("Copy"));

    // Typing sends to bob.
    s.take();
    QTest::keyClicks(q->Memo2, QStringLiteral("hi bob"));
    QTest::keyClick(q->Memo2, Qt::Key_Return);
    EXPECT_EQ(s.take(), QStringList{"PRIVMSG bob :hi bob"});

    // The partner's new nick: caption, menu entry and where text goes.
    s.line(QStringLiteral(":bob!u@h NICK :robert"));
    EXPECT_EQ(q->Partner(), QStringLiteral("robert"));
    EXPECT_EQ(q->windowTitle(), QStringLiteral("Private chat with robert"));
    EXPECT_EQ(menu_getitems(wk_OneToOne), QStringList{"Private chat with robert"});
    s.line(QStringLiteral(":robert!u@h PRIVMSG me :still me"));
    EXPECT_EQ(Tchat_win::All().size(), 1);
    s.line(QStringLiteral(":robert!u@h QUIT :gone"));
    EXPECT_EQ(q->RichChat1->document()->lastBlock().text(),
              QStringLiteral("+++ ") + ShippedEnglish(QStringLiteral("ChatWin"))
                                           .value(QStringLiteral("4"))
                                           .replace(QLatin1String("%s"), QLatin1String("robert")));

    // A double click on a member opens (or brings up) the query with it.
    room->ListBox1->show();
    room->ListBox1->Model()->AddItem(QStringLiteral("carl"));
    const QRect carl = room->ListBox1->visualRect(
        room->ListBox1->Model()->index(room->ListBox1->Model()->RowOf(QStringLiteral("carl"))));
    QTest::mouseDClick(room->ListBox1->viewport(), Qt::LeftButton, {}, carl.center());
    ASSERT_NE(Tchat_win::Find(QStringLiteral("carl")), nullptr);
    EXPECT_EQ(menu_getitems(wk_OneToOne), (QStringList{"Private chat with robert", "Private chat with carl"}));

    // Escape closes the query; the next message opens a new one.
    QPointer<Tchat_win> old = q;
    QTest::keyClick(q->Memo2, Qt::Key_Escape);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    s.line(QStringLiteral(":robert!u@h PRIVMSG me :back"));
    ASSERT_NE(Tchat_win::Find(QStringLiteral("robert")), nullptr);
    EXPECT_EQ(Tchat_win::Find(QStringLiteral("robert"))->RichChat1->document()->lastBlock().text(),
              QStringLiteral("<robert> back"));
}

TEST(ChannelWindow, FormattingMenuInsertsAtTheCaret)
{
    IrcUiTree t;
    WiredSession s;
    TfChannel* w = s.join(QStringLiteral("#room"), QStringLiteral("@me"));
    ASSERT_NE(w, nullptr);
    struct Row {
        int tag;
        QString inserted;
    };
    const Row rows[] = {{1, "\002"}, {2, "\026"}, {3, "\037"}, {5, "\022"}, {6, "\001ACTION "}, {7, "\021"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tag);
        w->memo_input->SetText(QStringLiteral("ab"));
        w->memo_input->SetCaretPosition(1);
        ASSERT_NE(w->popup_input->ItemByTag(r.tag), nullptr);
        w->popup_input->ItemByTag(r.tag)->trigger();
        EXPECT_EQ(w->memo_input->Text(), u'a' + r.inserted + u'b');
        EXPECT_EQ(w->memo_input->CaretPosition(), 1 + r.inserted.size());
    }
    EXPECT_EQ(w->popup_input->ItemByTag(1)->text(), UText(19));
    EXPECT_EQ(w->popup_input->ItemByTag(14)->text(), UText(29));
    // The colour pair; Cancel gives 1 and 0.
    w->memo_input->SetText(QString());
    WhenShown<TChatColorDialog>([](TChatColorDialog& d) { d.CancelButton->click(); });
    w->popup_input->Execute(4);
    EXPECT_EQ(w->memo_input->Text(), QStringLiteral("\0031,0"));
    // Editing: select all and delete.
    w->popup_input->Execute(14);
    w->popup_input->Execute(13);
    EXPECT_EQ(w->memo_input->Text(), QString());
    // The output's menu.
    EXPECT_EQ(w->ChannelContext->actions()[0]->text(), UText(15));
    EXPECT_TRUE(w->mi_log->isCheckable());
    EXPECT_FALSE(w->mi_log->isChecked());
}

TEST(ChannelWindow, LogsStayInTheLogDirectory)
{
    IrcUiTree t;
    WiredSession s;
    IniWriteString(QStringLiteral("IRC"), QStringLiteral("LogFiles"), t.path(QStringLiteral("logs")));
    struct Row {
        const char* room;
        const char* file;
    };
    const Row rows[] = {
        {"#talk", "#talk.txt"},
        {"#a/../../escape", "#a%2F..%2F..%2Fescape.txt"},
        // The log is named after the name as the server compares it: under
        // its rfc1459 case mapping "\\" and "|" are one.
        {"#..\\..\\win", "#..|..|win.txt"},
        {"#x:y|z", "#x:y|z.txt"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.room);
        TfChannel* w = s.join(QLatin1String(r.room), QStringLiteral("@me"));
        ASSERT_NE(w, nullptr);
        w->mi_log->trigger();
        EXPECT_TRUE(w->mi_log->isChecked());
        s.line(QStringLiteral(":bob!u@h PRIVMSG ") + QLatin1String(r.room) + QStringLiteral(" :logged"));
        EXPECT_TRUE(t.read(QStringLiteral("logs/") + QLatin1String(r.file)).contains("<bob>logged"));
        w->mi_log->trigger();
        EXPECT_FALSE(w->mi_log->isChecked());
    }
    // Query logs are named after the partner; a device name is not used as it is.
    s.line(QStringLiteral(":con!u@h PRIVMSG me :hi"));
    Tchat_win* q = Tchat_win::Find(QStringLiteral("con"));
    ASSERT_NE(q, nullptr);
    q->mi_log->trigger();
    s.line(QStringLiteral(":con!u@h PRIVMSG me :logged too"));
    EXPECT_TRUE(t.read(QStringLiteral("logs/%63on.txt")).contains("<con>logged too"));

    // Every file written is inside the log directory.
    QStringList files;
    QDirIterator it(t.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next().mid(t.path().size());
        if (f.endsWith(QLatin1String(".txt")) && !f.startsWith(QLatin1String("skins/")))
            files << f;
    }
    files.sort();
    EXPECT_EQ(files, (QStringList{"logs/#..|..|win.txt", "logs/#a%2F..%2F..%2Fescape.txt", "logs/#talk.txt",
                                  "logs/#x:y|z.txt", "logs/%63on.txt"}));
}

TEST(ChannelChatLog, FileNamesFromHostileNames)
{
    struct Row {
        const char* name;
        const char* file;
    };
    const Row rows[] = {
        {"#talk", "#talk"},          {"..", "%2E%2E"},   {"../x", "%2E.%2Fx"},     {".hidden", "%2Ehidden"},
        {"a\\b", "a%5Cb"},           {"CON", "%43ON"},   {"nul.txt", "%6Eul.txt"}, {"com1", "%63om1"},
        {"LPT9.log", "%4CPT9.log"},  {"com10", "com10"}, {"console", "console"},   {"end.", "end%2E"},
        {"tab\there", "tab%09here"}, {"", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(TChatLog::FileNameFor(QString::fromUtf8(r.name), false), QString::fromUtf8(r.file)) << r.name;
    EXPECT_LE(TChatLog::FileNameFor(QString(300, u'\u00e9'), false).toUtf8().size(), 200);
}
