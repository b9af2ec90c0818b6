// A memo round trip through the real account server: a second session
// sends two memos; the client's main window is told (160), fetches and
// deletes them (161 -> MEMOGET/MEMODEL), stores them as .mes files, and its
// messenger lists them with the sender's nick and date, newest first; the
// user replies (the sender fetches the reply) and deletes one.
#include "../app/clienttree.h"
#include "accountserver.h"
#include "config/ini.h"
#include "messenger/messagelist.h"
#include "serverutil.h"
#include "session/talvo.h"
#include "ui/main/form_main.h"
#include "ui/peer/messenger_dlg.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeView>

namespace {
// Reads one column of the messenger's message model from top to bottom, so a check can compare the
// whole visible order at once; an empty model gives an empty list.
QStringList column(const TMessenger_dlg& m, int c)
{
    QStringList out;
    for (int r = 0; r < m.Messages->rowCount(); ++r)
        out << m.Messages->data(m.Messages->index(r, c)).toString();
    return out;
}

// Selects the row whose subject matches exactly, which fills the messenger's detail fields and
// body from that row.
void selectSubject(TMessenger_dlg& m, const QString& subject)
{
    // indexOf gives -1 when no row holds the subject, and the assert below then stops before an
    // index for row -1 is built.
    const int row = int(column(m, TMessageListModel::colSubject).indexOf(subject));
    // A failing ASSERT in a void helper returns only from the helper, so the calling test goes on
    // with whatever was selected before.
    ASSERT_GE(row, 0) << qPrintable(subject);
    // ClearAndSelect with Rows replaces any earlier selection with the whole row, so exactly one
    // message is current afterwards.
    m.msgheaders_listview->selectionModel()->select(m.Messages->index(row, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}
} // namespace

TEST(MessengerRoundTrip, MemosThroughTheAccountServer)
{
    // The account server runs as a separate process; when Start fails, its log is printed so setup
    // faults show in the test output.
    TAccountServerProcess server;
    TAccountServerConfig config;
    config.Demo = true;
    // The rest of the test depends on accounts 100003 and 100004 with the passwords used below
    // being accepted under this configuration.
    ASSERT_TRUE(server.Start(config)) << qPrintable(server.Log());

    // erin (100004) writes to dave (100003), who is off-line.
    TTalvo erin;
    erin.setcrypt(true);
    erin.setTID(QStringLiteral("100004"));
    erin.setPasswd(QStringLiteral("erin12"));
    erin.setBindAddress(QStringLiteral("127.0.0.5"));
    erin.setServerPort(QStringLiteral("0"));
    erin.setLoginAddr(server.Address());
    erin.setLoginPort(QString::number(server.LoginPort()));
    QStringList erinSent, erinGot;
    // Each memo the server confirms adds its subject, so the waits below count confirmed sends
    // rather than calls to SendMemo.
    erin.OnMemoSent = [&](TTalvo&, const QString&, const QString& subject) { erinSent << subject; };
    // For each announced header the memo is fetched first and deleted second, so its text is asked
    // for while it still exists on the server.
    erin.OnMemoHeaderlist = [&](TTalvo& t, const QString& n, const QString&, const QString&, const QString&) {
        t.MemoGet(n.toInt());
        t.MemoDelete(n.toInt());
    };
    // A fetched memo arrives as one "from subject" entry followed by one entry per line, so the
    // reply below yields three entries.
    erin.OnMemoHeader = [&](TTalvo&, const QString& from, const QString&, const QString& subject) {
        erinGot << from + u' ' + subject;
    };
    erin.OnMemoLine = [&](TTalvo&, const QString& l) { erinGot << l; };
    ASSERT_TRUE(erin.Login(true));
    // Memos are sent only once the session has reached its main mode, which is why this wait comes
    // before SendMemo.
    ASSERT_TRUE(WaitFor([&] { return erin.TalvoMode() == onMain; }, 10000));
    erin.SendMemo(QStringLiteral("100003"), QStringLiteral("Trip plans"),
                  {QStringLiteral("Line one"), QStringLiteral("  indented")});
    ASSERT_TRUE(WaitFor([&] { return erinSent.size() == 1; }, 10000)) << qPrintable(server.Log());
    // The next one a second later: the dates differ.
    Pump(1100);
    erin.SendMemo(QStringLiteral("100003"), QStringLiteral("Later"), {QStringLiteral("second")});
    ASSERT_TRUE(WaitFor([&] { return erinSent.size() == 2; }, 10000));

    // dave's client, with erin on the buddy list.
    ClientTree tree;
    // Written before the form exists, so FormCreate and ConnectAction find the receiving account,
    // the server address and the bind address here.
    IniWriteInteger(QStringLiteral("Profile"), QStringLiteral("TID"), 100003);
    IniWriteString(QStringLiteral("Profile"), QStringLiteral("Nick"), QStringLiteral("dave"));
    IniWriteScrambled(QStringLiteral("Profile"), QStringLiteral("Password"), QStringLiteral("dave12"));
    IniWriteScrambled(QStringLiteral("Client"), QStringLiteral("IP"), server.Address());
    IniWriteScrambled(QStringLiteral("Client"), QStringLiteral("Port"), QString::number(server.LoginPort()));
    IniWriteString(QStringLiteral("Client"), QStringLiteral("PeerPort"), QStringLiteral("0"));
    IniWriteString(QStringLiteral("Client"), QStringLiteral("BindAddress"), QStringLiteral("127.0.0.3"));
    // With AutoConnect off, the connection starts only at the explicit ConnectAction call below,
    // so the test decides when it happens.
    IniWriteBool(QStringLiteral("Client"), QStringLiteral("AutoConnect"), false);
    IniWriteInteger(QStringLiteral("Client"), QStringLiteral("BuddyInterval"), 1000);
    // One "nick|TID" line with a CRLF ending puts the sender on the buddy list, which is how the
    // messenger can show a nick instead of the TID.
    tree.write(QStringLiteral("db/userlist.dat"), "erin|100004\r\n");
    Tform_main form;
    QStringList notes, popups;
    QList<int> errors;
    // Each Ui hook is replaced so no real dialog, popup or sound can block the offscreen run;
    // notifications, messages and error numbers are recorded for the checks.
    form.Ui.Notification = [&](const QString& t) { notes << t; };
    form.Ui.TimedNotification = [&](const QString& t, int) { notes << t; };
    form.Ui.Error = [&](int n, const QString&, const QString&) {
        errors << n;
        return 1;
    };
    form.Ui.Message = [&](const QString& t) { notes << t; };
    // Every question is answered with 1, the same answer the other tests use for yes.
    form.Ui.Ask = [](const QString&, const QString&) { return 1; };
    form.Ui.TimedPopup = [](const QString&, const QString&, const QString&, int, const QString&) {};
    form.Ui.Beep = [] {};
    form.Ui.PlaySound = [](const QString&) {};
    // The messenger is created by the form itself when memos are announced, so its own hooks can
    // only be set here, after it exists and before it reports anything.
    form.OnOpenMessenger = [&](int) {
        TMessenger_dlg* m = form.Messenger();
        m->Ui.TimedPopup = [&](const QString& t, const QString&, const QString&, int, const QString&) { popups << t; };
        m->Ui.Notification = [&](const QString& t) { notes << t; };
        m->Ui.Ask = [](const QString&, const QString&) { return 1; };
    };
    ASSERT_EQ(form.FormCreate({}), Tform_main::crOk);
    form.ConnectAction();
    // Online turns true only after the login through the real server, so a failure prints the
    // server log.
    ASSERT_TRUE(WaitFor([&] { return form.Online; }, 10000)) << qPrintable(server.Log());

    // The first poll announces two memos: the messenger opens on its
    // Receive page, and both are fetched, stored and deleted on the server.
    ASSERT_TRUE(WaitFor([&] { return form.Messenger() && form.Messenger()->Messages->rowCount() == 2; }, 15000))
        << qPrintable(server.Log());
    TMessenger_dlg* m = form.Messenger();
    EXPECT_EQ(m->PageControl->currentWidget(), m->receive_tab);
    EXPECT_TRUE(notes.contains(QStringLiteral("2 new messages are waiting for you."))) << qPrintable(notes.join(u'|'));
    // This status appears once the fetch is done, so the file checks after it see the finished
    // store.
    ASSERT_TRUE(WaitFor(
        [&] { return m->receive_status->currentMessage() == QStringLiteral("There are no new messages."); }, 10000));
    const QDir messages(tree.path(QStringLiteral("db/Messages")));
    const QStringList files = messages.entryList({QStringLiteral("*.mes")});
    ASSERT_EQ(files.size(), 2);
    for (const QString& f : files)
        EXPECT_TRUE(tree.read(QStringLiteral("db/Messages/") + f).contains("SENDER:100004\r\n")) << qPrintable(f);
    EXPECT_TRUE(errors.isEmpty());
    // Listed with erin's nick and the date, newest first.
    EXPECT_EQ(column(*m, TMessageListModel::colSender), (QStringList{"erin", "erin"}));
    EXPECT_EQ(column(*m, TMessageListModel::colTid), (QStringList{"100004", "100004"}));
    // The memo sent a second later comes first, since the list is ordered by date, newest first.
    EXPECT_EQ(column(*m, TMessageListModel::colSubject), (QStringList{"Later", "Trip plans"}));
    for (const QString& d : column(*m, TMessageListModel::colDate))
        EXPECT_NE(d, QStringLiteral("n.a."));
    // A click on the Subject header sorts ascending.
    m->msgheaders_listviewColumnClick(TMessageListModel::colSubject);
    EXPECT_EQ(column(*m, TMessageListModel::colSubject), (QStringList{"Later", "Trip plans"}));
    m->msgheaders_listviewColumnClick(TMessageListModel::colSubject);
    EXPECT_EQ(column(*m, TMessageListModel::colSubject), (QStringList{"Trip plans", "Later"}));

    // Reply: erin gets "RE:Trip plans" with the quoted lines.
    selectSubject(*m, QStringLiteral("Trip plans"));
    // The body keeps the leading spaces of the second line and joins the lines with a single
    // newline.
    EXPECT_EQ(m->msgbody_memo->toPlainText(), QStringLiteral("Line one\n  indented"));
    m->receive_reply->click();
    EXPECT_EQ(m->send_subject_edit->text(), QStringLiteral("RE:Trip plans"));
    EXPECT_EQ(m->send_tid_edit->text(), QStringLiteral("100004"));
    m->ActionSend->trigger();
    // The status is checked right after the trigger, so the send action sets it before returning.
    EXPECT_EQ(m->send_status->currentMessage(), QStringLiteral("Your message has been sent."));
    EXPECT_EQ(popups, QStringList{QStringLiteral("Your message has been sent.")});
    // Waiting until no memo is pending on the client makes sure the reply reached the server
    // before the sender asks for its memos.
    ASSERT_TRUE(WaitFor([&] { return form.Talvokom->PendingMemos() == 0; }, 10000));
    // MemoInfo makes the server list the sender's memos; the header-list handler set above then
    // fetches and deletes the reply.
    erin.MemoInfo();
    ASSERT_TRUE(WaitFor([&] { return erinGot.size() == 3; }, 10000)) << qPrintable(erinGot.join(u'|'));
    // Each quoted line gets a '>' with no space added, and the leading spaces of "  indented"
    // survive behind it.
    EXPECT_EQ(erinGot, (QStringList{"100003 RE:Trip plans", ">Line one", ">  indented"}));

    // Delete one: its file goes.
    selectSubject(*m, QStringLiteral("Later"));
    m->receive_deletebutton->click();
    // Deleting removes both the row and the .mes file from the store.
    EXPECT_EQ(column(*m, TMessageListModel::colSubject), QStringList{QStringLiteral("Trip plans")});
    EXPECT_EQ(messages.entryList({QStringLiteral("*.mes")}).size(), 1);

    // Closed and opened again, the messenger lists the store.
    m->close();
    // The form clears its messenger pointer only once the closed window is gone, so the test waits
    // for that before opening again.
    ASSERT_TRUE(WaitFor([&] { return form.Messenger() == nullptr; }));
    // The reopened window reads its list from the store on disk, so only the memo that was not
    // deleted appears.
    form.OpenMessenger(TMessenger_dlg::pgReceive);
    ASSERT_NE(form.Messenger(), nullptr);
    EXPECT_EQ(column(*form.Messenger(), TMessageListModel::colSubject), QStringList{QStringLiteral("Trip plans")});
    EXPECT_EQ(form.Messenger()->windowTitle(), QStringLiteral("Messenger"));
    // One messenger only.
    form.OpenMessenger(TMessenger_dlg::pgSend);
    EXPECT_EQ(form.Messenger()->PageControl->currentWidget(), form.Messenger()->send_tab);
    int count = 0;
    // Every open template window is checked, so a second messenger created anywhere would raise
    // the count above one.
    for (Tvorlage* t : Tvorlage::AllTemplates())
        count += qobject_cast<TMessenger_dlg*>(t) != nullptr;
    EXPECT_EQ(count, 1);
}
