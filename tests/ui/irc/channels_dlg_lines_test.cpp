// The chat-room dialog with the program's channel windows, fed server lines
// directly (its session's lines go to a list): the Control page from mode
// answers, Room modes from a channel window, repeated joins, and what a
// server or a stranger can make the dialog ask the user.
#include "config/dformat.h"
#include "ircwindowtest.h"
#include "ui/irc/channels_dlg.h"
#include "ui/irc/chatrooms.h"
#include "ui/irc/form_join.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/richchat.h"
#include "ui/widgets/windowmenus.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>

namespace {
class ChatRoomDialogLines : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tchannels_dlg::Hooks() = {};
        Tchannels_dlg::InstallProgramHooks();
        dlg = Tchannels_dlg::Open();
        dlg->Ui.Error = [](int, const QString&, const QString&) { return 1; };
        dlg->Ui.Notification = [](const QString&) {};
        TTomIRC& irc = *dlg->IRC;
        irc.setNick(QStringLiteral("me"));
        irc.setFloodLinesperSec(100);
        irc.setWireSink([this](const QByteArray& bytes) {
            for (const QByteArray& l : bytes.split('\n'))
                if (!l.trimmed().isEmpty())
                    sent << QString::fromUtf8(l).remove(u'\r');
        });
    }
    void TearDown() override
    {
        delete dlg.data();
        Tchannels_dlg::Hooks() = {};
    }
    void line(const QString& l)
    {
        dlg->IRC->ProcessLine(l);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
    void join(const QString& room)
    {
        line(QStringLiteral(":me!u@h JOIN :") + room);
        line(QStringLiteral(":irc 353 me = ") + room + QStringLiteral(" :@me bob"));
        line(QStringLiteral(":irc 366 me ") + room + QStringLiteral(" :End of NAMES list"));
    }
    QStringList take()
    {
        QStringList s = sent;
        sent.clear();
        return s;
    }

    IrcUiTree tree;
    QPointer<Tchannels_dlg> dlg;
    QStringList sent;
};
} // namespace

TEST_F(ChatRoomDialogLines, ControlPageFollowsTheShownRoomOnly)
{
    join(QStringLiteral("#a"));
    join(QStringLiteral("#b"));
    line(QStringLiteral(":irc 332 me #a :") + QString(450, u't'));
    take();
    dlg->PageControl->setCurrentWidget(dlg->control_tab);
    EXPECT_EQ(dlg->ActivatedChannels->currentText(), QStringLiteral("#a"));
    EXPECT_EQ(take(), (QStringList{"MODE #a", "TOPIC #a", "MODE #a +b"}));

    // The answer fills the page.
    line(QStringLiteral(":irc 324 me #a +tnl 25"));
    EXPECT_TRUE(dlg->cb_topicops->isChecked() && dlg->cb_noexternal->isChecked() && dlg->cb_limit->isChecked());
    EXPECT_EQ(dlg->limit_edit->value(), 25);
    EXPECT_FALSE(dlg->cb_key->isChecked() || dlg->cb_moderated->isChecked());

    // The modes of a room the page does not show (the session asks by
    // itself after a mode change, or a room joined since) leave it alone.
    join(QStringLiteral("#c"));
    line(QStringLiteral(":irc 324 me #c +ks secret"));
    line(QStringLiteral(":bob!u@h TOPIC #c :elsewhere"));
    EXPECT_EQ(dlg->ActivatedChannels->currentText(), QStringLiteral("#a"));
    EXPECT_FALSE(dlg->cb_key->isChecked());
    EXPECT_TRUE(dlg->cb_limit->isChecked());
    EXPECT_NE(dlg->Edit2->text(), QStringLiteral("elsewhere"));

    // Update after unchecking Limit and checking Moderated: the change
    // only, and no topic: the long topic was not touched (the edit holds
    // less of it than the room has).
    take();
    dlg->cb_limit->setChecked(false);
    dlg->cb_moderated->setChecked(true);
    dlg->update_buttonClick();
    EXPECT_EQ(take(), QStringList{"MODE #a -l +m  "});
    EXPECT_EQ(dlg->StatusText(), QStringLiteral("Sent: /MODE #a -l +m  "));
}

TEST_F(ChatRoomDialogLines, RoomModesOfAChannelWindowAskAboutThatRoom)
{
    join(QStringLiteral("#a"));
    join(QStringLiteral("#b"));
    take();
    dlg->MinimizeWindow();
    TfChannel* b = TfChannel::Find(QStringLiteral("#b"));
    ASSERT_NE(b, nullptr);
    b->ChannelModesClick();
    EXPECT_EQ(dlg->PageControl->currentWidget(), dlg->control_tab);
    EXPECT_EQ(dlg->ActivatedChannels->currentText(), QStringLiteral("#b"));
    // Asked about #b alone: an answer about another room would come first
    // and could be taken for it.
    EXPECT_EQ(take(), (QStringList{"MODE #b", "TOPIC #b", "MODE #b +b"}));
    EXPECT_FALSE(dlg->IsMinimizedWindow());
    EXPECT_TRUE(menu_getitems(wk_Other).contains(UText(12))) << qPrintable(menu_getitems(wk_Other).join(u'|'));

    // Again on the open page: asked again.
    b->ChannelModesClick();
    EXPECT_EQ(take(), (QStringList{"MODE #b", "TOPIC #b", "MODE #b +b"}));
}

TEST_F(ChatRoomDialogLines, RepeatedJoinsAreOneWindowAndOneVisit)
{
    ASSERT_TRUE(dlg->IRC->SendRaw(QStringLiteral("JOIN #talk")));
    for (int i = 0; i < 3; ++i)
        line(QStringLiteral(":me!u@h JOIN :#talk"));
    EXPECT_EQ(dlg->ChannelWindows().size(), 1);
    const QList<TFavorites::TEntry> favourites = TFavorites(Tchannels_dlg::FavoritesFile()).Read();
    ASSERT_EQ(favourites.size(), 1);
    EXPECT_EQ(favourites[0].Visits, 1);

    // Names no window is opened for are no visits either, nor names the
    // file cannot keep.
    ASSERT_TRUE(dlg->IRC->SendRaw(QStringLiteral("JOIN #a,#b,#x=9")));
    line(QStringLiteral(":me!u@h JOIN :#a,#b"));
    line(QStringLiteral(":me!u@h JOIN :#x=9"));
    EXPECT_EQ(TFavorites(Tchannels_dlg::FavoritesFile()).Read().size(), 1);
}

// Rooms the server joins us to without our asking: a few windows, no
// visits, and channels.ini stays as the user made it.
TEST_F(ChatRoomDialogLines, ForcedJoinsOpenFewWindowsAndAreNoVisits)
{
    const QByteArray before = [] {
        QFile f(Tchannels_dlg::FavoritesFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    for (int i = 0; i < 40; ++i)
        line(QStringLiteral(":me!u@h JOIN :#forced%1").arg(i));
    EXPECT_EQ(dlg->ChannelWindows().size(), TTomIRC::kMaxForcedRooms);
    QFile f(Tchannels_dlg::FavoritesFile());
    EXPECT_EQ(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray(), before);
    // The rest is left again, in a few lines.
    Pump(200);
    const QStringList parts = take().filter(QStringLiteral("PART #forced"));
    EXPECT_EQ(parts.join(u',').count(u'#'), 40 - TTomIRC::kMaxForcedRooms);
    EXPECT_LE(parts.size(), 3);
    // A room the user asks for opens and counts as always.
    dlg->IRC->SendRaw(QStringLiteral("JOIN #mine"));
    line(QStringLiteral(":me!u@h JOIN :#mine"));
    EXPECT_EQ(dlg->ChannelWindows().size(), TTomIRC::kMaxForcedRooms + 1);
    const QList<TFavorites::TEntry> favourites = TFavorites(Tchannels_dlg::FavoritesFile()).Read();
    ASSERT_EQ(favourites.size(), 1);
    EXPECT_EQ(favourites[0].Room, QStringLiteral("#mine"));
}

TEST_F(ChatRoomDialogLines, OneQuestionAtATime)
{
    // However many refusals of the nick arrive, one proposal is asked.
    int asked = 0;
    dlg->Ui.AskNick = [&](const QString&, const QString&, const QString& proposal) {
        // More refusals while the user thinks.
        if (++asked == 1) {
            line(QStringLiteral(":irc 433 * me :Nickname is already in use"));
            QCoreApplication::processEvents();
        }
        return proposal;
    };
    // (One read from the socket: the event loop runs after all of them.)
    for (int i = 0; i < 3; ++i)
        dlg->IRC->ProcessLine(QStringLiteral(":irc 433 * me :Nickname is already in use"));
    ASSERT_TRUE(WaitFor([&] { return asked > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(take().filter(QStringLiteral("NICK ")), QStringList{"NICK me1"});

    // Notices in a box (IRC/Notice): one box at a time, after the socket's
    // event; every notice is in the status view.
    IniWriteBool(QStringLiteral("IRC"), QStringLiteral("Notice"), true);
    QStringList boxes;
    dlg->Ui.NotificationTitled = [&](const QString& text, const QString&) {
        boxes << text;
        if (boxes.size() == 1) {
            line(QStringLiteral(":eve!e@h NOTICE me :second"));
            QCoreApplication::processEvents();
        }
    };
    for (int i = 0; i < 50; ++i)
        dlg->IRC->ProcessLine(QStringLiteral(":eve!e@h NOTICE me :first"));
    EXPECT_TRUE(boxes.isEmpty());
    ASSERT_TRUE(WaitFor([&] { return !boxes.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes, QStringList{"first"});
    EXPECT_TRUE(dlg->status->toPlainText().contains(QLatin1String("second")));
    // The next one after the box is closed gets a box again.
    line(QStringLiteral(":eve!e@h NOTICE me :third"));
    ASSERT_TRUE(WaitFor([&] { return boxes.size() == 2; }));
    EXPECT_EQ(boxes.last(), QStringLiteral("third"));
}

TEST_F(ChatRoomDialogLines, InvitesAndRoomsFromOutsideStayData)
{
    // An invitation is a status line and a button: nothing opens and
    // nothing takes the focus until the user presses it. Whoever invites is
    // shown as written, never as markup.
    line(QStringLiteral(":<b>eve</b>!e@h INVITE me :#party"));
    EXPECT_EQ(dlg->findChild<TForm_Join*>(), nullptr);
    EXPECT_TRUE(dlg->StatusText().contains(QLatin1String("#party")));
    ASSERT_FALSE(dlg->InviteButtons.isEmpty());
    QPushButton* button = dlg->InviteButtons.first();
    EXPECT_FALSE(button->isHidden());
    EXPECT_TRUE(button->text().endsWith(QLatin1String("#party")));
    // An invitation to a name no command may carry shows nothing.
    line(QStringLiteral(":eve!e@h INVITE me :#a,0"));
    EXPECT_TRUE(button->isHidden());
    line(QStringLiteral(":<b>eve</b>!e@h INVITE me :#party"));
    button->click();
    EXPECT_TRUE(button->isHidden());
    auto* join = dlg->findChild<TForm_Join*>();
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->Label1->textFormat(), Qt::PlainText);
    EXPECT_TRUE(join->Label1->text().startsWith(QLatin1String("<b>eve</b>")));
    EXPECT_EQ(join->ComboBox1->currentText(), QStringLiteral("#party"));

    // A web page's room that is a list or a key never reaches a JOIN, now
    // or after connecting.
    for (const char* room : {"#a,0", "#a key", "0"}) {
        SCOPED_TRACE(room);
        take();
        Tchannels_dlg::JoinRoomFromOutside(QLatin1String(room));
        EXPECT_TRUE(dlg->IRC->JoinOnConnect().isEmpty());
        EXPECT_TRUE(take().filter(QStringLiteral("JOIN")).isEmpty());
        EXPECT_EQ(dlg->StatusText(), DFormat(LangText(QStringLiteral("channels"), 93), {QLatin1String(room)}));
    }
}

TEST_F(ChatRoomDialogLines, ARoomListWithoutEndIsCut)
{
    line(QStringLiteral(":irc 321 me Channel :Users  Name"));
    const int sent = Tchannels_dlg::kListLimit + 100;
    for (int i = 0; i < sent; ++i)
        dlg->IRC->ProcessLine(QStringLiteral(":irc 322 me #r%1 3 :a room").arg(i));
    line(QStringLiteral(":irc 323 me :End of LIST"));
    EXPECT_EQ(dlg->Rooms->count(), Tchannels_dlg::kListLimit);
    EXPECT_EQ(dlg->Rooms->rowCount(), Tchannels_dlg::kListLimit);
    EXPECT_TRUE(dlg->list_button->isEnabled());
}

// Long rows fill the list's text budget before its row count.
TEST_F(ChatRoomDialogLines, ARoomListOfLongRowsIsCutByItsSize)
{
    line(QStringLiteral(":irc 321 me Channel :Users  Name"));
    const QString description(TIrcSupport::kDefaultTopicLen, u'd');
    const int rows = 80000;
    for (int i = 0; i < rows; ++i)
        dlg->IRC->ProcessLine(QStringLiteral(":irc 322 me #%1 3 :").arg(i, 60, 10, QChar(u'0')) + description);
    line(QStringLiteral(":irc 323 me :End of LIST"));
    EXPECT_LT(dlg->Rooms->count(), rows);
    EXPECT_GT(dlg->Rooms->count(), 10000);
    EXPECT_LE(qint64(dlg->Rooms->count()) * (61 + 1 + TIrcSupport::kDefaultTopicLen) * 2, Tchannels_dlg::kListBytes);
}

// CTCP replies nobody asked for are a status line: they neither move the
// dialog to another page nor touch what the user is typing.
TEST_F(ChatRoomDialogLines, CtcpRepliesFromStrangersStayInTheStatusLine)
{
    dlg->PageControl->setCurrentWidget(dlg->favorites_tab);
    dlg->Edit1->setText(QStringLiteral("carol"));
    line(QStringLiteral(":eve!e@h NOTICE me :\001VERSION evil 1.0\001"));
    line(QStringLiteral(":eve!e@h NOTICE me :\001PING 1\001"));
    EXPECT_EQ(dlg->PageControl->currentWidget(), dlg->favorites_tab);
    EXPECT_EQ(dlg->Edit1->text(), QStringLiteral("carol"));
    EXPECT_TRUE(dlg->status->toPlainText().contains(QLatin1String("evil 1.0")));
    // An answer to our own request is shown on the Personals page.
    dlg->IRC->SendRaw(QStringLiteral("PRIVMSG bob :\001VERSION\001"));
    line(QStringLiteral(":bob!b@h NOTICE me :\001VERSION Bob's client\001"));
    EXPECT_EQ(dlg->PageControl->currentWidget(), dlg->personals_tab);
    ASSERT_GT(dlg->UserView->topLevelItemCount(), 0);
    EXPECT_EQ(dlg->UserView->topLevelItem(0)->text(1), QStringLiteral("Bob's client"));
}

// A ban list without end shows a bounded number of bans.
TEST_F(ChatRoomDialogLines, ABanListWithoutEndIsCut)
{
    dlg->IRC->SendRaw(QStringLiteral("JOIN #b"));
    join(QStringLiteral("#b"));
    dlg->PageControl->setCurrentWidget(dlg->control_tab);
    QCoreApplication::processEvents();
    take();
    for (int i = 0; i < Tchannels_dlg::kBanLimit + 200; ++i)
        dlg->IRC->ProcessLine(QStringLiteral(":irc 367 me #b ban%1!*@* op 1700000000").arg(i));
    EXPECT_EQ(dlg->ComboBox2->count(), Tchannels_dlg::kBanLimit);
}

TEST_F(ChatRoomDialogLines, WhoAnswersWithoutEndKeepTheLatestRows)
{
    // Seven rows each (nick, user, full name, room, host, server, hops).
    const int answers = Tchannels_dlg::kUserRowLimit / 7 + 50;
    for (int i = 0; i < answers; ++i)
        dlg->IRC->ProcessLine(QStringLiteral(":irc 352 me #big u%1 h irc n%1 H :0 Real").arg(i));
    EXPECT_EQ(dlg->UserView->topLevelItemCount(), Tchannels_dlg::kUserRowLimit);
    QTreeWidgetItem* last = dlg->UserView->topLevelItem(dlg->UserView->topLevelItemCount() - 1);
    EXPECT_EQ(last->text(1), QStringLiteral("0 ") + LangText(QStringLiteral("channels"), 85));
    EXPECT_EQ(dlg->Edit1->text(), QStringLiteral("n%1").arg(answers - 1));
}

// Server replies show their text, not their raw parameters, worded by the
// language file where it has a form for them.
TEST_F(ChatRoomDialogLines, ServerRepliesShowTheirText)
{
    line(QStringLiteral(":irc.test 265 me 2 2 :Current local users: 2, Max: 2"));
    line(QStringLiteral(":irc.test 252 me 1 :operator(s) online"));
    const QString shown = dlg->status->toPlainText();
    EXPECT_TRUE(shown.contains(QLatin1String("Users on this server: 2, at most 2"))) << qPrintable(shown);
    EXPECT_FALSE(shown.contains(QLatin1String("2 2 :Current"))) << qPrintable(shown);
    EXPECT_FALSE(shown.contains(QLatin1String(": 2 2"))) << qPrintable(shown);
    EXPECT_TRUE(shown.contains(QLatin1String("1 IRC operators online"))) << qPrintable(shown);
    // A reply that is all text shows it as the server wrote it, colons and
    // all; one without a form shows the server's text.
    line(QStringLiteral(":irc.test 372 me :- Have fun :) and mind the rules :P"));
    line(QStringLiteral(":irc.test 421 me FOO :Unknown command"));
    line(QStringLiteral(":irc.test 250 me :Highest connection count: 3 (3 clients)"));
    const QString more = dlg->status->toPlainText();
    EXPECT_TRUE(more.contains(QLatin1String("- Have fun :) and mind the rules :P"))) << qPrintable(more);
    EXPECT_TRUE(more.contains(QLatin1String("FOO: unknown command"))) << qPrintable(more);
    EXPECT_TRUE(more.contains(QLatin1String("Highest connection count: 3 (3 clients)"))) << qPrintable(more);
    // In German, with a server value that looks like a directive.
    QFile f(TestSourceDir() + QStringLiteral("/data/lang/deutsch.tli"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    ASSERT_TRUE(OpenLanguageFile(f.fileName()));
    line(QStringLiteral(":irc.test 403 me %s%1 :No such channel"));
    line(QStringLiteral(":irc.test 266 me :Current global users: 9, Max: 12"));
    OpenLanguage(QStringLiteral("english"));
    const QString german = dlg->status->toPlainText();
    EXPECT_TRUE(german.contains(QStringLiteral("%s%1: Raum gibt es nicht"))) << qPrintable(german);
    EXPECT_TRUE(german.contains(QStringLiteral("Benutzer im Netz: 9, höchstens 12"))) << qPrintable(german);
}

TEST_F(ChatRoomDialogLines, NamesLongerThanTheServerTakesAreSaidSo)
{
    line(QStringLiteral(":irc 005 me NICKLEN=5 CHANNELLEN=6 TOPICLEN=8 :are supported by this server"));
    const auto said = [this](int text, const QVariantList& args) {
        const QString want = DFormat(ShippedEnglish(QStringLiteral("channels")).value(QString::number(text)), args);
        return dlg->StatusText() == want && dlg->status->toPlainText().contains(want);
    };
    take();
    // A typed nick: not sent.
    dlg->IRC->Execute(QStringLiteral("/nick toolong"));
    EXPECT_TRUE(take().isEmpty());
    EXPECT_TRUE(said(1052, {"5", "toolong"})) << qPrintable(dlg->StatusText());
    // A room from the dialog's own Join field: not joined.
    dlg->Edit6->setText(QStringLiteral("#toolong"));
    dlg->fav_join_buttonClick();
    EXPECT_TRUE(take().isEmpty());
    EXPECT_TRUE(said(1053, {"6", "#toolong"})) << qPrintable(dlg->StatusText());
    // A topic from the Control page: cut, and said so.
    join(QStringLiteral("#a"));
    dlg->PageControl->setCurrentWidget(dlg->control_tab);
    line(QStringLiteral(":irc 324 me #a +n"));
    take();
    dlg->Edit2->setText(QStringLiteral("a long new topic"));
    dlg->update_buttonClick();
    EXPECT_TRUE(take().contains(QStringLiteral("TOPIC #a :a long n")));
    EXPECT_TRUE(dlg->status->toPlainText().contains(
        DFormat(ShippedEnglish(QStringLiteral("channels")).value(QStringLiteral("1054")), {"8", "#a"})));
}
