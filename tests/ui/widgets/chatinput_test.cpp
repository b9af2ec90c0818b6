// The chat input memo with its avatar, the avatar control, and the chat
// colour grid with its dialog.
#include "chat/chattext.h"
#include "chatuitest.h"
#include "config/ini.h"
#include "session/talvochat.h"
#include "ui/widgets/avataranimator.h"
#include "ui/widgets/avatarmemo.h"
#include "ui/widgets/chatcolorgrid.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QTest>

namespace {
// Gives the name of the animation the animator's player is running, or an empty string when none
// is current.
QString currentAnimation(const TAvatarAnimator& a)
{
    const TAvatarAnim* c = a.Player().Current();
    return c ? c->Name() : QString();
}

// Builds the key event directly, so a test can mark a press as an auto-repeat and send press and
// release separately.
void sendKey(QWidget* w, QEvent::Type type, int key, Qt::KeyboardModifiers m = Qt::NoModifier, bool repeat = false)
{
    QKeyEvent e(type, key, m, QString(), repeat);
    QApplication::sendEvent(w, &e);
}
} // namespace

TEST(AvatarMemo, EnterSendsTheNewLinesThenClearsOrKeeps)
{
    UiTree t;
    TAvatarMemo memo;
    QStringList sent;
    bool keep = false;
    // The callback always receives clear already set to true. Setting it to false keeps the text
    // in the memo after sending.
    memo.OnSendText = [&](TAvatarMemo& s, const QString& text, bool& clear) {
        EXPECT_EQ(&s, &memo);
        EXPECT_TRUE(clear);
        sent << text;
        clear = !keep;
    };
    // Enter alone never breaks the line; Ctrl+Enter does.
    QTest::keyClicks(&memo, QStringLiteral("one"));
    // Ctrl+Return only inserts a line break; the plain Return that follows sends.
    QTest::keyClick(&memo, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClicks(&memo, QStringLiteral("two"));
    EXPECT_EQ(memo.Text(), QStringLiteral("one\ntwo"));
    QTest::keyClick(&memo, Qt::Key_Return);
    // Each sent line ends in CR LF, the last included: "one\ntwo" goes out as "one\r\ntwo\r\n".
    // After a clear, LastSentLine is -1.
    EXPECT_EQ(sent, QStringList{QStringLiteral("one\r\ntwo\r\n")});
    EXPECT_EQ(memo.Text(), QString());
    EXPECT_EQ(memo.LastSentLine(), -1);

    // Kept lines stay visible but are not sent again.
    keep = true;
    QTest::keyClicks(&memo, QStringLiteral("three"));
    QTest::keyClick(&memo, Qt::Key_Enter);
    EXPECT_EQ(memo.Text(), QStringLiteral("three"));
    EXPECT_EQ(memo.LastSentLine(), 0);
    QTest::keyClick(&memo, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClicks(&memo, QStringLiteral("four"));
    QTest::keyClick(&memo, Qt::Key_Return);
    EXPECT_EQ(sent.mid(1), (QStringList{QStringLiteral("three\r\n"), QStringLiteral("four\r\n")}));
    EXPECT_EQ(memo.LastSentLine(), 1);

    // Nothing new, or only blanks: nothing is sent.
    QTest::keyClick(&memo, Qt::Key_Return);
    memo.SetText(QStringLiteral("   "));
    QTest::keyClick(&memo, Qt::Key_Return);
    EXPECT_EQ(sent.size(), 3);
    // The key-up of Ctrl+Enter sends nothing either.
    memo.SetText(QStringLiteral("five"));
    // Ctrl+Return on "five" only adds a line break; its press and release both leave the count
    // unchanged.
    QTest::keyClick(&memo, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(sent.size(), 3);
}

TEST(AvatarMemo, OwnAvatarReactsToWhatIsSent)
{
    UiTree t;
    InstallShippedAvatar(t, QStringLiteral("Sunny"));
    TAvatarAnimator animator;
    animator.SetAvatarName(QStringLiteral("Sunny"));
    auto memo = std::make_unique<TAvatarMemo>();
    memo->SetAnimator(&animator);
    QTest::keyClicks(memo.get(), QStringLiteral("that was fun lol"));
    QTest::keyClick(memo.get(), Qt::Key_Return);
    // The sent text started the laugh animation from its first step.
    EXPECT_EQ(currentAnimation(animator), QStringLiteral("laugh"));
    EXPECT_EQ(animator.Player().Step(), 0);

    // The memo forgets an animator that goes away.
    {
        TAvatarAnimator gone;
        memo->SetAnimator(&gone);
    }
    // Once the animator in the block is destroyed, Animator() reads null. Enter still sends and
    // clears the memo.
    EXPECT_EQ(memo->Animator(), nullptr);
    QTest::keyClicks(memo.get(), QStringLiteral("hello"));
    QTest::keyClick(memo.get(), Qt::Key_Return);
    EXPECT_EQ(memo->Text(), QString());
}

TEST(AvatarMemo, BoundToAChatTheTextGoesOutOnceAndTheAvatarReactsOnce)
{
    UiTree t;
    InstallShippedAvatar(t, QStringLiteral("Sunny"));
    // The Self entry under Avatar names the user's own avatar; the second outgoing line carries
    // that name.
    IniWriteString(QStringLiteral("Avatar"), QStringLiteral("Self"), QStringLiteral("Sunny"));
    TAvatarAnimator animator;
    animator.SetAvatarName(QStringLiteral("Sunny"));
    TAvatarMemo memo;
    memo.SetAnimator(&animator);
    int reactions = 0;
    // Counts each time the player restarts at step 0 on an animation other than idle, that is,
    // each reaction the avatar begins.
    animator.Player().OnChanged = [&] {
        if (animator.Player().Step() == 0 && currentAnimation(animator) != QLatin1String("idle"))
            ++reactions;
    };
    TTalvoChat chat;
    QStringList sent, memoSent;
    chat.setInputMemo(&memo);
    // The tag after the message arrives only once the event loop runs, even with no delay. That is
    // why the test waits for the second send.
    chat.setFirstTagDelay(0);
    // The first callable receives each outgoing verb and its data, recorded here as "MSG text".
    chat.attachConnection([&](const QString& v, const QString& d) { sent << v + u' ' + d; }, nullptr, [] {});
    memo.OnSendText = [&](TAvatarMemo&, const QString& text, bool&) { memoSent << text; };

    // The chat's formatting keys reach it through the widget.
    QTest::keyClicks(&memo, QStringLiteral("hi"));
    // Ctrl+B, sent to the memo, puts the chat's bold code \2 into the text.
    QTest::keyClick(&memo, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(&memo, QStringLiteral(" there"));
    EXPECT_EQ(memo.Text(), QStringLiteral("hi\2 there"));

    // A held Enter: key-down, a repeated key-down, then the key-up.
    sendKey(&memo, QEvent::KeyPress, Qt::Key_Return);
    sendKey(&memo, QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, true);
    EXPECT_EQ(sent, QStringList{QStringLiteral("MSG hi\2 there")});
    EXPECT_EQ(memo.Text(), QStringLiteral("hi\2 there")); // cleared on the key-up
    sendKey(&memo, QEvent::KeyRelease, Qt::Key_Return);
    EXPECT_EQ(memo.Text(), QString());
    EXPECT_EQ(memoSent, QStringList{QStringLiteral("hi\2 there\r\n")});
    // The avatar waves once, although both the memo's callback and the chat handled the same text.
    EXPECT_EQ(currentAnimation(animator), QStringLiteral("wave"));
    EXPECT_EQ(reactions, 1);
    ASSERT_TRUE(WaitFor([&] { return sent.size() == 2; }, 2000));
    EXPECT_EQ(sent[1], QStringLiteral("MSG TAICAV319:Sunny"));

    // A key-up after the memo was emptied by the repeat's release sends
    // nothing more; a blank Enter passes the chat and sends nothing.
    sendKey(&memo, QEvent::KeyRelease, Qt::Key_Return);
    QTest::keyClick(&memo, Qt::Key_Return);
    Pump(20);
    EXPECT_EQ(sent.size(), 2);
    EXPECT_EQ(memoSent.size(), 1);
    EXPECT_EQ(memo.Text(), QString());
    chat.setInputMemo(nullptr);
}

TEST(AvatarAnimator, PaintsTheAvatarOnItsBackground)
{
    UiTree t;
    InstallShippedAvatar(t, QStringLiteral("Sunny"));
    TAvatarAnimator a;
    EXPECT_EQ(a.size(), QSize(50, 50));
    // With the opaque-paint attribute the widget paints every pixel itself, so the background
    // colour must fill whatever the frame leaves uncovered.
    EXPECT_TRUE(a.testAttribute(Qt::WA_OpaquePaintEvent));
    a.SetBackgroundColor(QColor(0, 0, 255));
    a.resize(80, 70);
    // Empty: all background.
    EXPECT_EQ(a.grab().toImage().pixelColor(40, 35), QColor(0, 0, 255));

    // Peers may spell the name in another case.
    a.SetAvatarName(QStringLiteral("sunny"));
    // The lower-case name resolves to the avatar/Sunny/ folder and starts idle.
    EXPECT_EQ(a.AvatarPath(), t.path(QStringLiteral("avatar/Sunny/")));
    EXPECT_EQ(currentAnimation(a), QStringLiteral("idle"));
    const QImage frame = a.Player().Buffer();
    // The idle frame is 56 x 56 and drawn at the widget's top-left. Pixel (28, 20) matches the
    // buffer, while (70, 60) lies beyond the frame and shows the background.
    ASSERT_EQ(frame.size(), QSize(56, 56));
    const QImage shot = a.grab().toImage();
    EXPECT_EQ(shot.pixelColor(28, 20), frame.pixelColor(28, 20));
    EXPECT_EQ(shot.pixelColor(70, 60), QColor(0, 0, 255)); // beyond the frame
    a.ReactTo(QStringLiteral("oh wow"));
    EXPECT_EQ(currentAnimation(a), QStringLiteral("surprise"));
    // Play accepts the animation name in any letter case.
    a.Play(QStringLiteral("SAD"));
    EXPECT_EQ(currentAnimation(a), QStringLiteral("sad"));

    // A failed load leaves the control empty, and the next try loads again.
    EXPECT_THROW(a.SetAvatarName(QStringLiteral("Nobody")), EAvatarKwParser);
    EXPECT_EQ(a.AvatarName(), QString());
    EXPECT_EQ(a.grab().toImage().pixelColor(10, 10), QColor(0, 0, 255));
}

TEST(ChatColorGrid, ClicksChooseForegroundAndBackground)
{
    UiTree t;
    TChatColorGrid g;
    g.resize(204, 164);
    // The grid starts with foreground 1 and background 0.
    EXPECT_EQ(g.VColor(), 1);
    EXPECT_EQ(g.HColor(), 0);
    // Cell n is in row n / 4, column n % 4.
    for (int n = 0; n < 16; ++n) {
        const QRect r = g.CellRect(n);
        EXPECT_EQ(g.CellAt(r.center()), n);
        EXPECT_EQ(r.x(), g.CellRect(n % 4).x()) << n;
        EXPECT_EQ(r.y(), g.CellRect(n / 4 * 4).y()) << n;
        if (n % 4 != 3) {
            EXPECT_LT(r.right(), g.CellRect(n + 1).left()) << n;
        }
        if (n < 12) {
            EXPECT_LT(r.bottom(), g.CellRect(n + 4).top()) << n;
        }
    }
    int changes = 0;
    g.OnChange = [&](TChatColorGrid&) { ++changes; };
    // A left click sets VColor and a right click sets HColor, each firing OnChange once.
    QTest::mouseClick(&g, Qt::LeftButton, {}, g.CellRect(6).center());
    QTest::mouseClick(&g, Qt::RightButton, {}, g.CellRect(9).center());
    EXPECT_EQ(g.VColor(), 6);
    EXPECT_EQ(g.HColor(), 9);
    EXPECT_EQ(changes, 2);
    // Without a background choice a right click changes nothing.
    g.SetHColor(-1);
    QTest::mouseClick(&g, Qt::RightButton, {}, g.CellRect(3).center());
    EXPECT_EQ(g.HColor(), -1);

    // Every cell shows its colour inside a two-pixel inset.
    const QImage img = g.grab().toImage();
    for (int n = 0; n < 16; ++n)
        EXPECT_EQ(img.pixelColor(g.CellRect(n).topLeft() + QPoint(3, 3)), ChatColor(n)) << n;
}

TEST(ChatColorGrid, DialogGivesTheChoiceOrOneAndZero)
{
    UiTree t;
    // run sets up the callback for when the dialog appears, then opens it with ChooseChatColors.
    // The clicks choose foreground 12 and background 8.
    const auto run = [](bool ok) {
        WhenShown<TChatColorDialog>([ok](TChatColorDialog& d) {
            EXPECT_EQ(d.formcaption->text(), QStringLiteral("Please choose a color"));
            EXPECT_EQ(d.OkButton->text(), QStringLiteral("Ok"));
            EXPECT_EQ(d.CancelButton->text(), QStringLiteral("Cancel"));
            QTest::mouseClick(d.Grid, Qt::LeftButton, {}, d.Grid->CellRect(12).center());
            QTest::mouseClick(d.Grid, Qt::RightButton, {}, d.Grid->CellRect(8).center());
            QTest::mouseClick(ok ? d.OkButton : d.CancelButton, Qt::LeftButton);
        });
        return ChooseChatColors();
    };
    // Ok returns the chosen pair. Cancel returns {1, 0}, the grid's defaults, whatever was
    // clicked.
    EXPECT_EQ(run(true), (TChatColorChoice{12, 8}));
    EXPECT_EQ(run(false), (TChatColorChoice{1, 0}));
    // Escape cancels as well.
    WhenShown<TChatColorDialog>([](TChatColorDialog& d) {
        QTest::mouseClick(d.Grid, Qt::LeftButton, {}, d.Grid->CellRect(4).center());
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    EXPECT_EQ(ChooseChatColors(), (TChatColorChoice{1, 0}));
}
