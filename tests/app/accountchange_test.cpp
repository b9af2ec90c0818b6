// Changes of the account (password, e-mail, nick) and of the profile from
// the options dialog and the profile pages, against the real account
// server: stored only when the server took them, the server's refusal told,
// and a profile edit made off-line sent after the next login.
#include "accountserver.h"
#include "clienttree.h"
#include "config/ini.h"
#include "config/lang.h"
#include "config/settings.h"
#include "session/talvo.h"
#include "ui/main/form_main.h"
#include "ui/settings/options_dlg.h"
#include "ui/settings/options_pages.h"
#include "ui/settings/profilepages.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMap>

#include <csignal>

namespace {
struct Client {
    TAccountServerProcess server;
    ClientTree tree;
    std::unique_ptr<Tform_main> form;
    QStringList told;

    bool start()
    {
        TAccountServerConfig config;
        config.Demo = true;
        config.HashIterations = 1000;
        if (!server.Start(config))
            return false;
        Settings::ProfileTid.WriteString(QStringLiteral("100000"));
        Settings::ProfileNick.WriteString(QStringLiteral("alice"));
        Settings::ProfilePassword.WriteString(QStringLiteral("alice1"));
        Settings::ProfileEMail.WriteString(QStringLiteral("alice@example.org"));
        Settings::IrcNick.WriteString(QStringLiteral("alice"));
        Settings::ServerAddress.WriteString(QStringLiteral("127.0.0.1"));
        Settings::ServerPort.WriteString(QString::number(server.LoginPort()));
        Settings::PeerPort.WriteString(QStringLiteral("0"));
        Settings::AutoConnect.WriteBool(false);
        Settings::ProfileToSend.WriteBool(true);
        Settings::ProfileFetch.WriteBool(false);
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
        form->InstallOptionsHooks();
        return form->FormCreate({}) == Tform_main::crOk;
    }
    bool login()
    {
        form->ConnectAction();
        return WaitFor([&] { return form->Online && form->Talvokom->TalvoMode() == onMain; }, 15000);
    }
    void logout()
    {
        if (!form->Online)
            return;
        form->ConnectAction();
        WaitFor([&] { return !form->Online; }, 5000);
    }
    // Waits until the session has nothing left to send or hear.
    bool settled()
    {
        return WaitFor([&] { return form->Talvokom->CommandQueue().isEmpty(); }, 10000);
    }
    ~Client()
    {
        delete Toptions_dlg::Instance();
        Toptions_dlg::Hooks() = {};
        if (form)
            logout();
    }
    // The account's profile as another account sees it.
    QMap<QString, QString> profile()
    {
        TTalvo bob;
        bob.setcrypt(true);
        bob.setTID(QStringLiteral("100001"));
        bob.setPasswd(QStringLiteral("bob123"));
        bob.setBindAddress(QStringLiteral("127.0.0.3"));
        bob.setServerPort(QStringLiteral("0"));
        bob.setLoginAddr(server.Address());
        bob.setLoginPort(QString::number(server.LoginPort()));
        QMap<QString, QString> fields;
        bool done = false;
        bob.OnProfileLine = [&](TTalvo&, const QString&, const QString& f, const QString& v) { fields[f] = v; };
        bob.OnProfileEnd = [&](TTalvo&, const QString&) { done = true; };
        if (!bob.Login(true) || !WaitFor([&] { return bob.TalvoMode() == onMain; }, 10000))
            return {{QStringLiteral("error"), QStringLiteral("bob cannot log in")}};
        bob.Whois(QStringLiteral("100000"));
        WaitFor([&] { return done; }, 10000);
        bob.Quit();
        WaitFor([&] { return bob.Userstate() == us_Offline; }, 3000);
        return fields;
    }
};
} // namespace

// The options' Profile page: an empty password (the server refuses it) is
// not stored and the user is told the server's answer, so the next login
// still works; a good one is stored once the server took it and is the
// one the next login uses.
TEST(AccountChange, APasswordIsStoredOnlyWhenTheServerTookIt)
{
    Client c;
    ASSERT_TRUE(c.start()) << qPrintable(c.server.Log());
    ASSERT_TRUE(c.login()) << qPrintable(c.server.Log());
    Toptions_dlg* d = Toptions_dlg::Open(nullptr, QString());
    d->ShowPage(Toptions_dlg::pgProfile);
    TProfilePage* p = d->Profile;

    const auto change = [&](const QString& password) {
        p->password_edit->setText(password);
        p->password_edit->setModified(true);
        p->PasswordLeft();
        p->Password_edit2->setText(password);
        p->ConfirmationLeft();
    };
    c.told.clear();
    change(QString());
    ASSERT_TRUE(WaitFor([&] { return !c.told.isEmpty(); }, 10000)) << qPrintable(c.server.Log());
    EXPECT_EQ(c.told.last(), AccountChangeRefusal(TAccountField::Password, QStringLiteral("499")));
    EXPECT_EQ(Settings::ProfilePassword.String(), QStringLiteral("alice1"));
    EXPECT_EQ(p->password_edit->text(), QStringLiteral("alice1"));

    change(QStringLiteral("alice2new"));
    ASSERT_TRUE(WaitFor([&] { return Settings::ProfilePassword.String() == QLatin1String("alice2new"); }, 10000))
        << qPrintable(c.server.Log());
    EXPECT_EQ(c.told.size(), 1) << qPrintable(c.told.join(u'|'));
    c.logout();
    ASSERT_TRUE(c.login()) << qPrintable(c.server.Log());
}

// The server stops answering while a password change is under way: the
// user is told its outcome is unknown (not that nothing changed), and the
// server's late answer to it is never taken for the next change's, so an
// e-mail address the server refuses is not stored.
TEST(AccountChange, AnUnansweredPasswordChangeIsToldAsUnknownAndItsLateAnswerPairsWithNothing)
{
    Client c;
    ASSERT_TRUE(c.start()) << qPrintable(c.server.Log());
    ASSERT_TRUE(c.login()) << qPrintable(c.server.Log());
    // The main connection is open and quiet.
    ASSERT_TRUE(WaitFor([&] { return c.form->Talvokom->Socket().State() == wsConnected; }, 5000));
    ASSERT_TRUE(c.settled());
    Pump(300);
    c.form->Talvokom->setReplyTimeout(500);
    Toptions_dlg* d = Toptions_dlg::Open(nullptr, QString());
    d->ShowPage(Toptions_dlg::pgProfile);
    TProfilePage* p = d->Profile;
    c.told.clear();
    ASSERT_EQ(::kill(pid_t(c.server.Pid()), SIGSTOP), 0);
    p->password_edit->setText(QStringLiteral("alice2new"));
    p->password_edit->setModified(true);
    p->PasswordLeft();
    p->Password_edit2->setText(QStringLiteral("alice2new"));
    p->ConfirmationLeft();
    const bool told = WaitFor([&] { return !c.told.isEmpty(); }, 5000);
    bool mailDone = false;
    bool mailTaken = true;
    Toptions_dlg::Hooks().ChangeAccount(TAccountField::EMail, QStringLiteral("ab.c@"), [&](bool ok, const QString&) {
        mailDone = true;
        mailTaken = ok;
    });
    Pump(200);
    ::kill(pid_t(c.server.Pid()), SIGCONT);
    ASSERT_TRUE(told);
    EXPECT_EQ(c.told.first(), AccountChangeRefusal(TAccountField::Password, QString()));
    EXPECT_NE(c.told.first(), LangText(QStringLiteral("options"), 453));
    EXPECT_EQ(Settings::ProfilePassword.String(), QStringLiteral("alice1"));
    ASSERT_TRUE(WaitFor([&] { return mailDone; }, 10000)) << qPrintable(c.server.Log());
    EXPECT_FALSE(mailTaken);
    EXPECT_EQ(Settings::ProfileEMail.String(), QStringLiteral("alice@example.org"));
}

// A profile field the server refuses: the user is told its answer and the
// profile is sent again after the next login; one it took needs nothing.
TEST(AccountChange, ARefusedProfileChangeIsToldAndSentAgainAfterTheNextLogin)
{
    Client c;
    ASSERT_TRUE(c.start()) << qPrintable(c.server.Log());
    ASSERT_TRUE(c.login()) << qPrintable(c.server.Log());
    ASSERT_TRUE(WaitFor([&] { return Settings::ProfileToSend.Bool(); }, 15000)) << qPrintable(c.server.Log());
    ASSERT_TRUE(c.settled());
    Pump(300);
    c.told.clear();
    const QString sep(QChar(1));
    Toptions_dlg::Hooks().SendToServer(QStringLiteral("PROFCHG CITY") + sep + QStringLiteral("Cottbus"));
    ASSERT_TRUE(c.settled());
    Pump(500);
    // (The server's notice of waiting memos may come meanwhile.)
    const QString refused = ProfileChangeRefusal(QStringLiteral("499"));
    EXPECT_FALSE(c.told.contains(refused)) << qPrintable(c.told.join(u'|'));
    EXPECT_TRUE(Settings::ProfileToSend.Bool());
    // Longer than the server keeps a value.
    Toptions_dlg::Hooks().SendToServer(QStringLiteral("PROFCHG CITY") + sep + QString(5000, u'x'));
    EXPECT_TRUE(WaitFor([&] { return c.told.contains(refused); }, 10000)) << qPrintable(c.told.join(u'|'));
    EXPECT_FALSE(Settings::ProfileToSend.Bool());
}

// Profile page 1: an e-mail address the server refuses stays out of the
// store (and out of the public profile); the nick the server took is
// stored and shown to others.
TEST(AccountChange, PageOneKeepsWhatTheServerRefused)
{
    Client c;
    ASSERT_TRUE(c.start()) << qPrintable(c.server.Log());
    ASSERT_TRUE(c.login()) << qPrintable(c.server.Log());
    {
        TWizard_page1 page;
        page.EMail->setText(QStringLiteral("ab.c@"));
        page.Nick->setText(QStringLiteral("alicia"));
        ASSERT_TRUE(page.Save());
    }
    ASSERT_TRUE(WaitFor([&] { return Settings::ProfileNick.String() == QLatin1String("alicia"); }, 10000))
        << qPrintable(c.server.Log());
    ASSERT_TRUE(c.settled());
    Pump(300);
    EXPECT_EQ(Settings::ProfileEMail.String(), QStringLiteral("alice@example.org"));
    EXPECT_TRUE(c.told.contains(AccountChangeRefusal(TAccountField::EMail, QStringLiteral("499"))))
        << qPrintable(c.told.join(u'|'));
    c.logout();
    const QMap<QString, QString> p = c.profile();
    EXPECT_EQ(p.value(QStringLiteral("USERNAME")), QStringLiteral("alicia"));
    EXPECT_NE(p.value(QStringLiteral("EMAIL")), QStringLiteral("ab.c@"));
}

// A profile page confirmed while off-line: the field is stored here and
// goes to the server with the next login; an account change off-line is
// refused at once with the reason.
TEST(AccountChange, AProfileEditMadeOfflineIsSentAtTheNextLogin)
{
    Client c;
    ASSERT_TRUE(c.start()) << qPrintable(c.server.Log());
    ASSERT_FALSE(c.form->Online);
    {
        TWizard_page1 page;
        page.City->setText(QStringLiteral("Cottbus"));
        page.Password->setText(QStringLiteral("offline9"));
        ASSERT_TRUE(page.Save());
    }
    EXPECT_EQ(IniReadString(QStringLiteral("Profile"), QStringLiteral("City")), QStringLiteral("Cottbus"));
    EXPECT_EQ(Settings::ProfilePassword.String(), QStringLiteral("alice1"));
    ASSERT_TRUE(WaitFor([&] { return !c.told.isEmpty(); }, 5000));
    EXPECT_EQ(c.told.last(), AccountChangeRefusal(TAccountField::Password, QString(), false));
    ASSERT_TRUE(c.login()) << qPrintable(c.server.Log());
    ASSERT_TRUE(WaitFor([&] { return Settings::ProfileToSend.Bool(); }, 15000)) << qPrintable(c.server.Log());
    ASSERT_TRUE(c.settled());
    c.logout();
    EXPECT_EQ(c.profile().value(QStringLiteral("CITY")), QStringLiteral("Cottbus"));
}
