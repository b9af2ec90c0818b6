// A buddy's chat while the program is minimised raises one desktop
// notification naming the buddy, and its click shows the chat window.
// Alice is the main window logged in to the real account server; bob is a
// session of this test. The notifications go to a session bus of the
// test's own with a notification service that records them; without a
// service (or a bus) the chat comes as before and nothing else happens.
#include "../../session/fakechat.h"
#include "../app/clienttree.h"
#include "accountserver.h"
#include "config/ini.h"
#include "serverutil.h"
#include "session/clientobject.h"
#include "session/talvo.h"
#include "session/talvochat.h"
#include "sessionbus.h"
#include "ui/main/form_main.h"
#include "ui/peer/fpriv.h"
#include "ui/widgets/desktopnotifier.h"
#include "ui/widgets/notifications.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QUrl>
#include <memory>

namespace {
QList<TfPriv*> ChatWindows()
{
    QList<TfPriv*> out;
    for (Tvorlage* t : Tvorlage::AllTemplates())
        if (auto* w = qobject_cast<TfPriv*>(t))
            out << w;
    return out;
}

enum class TDesktop { Service, BusOnly, NoBus };

struct ChatResult {
    QList<TestNotification> received;
    bool windowShown = false;
    bool trayAnimating = false;
    QString windowTitle;
};

// Bob opens a chat with alice and writes; alice's main window is minimised.
// With a service, the notification is clicked.
void BuddyChats(TDesktop desktop, ChatResult& out)
{
    TAccountServerProcess server;
    TAccountServerConfig config;
    config.Demo = true;
    ASSERT_TRUE(server.Start(config)) << qPrintable(server.Log());
    const quint16 peerPort = FreeLoopbackPortOn({QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")});

    TestSessionBus bus;
    QString error;
    std::unique_ptr<TestNotificationService> service;
    std::unique_ptr<TDesktopNotifier> notifier;
    if (desktop == TDesktop::NoBus) {
        notifier = std::make_unique<TDesktopNotifier>(
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/talvo-bus"), QStringLiteral("nobus")));
    } else {
        ASSERT_TRUE(bus.Start(&error)) << qPrintable(error);
        if (desktop == TDesktop::Service) {
            service = std::make_unique<TestNotificationService>(
                bus.Connect(QStringLiteral("service")), QStringList{QStringLiteral("actions"), QStringLiteral("body")});
            ASSERT_TRUE(service->Registered());
        }
        notifier = std::make_unique<TDesktopNotifier>(bus.Connect(QStringLiteral("client")));
    }
    Notifications::SetNotifier(notifier.get());

    ClientTree tree;
    tree.WriteAliceAccount(server.Address(), server.LoginPort(), peerPort, QStringLiteral("127.0.0.2"));
    tree.copy(QStringLiteral("data/avatar"), QStringLiteral("avatar"));
    // Only the chat's notification: the server's memos raise none.
    IniWriteBool(QStringLiteral("Notify"), QStringLiteral("Memo"), false);
    IniWriteString(QStringLiteral("Avatar"), QStringLiteral("Self"), QStringLiteral("kitty"));
    tree.write(QStringLiteral("db/userlist.dat"), "bob|100001\r\n");

    {
        Tform_main form;
        form.Ui.Notification = [](const QString&) {};
        form.Ui.TimedNotification = [](const QString&, int) {};
        form.Ui.Error = [](int, const QString&, const QString&) { return 1; };
        form.Ui.Message = [](const QString&) {};
        form.Ui.Ask = [](const QString&, const QString&) { return 1; };
        form.Ui.AskPeer = [](const QString&, const QString&, const QString&) { return 1; };
        form.Ui.TimedPopup = [](const QString&, const QString&, const QString&, int, const QString&) {};
        form.Ui.CloseTimedPopup = [](const QString&) {};
        form.Ui.Beep = [] {};
        form.Ui.PlaySound = [](const QString&) {};
        form.Ui.OpenUrl = [](const QUrl&) { return true; };
        form.FormCreate({});
        form.show();
        form.ConnectAction();
        ASSERT_TRUE(WaitFor([&] { return form.Online; }, 15000)) << qPrintable(server.Log());

        TTalvo bob;
        bob.setcrypt(true);
        bob.setTID(QStringLiteral("100001"));
        bob.setPasswd(QStringLiteral("bob123"));
        bob.setUserName(QStringLiteral("bob"));
        bob.setBindAddress(QStringLiteral("127.0.0.3"));
        bob.setServerPort(QString::number(peerPort));
        bob.setLoginAddr(server.Address());
        bob.setLoginPort(QString::number(server.LoginPort()));
        std::unique_ptr<TTalvoChat> bobChat;
        bob.OnNewchatWindow = [&](TTalvo&, TTalvoChat*& chat, const QString&, const QString&, const QString&, bool) {
            bobChat = std::make_unique<TTalvoChat>();
            chat = bobChat.get();
        };
        ASSERT_TRUE(bob.Login(true));
        ASSERT_TRUE(WaitFor([&] { return bob.TalvoMode() == onMain; }, 10000));

        // Alice goes away.
        form.showMinimized();
        ASSERT_TRUE(Notifications::ProgramInBackground());
        ASSERT_TRUE(bob.ConnectPeerChat(QStringLiteral("100000@127.0.0.2:N:alice"), QStringLiteral("Chat|Chat?")));
        ASSERT_TRUE(WaitFor([&] { return bobChat != nullptr; }, 10000));
        bobChat->setFirstTagDelay(50);
        FakeInput input;
        bobChat->setInputMemo(&input);
        input.SetText(QStringLiteral("Hi <alice> & all"));
        input.Press(Qt::Key_Return);
        ASSERT_TRUE(WaitFor([&] { return ChatWindows().size() == 1; }, 10000));
        TfPriv* window = ChatWindows().first();
        out.windowTitle = window->windowTitle();
        out.trayAnimating = form.TrayAnimating();
        if (service) {
            ASSERT_TRUE(WaitFor([&] { return !service->Received.isEmpty(); }, 5000));
            // The avatar tag and the rest of the chat raise nothing more.
            input.SetText(QStringLiteral("are you there?"));
            input.Press(Qt::Key_Return);
            Pump(1000);
            out.received = service->Received;
            // The user hides the chat too, then clicks the notification.
            window->showMinimized();
            service->Click(service->Received.first().Id);
            ASSERT_TRUE(
                WaitFor([&] { return !form.isMinimized() && window->isVisible() && !window->isMinimized(); }, 5000));
        } else {
            Pump(1000);
        }
        out.windowShown = window->isVisible() && !window->isMinimized();
        for (TfPriv* w : ChatWindows())
            delete w;
        bobChat.reset();
    }
    Notifications::SetNotifier(nullptr);
}
} // namespace

TEST(MainWindowNotifications, ABuddysChatWhileMinimisedRaisesOneNotificationThatOpensTheChat)
{
    ChatResult r;
    BuddyChats(TDesktop::Service, r);
    if (HasFatalFailure())
        return;
    // The demo server's welcome memos arrive too; their switch is off here.
    ASSERT_EQ(r.received.size(), 1) << qPrintable(r.received.last().Summary);
    const TestNotification& n = r.received.first();
    EXPECT_TRUE(n.Summary.contains(QLatin1String("bob"))) << qPrintable(n.Summary);
    // The text as written; the service takes no markup.
    EXPECT_EQ(n.Body, QStringLiteral("Hi <alice> & all"));
    EXPECT_EQ(n.Actions.value(0), QStringLiteral("default"));
    EXPECT_TRUE(r.windowShown);
}

TEST(MainWindowNotifications, WithoutServiceOrBusTheChatComesAsBefore)
{
    ChatResult withService;
    BuddyChats(TDesktop::Service, withService);
    if (HasFatalFailure())
        return;
    for (TDesktop d : {TDesktop::BusOnly, TDesktop::NoBus}) {
        SCOPED_TRACE(int(d));
        ChatResult r;
        BuddyChats(d, r);
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(r.received.isEmpty());
        EXPECT_EQ(r.windowTitle, withService.windowTitle);
        // The tray icon does what it did without notifications.
        EXPECT_EQ(r.trayAnimating, withService.trayAnimating);
    }
}
