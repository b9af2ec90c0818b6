// The peer chat window bound to a connection stand-in: what it shows, the
// partner's avatar named by the avatar tag, the own avatar, and the end of
// the session.
#include "chatuitest.h"
#include "config/diag.h"
#include "config/ini.h"
#include "config/skinconfig.h"
#include "session/talvochat.h"
#include "ui/peer/fpriv.h"
#include "ui/widgets/avataranimator.h"
#include "ui/widgets/avatarmemo.h"
#include "ui/widgets/chatlinks.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/richchat.h"
#include "ui/widgets/skincolor.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <memory>

namespace {
// The own and partner TIDs; FakeConnection gives them to the chat, and Receive uses them to tell
// the user's own lines from the partner's.
const QString kOwn = QStringLiteral("1");
const QString kPartner = QStringLiteral("2");

// What a peer connection does to a bound chat: MSG lines are shown as the
// user's own before they go out; the partner's lines arrive through Receive;
// a dropped connection detaches and reports the end.
struct FakeConnection {
    // Set by bind; receive and drop use it, so bind must run before either.
    TTalvoChat* chat = nullptr;
    // Every outgoing call noted as "verb data", for example "MSG lol, see you", in the order the
    // chat sent them.
    QStringList sent;
    // Counts calls of the third callback given to attachConnection: closing the window should make
    // one call, and a dropped connection none.
    int closedByWindow = 0;
    void bind(TTalvoChat* c)
    {
        chat = c;
        c->setOwnTid(kOwn);
        c->setTID(kPartner);
        // With no first-tag delay, the own tag line follows the first message at once, so the
        // Enter test sees both MSG calls within its wait.
        c->setFirstTagDelay(0);
        // The three callbacks are the send function, the TID-to-name lookup ("me" for the own TID,
        // "Anna" for any other) and the hook called when the window closes the session.
        c->attachConnection(
            [this](const QString& verb, const QString& data) {
                // A MSG comes back as the user's own line before it is noted as sent, as a real
                // connection would echo it; other verbs are only noted. This echo is how the own
                // tag line reaches the window and must be hidden there.
                if (verb == QLatin1String("MSG"))
                    chat->Receive(kOwn, data);
                sent << verb + u' ' + data;
            },
            [](const QString& tid) { return tid == kOwn ? QStringLiteral("me") : QStringLiteral("Anna"); },
            [this] { ++closedByWindow; });
    }
    // A partner's line, raw with its control bytes and tag lines, enters the chat the same way a
    // connection would deliver it.
    void receive(const QString& text) { chat->Receive(kPartner, text); }
    void drop()
    {
        // The chat is detached before the end is reported, so nothing the handler does can send
        // through the connection.
        chat->detachConnection();
        // onSessionCloses may hold no handler, so it is called only when it has one.
        if (chat->onSessionCloses)
            chat->onSessionCloses(*chat);
    }
};

class PeerChatWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The TalvoQuery texts 1 to 5 are appended to the language file before OpenLanguage reads
        // it; the tooltips, the popup text and the menu captions the tests compare come from here.
        tree.write(QStringLiteral("lang/english.tli"),
                   tree.read(QStringLiteral("lang/english.tli")) +
                       "[TalvoQuery]\r\n1=Your avatar\r\n2=Partner's avatar\r\n3=Broken avatar\r\n4=Copy\r\n"
                       "5=Select all\r\n");
        OpenLanguage(QStringLiteral("english"));
        // Both avatars and the Self setting must exist before the window is built, because the
        // layout test finds Robo already loaded and idling without any further call.
        InstallShippedAvatar(tree, QStringLiteral("Robo"));
        InstallShippedAvatar(tree, QStringLiteral("Sunny"));
        IniWriteString(QStringLiteral("Avatar"), QStringLiteral("Self"), QStringLiteral("Robo"));
        // Collects every debug line so diagnosed() can look for a phrase in it.
        SetDebugSink([this](const QString& line) { diagnostics << line; });
        window = new TfPriv();
        connection.bind(window->TalvoChat());
        window->SetPartnerName(QStringLiteral("Anna"));
        window->SetOwnName(QStringLiteral("me"));
    }
    void TearDown() override
    {
        // The QPointer is null when a test has already deleted the window, for example by
        // CloseClick, and deleting null does nothing.
        delete window.data();
        SetDebugSink({});
        // Resets the static hooks, because a test's lambdas capture its local variables by
        // reference and must not be called after that test ends.
        TfPriv::ImportAvatarFromUrl = nullptr;
        ChatLinkOpener() = nullptr;
    }
    // The text of the output's last block, which is the newest line shown.
    QString lastLine() const { return window->ausgabe->document()->lastBlock().text(); }
    QString partnerAnimation() const
    {
        // An empty name stands for no current animation, as happens after a failed load.
        const TAvatarAnim* a = window->remote_avatar->Player().Current();
        return a ? a->Name() : QString();
    }
    // Sends a tag line and waits until the change has run.
    void tag(const QString& name)
    {
        // A bare tag line must start a change at once, and the wait of up to 3000 ms lets its
        // asynchronous part finish.
        connection.receive(QStringLiteral("TAICAV319:") + name);
        EXPECT_TRUE(window->AvatarChangeInProgress());
        EXPECT_TRUE(WaitFor([&] { return !window->AvatarChangeInProgress(); }, 3000));
    }
    bool diagnosed(const QString& part) const
    {
        for (const QString& d : diagnostics)
            if (d.contains(part))
                return true;
        return false;
    }
    // Writes avatar/<name>/ with an idle animation of the given frames
    // (bitmap contents by frame number; empty: a good 56 x 56 picture).
    void writeAvatar(const QString& name, const QString& section, const QMap<int, QByteArray>& frames)
    {
        // QMap iterates in key order, so Frames lists the frame numbers in ascending order:
        // {{1,{}},{2,"no bitmap"}} writes idle01.bmp and idle02.bmp and gives "Frames=1,2".
        QStringList numbers;
        for (auto it = frames.begin(); it != frames.end(); ++it) {
            numbers << QString::number(it.key());
            const QString file =
                QStringLiteral("avatar/%1/%2%3.bmp").arg(name, section).arg(it.key(), 2, 10, QChar(u'0'));
            if (it.value().isEmpty()) {
                // The 56 x 56 size matches the avatar widgets checked in the layout test.
                QImage img(56, 56, QImage::Format_RGB32);
                img.fill(Qt::green);
                // QImage::save does not create folders, so the avatar's folder is made before the
                // first picture is written.
                tree.mkdir(QStringLiteral("avatar/") + name);
                img.save(tree.path(file), "BMP");
            } else {
                tree.write(file, it.value());
            }
        }
        // The description file has a single section named by section, so passing "smile" leaves
        // the avatar without an idle animation.
        tree.write(QStringLiteral("avatar/%1/%1.tai").arg(name),
                   QStringLiteral("[%1]\r\nFrames=%2\r\nKeywords=yay\r\nInterval=100\r\n")
                       .arg(section, numbers.join(u','))
                       .toLatin1());
    }

    UiTree tree;
    QStringList diagnostics;
    QPointer<TfPriv> window;
    FakeConnection connection;
};
} // namespace

TEST_F(PeerChatWindow, LayoutNamesAndColours)
{
    TfPriv& w = *window;
    // The window's size, the avatar panel's width and the 56 x 56 avatars on black are the layout
    // the window sets up when it is built.
    EXPECT_EQ(w.size(), QSize(544, 375));
    EXPECT_EQ(w.pnl_avatars->width(), 76);
    for (TAvatarAnimator* a : {w.local_avatar, w.remote_avatar}) {
        EXPECT_EQ(a->size(), QSize(56, 56));
        EXPECT_EQ(a->BackgroundColor(), QColor(Qt::black));
    }
    EXPECT_LT(w.local_avatar->y(), w.local_name->y());
    EXPECT_LT(w.local_name->y(), w.remote_avatar->y());
    EXPECT_LT(w.remote_avatar->y(), w.remote_name->y());
    EXPECT_EQ(w.local_avatar->toolTip(), QStringLiteral("Your avatar"));
    EXPECT_EQ(w.remote_avatar->toolTip(), QStringLiteral("Partner's avatar"));
    EXPECT_EQ(w.local_name->text(), QStringLiteral("me"));
    EXPECT_EQ(w.remote_name->text(), QStringLiteral("Anna"));
    w.SetTitle(QStringLiteral("Chat with Anna (2)"));
    EXPECT_EQ(w.formcaption->text(), QStringLiteral("Chat with Anna (2)"));
    // The chat session writes to the window's output widget and reads from its input widget, and
    // typing animates the own avatar.
    EXPECT_EQ(w.TalvoChat()->OutputColorMemo(), static_cast<IChatView*>(w.ausgabe));
    EXPECT_EQ(w.TalvoChat()->InputMemo(), static_cast<IChatInput*>(w.eingabe));
    EXPECT_EQ(w.eingabe->Animator(), w.local_avatar);

    const TSkinColors& c = SkinColors();
    EXPECT_EQ(w.ausgabe->palette().color(QPalette::Base), TColorToQColor(c.ChatBackground));
    EXPECT_EQ(w.ausgabe->palette().color(QPalette::Text), TColorToQColor(c.ChatForeground));
    EXPECT_EQ(w.eingabe->palette().color(QPalette::Base), TColorToQColor(c.ChatBackground));
    EXPECT_EQ(w.pnl_avatars->palette().color(QPalette::Window), TColorToQColor(c.WindowColor));
    EXPECT_EQ(w.pnl_input->palette().color(QPalette::Window), TColorToQColor(c.WindowColor));
    EXPECT_EQ(w.remote_name->palette().color(QPalette::WindowText), TColorToQColor(c.CloseOff));

    // The own avatar is the configured one and idles.
    EXPECT_EQ(w.local_avatar->AvatarName(), QStringLiteral("Robo"));
    // A running timer on the player shows that the own avatar is idling from the start.
    EXPECT_TRUE(w.local_avatar->Player().TimerActive());
    EXPECT_EQ(w.remote_avatar->AvatarName(), QString());

    // On show the input has the focus; clicks elsewhere bring it back.
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_TRUE(WaitFor([&] { return w.eingabe->hasFocus(); }, 1000));
    w.ausgabe->setFocus();
    QTest::mouseClick(w.remote_avatar, Qt::LeftButton);
    EXPECT_TRUE(w.eingabe->hasFocus());
    w.ausgabe->setFocus();
    QTest::mouseClick(w.ausgabe->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(w.eingabe->hasFocus());
}

TEST_F(PeerChatWindow, ShowsPartnerLinesWithFormattingAndHidesTags)
{
    // \002 turns bold on and off, and \003 followed by 4 colours the rest red; the control bytes
    // are not shown.
    connection.receive(QStringLiteral("\002Hallo\002 \0034rot"));
    EXPECT_EQ(lastLine(), QStringLiteral("<Anna> Hallo rot"));
    const QList<Fragment> f = Fragments(window->ausgabe->document()->lastBlock());
    // Four fragments: "<Anna> ", the bold "Hallo", the space and the red "rot".
    ASSERT_EQ(f.size(), 4);
    EXPECT_EQ(f[1].text, QStringLiteral("Hallo"));
    EXPECT_GE(f[1].format.fontWeight(), QFont::Bold);
    EXPECT_EQ(f[3].text, QStringLiteral("rot"));
    EXPECT_EQ(f[3].format.foreground().color(), QColor(0xFF0000));

    // A bare tag line and a line that ends with a tag both add no block, and the last line stays
    // the earlier one.
    const int blocks = window->ausgabe->document()->blockCount();
    tag(QStringLiteral("Sunny"));
    connection.receive(QStringLiteral("x TAICAV319:Sunny"));
    Pump(20);
    EXPECT_EQ(window->ausgabe->document()->blockCount(), blocks);
    EXPECT_EQ(lastLine(), QStringLiteral("<Anna> Hallo rot"));
}

TEST_F(PeerChatWindow, TagLoadsThePartnersAvatarWhichReactsToKeywords)
{
    // While a change is under way a second tag line starts none.
    connection.receive(QStringLiteral("TAICAV319:Sunny"));
    // The Sunny line started a change first, so the Robo tag sent during that change is dropped
    // and Sunny is loaded.
    tag(QStringLiteral("Robo"));
    EXPECT_EQ(window->remote_avatar->AvatarName(), QStringLiteral("Sunny"));
    EXPECT_EQ(partnerAnimation(), QStringLiteral("idle"));
    // "haha" makes Sunny play its laugh animation.
    connection.receive(QStringLiteral("haha, good one"));
    EXPECT_EQ(partnerAnimation(), QStringLiteral("laugh"));
    // The own avatar does not react to the partner's lines.
    EXPECT_EQ(window->local_avatar->Player().Current()->Name(), QStringLiteral("idle"));
    // The same tag again changes nothing: no new check, no reload.
    tree.write(QStringLiteral("avatar/Sunny/Sunny.tai"), "[smile]\r\n");
    tag(QStringLiteral("Sunny"));
    EXPECT_EQ(window->remote_avatar->AvatarName(), QStringLiteral("Sunny"));
    EXPECT_EQ(partnerAnimation(), QStringLiteral("laugh"));
}

TEST_F(PeerChatWindow, IgnoresAvatarNamesThatAreNoPlainFolderNames)
{
    tree.write(QStringLiteral("outside/outside.tai"), "[idle]\r\nFrames=1\r\nKeywords=idle\r\nInterval=100\r\n");
    int imports = 0;
    TfPriv::ImportAvatarFromUrl = [&](const QUrl&) { return ++imports, false; };
    // Parent references, absolute paths, either kind of slash, a leading dot and a leading space
    // are all refused with a diagnostic containing "ignoring", and the import hook is never asked.
    for (const char* name : {"../outside", "..", "/etc", "a/b", "a\\b", ".hidden", " Sunny"}) {
        diagnostics.clear();
        tag(QString::fromLatin1(name));
        EXPECT_EQ(window->remote_avatar->AvatarName(), QString()) << name;
        EXPECT_TRUE(diagnosed(QStringLiteral("ignoring"))) << name;
    }
    EXPECT_EQ(imports, 0);
    // The name ends at the second ':'.
    tag(QStringLiteral("Sunny:extra"));
    EXPECT_EQ(window->remote_avatar->AvatarName(), QStringLiteral("Sunny"));
}

TEST_F(PeerChatWindow, MissingAvatarGoesToTheImportHook)
{
    // No import yet: the picture stays empty, with a diagnostic.
    tag(QStringLiteral("Blob"));
    EXPECT_EQ(window->remote_avatar->AvatarName(), QString());
    EXPECT_TRUE(diagnosed(QStringLiteral("Blob")));

    QList<QUrl> asked;
    bool install = false;
    // The hook notes each URL it is asked for and installs the avatar only once install is true,
    // so both tags ask for it and only the second loads it.
    TfPriv::ImportAvatarFromUrl = [&](const QUrl& url) {
        asked << url;
        if (install)
            InstallShippedAvatar(tree, QStringLiteral("Blob"));
        return install;
    };
    tag(QStringLiteral("Blob")); // declined
    EXPECT_EQ(window->remote_avatar->AvatarName(), QString());
    install = true;
    tag(QStringLiteral("Blob"));
    EXPECT_EQ(window->remote_avatar->AvatarName(), QStringLiteral("Blob"));
    ASSERT_EQ(asked.size(), 2);
    // The URL asked for ends in the avatar's name in lower case with the .taa extension.
    EXPECT_TRUE(asked[0].toString().endsWith(QLatin1String("/bin/avatars/blob.taa")))
        << asked[0].toString().toStdString();
}

TEST_F(PeerChatWindow, BrokenOrUnloadableAvatarsAreReportedAndLeaveThePartnerEmpty)
{
    // No idle animation: the check fails.
    writeAvatar(QStringLiteral("Broken"), QStringLiteral("smile"), {{1, {}}});
    QStringList shown;
    // Registered before each tag so the popup the failed load shows is answered with OK and its
    // text noted.
    const auto answerPopup = [&] {
        WhenShown<TMessagePopup>([&](TMessagePopup& p) {
            shown << p.Text();
            QTest::mouseClick(p.OkButton, Qt::LeftButton);
        });
    };
    answerPopup();
    tag(QStringLiteral("Broken"));
    EXPECT_EQ(shown, QStringList{QStringLiteral("Broken avatar")});
    EXPECT_EQ(window->remote_avatar->AvatarName(), QString());

    // Passes the check (the frame files exist) but a frame is no bitmap.
    writeAvatar(QStringLiteral("Odd"), QStringLiteral("idle"), {{1, {}}, {2, "no bitmap"}});
    answerPopup();
    tag(QStringLiteral("Odd"));
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[1].contains(QStringLiteral("idle02.bmp"))) << shown[1].toStdString();
    EXPECT_EQ(window->remote_avatar->AvatarName(), QString());
    // A failed load still ends the change, so the next tag is not dropped.
    EXPECT_FALSE(window->AvatarChangeInProgress());
    // Repaired, the next tag loads it.
    writeAvatar(QStringLiteral("Odd"), QStringLiteral("idle"), {{1, {}}, {2, {}}});
    tag(QStringLiteral("Odd"));
    EXPECT_EQ(window->remote_avatar->AvatarName(), QStringLiteral("Odd"));
    EXPECT_EQ(shown.size(), 2);
}

namespace {
// Every file of a folder with its content.
QMap<QString, QByteArray> folderContents(const TestTree& t, const QString& rel)
{
    // Hidden files are included, so any file the check writes or changes shows up in the
    // comparison.
    QMap<QString, QByteArray> out;
    for (const QString& f : QDir(t.path(rel)).entryList(QDir::Files | QDir::Hidden))
        out.insert(f, t.read(rel + u'/' + f));
    return out;
}

// Answers every message popup while it lives, noting the texts.
struct PopupAnswerer {
    QStringList texts;
    QTimer timer;
    // Every 10 ms the timer looks for a visible message popup, notes its text and clicks OK, for
    // as long as the object lives.
    PopupAnswerer()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (TMessagePopup* p = VisibleTopLevel<TMessagePopup>()) {
                texts << p->Text();
                QTest::mouseClick(p->OkButton, Qt::LeftButton);
            }
        });
        timer.start();
    }
};
} // namespace

TEST_F(PeerChatWindow, APartnersTagOnlyReadsTheAvatarFiles)
{
    // Installed, but with an animation whose frame is missing and one without
    // an interval: the check that repairs would rewrite the description.
    InstallShippedAvatar(tree, QStringLiteral("Sunny"), QStringLiteral("Patchy"));
    // ghost lists frame 7, which has no file, and blink has no Interval line; these are the faults
    // a repairing check would write into the description.
    tree.write(QStringLiteral("avatar/Patchy/Patchy.tai"),
               tree.read(QStringLiteral("avatar/Patchy/Patchy.tai")) +
                   "\r\n[ghost]\r\nFrames=1,7\r\nKeywords=boo\r\nInterval=100\r\n[blink]\r\nFrames=1\r\n"
                   "Keywords=blink\r\n");
    tree.write(QStringLiteral("avatar/Patchy/ghost01.bmp"), tree.read(QStringLiteral("avatar/Patchy/idle01.bmp")));
    tree.write(QStringLiteral("avatar/Patchy/blink01.bmp"), tree.read(QStringLiteral("avatar/Patchy/idle01.bmp")));
    const auto before = folderContents(tree, QStringLiteral("avatar/Patchy"));
    PopupAnswerer popups;

    // Only reading is allowed: the folder is byte for byte as before, and the partner's avatar is
    // left without an animation.
    tag(QStringLiteral("Patchy"));
    EXPECT_EQ(folderContents(tree, QStringLiteral("avatar/Patchy")), before);
    // The partner's avatar shows the default picture, and the user is told.
    EXPECT_EQ(window->remote_avatar->AvatarName(), QString());
    EXPECT_EQ(window->remote_avatar->Player().Current(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return !popups.texts.isEmpty(); }, 2000));
    EXPECT_EQ(popups.texts, QStringList{QStringLiteral("Broken avatar")});

    // Every message of the partner repeats the tag: it is told once.
    tag(QStringLiteral("Patchy"));
    tag(QStringLiteral("Patchy"));
    Pump(50);
    EXPECT_EQ(popups.texts.size(), 1);
    EXPECT_EQ(folderContents(tree, QStringLiteral("avatar/Patchy")), before);

    // A good avatar in between, and the bad one again: the default picture
    // comes back and the user is told again.
    tag(QStringLiteral("Sunny"));
    EXPECT_EQ(window->remote_avatar->AvatarName(), QStringLiteral("Sunny"));
    tag(QStringLiteral("Patchy"));
    EXPECT_EQ(window->remote_avatar->AvatarName(), QString());
    EXPECT_EQ(window->remote_avatar->Player().Current(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return popups.texts.size() == 2; }, 2000));
    EXPECT_EQ(folderContents(tree, QStringLiteral("avatar/Patchy")), before);
}

TEST_F(PeerChatWindow, EnterSendsOnceClearsTheInputAndAnimatesTheOwnAvatar)
{
    window->show();
    QTest::keyClicks(window->eingabe, QStringLiteral("lol, see you"));
    QTest::keyClick(window->eingabe, Qt::Key_Return);
    // Enter clears the input, makes the own avatar laugh at "lol" and shows the line as the user's
    // own through the echo.
    EXPECT_EQ(window->eingabe->Text(), QString());
    EXPECT_EQ(window->local_avatar->Player().Current()->Name(), QStringLiteral("laugh"));
    EXPECT_EQ(lastLine(), QStringLiteral("<me> lol, see you"));
    ASSERT_TRUE(WaitFor([&] { return connection.sent.size() == 2; }, 2000));
    // Exactly two calls go out: the message first, then the own tag line.
    EXPECT_EQ(connection.sent, (QStringList{QStringLiteral("MSG lol, see you"), QStringLiteral("MSG TAICAV319:Robo")}));
    // The own tag, shown to the window as the user's own line, is hidden
    // and does not touch the partner's avatar.
    EXPECT_EQ(lastLine(), QStringLiteral("<me> lol, see you"));
    EXPECT_EQ(window->remote_avatar->AvatarName(), QString());
}

TEST_F(PeerChatWindow, InitialMessageIsShownAndDrivesThePartnersAvatar)
{
    tag(QStringLiteral("Sunny"));
    // With true, as used for Anna, the line drives the partner's avatar and "lol" makes Sunny
    // laugh; a tag line given this way adds no line.
    window->ShowInitialMessage(QStringLiteral("Anna"), QStringLiteral("\002hi\002 lol"), true);
    EXPECT_EQ(lastLine(), QStringLiteral("<Anna> hi lol"));
    EXPECT_EQ(partnerAnimation(), QStringLiteral("laugh"));
    window->ShowInitialMessage(QStringLiteral("me"), QStringLiteral("my own"), false);
    EXPECT_EQ(lastLine(), QStringLiteral("<me> my own"));
    window->ShowInitialMessage(QStringLiteral("Anna"), QStringLiteral("TAICAV319:Sunny"), true);
    EXPECT_EQ(lastLine(), QStringLiteral("<me> my own"));
}

TEST_F(PeerChatWindow, SessionEndShowsABoldLineAndDisablesTheInput)
{
    window->show();
    connection.receive(QStringLiteral("bye"));
    // A dropped session adds a bold "Session closed" line and disables the input; the window stays
    // open and the close hook is not called.
    connection.drop();
    EXPECT_EQ(lastLine(), QStringLiteral("Session closed"));
    const QList<Fragment> f = Fragments(window->ausgabe->document()->lastBlock());
    ASSERT_EQ(f.size(), 1);
    EXPECT_GE(f[0].format.fontWeight(), QFont::Bold);
    EXPECT_FALSE(window->eingabe->isEnabled());
    // Typing is impossible now; the window stays open.
    QTest::keyClicks(window->eingabe, QStringLiteral("anyone?"));
    QTest::keyClick(window->eingabe, Qt::Key_Return);
    EXPECT_EQ(window->eingabe->Text(), QString());
    EXPECT_TRUE(connection.sent.isEmpty());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(connection.closedByWindow, 0);
}

TEST_F(PeerChatWindow, ClosingTheWindowEndsTheChat)
{
    window->show();
    // CloseClick deletes the window only later, so the deferred delete events are sent before the
    // QPointer is checked.
    window->CloseClick();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(connection.closedByWindow, 1);
}

TEST_F(PeerChatWindow, ContextMenuCopiesAndLinksGoToTheBrowserHook)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    connection.receive(QStringLiteral("look at www.example.com please"));
    EXPECT_FALSE(window->ausgabe->textCursor().hasSelection());
    // Select all and Copy work on the output, including the "<Anna> " prefix.
    window->act_selectall->trigger();
    EXPECT_EQ(window->ausgabe->textCursor().selectedText(), QStringLiteral("<Anna> look at www.example.com please"));
    window->act_copy->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("<Anna> look at www.example.com please"));
    // Ctrl+C in the input copies the output's selection unless the input
    // has one of its own.
    QGuiApplication::clipboard()->clear();
    // With no selection in the input, Ctrl+C there copies the output's selection; with a selection
    // of its own, it copies that instead.
    QTest::keyClick(window->eingabe, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("<Anna> look at www.example.com please"));
    window->eingabe->SetText(QStringLiteral("mine"));
    window->eingabe->selectAll();
    QTest::keyClick(window->eingabe, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("mine"));
    EXPECT_EQ(window->act_copy->text(), QStringLiteral("Copy"));
    EXPECT_EQ(window->act_selectall->text(), QStringLiteral("Select all"));
    // After select all the output keeps the focus for one release.
    QTest::mouseRelease(window->ausgabe->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(window->eingabe->hasFocus());

    QStringList opened;
    ChatLinkOpener() = [&](const QString& url) { return opened << url, true; };
    QTextCursor c(window->ausgabe->document());
    c.setPosition(window->ausgabe->document()->lastBlock().position() + 20);
    const QPoint at = window->ausgabe->cursorRect(c).center() + QPoint(2, 0);
    QTest::mouseClick(window->ausgabe->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(opened, QStringList{QStringLiteral("http://www.example.com")});
}
