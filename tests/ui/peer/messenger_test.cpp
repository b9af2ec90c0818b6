// The messenger's pages, offscreen: what each page checks, what it sends
// to the server or a peer, and the status texts it shows (compared with the
// shipped English texts, not looked up the way the window looks them up).
#include "messengertest.h"

#include "config/codec.h"
#include "messenger/messagelist.h"
#include "ui/widgets/flatbuttontalvo.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

namespace {
// The text every page's status bar shows while off-line; the first test compares all seven bars
// with it.
const QString kOffline = QStringLiteral("You are offline. Connect to use the messenger.");

// Reads one column of the message model in display order; an empty model gives an empty list.
QStringList rows(const TMessenger_dlg& w, int column)
{
    QStringList out;
    for (int r = 0; r < w.Messages->rowCount(); ++r)
        out << w.Messages->data(w.Messages->index(r, column)).toString();
    return out;
}

// Types text key by key, as a keyboard with these characters would.
void typeText(QWidget* w, const QString& text)
{
    // Each character is sent as a key press and then a release, carrying it as text with no key
    // code, so the widget handles it as typed input instead of a programmatic setText.
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// ClearAndSelect with Rows makes the given row the only selection, which drives the detail fields,
// the body and the Delete and Reply buttons.
void selectRow(TMessenger_dlg& w, int row)
{
    w.msgheaders_listview->selectionModel()->select(w.Messages->index(row, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Flattens each top-level item of a tree widget into one "cell|cell|..." string over all columns;
// child items are not read.
QStringList treeRows(const QTreeWidget* t)
{
    QStringList out;
    for (int i = 0; i < t->topLevelItemCount(); ++i) {
        QStringList cells;
        for (int c = 0; c < t->columnCount(); ++c)
            cells << t->topLevelItem(i)->text(c);
        out << cells.join(u'|');
    }
    return out;
}
} // namespace

TEST_F(MessengerTest, OpensWithItsCaptionPagesAndTheStoredMessages)
{
    // The sender TID 100002 carries the nick "Anna" in this fixture's buddy list, as the checks
    // below show.
    store(QStringLiteral("100002"), QStringLiteral("Hello"), QStringLiteral("46000.5"), {QStringLiteral("Hi!")});
    open(false);
    // Instance points to the single open messenger, the same window the fixture holds.
    EXPECT_EQ(TMessenger_dlg::Instance(), w.data());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Messenger"));
    QStringList tabs;
    for (int i = 0; i < w->PageControl->count(); ++i)
        tabs << w->PageControl->tabText(i);
    EXPECT_EQ(tabs, (QStringList{"Receive", "Send", "File", "Chat", "Search", "User info", "Userlist"}));
    EXPECT_EQ(w->receive_receivebutton->text(), QStringLiteral("&Receive"));
    EXPECT_EQ(w->receive_receivebutton->toolTip(), QStringLiteral("Receive new offline messages"));
    EXPECT_EQ(w->receive_deletebutton->toolTip(), QStringLiteral("Delete selected message"));
    EXPECT_EQ(w->receive_reply->toolTip(), QStringLiteral("Reply to current message"));
    EXPECT_EQ(w->Messages->headerData(TMessageListModel::colDate, Qt::Horizontal).toString(),
              QStringLiteral("Date/Time"));
    EXPECT_EQ(w->receive_saveas->text(), QStringLiteral("Save &as ..."));
    EXPECT_EQ(w->send_loadfile->text(), QStringLiteral("&Load File"));
    EXPECT_EQ(w->ActionSend->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    // The ID column is one pixel wide.
    EXPECT_EQ(w->msgheaders_listview->header()->sectionSize(TMessageListModel::colId), 1);
    // The stored message is listed with the sender's nick.
    EXPECT_EQ(rows(*w, TMessageListModel::colSender), QStringList{QStringLiteral("Anna")});
    // Delete stays off until a row is selected, even though a message is listed.
    EXPECT_FALSE(w->receive_deletebutton->isEnabled());
    // Off-line: every page says so, and what needs the server is off.
    for (QStatusBar* s : {w->receive_status, w->send_status, w->file_status, w->chat_status, w->search_status,
                          w->userinfo_status, w->userlist_status})
        EXPECT_EQ(s->currentMessage(), kOffline) << qPrintable(s->objectName());
    // The casts give the braced list one element type, since these buttons are of different widget
    // classes.
    for (QWidget* b : {static_cast<QWidget*>(w->receive_receivebutton), static_cast<QWidget*>(w->userinfo_button),
                       static_cast<QWidget*>(w->search_button), static_cast<QWidget*>(w->chat_button)})
        EXPECT_FALSE(b->isEnabled()) << qPrintable(b->objectName());
    EXPECT_FALSE(w->ActionSend->isEnabled());
    // On-line: the texts go, the buttons come.
    w->OnlineStateChanged(true);
    EXPECT_TRUE(w->receive_status->currentMessage().isEmpty());
    EXPECT_TRUE(w->ActionSend->isEnabled());
    EXPECT_TRUE(w->search_button->isEnabled());
    EXPECT_TRUE(w->receive_receivebutton->isEnabled());
}

// The account server's own memos (a memo it returned, a notice) come from
// TID 0: the list names the server, not "0".
TEST_F(MessengerTest, MemosFromTheServerShowItsName)
{
    // A stored memo from TID 0 is listed under the server's name, while its TID column still shows
    // "0".
    store(QStringLiteral("0"), QStringLiteral("Undeliverable: Hello"), QStringLiteral("46000.5"),
          {QStringLiteral("Your memo could not be delivered.")});
    store(QStringLiteral("100002"), QStringLiteral("Hi"), QStringLiteral("46000.7"), {QStringLiteral("Hi!")});
    open(false);
    // Both lists are sorted before the comparison because this test checks the names, not the row
    // order.
    QStringList senders = rows(*w, TMessageListModel::colSender);
    senders.sort();
    EXPECT_EQ(senders, (QStringList{QStringLiteral("Anna"), QStringLiteral("Talvo server")}));
    QStringList tids = rows(*w, TMessageListModel::colTid);
    tids.sort();
    EXPECT_EQ(tids, (QStringList{QStringLiteral("0"), QStringLiteral("100002")}));
}

TEST_F(MessengerTest, TheListHeightIsKeptPerScreenSize)
{
    open();
    // The key combines the receive panel with the screen size, so each screen size keeps its own
    // list height.
    const QString key = w->ListHeightKey();
    EXPECT_EQ(key, QStringLiteral("Messenger_dlg_PanelReceive_1280x1024"));
    w->receive_splitter->setSizes({150, 250});
    const int height = w->msgheaders_listview->height();
    // Deleting the window stores the list height under the key in the Position section; reopening
    // then uses it as the first splitter size.
    delete w.data();
    EXPECT_EQ(IniReadInteger(QStringLiteral("Position"), key, -1), height);
    open();
    EXPECT_EQ(w->receive_splitter->sizes().first(), height);
}

TEST_F(MessengerTest, ReceivePageListsSortsShowsAndDeletes)
{
    // The date text sorts this message below "newer", whose larger value puts it first when the
    // list is ordered newest first.
    const QString older = store(QStringLiteral("100002"), QStringLiteral("beta"), QStringLiteral("46000.5"),
                                {QStringLiteral("first line"), QStringLiteral("  second")});
    const QString newer = store(QStringLiteral("100003"), QStringLiteral("Alpha"), QStringLiteral("46001.25"), {});
    // A date that cannot be read shows as "n.a." and sorts after every dated message.
    const QString undated = store(QStringLiteral("100009"), QStringLiteral("gamma"), QStringLiteral("soon"), {});
    open();
    // Showing the page sorts newest first (the undated one last).
    w->ShowPage(TMessenger_dlg::pgReceive);
    EXPECT_EQ(rows(*w, TMessageListModel::colId), (QStringList{newer, older, undated}));
    // A TID without an entry in the buddy list is shown as the TID itself in the sender column.
    EXPECT_EQ(rows(*w, TMessageListModel::colSender), (QStringList{"Bert", "Anna", "100009"}));
    EXPECT_EQ(rows(*w, TMessageListModel::colDate).last(), QStringLiteral("n.a."));
    // The first click on Subject sorts ascending, the second descending.
    QHeaderView* header = w->msgheaders_listview->header();
    // Emitting sectionClicked takes the same path as a user click on the header.
    emit header->sectionClicked(TMessageListModel::colSubject);
    EXPECT_EQ(rows(*w, TMessageListModel::colSubject), (QStringList{"Alpha", "beta", "gamma"}));
    emit header->sectionClicked(TMessageListModel::colSubject);
    EXPECT_EQ(rows(*w, TMessageListModel::colSubject), (QStringList{"gamma", "beta", "Alpha"}));

    // Selecting shows the row; a message without body shows its separator.
    selectRow(*w, 1);
    EXPECT_EQ(w->msgheaders_sender_edit->text(), QStringLiteral("Anna"));
    EXPECT_EQ(w->msgheaders_subject_edit->text(), QStringLiteral("beta"));
    EXPECT_EQ(w->msgheaders_date_edit->text(), MessageDateText(QStringLiteral("46000.5")));
    EXPECT_EQ(w->msgbody_memo->toPlainText(), QStringLiteral("first line\n  second"));
    EXPECT_TRUE(w->receive_deletebutton->isEnabled());
    EXPECT_TRUE(w->receive_reply->isEnabled());
    // Row 2, "Alpha", was stored without lines, so its body shows only "---".
    selectRow(*w, 2);
    EXPECT_EQ(w->msgbody_memo->toPlainText(), QStringLiteral("---"));

    // Delete: the file goes, the next row is selected; the last row's
    // delete selects the row before.
    selectRow(*w, 1);
    w->receive_deletebutton->click();
    EXPECT_FALSE(tree.exists(QStringLiteral("db/Messages/") + older + QStringLiteral(".mes")));
    EXPECT_EQ(rows(*w, TMessageListModel::colSubject), (QStringList{"gamma", "Alpha"}));
    EXPECT_EQ(w->msgheaders_subject_edit->text(), QStringLiteral("Alpha"));
    w->receive_deletebutton->click();
    EXPECT_EQ(w->msgheaders_subject_edit->text(), QStringLiteral("gamma"));
    w->receive_deletebutton->click();
    // Empty: fields and body cleared, Delete and Reply off.
    EXPECT_EQ(w->Messages->rowCount(), 0);
    EXPECT_TRUE(w->msgheaders_subject_edit->text().isEmpty());
    EXPECT_TRUE(w->msgbody_memo->toPlainText().isEmpty());
    EXPECT_FALSE(w->receive_deletebutton->isEnabled());
    EXPECT_FALSE(w->receive_reply->isEnabled());
    EXPECT_TRUE(QDir(tree.path(QStringLiteral("db/Messages"))).entryList({"*.mes"}).isEmpty());
}

TEST_F(MessengerTest, AMessageWhoseFileWentMeanwhileCanStillBeDeleted)
{
    // The message removed behind the list's back is stored with the older date, so it is the
    // second row after the page sorts.
    const QString gone = store(QStringLiteral("100002"), QStringLiteral("gone"), QStringLiteral("46000"), {});
    store(QStringLiteral("100003"), QStringLiteral("kept"), QStringLiteral("46001"), {});
    open();
    w->ShowPage(TMessenger_dlg::pgReceive);
    ASSERT_EQ(rows(*w, TMessageListModel::colSubject), (QStringList{"kept", "gone"}));
    // Somebody else removed the file while the list showed it.
    ASSERT_TRUE(QFile::remove(tree.path(QStringLiteral("db/Messages/") + gone + QStringLiteral(".mes"))));
    selectRow(*w, 1);
    w->receive_deletebutton->click();
    EXPECT_EQ(rows(*w, TMessageListModel::colSubject), QStringList{QStringLiteral("kept")});
    // The row is dropped without an error status although its file was already gone.
    EXPECT_FALSE(w->receive_status->currentMessage().startsWith(QStringLiteral("The message could not be deleted")))
        << qPrintable(w->receive_status->currentMessage());
    // Only the selected row's file was affected: the remaining row's file still exists.
    EXPECT_TRUE(tree.exists(QStringLiteral("db/Messages/") + rows(*w, TMessageListModel::colId).first() +
                            QStringLiteral(".mes")));
}

TEST_F(MessengerTest, LeavingTheListDisablesDelete)
{
    store(QStringLiteral("100002"), QStringLiteral("s"), QStringLiteral("46000"), {});
    open();
    // The window is activated and the list focused so that the later focus change, made by the
    // click, reaches the messenger offscreen.
    w->activateWindow();
    w->msgheaders_listview->setFocus();
    selectRow(*w, 0);
    EXPECT_TRUE(w->receive_deletebutton->isEnabled());
    // Clicking the body takes focus away from the list, and that alone switches Delete off while
    // the row stays selected.
    QTest::mouseClick(w->msgbody_memo->viewport(), Qt::LeftButton);
    EXPECT_FALSE(w->receive_deletebutton->isEnabled());
}

TEST_F(MessengerTest, AMessageStoredWhileOpenIsListedNewestFirst)
{
    store(QStringLiteral("100002"), QStringLiteral("old"), QStringLiteral("46000"), {});
    open();
    TPendingMemo m;
    // Begin takes TID, subject and date; 46010 is larger than 46000, so the new memo should sort
    // above the old one.
    m.Begin(QStringLiteral("100003"), QStringLiteral("new"), QStringLiteral("46010"));
    // StoreMessage writes the memo to the store and gives its id; MemoStored adds that message to
    // the open list in date order.
    w->MemoStored(inbox.Store().StoreMessage(m));
    EXPECT_EQ(rows(*w, TMessageListModel::colSubject), (QStringList{"new", "old"}));
}

TEST_F(MessengerTest, ReplyFillsTheSendPage)
{
    struct Case {
        const char* subject;
        const char* reply;
    } cases[] = {{"re: Hello", "re: Hello"}, {"Hello", "RE:Hello"}, {"RE:x", "RE:x"}, {"Re: y", "Re: y"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        // Each case starts with an empty message store, so row 0 is always the message of that
        // case.
        QDir(tree.path(QStringLiteral("db/Messages"))).removeRecursively();
        store(QStringLiteral("100002"), QLatin1String(c.subject), QStringLiteral("46000"),
              {QStringLiteral("line one"), QString(), QStringLiteral(">quoted")});
        open();
        w->activateWindow();
        selectRow(*w, 0);
        w->receive_reply->click();
        EXPECT_EQ(w->PageControl->currentWidget(), w->send_tab);
        EXPECT_EQ(w->send_subject_edit->text(), QLatin1String(c.reply));
        EXPECT_EQ(w->send_tid_edit->text(), QStringLiteral("100002"));
        // The recipient combo shows the buddy nick for the replied TID, taken from the buddy list.
        EXPECT_EQ(w->send_user_combo->currentText(), QStringLiteral("Anna"));
        EXPECT_EQ(w->send_memo->toPlainText(), QStringLiteral(">line one\n>\n>>quoted"));
        // Focus lands in the body, so the user can type the reply at once.
        EXPECT_TRUE(w->send_memo->hasFocus());
        // Deleting the window makes the next open() build a new messenger for the next case.
        delete w.data();
    }
}

TEST_F(MessengerTest, ReceiveAsksTheServerAndClearsTheSelection)
{
    connectSession();
    store(QStringLiteral("100002"), QStringLiteral("s"), QStringLiteral("46000"), {});
    open();
    selectRow(*w, 0);
    // Receive asks the server for memos and clears the selection, so Delete and Reply go off until
    // a row is chosen again.
    w->receive_receivebutton->click();
    // sent collects the lines the fake server received starting with that word; a MEMOINFO line
    // appearing proves the request went out.
    ASSERT_TRUE(WaitFor([&] { return !sent(QStringLiteral("MEMOINFO")).isEmpty(); }));
    EXPECT_FALSE(w->msgheaders_listview->selectionModel()->hasSelection());
    EXPECT_FALSE(w->receive_deletebutton->isEnabled());
    EXPECT_FALSE(w->receive_reply->isEnabled());
}

TEST_F(MessengerTest, SaveAndCopyTheShownMessage)
{
    store(QStringLiteral("100002"), QStringLiteral("Trip"), QStringLiteral("46000.5"),
          {QStringLiteral("Grüße"), QStringLiteral("line 2")});
    open();
    selectRow(*w, 0);
    const QString date = MessageDateText(QStringLiteral("46000.5"));
    // Cancelled.
    saveName.clear();
    w->receive_saveas->trigger();
    EXPECT_EQ(w->receive_status->currentMessage(), QStringLiteral("Nothing was saved."));
    // The last dialog opened had the title "Save as".
    EXPECT_EQ(dialogTitles.last(), QStringLiteral("Save as"));
    // Saved.
    saveName = tree.path(QStringLiteral("files/trip.txt"));
    w->receive_saveas->trigger();
    EXPECT_EQ(w->receive_status->currentMessage(), QStringLiteral("The file has been saved."));
    // The saved file is in the ANSI encoding that FromAnsi reads, with CRLF endings: sender,
    // subject and date lines, a blank line, the body, then one more blank line.
    EXPECT_EQ(FromAnsi(tree.read(QStringLiteral("files/trip.txt"))),
              QStringLiteral("Sender: Anna\r\nSubject: Trip\r\nDate: ") + date +
                  QStringLiteral("\r\n\r\nGrüße\r\nline 2\r\n\r\n"));
    // A place that cannot be written.
    saveName = tree.path(QStringLiteral("no/such/dir\1/x.txt"));
    tree.write(QStringLiteral("no"), "a file");
    w->receive_saveas->trigger();
    EXPECT_TRUE(w->receive_status->currentMessage().startsWith(QStringLiteral("The file ")))
        << qPrintable(w->receive_status->currentMessage());
    // The failure status names the file between "The file " and " could not be written.".
    EXPECT_TRUE(w->receive_status->currentMessage().endsWith(QStringLiteral(" could not be written.")));
    // Copying.
    w->receive_copyall->trigger();
    // Copying builds the same text as saving but with LF endings and only one newline at the end.
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("Sender: Anna\nSubject: Trip\nDate: ") + date + QStringLiteral("\n\nGrüße\nline 2\n"));
    // Copy part stays off until text is selected in the body.
    EXPECT_FALSE(w->receive_copypart->isEnabled());
    QTextCursor c = w->msgbody_memo->textCursor();
    c.setPosition(0);
    // Positions 0 to 5 select "Grüße", the first five characters of the body.
    c.setPosition(5, QTextCursor::KeepAnchor);
    w->msgbody_memo->setTextCursor(c);
    EXPECT_TRUE(w->receive_copypart->isEnabled());
    w->receive_copypart->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Grüße"));
}

TEST_F(MessengerTest, SendPageChecksAndSends)
{
    connectSession();
    open();
    w->ShowPage(TMessenger_dlg::pgSend);
    // The helper fills the three fields, triggers Send and returns the status, which is set before
    // the trigger returns.
    const auto send = [&](const QString& tid, const QString& subject, const QString& body) {
        w->send_tid_edit->setText(tid);
        w->send_subject_edit->setText(subject);
        w->send_memo->setPlainText(body);
        w->ActionSend->trigger();
        return w->send_status->currentMessage();
    };
    const QString missing = QStringLiteral("Please enter a subject and the TID of the recipient.");
    struct Bad {
        const char *tid, *subject;
    } bad[] = {{"100002", ""}, {"100002", "   "}, {"", "s"}, {"abc", "s"}, {"0", "s"}, {"-5", "s"}};
    for (const Bad& b : bad)
        EXPECT_EQ(send(QLatin1String(b.tid), QLatin1String(b.subject), QStringLiteral("x")), missing) << b.tid;
    // Not a buddy: asked; no means nothing goes out.
    askAnswer = 2;
    EXPECT_EQ(send(QStringLiteral("100077"), QStringLiteral("s"), QStringLiteral("x")),
              QStringLiteral("This TID is not on your buddy list."));
    EXPECT_EQ(asks, QStringList{QStringLiteral(
                        "This TID is not on your buddy list. Send the message all the same?|Unknown recipient")});
    // Pumping gives a queued send the time to reach the fake server, so an empty MEMOHEAD list
    // proves nothing went out.
    Pump(100);
    EXPECT_TRUE(sent(QStringLiteral("MEMOHEAD")).isEmpty());
    EXPECT_EQ(w->send_tid_edit->text(), QStringLiteral("100077"));
    // Yes: it goes, with the shorter notice (the recipient is no buddy).
    askAnswer = 1;
    // Answer 1 is yes, so the question is passed and the memo goes out to a TID that is no buddy.
    EXPECT_EQ(send(QStringLiteral("100077"), QStringLiteral(" Odd subject "), QStringLiteral("x")),
              QStringLiteral("Your message has been sent."));
    ASSERT_TRUE(WaitFor([&] { return !sent(QStringLiteral("MEMOHEAD")).isEmpty(); }));
    // The subject goes out as typed.
    EXPECT_EQ(sent(QStringLiteral("MEMOHEAD")).first(), QStringLiteral("MEMOHEAD 100077\1 Odd subject "));
    ASSERT_EQ(popups.size(), 1);
    EXPECT_EQ(popups[0].text, QStringLiteral("Your message has been sent."));
    EXPECT_EQ(popups[0].title, QStringLiteral("Messenger"));
    // 1500 ms is the notice time for a recipient who is not an on-line buddy; the on-line buddy
    // below gets 2000.
    EXPECT_EQ(popups[0].ms, 1500);
    // The page is cleared.
    EXPECT_TRUE(w->send_subject_edit->text().isEmpty());
    EXPECT_TRUE(w->send_tid_edit->text().isEmpty());
    EXPECT_TRUE(w->send_memo->toPlainText().isEmpty());
    // After a send every field is empty and the combo has no choice (-1).
    EXPECT_EQ(w->send_user_combo->currentIndex(), -1);
    // An on-line buddy chosen in the combo: the notice stays longer.
    w->send_user_combo->setFocus();
    // Choosing a nick in the combo fills the TID field with that buddy's TID.
    w->send_user_combo->setCurrentIndex(w->send_user_combo->findText(QStringLiteral("Anna")));
    EXPECT_EQ(w->send_tid_edit->text(), QStringLiteral("100002"));
    w->send_subject_edit->setText(QStringLiteral("Hi"));
    w->send_memo->setPlainText(QStringLiteral("one\n  two\n"));
    w->ActionSend->trigger();
    ASSERT_EQ(popups.size(), 2);
    EXPECT_EQ(popups[1].ms, 2000);
    // No blank choice empties the TID.
    w->send_user_combo->setCurrentIndex(-1);
    EXPECT_TRUE(w->send_tid_edit->text().isEmpty());
    // Off-line the action is off.
    w->OnlineStateChanged(false);
    // Going off-line switches off both the Send action and its button.
    EXPECT_FALSE(w->ActionSend->isEnabled());
    EXPECT_FALSE(w->send_sendbutton->isEnabled());
}

TEST_F(MessengerTest, AMemoNotSentComesBackToTheSendPage)
{
    open();
    // The empty first field is the draft's Id; Save gives it one, and the checks below use lost.Id
    // afterwards.
    TMemoDraft lost{
        QString(), QStringLiteral("100002"), QStringLiteral("Lost"), {QStringLiteral("a"), QStringLiteral("b")}};
    TMemoDraft other{QString(), QStringLiteral("100003"), QStringLiteral("Other"), {QStringLiteral("c")}};
    ASSERT_TRUE(outbox.Save(lost));
    ASSERT_TRUE(outbox.Save(other));
    // The text names the recipient and quotes the subject, and tells the user that the message is
    // kept and returns to the Send page.
    const QString text =
        TMessenger_dlg::MemoNotSentText(TTalvo::mf_Refused, QStringLiteral("100002 Anna"), QStringLiteral("Lost"));
    EXPECT_EQ(text, QStringLiteral("The account server refused the message to 100002 Anna (\"Lost\"). It is kept and "
                                   "comes back to the Send page."));
    // The Send page is empty here, so the refused draft takes it at once and the text goes to both
    // the status and the notes.
    w->MemoNotSent(lost.Id, text);
    EXPECT_EQ(w->send_status->currentMessage(), text);
    EXPECT_EQ(notes, QStringList{text});
    EXPECT_EQ(w->send_subject_edit->text(), QStringLiteral("Lost"));
    EXPECT_EQ(w->send_tid_edit->text(), QStringLiteral("100002"));
    EXPECT_EQ(w->send_memo->toPlainText(), QStringLiteral("a\nb"));
    // SendDraftId records which draft the page shows, so clearing or sending the page can remove
    // that draft file.
    EXPECT_EQ(w->SendDraftId(), lost.Id);
    // A page the user is writing on is left alone; that draft waits.
    w->send_subject_edit->setText(QStringLiteral("Writing"));
    // The page holds the user's subject, so this draft is not loaded; the body still holds the
    // earlier draft's lines.
    w->MemoNotSent(other.Id, QStringLiteral("why"));
    EXPECT_EQ(w->send_subject_edit->text(), QStringLiteral("Writing"));
    EXPECT_EQ(w->send_memo->toPlainText(), QStringLiteral("a\nb"));
    // Clearing the page lets the shown draft go, and the one that waited
    // takes the page at once.
    w->send_clearallbutton->click();
    EXPECT_FALSE(QFileInfo::exists(TMemoOutbox::DraftPath(lost.Id)));
    EXPECT_EQ(w->send_subject_edit->text(), QStringLiteral("Other"));
    EXPECT_EQ(w->send_memo->toPlainText(), QStringLiteral("c"));
    EXPECT_EQ(w->SendDraftId(), other.Id);
    EXPECT_EQ(w->send_status->currentMessage(),
              QStringLiteral("A message that was not sent yet is back on the Send page."));
    // Cleared too, nothing waits: the page stays empty.
    w->send_clearallbutton->click();
    EXPECT_TRUE(w->send_subject_edit->text().isEmpty());
    EXPECT_TRUE(outbox.Drafts().isEmpty());
}

// A memo refused while the user writes another waits; sending the one on
// the page brings it back there, not only a new messenger.
TEST_F(MessengerTest, AMemoThatWaitedTakesTheSendPageAfterTheNextIsSent)
{
    connectSession();
    wireOutbox();
    // The fake server answers MEMOHEAD with 170, each MEMOLINE with 171 and the count of MEMOLINE
    // lines so far, MEMOEND with 172 and anything else with 200.
    main.onLine = [&](const QString& line) {
        if (line.startsWith(QLatin1String("MEMOHEAD ")))
            main.send(QStringLiteral("170"));
        else if (line.startsWith(QLatin1String("MEMOLINE ")))
            main.send(QStringLiteral("171 %1").arg(sent(QStringLiteral("MEMOLINE")).size()));
        else if (line.startsWith(QLatin1String("MEMOEND")))
            main.send(QStringLiteral("172"));
        else
            main.send(QStringLiteral("200"));
    };
    open();
    w->ShowPage(TMessenger_dlg::pgSend);
    TMemoDraft lost{QString(), QStringLiteral("100002"), QStringLiteral("Lost"), {QStringLiteral("kept")}};
    ASSERT_TRUE(outbox.Save(lost));
    w->send_tid_edit->setText(QStringLiteral("100002"));
    w->send_subject_edit->setText(QStringLiteral("Writing"));
    w->send_memo->setPlainText(QStringLiteral("new text"));
    // The page holds text the user is writing, so the refused draft waits instead of replacing it.
    w->MemoNotSent(lost.Id, QStringLiteral("why"));
    EXPECT_EQ(w->send_subject_edit->text(), QStringLiteral("Writing"));
    // Sending frees the page, and the waiting draft moves in right away, before the server has
    // answered.
    w->ActionSend->trigger();
    EXPECT_EQ(w->send_subject_edit->text(), QStringLiteral("Lost"));
    EXPECT_EQ(w->send_memo->toPlainText(), QStringLiteral("kept"));
    EXPECT_EQ(w->SendDraftId(), lost.Id);
    ASSERT_TRUE(WaitFor([&] { return !sent(QStringLiteral("MEMOEND")).isEmpty(); }));
    // Only the page's own text was sent; the waiting draft stays on the page to be sent later.
    EXPECT_EQ(sent(QStringLiteral("MEMOLINE")), QStringList{QStringLiteral("MEMOLINE new text")});
}

// The server refuses a memo while the messenger is closed: its text is kept
// on disk and is back on the Send page when the messenger opens again (also
// in a later run, which reads the same drafts); sent again and stored, its
// draft goes.
TEST_F(MessengerTest, ARefusedMemoSurvivesAClosedMessenger)
{
    connectSession();
    wireOutbox();
    bool refuse = true;
    // While refuse is set, MEMOHEAD gets 499, so the memo is refused before any line is sent.
    main.onLine = [&](const QString& line) {
        if (line.startsWith(QLatin1String("MEMOHEAD ")))
            main.send(refuse ? QStringLiteral("499") : QStringLiteral("170"));
        else if (line.startsWith(QLatin1String("MEMOLINE ")))
            main.send(QStringLiteral("171 %1").arg(sent(QStringLiteral("MEMOLINE")).size()));
        else if (line.startsWith(QLatin1String("MEMOEND")))
            main.send(QStringLiteral("172"));
        else
            main.send(QStringLiteral("200"));
    };
    open();
    w->ShowPage(TMessenger_dlg::pgSend);
    w->send_tid_edit->setText(QStringLiteral("100002"));
    w->send_subject_edit->setText(QStringLiteral("Plans"));
    w->send_memo->setPlainText(QStringLiteral("line one\nline two"));
    w->ActionSend->trigger();
    // The page is free for the next memo; the text is on disk.
    EXPECT_TRUE(w->send_memo->toPlainText().isEmpty());
    ASSERT_EQ(outbox.Drafts().size(), 1);
    // The messenger is gone before the refusal arrives, so the notice reaches the notes recorded
    // by the main window hooks.
    delete w.data();
    ASSERT_TRUE(WaitFor([&] { return !notes.isEmpty(); }));
    EXPECT_EQ(notes.last(), TMessenger_dlg::MemoNotSentText(TTalvo::mf_Refused, QStringLiteral("100002 Anna"),
                                                            QStringLiteral("Plans")));
    // A later run: a new outbox over the same directory.
    TMemoOutbox later(session);
    ASSERT_EQ(later.Drafts().size(), 1);
    EXPECT_EQ(later.Drafts().first().Lines, (QStringList{QStringLiteral("line one"), QStringLiteral("line two")}));
    // The newly opened messenger finds the draft and puts TID, subject and body back on the Send
    // page.
    open();
    EXPECT_EQ(w->send_tid_edit->text(), QStringLiteral("100002"));
    EXPECT_EQ(w->send_subject_edit->text(), QStringLiteral("Plans"));
    EXPECT_EQ(w->send_memo->toPlainText(), QStringLiteral("line one\nline two"));
    refuse = false;
    w->ActionSend->trigger();
    // Once the memo is accepted and stored, its draft is removed, so the outbox becomes empty.
    ASSERT_TRUE(WaitFor([&] { return !sent(QStringLiteral("MEMOEND")).isEmpty() && outbox.Drafts().isEmpty(); }));
    EXPECT_EQ(sent(QStringLiteral("MEMOLINE")),
              (QStringList{QStringLiteral("MEMOLINE line one"), QStringLiteral("MEMOLINE line two")}));
}

// More lines than the server takes: said at once, nothing goes out, the
// text stays to be shortened.
TEST_F(MessengerTest, AMemoLongerThanTheServerTakesIsNotSent)
{
    connectSession();
    wireOutbox();
    open();
    w->ShowPage(TMessenger_dlg::pgSend);
    QStringList lines;
    // Running i up to and including kMaxMemoLines gives one line too many, 1001 against a maximum
    // of 1000.
    for (int i = 0; i <= TTalvo::kMaxMemoLines; ++i)
        lines << QStringLiteral("l%1").arg(i);
    w->send_tid_edit->setText(QStringLiteral("100002"));
    w->send_subject_edit->setText(QStringLiteral("Long"));
    w->send_memo->setPlainText(lines.join(u'\n'));
    w->ActionSend->trigger();
    const QString text = QStringLiteral(
        "The message has 1001 lines; the account server takes at most 1000. Nothing was sent: shorten it and send it "
        "again.");
    EXPECT_EQ(w->send_status->currentMessage(), text);
    EXPECT_EQ(notes, QStringList{text});
    EXPECT_EQ(w->send_memo->toPlainText(), lines.join(u'\n'));
    // Pumping gives any send time to reach the server, so no MEMOHEAD and no saved draft prove
    // that nothing went out.
    Pump(200);
    EXPECT_TRUE(sent(QStringLiteral("MEMOHEAD")).isEmpty());
    EXPECT_TRUE(outbox.Drafts().isEmpty());
    // A thousand lines go.
    lines.removeLast();
    w->send_memo->setPlainText(lines.join(u'\n'));
    w->ActionSend->trigger();
    ASSERT_TRUE(WaitFor([&] { return !sent(QStringLiteral("MEMOHEAD")).isEmpty(); }));
}

// What the account wire cannot carry is refused where it is typed (subject,
// body, comments) and a file whose name it cannot carry is not offered,
// instead of arriving as question marks.
TEST_F(MessengerTest, CharactersTheWireCannotCarryAreRefused)
{
    connectSession();
    open();
    // A character outside Windows-1252, the set the file name check below refers to, so the wire
    // cannot carry it.
    const QString bad = QStringLiteral("\u0142");
    w->ShowPage(TMessenger_dlg::pgSend);
    struct Field {
        QWidget* widget;
        QStatusBar* status;
    } fields[] = {{w->send_subject_edit, w->send_status},
                  {w->send_memo, w->send_status},
                  {w->file_comment_edit, w->file_status},
                  {w->chat_comment_edit, w->chat_status}};
    for (const Field& f : fields) {
        SCOPED_TRACE(qPrintable(f.widget->objectName()));
        f.widget->setFocus();
        // Typed as "ab", the refused character, then "c" and "ä": the refused one is dropped,
        // while "ä", which the wire carries, stays.
        typeText(f.widget, QStringLiteral("ab") + bad + QStringLiteral("c\u00e4"));
        // The body is the only field here that is not a line edit, so its text is read from
        // send_memo.
        const QString text = qobject_cast<QLineEdit*>(f.widget) ? qobject_cast<QLineEdit*>(f.widget)->text()
                                                                : w->send_memo->toPlainText();
        EXPECT_EQ(text, QStringLiteral("abc\u00e4"));
        // The status bar of the field's page names the character that was refused.
        EXPECT_TRUE(f.status->currentMessage().contains(bad)) << qPrintable(f.status->currentMessage());
    }
    // A file name beyond Windows-1252.
    ScriptServer peer(false);
    // The session's peer port points at the script server, so any offer would arrive there; its
    // empty line list proves none was sent.
    session.setServerPort(QString::number(peer.port()));
    tree.write(QStringLiteral("files/\u0142\u00f3d\u017a.txt"), "x");
    w->ShowPage(TMessenger_dlg::pgFile);
    w->file_name_edit->setText(tree.path(QStringLiteral("files/\u0142\u00f3d\u017a.txt")));
    w->file_tid_edit->setText(QStringLiteral("100002"));
    w->file_sendbutton->click();
    EXPECT_TRUE(w->file_status->currentMessage().startsWith(QStringLiteral("The name of this file holds characters")))
        << qPrintable(w->file_status->currentMessage());
    Pump(300);
    EXPECT_TRUE(peer.lines.isEmpty());
    EXPECT_TRUE(popups.isEmpty());
}

TEST_F(MessengerTest, SendBodyEditing)
{
    open();
    // Ctrl+Y deletes the caret's line.
    w->send_memo->setPlainText(QStringLiteral("one\ntwo\nthree"));
    // Position 5 lies in "two", the second line; Ctrl+Y removes that line together with its line
    // break.
    QTextCursor c = w->send_memo->textCursor();
    c.setPosition(5);
    w->send_memo->setTextCursor(c);
    QTest::keyClick(w->send_memo, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(w->send_memo->toPlainText(), QStringLiteral("one\nthree"));
    // At the end of the text the last line, "three", goes together with the line break before it,
    // leaving "one".
    c.movePosition(QTextCursor::End);
    w->send_memo->setTextCursor(c);
    QTest::keyClick(w->send_memo, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(w->send_memo->toPlainText(), QStringLiteral("one"));
    // At most 32000 characters.
    w->send_memo->setPlainText(QString(32010, u'x'));
    EXPECT_EQ(w->send_memo->toPlainText().size(), 32000);
    // Load a text file (Windows-1252), save the body.
    tree.write(QStringLiteral("files/in.txt"), "Gr\xfc\xdf"
                                               "e\r\nzwei");
    openName = tree.path(QStringLiteral("files/in.txt"));
    w->send_loadfile->trigger();
    EXPECT_EQ(w->send_memo->toPlainText(), QStringLiteral("Grüße\nzwei"));
    saveName = tree.path(QStringLiteral("files/out.txt"));
    w->send_saveas->trigger();
    EXPECT_EQ(tree.read(QStringLiteral("files/out.txt")), QByteArray("Gr\xfc\xdf"
                                                                     "e\r\nzwei"));
    EXPECT_EQ(w->send_status->currentMessage(), QStringLiteral("The file has been saved."));
    saveName.clear();
    w->send_saveas->trigger();
    EXPECT_EQ(w->send_status->currentMessage(), QStringLiteral("Nothing was saved."));
    // A file that cannot be read leaves the body unchanged and puts the full path into the status
    // text.
    openName = tree.path(QStringLiteral("files/missing.txt"));
    w->send_loadfile->trigger();
    EXPECT_EQ(w->send_status->currentMessage(),
              QStringLiteral("The file ") + openName + QStringLiteral(" could not be read."));
    EXPECT_EQ(w->send_memo->toPlainText(), QStringLiteral("Grüße\nzwei"));
}

TEST_F(MessengerTest, FilePageChecksThenOffers)
{
    connectSession();
    ScriptServer peer(false);
    session.setServerPort(QString::number(peer.port()));
    tree.write(QStringLiteral("files/photo.jpg"), QByteArray(1234, 'p'));
    const QString file = tree.path(QStringLiteral("files/photo.jpg"));
    open();
    w->ShowPage(TMessenger_dlg::pgFile);
    // Each case fails one check before anything is offered, and after every failure the button
    // stays on for another try.
    struct Case {
        QString file, tid, status;
    } cases[] = {
        {QString(), QStringLiteral("100002"), QStringLiteral("Please choose a file.")},
        {file, QString(), QStringLiteral("Please enter the TID of the recipient.")},
        {file, QStringLiteral("12a"), QStringLiteral("The TID must be a number.")},
        {tree.path(QStringLiteral("files/none.jpg")), QStringLiteral("100002"),
         QStringLiteral("The file does not exist.")},
        {tree.path(QStringLiteral("files")), QStringLiteral("100002"), QStringLiteral("The file does not exist.")},
        {file, QStringLiteral("100001"), QStringLiteral("You cannot send a file to yourself.")},
        {file, QStringLiteral("100077"), QStringLiteral("Only buddies on your buddy list can be reached directly.")},
        {file, QStringLiteral("100003"), QStringLiteral("This buddy is offline.")},
    };
    for (const Case& c : cases) {
        w->file_name_edit->setText(c.file);
        w->file_tid_edit->setText(c.tid);
        w->file_sendbutton->click();
        EXPECT_EQ(w->file_status->currentMessage(), c.status) << qPrintable(c.tid);
        EXPECT_TRUE(w->file_sendbutton->isEnabled());
    }
    EXPECT_TRUE(popups.isEmpty());
    // Anna is on-line: the offer goes to her address.
    w->file_user_combo->setFocus();
    w->file_user_combo->setCurrentIndex(w->file_user_combo->findText(QStringLiteral("Anna")));
    EXPECT_EQ(w->file_tid_edit->text(), QStringLiteral("100002"));
    w->file_name_edit->setText(file);
    // The comment is sent without its surrounding spaces, as the HELLO line below shows.
    w->file_comment_edit->setText(QStringLiteral("  holiday  "));
    w->file_sendbutton->click();
    EXPECT_EQ(w->file_status->currentMessage(),
              QStringLiteral("The file has been offered. The transfer starts when your buddy accepts it."));
    ASSERT_EQ(popups.size(), 1);
    // The popup text and title differ from the status text: the status explains that the transfer
    // waits for acceptance.
    EXPECT_EQ(popups[0].text, QStringLiteral("Your file offer is on its way."));
    EXPECT_EQ(popups[0].title, QStringLiteral("Chat request"));
    EXPECT_EQ(popups[0].ms, 1500);
    // After an offer the button stays off until a TID is typed or a file is chosen.
    EXPECT_FALSE(w->file_sendbutton->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return !peer.lines.isEmpty(); }));
    // The offer goes straight to the peer as a HELLO line: own TID, nick, then "File
    // Send|comment", with the \1 character between them.
    EXPECT_TRUE(peer.lines.first().startsWith(QStringLiteral("HELLO 100001\1Me\1File Send|holiday\1")))
        << qPrintable(peer.lines.first());
    // Typing a TID or choosing a file switches the button on again.
    w->file_tid_edit->setFocus();
    QTest::keyClick(w->file_tid_edit, Qt::Key_2);
    EXPECT_TRUE(w->file_sendbutton->isEnabled());
}

TEST_F(MessengerTest, ChatPageChecksThenInvites)
{
    connectSession();
    ScriptServer peer(false);
    session.setServerPort(QString::number(peer.port()));
    open();
    w->ShowPage(TMessenger_dlg::pgChat);
    EXPECT_TRUE(w->chat_button->isEnabled());
    struct Case {
        QString tid, status;
    } cases[] = {
        {QString(), QStringLiteral("Please enter the TID of your buddy.")},
        {QStringLiteral("x1"), QStringLiteral("Please enter a valid TID (a number above 0).")},
        {QStringLiteral("100001"), QStringLiteral("You cannot chat with yourself (TID 100001).")},
        {QStringLiteral("100077"), QStringLiteral("Only buddies on your buddy list can be reached directly.")},
        {QStringLiteral("100003"), QStringLiteral("This buddy is offline.")},
    };
    // The five cases check, in order: an empty TID, a non-number, the local TID, a TID that is no
    // buddy and a buddy who is off-line.
    for (const Case& c : cases) {
        w->chat_tid_edit->setText(c.tid);
        w->chat_button->click();
        EXPECT_EQ(w->chat_status->currentMessage(), c.status) << qPrintable(c.tid);
        // Off as soon as it is clicked, also when a check fails.
        EXPECT_FALSE(w->chat_button->isEnabled());
        w->ShowPage(TMessenger_dlg::pgChat);
        EXPECT_TRUE(w->chat_button->isEnabled());
    }
    // Choosing a buddy switches it on; Enter in the TID box invites.
    w->chat_button->setEnabled(false);
    w->chat_user_combo->setFocus();
    w->chat_user_combo->setCurrentIndex(w->chat_user_combo->findText(QStringLiteral("Anna")));
    EXPECT_TRUE(w->chat_button->isEnabled());
    w->chat_comment_edit->setText(QStringLiteral(" fancy a game? "));
    w->chat_tid_edit->setFocus();
    // Return in the TID box invites just like the button; the comment is sent with its spaces
    // removed.
    QTest::keyClick(w->chat_tid_edit, Qt::Key_Return);
    ASSERT_EQ(popups.size(), 1);
    EXPECT_EQ(popups[0].text, QStringLiteral("Waiting for TID 100002 to accept the chat: Anna"));
    EXPECT_EQ(popups[0].title, QStringLiteral("Chat request"));
    EXPECT_EQ(popups[0].tid, QStringLiteral("100002"));
    // The popup waits 100000 ms for an answer, and the follow text is the note that names the
    // buddy who did not answer.
    EXPECT_EQ(popups[0].ms, 100000);
    EXPECT_EQ(popups[0].follow, QStringLiteral("100002: Anna did not answer the chat request."));
    ASSERT_TRUE(WaitFor([&] { return !peer.lines.isEmpty(); }));
    EXPECT_TRUE(peer.lines.first().startsWith(QStringLiteral("HELLO 100001\1Me\1Chat|fancy a game?\1")))
        << qPrintable(peer.lines.first());
    // Off-line, neither typing nor choosing switches it on.
    w->OnlineStateChanged(false);
    w->chat_tid_edit->setFocus();
    // Off-line, typing in the TID box no longer switches the button on.
    QTest::keyClick(w->chat_tid_edit, Qt::Key_1);
    EXPECT_FALSE(w->chat_button->isEnabled());
}

TEST_F(MessengerTest, UserInfoPageShowsTheProfile)
{
    connectSession();
    open();
    w->ShowPage(TMessenger_dlg::pgUserInfo);
    // Empty, non-numeric, zero and negative TIDs each give the same status, and no WHOIS goes out
    // for any of them.
    for (const char* bad : {"", "abc", "0", "-3"}) {
        w->userinfo_tid_edit->setText(QLatin1String(bad));
        w->userinfo_button->click();
        EXPECT_EQ(w->userinfo_status->currentMessage(), QStringLiteral("Please enter a valid TID (a number above 0)."));
    }
    Pump(100);
    EXPECT_TRUE(sent(QStringLiteral("WHOIS")).isEmpty());
    w->userinfo_tid_edit->setText(QStringLiteral("100002"));
    // Return in the TID box asks the server for the profile with one WHOIS line.
    QTest::keyClick(w->userinfo_tid_edit, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return sent(QStringLiteral("WHOIS")) == QStringList{QStringLiteral("WHOIS 100002")}; }));
    // The answer.
    w->ProfileStart(QStringLiteral("100002"));
    EXPECT_EQ(w->userinfo_status->currentMessage(), QStringLiteral("Profile of TID 100002"));
    // 0xB6 separates the entries of a list field; a doubled separator gives an empty second entry.
    const QChar p(0xB6);
    w->ProfileLine(QStringLiteral("100002"), QStringLiteral("USERNAME"), QStringLiteral("anna"));
    w->ProfileLine(QStringLiteral("100002"), QStringLiteral("MKZ"), QStringLiteral("1"));
    w->ProfileLine(QStringLiteral("100002"), QStringLiteral("SEX"), QStringLiteral("female"));
    w->ProfileLine(QStringLiteral("100002"), QStringLiteral("LIKES"),
                   QStringLiteral("Chess") + p + p + QStringLiteral("Jazz"));
    w->ProfileEnd(QStringLiteral("100002"));
    // Keys become labels (USERNAME to Nick, SEX to Gender); MKZ gives no row; LIKES gets a header
    // row with one indented row per non-empty entry, numbered by position, so the empty second
    // entry leaves the gap between 1 and 3.
    EXPECT_EQ(treeRows(w->userinfo_listview),
              (QStringList{"Nick|anna", "Gender|female", "Likes|", "      Entry 1|Chess", "      Entry 3|Jazz"}));
    EXPECT_EQ(w->userinfo_status->currentMessage(), QStringLiteral("End of the profile."));
    // A profile without end is cut.
    w->ProfileStart(QStringLiteral("100002"));
    // A profile that never ends is cut at kMaxProfileRows rows, which limits how far a server can
    // grow the list.
    for (int i = 0; i < TMessenger_dlg::kMaxProfileRows + 50; ++i)
        w->ProfileLine(QStringLiteral("100002"), QStringLiteral("CITY"), QString::number(i));
    EXPECT_EQ(w->userinfo_listview->topLevelItemCount(), TMessenger_dlg::kMaxProfileRows);
    // NoProfile empties the list and shows its own status text.
    w->NoProfile(QStringLiteral("100099"));
    EXPECT_EQ(w->userinfo_status->currentMessage(), QStringLiteral("This user has no profile."));
    EXPECT_EQ(w->userinfo_listview->topLevelItemCount(), 0);
}

TEST_F(MessengerTest, SearchKeywordChecks)
{
    open();
    w->ShowPage(TMessenger_dlg::pgSearch);
    // The fields of the language file, without password and version.
    QStringList fields;
    for (int i = 0; i < w->prof_combo1->count(); ++i)
        fields << w->prof_combo1->itemText(i);
    EXPECT_TRUE(fields.contains(QStringLiteral("City")));
    EXPECT_FALSE(fields.contains(QStringLiteral("Password")));
    EXPECT_FALSE(fields.contains(QStringLiteral("Client version")));
    // Three match types; index 0 is "ends with", and the cases below show 1 as starts with and 2
    // as contains.
    EXPECT_EQ(w->ComboBox2->count(), 3);
    EXPECT_EQ(w->ComboBox2->itemText(0), QStringLiteral("ends with"));
    // A keyword without a field: the field is asked for.
    w->activateWindow();
    w->keyword_Edit1->setFocus();
    w->keyword_Edit1->setText(QStringLiteral("Berlin"));
    w->keyword_Edit2->setFocus();
    EXPECT_EQ(w->search_status->currentMessage(), QStringLiteral("Please choose a field for this keyword first."));
    // A keyword without a field sends focus to the field combo so that the user can pick one.
    EXPECT_TRUE(w->prof_combo1->hasFocus());
    // With a field: the stars choose the match type.
    w->prof_combo1->setCurrentText(QStringLiteral("City"));
    struct Case {
        const char* typed;
        int type;
        const char* shown;
    } cases[] = {{"*lin", 0, "*lin"}, {"Ber*", 1, "Ber*"}, {"*erl*", 2, "erl"}, {"Bern", 2, "Bern"}};
    for (const Case& c : cases) {
        w->keyword_Edit1->setFocus();
        w->keyword_Edit1->setText(QLatin1String(c.typed));
        w->keyword_Edit2->setFocus();
        EXPECT_EQ(w->ComboBox2->currentIndex(), c.type) << c.typed;
        EXPECT_EQ(w->keyword_Edit1->text(), QLatin1String(c.shown));
    }
    w->keyword_Edit1->setFocus();
    // A keyword made only of stars is refused with its own status text.
    w->keyword_Edit1->setText(QStringLiteral("***"));
    w->keyword_Edit2->setFocus();
    EXPECT_EQ(w->search_status->currentMessage(), QStringLiteral("A keyword needs more than stars."));
    w->keyword_Edit1->setFocus();
    w->keyword_Edit1->clear();
    w->keyword_Edit2->setFocus();
    EXPECT_EQ(w->search_status->currentMessage(), QStringLiteral("Please enter a keyword for this field."));
    // Choosing a type rewrites the keyword.
    w->keyword_Edit1->setText(QStringLiteral("Ber"));
    // setCurrentIndex does not emit activated, so the signal is emitted by hand the way a user's
    // choice would.
    w->ComboBox2->setCurrentIndex(1);
    emit w->ComboBox2->activated(1);
    EXPECT_EQ(w->keyword_Edit1->text(), QStringLiteral("Ber*"));
    w->ComboBox2->setCurrentIndex(0);
    emit w->ComboBox2->activated(0);
    // Traced from "Ber*": ends with removes the trailing star and puts one in front, "*Ber";
    // contains then removes all stars, "Ber".
    EXPECT_EQ(w->keyword_Edit1->text(), QStringLiteral("*Ber"));
    w->ComboBox2->setCurrentIndex(2);
    emit w->ComboBox2->activated(2);
    EXPECT_EQ(w->keyword_Edit1->text(), QStringLiteral("Ber"));
}

TEST_F(MessengerTest, SearchSendsPatternsAndShowsResults)
{
    connectSession();
    open();
    w->ShowPage(TMessenger_dlg::pgSearch);
    // The helper sets the first two criteria and always clears the third, so every search below
    // sends at most two.
    const auto criteria = [&](const QString& f1, const QString& k1, const QString& f2 = QString(),
                              const QString& k2 = QString()) {
        w->prof_combo1->setCurrentText(f1);
        w->keyword_Edit1->setText(k1);
        w->prof_combo2->setCurrentText(f2);
        w->keyword_Edit2->setText(k2);
        w->prof_combo3->setCurrentIndex(0);
        w->keyword_Edit3->clear();
    };
    // Nothing to search for.
    criteria(QString(), QString());
    w->search_button->click();
    EXPECT_EQ(w->search_status->currentMessage(), QStringLiteral("Please choose a field and enter a keyword."));
    EXPECT_TRUE(w->search_button->isEnabled());
    criteria(QStringLiteral("City"), QString());
    w->search_button->click();
    EXPECT_EQ(w->search_status->currentMessage(), QStringLiteral("Please choose a field and enter a keyword."));
    // %Berlin%, Ber%, %lin; a keyword without field is left out.
    criteria(QStringLiteral("City"), QStringLiteral("Berlin"), QString(), QStringLiteral("x"));
    w->search_button->click();
    EXPECT_EQ(w->search_status->currentMessage(), QStringLiteral("Criterion 2 names no known field and is left out."));
    // The search button stays off until SearchEnd, so only one search runs at a time.
    EXPECT_FALSE(w->search_button->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return sent(QStringLiteral("PROFSRCH")).size() == 1; }));
    // PROFSRCH sends three field slots and then three pattern slots, separated by \1; contains
    // becomes %Berlin%.
    EXPECT_EQ(sent(QStringLiteral("PROFSRCH")).last(), QStringLiteral("PROFSRCH CITY\1\1\1%Berlin%\1\1"));
    w->SearchEnd();
    criteria(QStringLiteral("City"), QStringLiteral("Ber*"), QStringLiteral("First name"), QStringLiteral("*lin"));
    w->search_button->click();
    ASSERT_TRUE(WaitFor([&] { return sent(QStringLiteral("PROFSRCH")).size() == 2; }));
    // Traced: "Ber*" becomes the starts-with pattern "Ber%" and "*lin" the ends-with pattern
    // "%lin", next to the field codes CITY and FIRSTNAME.
    EXPECT_EQ(sent(QStringLiteral("PROFSRCH")).last(), QStringLiteral("PROFSRCH CITY\1FIRSTNAME\1\1Ber%\1%lin\1"));
    w->SearchEnd();
    // A field chosen without keyword is dropped with a word.
    criteria(QStringLiteral("City"), QStringLiteral("Bern"), QStringLiteral("Job"), QString());
    w->search_button->click();
    // A field chosen without a keyword is dropped as well, with a status text that names the
    // criterion.
    EXPECT_EQ(w->search_status->currentMessage(), QStringLiteral("Criterion 2 has no keyword and is left out."));
    ASSERT_TRUE(WaitFor([&] { return sent(QStringLiteral("PROFSRCH")).size() == 3; }));

    // The results: columns from the header, at most 50 rows.
    w->SearchHeader(QStringLiteral("TID\1NICK\1CITY"));
    EXPECT_EQ(w->search_status->currentMessage(), QStringLiteral("Searching..."));
    EXPECT_EQ(w->search_listview->headerItem()->text(0), QStringLiteral("TID"));
    EXPECT_EQ(w->search_listview->headerItem()->text(1), QStringLiteral("Nick"));
    EXPECT_EQ(w->search_listview->headerItem()->text(2), QStringLiteral("City"));
    EXPECT_EQ(w->search_listview->header()->sectionSize(0), 60);
    EXPECT_EQ(w->search_listview->header()->sectionSize(1), 100);
    EXPECT_EQ(w->search_listview->header()->sectionSize(2), 150);
    // A missing value in a result line is shown as "n.a.".
    w->SearchLine(QStringLiteral("100005\1erin\1"));
    EXPECT_EQ(treeRows(w->search_listview), QStringList{QStringLiteral("100005|erin|n.a.")});
    // Together with the first line, 61 results arrive; only the first 50 are kept.
    for (int i = 0; i < 60; ++i)
        w->SearchLine(QStringLiteral("%1\1u%1\1Bern").arg(200000 + i));
    EXPECT_EQ(w->search_listview->topLevelItemCount(), 50);
    // The button stays off while results arrive and comes back at SearchEnd, when the text about
    // the 50-row limit is shown.
    EXPECT_FALSE(w->search_button->isEnabled());
    w->SearchEnd();
    EXPECT_TRUE(w->search_button->isEnabled());
    EXPECT_EQ(
        w->search_status->currentMessage(),
        QStringLiteral("These users match your search.  Only the first 50 are shown: make your search narrower."));
    // A header followed directly by the end means no rows, and the status says that nobody
    // matched.
    w->SearchHeader(QStringLiteral("TID\1NICK"));
    w->SearchEnd();
    EXPECT_EQ(w->search_status->currentMessage(), QStringLiteral("No user matches your search."));
    // A server cannot make the list grow without end sideways either.
    w->SearchHeader(QStringList(500, QStringLiteral("CITY")).join(QChar(1)));
    EXPECT_EQ(w->search_listview->columnCount(), TMessenger_dlg::kMaxSearchColumns);
}

TEST_F(MessengerTest, SearchInGermanRewritesTheGender)
{
    // The language is set both in the ini file and by loading it, so the field names and the
    // values typed below are German.
    IniWriteString(QStringLiteral("Client"), QStringLiteral("Language"), QStringLiteral("deutsch"));
    OpenLanguage(QStringLiteral("deutsch"));
    connectSession();
    open();
    w->ShowPage(TMessenger_dlg::pgSearch);
    w->prof_combo1->setCurrentText(QStringLiteral("Geschlecht"));
    w->keyword_Edit1->setText(QStringLiteral("Männlich"));
    w->prof_combo2->setCurrentText(QStringLiteral("Ort"));
    w->keyword_Edit2->setText(QStringLiteral("Berlin"));
    w->search_button->click();
    ASSERT_TRUE(WaitFor([&] { return !sent(QStringLiteral("PROFSRCH")).isEmpty(); }));
    // "Männlich" goes out as the starts-with pattern "mal%" for the SEX field, since a contains
    // pattern for male would also match female.
    EXPECT_EQ(sent(QStringLiteral("PROFSRCH")).last(), QStringLiteral("PROFSRCH SEX\1CITY\1\1mal%\1%Berlin%\1"));
    w->SearchEnd();
    w->keyword_Edit1->setText(QStringLiteral("weiblich"));
    w->search_button->click();
    ASSERT_TRUE(WaitFor([&] { return sent(QStringLiteral("PROFSRCH")).size() == 2; }));
    // "weiblich" becomes the contains pattern "%female%", while the city keyword stays "%Berlin%".
    EXPECT_EQ(sent(QStringLiteral("PROFSRCH")).last(), QStringLiteral("PROFSRCH SEX\1CITY\1\1%female%\1%Berlin%\1"));
}

TEST_F(MessengerTest, AFoundUserIsAddedAsABuddy)
{
    connectSession();
    open();
    w->ShowPage(TMessenger_dlg::pgSearch);
    w->SearchHeader(QStringLiteral("TID\1NICK\1CITY"));
    w->SearchLine(QStringLiteral("100002\1anna\1Berlin"));
    w->SearchLine(QStringLiteral("100005\1erin\1Munich"));
    w->SearchEnd();
    // Nothing chosen.
    w->search_adduser->click();
    EXPECT_EQ(w->search_status->currentMessage(), QStringLiteral("The user could not be added to your buddy list."));
    // Already a buddy.
    w->search_listview->setCurrentItem(w->search_listview->topLevelItem(0));
    w->search_adduser->click();
    EXPECT_EQ(w->search_status->currentMessage(), QStringLiteral("This user is already on your buddy list."));
    EXPECT_EQ(buddyFileChanged, 0);
    // Added: written, the main list told, presence asked at once.
    const int polls = int(sent(QStringLiteral("ISON")).size());
    w->search_listview->setCurrentItem(w->search_listview->topLevelItem(1));
    // A double click adds the chosen user the same way the add button does.
    emit w->search_listview->itemDoubleClicked(w->search_listview->topLevelItem(1), 0);
    EXPECT_EQ(w->search_status->currentMessage(), QStringLiteral("erin has been added to your buddy list."));
    EXPECT_EQ(tree.read(QStringLiteral("db/userlist.dat")),
              QByteArray("Anna|100002\r\nBert|100003\r\nMe|100001\r\nerin|100005\r\n"));
    EXPECT_EQ(buddyFileChanged, 1);
    EXPECT_TRUE(session.BuddyLst().contains(QStringLiteral("100005")));
    ASSERT_TRUE(WaitFor([&] { return sent(QStringLiteral("ISON")).size() > polls; }));
    EXPECT_TRUE(sent(QStringLiteral("ISON")).last().contains(QStringLiteral("100005")));
    ASSERT_EQ(popups.size(), 1);
    EXPECT_EQ(popups[0].title, QStringLiteral("TALVO"));
    EXPECT_EQ(popups[0].ms, 1500);
    // The Userlist page lists the new buddy as well.
    EXPECT_TRUE(treeRows(w->userlist_listview).contains(QStringLiteral("erin|100005")));
    // Info shows the user's profile.
    w->search_info->click();
    EXPECT_EQ(w->PageControl->currentWidget(), w->userinfo_tab);
    EXPECT_EQ(w->userinfo_tid_edit->text(), QStringLiteral("100005"));
    ASSERT_TRUE(WaitFor([&] { return sent(QStringLiteral("WHOIS")).contains(QStringLiteral("WHOIS 100005")); }));
}

TEST_F(MessengerTest, UserlistEditsDeletesAndSaves)
{
    connectSession();
    open();
    // The list starts from the fixture's buddy file: three "nick|TID" rows.
    EXPECT_EQ(treeRows(w->userlist_listview), (QStringList{"Anna|100002", "Bert|100003", "Me|100001"}));
    // Edited: a name with the separator, a duplicate TID, an entry without
    // TID; saving keeps the first of each TID and drops the empty one.
    w->userlist_listview->topLevelItem(0)->setText(0, QStringLiteral("Anna | Berlin"));
    w->userlist_listview->topLevelItem(1)->setText(1, QStringLiteral("100002"));
    w->userlist_listview->topLevelItem(2)->setText(1, QString());
    w->userlist_save->click();
    EXPECT_EQ(w->userlist_status->currentMessage(), QStringLiteral("The buddy list has been saved."));
    // Traced: the "|" in the name becomes "/", the second row with the duplicate TID 100002 is
    // dropped, and so is the row without TID, leaving one line.
    EXPECT_EQ(tree.read(QStringLiteral("db/userlist.dat")), QByteArray("Anna / Berlin|100002\r\n"));
    // The session's TID-to-name list is updated to the saved file, and the main window is told
    // once.
    EXPECT_EQ(session.TidNames(), QStringList{QStringLiteral("100002|Anna / Berlin")});
    EXPECT_EQ(buddyFileChanged, 1);
    EXPECT_EQ(treeRows(w->userlist_listview), QStringList{QStringLiteral("Anna / Berlin|100002")});
    // Delete removes and saves.
    tree.write(QStringLiteral("db/userlist.dat"), "Anna|100002\r\nBert|100003\r\n");
    // The buddy file is rewritten on disk and reloaded, so the delete below starts from two rows.
    w->ReloadUserList();
    w->userlist_listview->setCurrentItem(w->userlist_listview->topLevelItem(1));
    // Deleting the second row saves at once, and buddyFileChanged counts a second change.
    w->userlist_delete->click();
    EXPECT_EQ(tree.read(QStringLiteral("db/userlist.dat")), QByteArray("Anna|100002\r\n"));
    EXPECT_EQ(buddyFileChanged, 2);
    // A file that cannot be written is said so; nothing is lost on screen.
    QDir(tree.path(QStringLiteral("db"))).removeRecursively();
    // "db" becomes a plain file, so the buddy file inside it cannot be written.
    tree.write(QStringLiteral("db"), "in the way");
    w->userlist_save->click();
    EXPECT_EQ(w->userlist_status->currentMessage(), QStringLiteral("The buddy list could not be saved."));
    // The failed save leaves the on-screen list as it was.
    EXPECT_EQ(treeRows(w->userlist_listview), QStringList{QStringLiteral("Anna|100002")});
    // Add user goes to the search.
    w->userlist_add->click();
    EXPECT_EQ(w->PageControl->currentWidget(), w->search_tab);
}

TEST_F(MessengerTest, RecipientsFilledByTheMainWindow)
{
    connectSession();
    open();
    // SetRecipient opens the given page with the TID filled in, picks the matching nick in its
    // combo and focuses the next field to fill.
    w->SetRecipient(TMessenger_dlg::pgSend, QStringLiteral("100003"));
    EXPECT_EQ(w->PageControl->currentWidget(), w->send_tab);
    EXPECT_EQ(w->send_user_combo->currentText(), QStringLiteral("Bert"));
    EXPECT_EQ(w->send_tid_edit->text(), QStringLiteral("100003"));
    EXPECT_TRUE(w->send_subject_edit->hasFocus());
    w->SetRecipient(TMessenger_dlg::pgFile, QStringLiteral("100002"));
    EXPECT_EQ(w->file_user_combo->currentText(), QStringLiteral("Anna"));
    EXPECT_TRUE(w->file_name_edit->hasFocus());
    // On the User info page the TID is filled in and the profile is asked for at once, without a
    // click.
    w->SetRecipient(TMessenger_dlg::pgUserInfo, QStringLiteral("100002"));
    EXPECT_EQ(w->userinfo_tid_edit->text(), QStringLiteral("100002"));
    ASSERT_TRUE(WaitFor([&] { return sent(QStringLiteral("WHOIS")).contains(QStringLiteral("WHOIS 100002")); }));
}
