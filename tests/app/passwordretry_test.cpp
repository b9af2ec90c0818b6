// The main window when the account server refuses the stored password: the
// password dialog instead of an error box, against the real account server.
#include "accountserver.h"
#include "clienttree.h"
#include "config/diag.h"
#include "config/settings.h"
#include "ui/main/form_main.h"
#include "ui/settings/passwdchange.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace {
// Answers the password dialog as a user would once it is on screen.
void AnswerPasswordDialog(std::function<void(TPasswdChange&)> answer, bool* seen)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer, seen] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<TPasswdChange*>(w); d && d->isVisible() && d->IsModal()) {
                poll->deleteLater();
                *seen = true;
                answer(*d);
                return;
            }
    });
    poll->start(50);
}
} // namespace

// The account server refuses the stored password: instead of an error box
// the password dialog asks for the new one, stores it and logs in with it.
// Neither password shows up in any diagnostic line.
TEST(MainWindow, ARefusedPasswordIsAskedForAgainAndTheLoginRepeated)
{
    TAccountServerProcess server;
    TAccountServerConfig config;
    config.Demo = true;
    ASSERT_TRUE(server.Start(config)) << qPrintable(server.Log());
    ClientTree tree;
    Settings::ProfileTid.WriteString(QStringLiteral("100000"));
    Settings::ProfileNick.WriteString(QStringLiteral("alice"));
    Settings::ProfilePassword.WriteString(QStringLiteral("wrong9"));
    Settings::ServerAddress.WriteString(QStringLiteral("127.0.0.1"));
    Settings::ServerPort.WriteString(QString::number(server.LoginPort()));
    Settings::PeerPort.WriteString(QStringLiteral("0"));
    Settings::AutoConnect.WriteBool(false);
    QStringList diagnostics;
    SetDebugSink([&diagnostics](const QString& line) { diagnostics << line; });
    SetDiagnostics(true);
    Tform_main form;
    // Everything else the window tells the user is recorded; the password
    // dialog is the real one.
    QStringList told;
    QList<int> errors;
    form.Ui.Notification = [&told](const QString& t) { told << t; };
    form.Ui.TimedNotification = [&told](const QString& t, int) { told << t; };
    form.Ui.Error = [&told, &errors](int n, const QString& t, const QString&) {
        errors << n;
        told << t;
        return 1;
    };
    form.Ui.Message = [&told](const QString& t) { told << t; };
    form.Ui.TimedPopup = [&told](const QString& t, const QString&, const QString&, int, const QString&) { told << t; };
    form.Ui.PlaySound = [](const QString&) {};
    int wizardRuns = 0;
    form.OnRunWizard = [&wizardRuns] { ++wizardRuns; };
    ASSERT_EQ(form.FormCreate({}), Tform_main::crOk);

    // First "New Account": the wizard runs, nothing is stored or retried.
    bool seen = false;
    AnswerPasswordDialog([](TPasswdChange& d) { d.NewAccountButton->click(); }, &seen);
    form.ConnectAction();
    ASSERT_TRUE(WaitFor([&] { return wizardRuns == 1; }, 10000)) << qPrintable(server.Log());
    EXPECT_TRUE(seen);
    EXPECT_EQ(Settings::ProfilePassword.String(), QStringLiteral("wrong9"));
    Pump(500);
    EXPECT_FALSE(form.Online);

    // Then the right password, typed twice: stored, and the login repeated.
    seen = false;
    AnswerPasswordDialog(
        [](TPasswdChange& d) {
            EXPECT_EQ(d.TidLabel->text(), QStringLiteral("100000"));
            d.Password1->setText(QStringLiteral("alice1"));
            d.Password2->setText(QStringLiteral("alice1"));
            d.OkButton->click();
        },
        &seen);
    form.ConnectAction();
    ASSERT_TRUE(WaitFor([&] { return form.Online; }, 15000)) << qPrintable(server.Log());
    EXPECT_TRUE(seen);
    EXPECT_EQ(Settings::ProfilePassword.String(), QStringLiteral("alice1"));
    EXPECT_TRUE(errors.isEmpty()) << errors.size();
    EXPECT_EQ(server.Log().count(QStringLiteral("TID 100000 (alice) logged in")), 1) << qPrintable(server.Log());
    for (const QString& line : diagnostics + told) {
        EXPECT_FALSE(line.contains(QStringLiteral("alice1"))) << qPrintable(line);
        EXPECT_FALSE(line.contains(QStringLiteral("wrong9"))) << qPrintable(line);
    }
    SetDiagnostics(false);
    SetDebugSink({});
}
