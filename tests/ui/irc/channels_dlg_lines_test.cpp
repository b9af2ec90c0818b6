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
#include <QLineEdit>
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
    for (int i = 0; i < 3; ++i)
        line(QStringLiteral(":me!u@h JOIN :#talk"));
    EXPECT_EQ(dlg->ChannelWindows().size(), 1);
    const QList<TFavorites::TEntry> favourites = TFavorites(Tchannels_dlg::FavoritesFile()).Read();
    ASSERT_EQ(favourites.size(), 1);
    EXPECT_EQ(favourites[0].Visits, 1);

    // Names no window is opened for are no visits either, nor names the
    // file cannot keep.
    line(QStringLiteral(":me!u@h JOIN :#a,#b"));
    line(QStringLiteral(":me!u@h JOIN :#x=9"));
    EXPECT_EQ(TFavorites(Tchannels_dlg::FavoritesFile()).Read().size(), 1);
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
    // Whoever invites is shown as written, never as markup.
    line(QStringLiteral(":<b>eve</b>!e@h INVITE me :#party"));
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
