// A new user on a real X display (Xvfb, see xvfb-run.sh), driven through the
// X server: a program directory without an account starts with the
// first-run wizard, which registers a new account on the real account
// server; the main window logs in with it and sends the profile, a profile
// page sends a changed field, and a second client's messenger finds the new
// user with its search.
//
// With TALVO_SCREENSHOT_DIR set, every wizard window is saved there as a PNG
// file (wizard-<window>.png).
#include "accountserver.h"
#include "clienttree.h"
#include "config/diag.h"
#include "config/ini.h"
#include "config/settings.h"
#include "httpserver.h"
#include "messenger/memoinbox.h"
#include "net/certpins.h"
#include "session/buddylist.h"
#include "session/talvo.h"
#include "testcert.h"
#include "ui/main/form_main.h"
#include "ui/peer/messenger_dlg.h"
#include "ui/settings/options_dlg.h"
#include "ui/settings/profilepages.h"
#include "ui/settings/wizard_account.h"
#include "ui/settings/wizard_pages.h"
#include "ui/settings/wizard_register.h"
#include "ui/widgets/certificatebox.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/form_maximized.h"
#include "waitfor.h"
#include "web/proxysettings.h"
#include "xinput.h"

#include <gtest/gtest.h>

#include "testpaths.h"
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

namespace {
// Default timeout in milliseconds for the WaitFor calls here; the registration, login and profile
// steps pass longer ones of their own.
constexpr int kWait = 10000;
using xinput::Click;
using xinput::TypeInto;

// Does nothing unless TALVO_SCREENSHOT_DIR is set. It pumps events for 300 ms so the window is
// drawn first, then has ImageMagick's import grab the whole root window and crop it to the widget.
void Shot(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("TALVO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    Pump(300);
    // The crop works on the root window, so the rectangle must be in global screen coordinates.
    // For example, a 400 x 300 widget whose corner maps to (50, 80) gives the geometry
    // 400x300+50+80.
    const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
    QProcess::execute(QStringLiteral("import"),
                      {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                       QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()),
                       QDir(dir).filePath(name + QStringLiteral(".png"))});
}

// Steps through a page's list with its right arrow until `shown` says the
// wanted entry is on.
bool StepTo(QWidget* arrow, const std::function<QString()>& shown, const QString& wanted, int entries)
{
    // At most entries + 1 clicks are made, so a list of N entries is walked all the way round even
    // when the wanted entry sits just before the starting one. No click is made when it is already
    // shown. A click that would land elsewhere ends the walk with false.
    for (int i = 0; i <= entries && shown() != wanted; ++i)
        if (!Click(arrow))
            return false;
    // Checked again because the loop can run out of clicks without reaching the wanted entry.
    return shown() == wanted;
}
} // namespace

TEST(WizardOnADisplay, ANewUserRegistersLogsInFillsTheProfileAndIsFound)
{
    // Clicks and typing go through xdotool to the X server, so any platform other than xcb fails
    // here at once.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under tests/servers/xvfb-run.sh";
    // The account server speaks TLS with a self-signed certificate: the new
    // user is asked about it once, and registers and logs in encrypted.
    QTemporaryDir certDir;
    TTestCertificate cert;
    // A self-signed certificate and key are made in the temporary directory; its fingerprint is
    // compared with the one the client asks about.
    ASSERT_TRUE(MakeTestCertificate(certDir.path(), QStringLiteral("server"), cert));
    TAccountServerProcess server;
    TAccountServerConfig config;
    config.Demo = true;
    config.TlsCertificate = cert.CertificatePath;
    config.TlsKey = cert.KeyPath;
    ASSERT_TRUE(server.Start(config)) << qPrintable(server.Log());
    QStringList certificateQuestions;
    // Records the fingerprint of every certificate question. It accepts unless the question only
    // allows refusing, so the new user trusts the server once; exactly one question is expected
    // later.
    TCertificateBox::Hook() = [&](const TCertQuestion& q) {
        certificateQuestions << TCertPinStore::Fingerprint(q.Cert);
        return !q.RefuseOnly;
    };
    TestHttpServer site;
    QString error;
    // A local HTTP server serves the site's pages; its address becomes SiteHost below.
    ASSERT_TRUE(site.Start((TestBinaryDir() + QStringLiteral("/site/www")), &error)) << qPrintable(error);

    // A program directory as shipped, without an account.
    ClientTree tree;
    // The avatars are copied next to the resource library so the wizard's avatar page has entries,
    // "Sunny" among them.
    QFile::copy((TestBinDir() + QStringLiteral("/libTalvoRes.so")), tree.path(QStringLiteral("libTalvoRes.so")));
    tree.copy(QStringLiteral("data/avatar"), QStringLiteral("avatar"));
    // Points XDG configuration lookups into the temporary tree; Restore unsets the variable again.
    qputenv("XDG_CONFIG_HOME", tree.path(QStringLiteral("xdg")).toLocal8Bit());
    TSystemProxySource none;
    // An environment lookup that returns an empty string for every variable, so proxy variables of
    // the machine running the test are ignored.
    none.Env = [](const char*) { return QString(); };
    SetSystemProxySource(none);
    // Precondition of the whole test: no account number is stored yet, which is what makes
    // FirstShow start the wizard.
    ASSERT_EQ(Settings::ProfileTid.IntegerOr(-1), -1);
    Settings::ServerAddress.WriteString(QStringLiteral("127.0.0.1"));
    Settings::ServerPort.WriteString(QString::number(server.LoginPort()));
    Settings::PeerPort.WriteString(QStringLiteral("0"));
    Settings::BindAddress.WriteString(QStringLiteral("127.0.0.2"));
    Settings::SiteHost.WriteString(site.Url());
    Settings::BuddyInterval.WriteString(QStringLiteral("1000"));
    // Diagnostics on: the password typed must not reach them.
    QStringList diagnostics;
    // Every diagnostic line is collected; at the end the typed password must appear in none of
    // them.
    SetDebugSink([&diagnostics](const QString& line) { diagnostics << line; });
    SetDiagnostics(true);
    // Its destructor runs on every way out of the test, including an ASSERT that returns early, so
    // no global hook, sink or environment change is left for later tests.
    struct Restore {
        ~Restore()
        {
            SetDiagnostics(false);
            SetDebugSink({});
            SetSystemProxySource({});
            WizardHooks() = {};
            TCertificateBox::Hook() = {};
            qunsetenv("XDG_CONFIG_HOME");
        }
    } restore;

    Tform_main form;
    QStringList notes;
    form.Ui.Notification = [&](const QString& t) { notes << t; };
    form.Ui.TimedNotification = [&](const QString& t, int) { notes << t; };
    // Any error the program would show makes the test fail; returning 1 lets the program continue.
    form.Ui.Error = [&](int, const QString& t, const QString&) {
        ADD_FAILURE() << qPrintable(t);
        return 1;
    };
    form.Ui.Message = [&](const QString& t) { notes << t; };
    form.Ui.TimedPopup = [](const QString&, const QString&, const QString&, int, const QString&) {};
    form.Ui.PlaySound = [](const QString&) {};
    form.OnOpenNews = [] {};
    QStringList infos;
    // Cleared first so no wizard hook set elsewhere remains. Information texts are collected and
    // must stay empty through the wizard.
    WizardHooks() = {};
    WizardHooks().Information = [&](const QString& t) { infos << t; };
    form.InstallOptionsHooks();
    form.InstallWizardHooks();
    // The main form must be created successfully before it is shown.
    ASSERT_EQ(form.FormCreate({}), Tform_main::crOk);
    // The console is shown before the form because the program's secondary windows live inside its
    // work area.
    TForm_Maximized console;
    console.show();
    form.show();
    ASSERT_TRUE(Exposed(&form));

    // Each wizard window as it comes up is filled and confirmed by the
    // driver, from inside the window's own loop.
    const QString nick = QStringLiteral("wizzy");
    const QString password = QStringLiteral("Gr8pass");
    QStringList pagesSeen;
    bool busy = false;
    // FirstShow blocks inside each modal wizard window, so this timer, polling every 100 ms, does
    // the filling from within that window's own event loop.
    QTimer driver;
    driver.setInterval(100);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // Click and TypeInto pump events, so the timer can fire again while a window is still
        // being filled; busy stops that. A window whose object name was the last one handled is
        // skipped, so each window is filled only once.
        if (busy || !modal || (!pagesSeen.isEmpty() && pagesSeen.last() == modal->objectName()))
            return;
        busy = true;
        pagesSeen << modal->objectName();
        if (auto* p1 = qobject_cast<TfWizard1*>(modal)) {
            EXPECT_TRUE(Exposed(p1));
            Shot(p1, QStringLiteral("wizard-account"));
            EXPECT_TRUE(TypeInto(p1->NewNick, nick));
            EXPECT_TRUE(TypeInto(p1->NewEMail, QStringLiteral("wizzy@example.net")));
            EXPECT_TRUE(TypeInto(p1->NewPassword, password));
            EXPECT_TRUE(TypeInto(p1->NewConfirm, password));
            // The OK button is expected to be enabled only now that nick, e-mail and both password
            // fields are filled.
            EXPECT_TRUE(p1->OkButton->isEnabled());
            Shot(p1, QStringLiteral("wizard-account-filled"));
            EXPECT_TRUE(Click(p1->OkButton));
        } else if (auto* p2 = qobject_cast<TfWizard2*>(modal)) {
            EXPECT_TRUE(Exposed(p2));
            // The site's catalogue and the installed skins.
            EXPECT_GE(p2->Entries.size(), 3);
            // The list is stepped to "Ember" only for the screenshot, then back to "Talvo", which
            // is the value the Skin setting is checked against.
            EXPECT_TRUE(StepTo(
                p2->RightArrow, [p2] { return p2->SkinName->text(); }, QStringLiteral("Ember"),
                int(p2->Entries.size())));
            Shot(p2, QStringLiteral("wizard-skin"));
            EXPECT_TRUE(StepTo(
                p2->RightArrow, [p2] { return p2->SkinName->text(); }, QStringLiteral("Talvo"),
                int(p2->Entries.size())));
            EXPECT_TRUE(Click(p2->OkButton));
        } else if (auto* p3 = qobject_cast<TfWizard3*>(modal)) {
            EXPECT_TRUE(Exposed(p3));
            EXPECT_TRUE(StepTo(
                p3->RightArrow, [p3] { return p3->AvatarName->text(); }, QStringLiteral("Sunny"),
                int(p3->Entries.size())));
            // Gives the chosen avatar half a second to show before the screenshot.
            Pump(500);
            Shot(p3, QStringLiteral("wizard-avatar"));
            EXPECT_TRUE(Click(p3->OkButton));
        } else if (auto* page1 = qobject_cast<TWizard_page1*>(modal)) {
            EXPECT_TRUE(Exposed(page1));
            // The profile page must already show the nick registered through the wizard.
            EXPECT_EQ(page1->Nick->text(), nick);
            EXPECT_TRUE(TypeInto(page1->Name, QStringLiteral("Wizard")));
            EXPECT_TRUE(TypeInto(page1->City, QStringLiteral("Quedlinburg")));
            EXPECT_TRUE(Click(page1->ConfirmButton));
        }
        busy = false;
    });
    driver.start();

    // First show without an account: the wizard runs to its end.
    form.FirstShow();
    // Exactly the three wizard windows, in this order; the profile page comes later.
    EXPECT_EQ(pagesSeen, QStringList({"TfWizard1", "TfWizard2", "TfWizard3"}));
    EXPECT_TRUE(infos.isEmpty()) << qPrintable(infos.join(u'|'));
    EXPECT_EQ(Settings::Skin.String(), QStringLiteral("Talvo"));
    EXPECT_EQ(Settings::AvatarSelf.String(), QStringLiteral("Sunny"));

    // The registration window registers on the account server, which gives
    // the new account its number; the window closes and the program logs in.
    ASSERT_TRUE(WaitFor([&] { return form.RegistrationWindow && form.RegistrationWindow->isVisible(); }, kWait));
    auto* registration = qobject_cast<Tfwizard4*>(form.RegistrationWindow.data());
    ASSERT_TRUE(registration);
    // The main form stays hidden while the registration window runs.
    EXPECT_FALSE(form.isVisible());
    ASSERT_TRUE(WaitFor([&] { return registration->Progress->value() >= 2; }, kWait));
    Shot(registration, QStringLiteral("wizard-registration"));
    // The account number appears in the settings once the server has assigned it; the server log
    // is printed if that never happens.
    ASSERT_TRUE(WaitFor([] { return Settings::ProfileTid.IntegerOr(-1) != -1; }, 30000)) << qPrintable(server.Log());
    const QString tid = Settings::ProfileTid.String();
    EXPECT_EQ(Settings::ProfileNick.String(), nick);
    EXPECT_TRUE(WaitFor([&] { return !form.RegistrationWindow; }, kWait));
    ASSERT_TRUE(WaitFor([&] { return form.Online; }, 20000)) << qPrintable(server.Log());
    EXPECT_TRUE(form.isVisible());
    // One certificate question covers both registration and login. The fingerprint is compared
    // with its colons removed to match the test certificate's form.
    ASSERT_EQ(certificateQuestions.size(), 1);
    EXPECT_EQ(certificateQuestions.first().remove(u':'), cert.Fingerprint);
    // The user accepted the certificate, so plain connections stay disallowed and the session must
    // be encrypted.
    EXPECT_FALSE(Settings::AllowPlain.Bool());
    EXPECT_TRUE(WaitFor([&] { return form.Talvokom->SessionEncrypted(); }, kWait));
    EXPECT_TRUE(form.label_lock->isVisible());
    EXPECT_TRUE(form.label_lock->toolTip().contains(form.Talvokom->MainFingerprint()));
    EXPECT_TRUE(server.Log().contains(QStringLiteral("TID %1 (%2) logged in").arg(tid, nick)))
        << qPrintable(server.Log());
    // The new account's profile goes to the server once it is on-line.
    ASSERT_TRUE(WaitFor([] { return Settings::ProfileToSend.Bool(); }, 20000));
    TBuddyList buddies;
    // The new account's own number is expected in the stored buddy list.
    ASSERT_TRUE(LoadBuddyList(buddies));
    EXPECT_TRUE(buddies.Records().join(u'\n').contains(tid)) << qPrintable(buddies.Records().join(u'\n'));

    // The first profile page sends what changed there at once.
    QTimer::singleShot(0, [] { OpenProfilePage(1); });
    // Waits until the driver has finished with the profile page, not just begun with it.
    ASSERT_TRUE(WaitFor([&] { return pagesSeen.contains(QStringLiteral("TWizard_page1")) && !busy; }, 30000));
    ASSERT_TRUE(WaitFor(
        [] { return IniReadString(QStringLiteral("Profile"), QStringLiteral("City")) == QLatin1String("Quedlinburg"); },
        kWait));
    // An empty command queue means the changed field has gone out; the extra second of pumping
    // lets the server take it in before the search.
    ASSERT_TRUE(WaitFor([&] { return form.Talvokom->CommandQueue().isEmpty(); }, kWait));
    Pump(1000);

    // A second client, bob, searches for the city in his messenger.
    TTalvo bob;
    // The second client logs in encrypted with an existing account number and password on its own
    // bind address.
    bob.setcrypt(true);
    bob.setTID(QStringLiteral("100001"));
    bob.setPasswd(QStringLiteral("bob123"));
    bob.setBindAddress(QStringLiteral("127.0.0.3"));
    bob.setServerPort(QStringLiteral("0"));
    bob.setLoginAddr(server.Address());
    bob.setLoginPort(QString::number(server.LoginPort()));
    QTemporaryDir bobDir;
    bob.setTlsStoreFile(bobDir.filePath(QStringLiteral("accountcerts.ini")));
    {
        // The test certificate is pinned in the second client's own store, so its login asks no
        // certificate question and the count above stays at one.
        QFile pem(cert.CertificatePath);
        ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
        TCertPinStore(bob.TlsStoreFile())
            .Trust(server.Address(), server.LoginPort(), QSslCertificate(pem.readAll(), QSsl::Pem));
    }
    ASSERT_TRUE(bob.Login(true));
    ASSERT_TRUE(WaitFor([&] { return bob.TalvoMode() == onMain; }, kWait));
    TBuddyList bobBuddies;
    TMemoInbox inbox(bob);
    TMessengerHost host;
    host.Session = &bob;
    host.Inbox = &inbox;
    host.Buddies = &bobBuddies;
    host.OwnTid = [] { return QStringLiteral("100001"); };
    host.IsOnline = [] { return true; };
    auto* messenger = new TMessenger_dlg(host);
    // The unique_ptr owns the dialog; the raw pointer is what the search callbacks below capture.
    std::unique_ptr<TMessenger_dlg> owned(messenger);
    // The session's search results are forwarded to the dialog, which fills its result list from
    // them.
    bob.onSearchProfileHeader = [&](TTalvo&, const QString& l) { messenger->SearchHeader(l); };
    bob.onSearchProfileLine = [&](TTalvo&, const QString& l) { messenger->SearchLine(l); };
    bob.onSearchProfileEnd = [&](TTalvo&) { messenger->SearchEnd(); };
    messenger->show();
    messenger->OnlineStateChanged(true);
    messenger->ShowPage(TMessenger_dlg::pgSearch);
    ASSERT_TRUE(Exposed(messenger));
    messenger->prof_combo1->setCurrentText(QStringLiteral("City"));
    // A trailing-wildcard search on the City field, which only the new user's profile page filled.
    ASSERT_TRUE(TypeInto(messenger->keyword_Edit1, QStringLiteral("Quedlin*")));
    ASSERT_TRUE(Click(messenger->search_button));
    ASSERT_TRUE(WaitFor([&] { return messenger->search_listview->topLevelItemCount() > 0; }, kWait))
        << qPrintable(server.Log());
    QTreeWidgetItem* found = messenger->search_listview->topLevelItem(0);
    // The first column holds the account number, and only the new user matches.
    EXPECT_EQ(found->text(0).trimmed(), tid);
    EXPECT_EQ(messenger->search_listview->topLevelItemCount(), 1);
    Shot(messenger, QStringLiteral("wizard-new-user-found"));
    bob.Quit();
    // Waits up to 3 seconds for the second client to go off-line; the result is not checked.
    WaitFor([&] { return bob.Userstate() == us_Offline; }, 3000);

    // The typed password reached no diagnostic line.
    EXPECT_FALSE(diagnostics.join(u'\n').contains(password));
    // ConnectAction toggles the connection; while on-line it logs out.
    form.ConnectAction(); // log out
    WaitFor([&] { return !form.Online; }, 5000);
}
