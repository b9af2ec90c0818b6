// A memo written in the messenger is not lost when it cannot reach the
// account server: it is kept as a draft and is back on the Send page after
// the program was closed and started again.
#include "accountserver.h"
#include "clienttree.h"
#include "config/settings.h"
#include "messenger/memooutbox.h"
#include "session/talvo.h"
#include "ui/main/form_main.h"
#include "ui/peer/messenger_dlg.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStatusBar>

#include <csignal>

namespace {
// Replaces the main form's notification, error, message, popup and sound hooks with lambdas that
// do nothing, so nothing pops up or waits for a user during the test; every error is answered with
// 1.
void quiet(Tform_main& form)
{
    form.Ui.Notification = [](const QString&) {};
    form.Ui.TimedNotification = [](const QString&, int) {};
    form.Ui.Error = [](int, const QString&, const QString&) { return 1; };
    form.Ui.Message = [](const QString&) {};
    form.Ui.TimedPopup = [](const QString&, const QString&, const QString&, int, const QString&) {};
    form.Ui.PlaySound = [](const QString&) {};
}

void quiet(TMessenger_dlg& m)
{
    // Every question the messenger asks is answered with 1 and its popups and notifications are
    // dropped.
    m.Ui.Ask = [](const QString&, const QString&) { return 1; };
    m.Ui.TimedPopup = [](const QString&, const QString&, const QString&, int, const QString&) {};
    m.Ui.Notification = [](const QString&) {};
}
} // namespace

TEST(MemoDrafts, AMemoThatCouldNotGoIsBackAfterARestart)
{
    TAccountServerProcess server;
    TAccountServerConfig config;
    config.Demo = true;
    ASSERT_TRUE(server.Start(config)) << qPrintable(server.Log());
    ClientTree tree;
    // The profile and server settings are written before the first form exists; ServerPort takes
    // whatever port the started server listens on.
    Settings::ProfileTid.WriteString(QStringLiteral("100000"));
    Settings::ProfileNick.WriteString(QStringLiteral("alice"));
    Settings::ProfilePassword.WriteString(QStringLiteral("alice1"));
    Settings::ServerAddress.WriteString(QStringLiteral("127.0.0.1"));
    Settings::ServerPort.WriteString(QString::number(server.LoginPort()));
    Settings::PeerPort.WriteString(QStringLiteral("0"));
    Settings::AutoConnect.WriteBool(false);
    Settings::ProfileToSend.WriteBool(true);
    // The user list names bob with the number that is typed as the recipient below.
    tree.write(QStringLiteral("db/userlist.dat"), "bob|100001\r\n");
    {
        Tform_main form;
        quiet(form);
        ASSERT_EQ(form.FormCreate({}), Tform_main::crOk);
        form.ConnectAction();
        // Waits up to 15000 ms until the form is on-line and its session mode is onMain.
        ASSERT_TRUE(WaitFor([&] { return form.Online && form.Talvokom->TalvoMode() == onMain; }, 15000))
            << qPrintable(server.Log());
        // The account server goes away with the memo still to be written.
        server.Stop(SIGKILL);
        form.OpenMessenger(TMessenger_dlg::pgSend);
        TMessenger_dlg* m = form.Messenger();
        ASSERT_TRUE(m);
        quiet(*m);
        m->send_tid_edit->setText(QStringLiteral("100001"));
        m->send_subject_edit->setText(QStringLiteral("Dinner"));
        m->send_memo->setPlainText(QStringLiteral("At eight?\nAlice"));
        ASSERT_TRUE(m->ActionSend->isEnabled());
        m->ActionSend->trigger();
        // The memo field is empty right after Send, even with the server gone.
        EXPECT_TRUE(m->send_memo->toPlainText().isEmpty());
        // Lets queued events run for 500 ms before the dialog is deleted.
        Pump(500);
        // Deleting the dialog and leaving the block destroys the form, as when the program ends.
        delete m;
        // The program ends.
    }
    // A second form on the same tree and settings, never connected.
    Tform_main form;
    quiet(form);
    ASSERT_EQ(form.FormCreate({}), Tform_main::crOk);
    form.OpenMessenger(TMessenger_dlg::pgSend);
    TMessenger_dlg* m = form.Messenger();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->send_tid_edit->text(), QStringLiteral("100001"));
    EXPECT_EQ(m->send_subject_edit->text(), QStringLiteral("Dinner"));
    EXPECT_EQ(m->send_memo->toPlainText(), QStringLiteral("At eight?\nAlice"));
    // A non-empty draft id shows the Send page was filled from a stored draft.
    EXPECT_FALSE(m->SendDraftId().isEmpty());
    delete m;
}
