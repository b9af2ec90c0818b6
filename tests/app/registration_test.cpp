// Registering a new account against the real account server: "New
// Account" in the password dialog makes a new account and logs in with its
// number, and data the server refuses brings the account page back instead
// of a time-out report and a second try with the same data.
#include "accountserver.h"
#include "clienttree.h"
#include "config/lang.h"
#include "config/settings.h"
#include "session/talvo.h"
#include "ui/main/form_main.h"
#include "ui/settings/passwdchange.h"
#include "ui/settings/wizard_account.h"
#include "ui/settings/wizard_pages.h"
#include "ui/settings/wizard_register.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProgressBar>

namespace {
struct Registration {
    TAccountServerProcess server;
    ClientTree tree;
    std::unique_ptr<Tform_main> form;
    QStringList told;
    int firewallDialogs = 0;
    int timeoutReports = 0;

    bool start()
    {
        TAccountServerConfig config;
        config.Demo = true;
        config.HashIterations = 1000;
        if (!server.Start(config))
            return false;
        Settings::ServerAddress.WriteString(QStringLiteral("127.0.0.1"));
        Settings::ServerPort.WriteString(QString::number(server.LoginPort()));
        Settings::PeerPort.WriteString(QStringLiteral("0"));
        Settings::AutoConnect.WriteBool(false);
        form = std::make_unique<Tform_main>();
        form->Ui.Notification = [this](const QString& t) { told << t; };
        form->Ui.TimedNotification = [this](const QString& t, int) { told << t; };
        form->Ui.Error = [this](int, const QString& t, const QString&) {
            told << t;
            return 1;
        };
        form->Ui.Message = [this](const QString& t) { told << t; };
        form->Ui.TimedPopup = [](const QString&, const QString&, const QString&, int, const QString&) {};
        form->Ui.PlaySound = [](const QString&) {};
        WizardHooks() = {};
        WizardHooks().IsOnline = [] { return true; };
        WizardHooks().FirewallDialog = [this] { ++firewallDialogs; };
        WizardHooks().Information = [this](const QString& t) {
            if (t == LangText(QStringLiteral("NewWiz4"), 2))
                ++timeoutReports;
            told << t;
        };
        form->InstallWizardHooks();
        return form->FormCreate({}) == Tform_main::crOk;
    }
    // The registration window the wizard's end opened, stepped on to the
    // moment it registers.
    bool registerNow()
    {
        auto* w = qobject_cast<Tfwizard4*>(form->RegistrationWindow.data());
        if (!w)
            return false;
        while (w->Progress->value() < 5)
            w->Tick();
        return true;
    }
    ~Registration()
    {
        if (form && form->Online) {
            form->ConnectAction();
            WaitFor([&] { return !form->Online; }, 5000);
        }
        if (form && form->RegistrationWindow)
            delete form->RegistrationWindow.data();
        WizardHooks() = {};
    }
};
} // namespace

// The server refuses the stored password and the user chooses "New
// Account": the wizard's account page (filled from the store) makes a new
// account on the server, and the program logs in with its new number.
TEST(Registration, NewAccountInThePasswordDialogRegistersANewAccount)
{
    Registration r;
    ASSERT_TRUE(r.start()) << qPrintable(r.server.Log());
    Settings::ProfileTid.WriteString(QStringLiteral("100000"));
    Settings::ProfileNick.WriteString(QStringLiteral("alice"));
    Settings::ProfileEMail.WriteString(QStringLiteral("alice@example.org"));
    Settings::ProfilePassword.WriteString(QStringLiteral("wrong9"));
    r.form->Ui.AskNewPassword = [](const QString&, const QString&) { return int(TPasswdChange::kResultNewAccount); };
    int wizards = 0;
    r.form->OnRunWizard = [&] {
        ++wizards;
        // What the wizard does for a new account: the account page, then
        // (skin and avatar chosen) its end.
        TfWizard1 page;
        page.NewPassword->setText(QStringLiteral("fresh12"));
        page.NewConfirm->setText(QStringLiteral("fresh12"));
        page.OkClick();
        ASSERT_EQ(page.result(), 1);
        FinishWizard();
    };
    r.form->ConnectAction();
    ASSERT_TRUE(WaitFor([&] { return wizards == 1; }, 10000)) << qPrintable(r.server.Log());
    ASSERT_TRUE(r.registerNow()) << "no registration window: the old account number was kept";
    ASSERT_TRUE(WaitFor([&] { return r.form->Online; }, 15000)) << qPrintable(r.server.Log());
    const QString tid = Settings::ProfileTid.String();
    EXPECT_NE(tid, QStringLiteral("100000"));
    EXPECT_GT(tid.toLongLong(), 100000);
    EXPECT_EQ(r.form->Talvokom->TID(), tid);
    EXPECT_TRUE(r.server.Log().contains(QStringLiteral("new account TID %1 (alice)").arg(tid)))
        << qPrintable(r.server.Log());
    EXPECT_EQ(wizards, 1);
}

// Data the server refuses (an e-mail address ending in '@'): the user is
// told, the registration window closes at once, and the account page comes
// back; no time-out report, no firewall dialog, no second registration.
TEST(Registration, RefusedDataGoesBackToTheAccountPage)
{
    Registration r;
    ASSERT_TRUE(r.start()) << qPrintable(r.server.Log());
    Settings::ProfileTid.Delete();
    Settings::ProfileNick.WriteString(QStringLiteral("newbie"));
    Settings::ProfileEMail.WriteString(QStringLiteral("a.b@"));
    Settings::ProfilePassword.WriteString(QStringLiteral("secret1"));
    int accountPages = 0;
    r.form->OnRunAccountPage = [&] { ++accountPages; };
    FinishWizard();
    QPointer<QWidget> window = r.form->RegistrationWindow;
    ASSERT_TRUE(r.registerNow());
    ASSERT_TRUE(WaitFor([&] { return accountPages == 1; }, 15000))
        << qPrintable(r.server.Log()) << qPrintable(r.told.join(u'|'));
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(r.told.contains(LangText(QStringLiteral("NewWiz4"), 4))) << qPrintable(r.told.join(u'|'));
    // The window would have reported a time-out 40 ticks later.
    Pump(1500);
    EXPECT_EQ(r.timeoutReports, 0);
    EXPECT_EQ(r.firewallDialogs, 0);
    EXPECT_EQ(r.server.Log().count(QStringLiteral("registration refused")), 1) << qPrintable(r.server.Log());
    EXPECT_EQ(Settings::ProfileTid.IntegerOr(-1), -1);
}
