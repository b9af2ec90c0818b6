// The messenger's Receive page: the stored memos, fetching, deleting,
// replying, saving and copying.
#include "config/codec.h"
#include "config/fileutil.h"
#include "messenger/memoinbox.h"
#include "messenger/messagelist.h"
#include "messenger/messengertext.h"
#include "session/buddylist.h"
#include "session/talvo.h"
#include "ui/peer/messenger_dlg.h"
#include "ui/peer/messenger_dlg_p.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/translate.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeView>

using namespace messenger;

namespace {
// Makes one button for the Receive bar. It gets only an object name and a tag, and no text is set
// here.
TFlatButtonTalvo* toolButton(QWidget* parent, const char* name, int tag)
{
    auto* b = new TFlatButtonTalvo(parent);
    b->setObjectName(QLatin1String(name));
    SetTag(b, tag);
    // Like tool bar buttons, they leave the focus where it is: Delete acts
    // on the list while the list has it.
    b->setFocusPolicy(Qt::NoFocus);
    // Keeps the bar's buttons at least 80 by 24 pixels, whatever their captions turn out to be.
    b->setMinimumSize(80, 24);
    return b;
}

// A label that carries only its tag; no text is set here.
QLabel* tagLabel(QWidget* parent, int tag)
{
    auto* l = new QLabel(parent);
    SetTag(l, tag);
    return l;
}
} // namespace

// Builds the whole Receive page inside receive_tab: the button bar, a vertical splitter with the
// memo list above and the detail pane below, the shared context menu and the status bar. It also
// creates the Messages model, and every other method here dereferences these members, so this must
// run before any of them.
void TMessenger_dlg::buildReceivePage()
{
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 4, 4, 2);
    receive_receivebutton = toolButton(receive_tab, "receive_receivebutton", tagReceiveButton);
    receive_deletebutton = toolButton(receive_tab, "receive_deletebutton", tagDeleteButton);
    receive_reply = toolButton(receive_tab, "receive_reply", tagReplyButton);
    // The list fixes the order from left to right: Receive, Delete, Reply.
    for (QWidget* b : {receive_receivebutton, receive_deletebutton, receive_reply})
        bar->addWidget(b);
    // The stretch after the buttons keeps them packed at the left edge.
    bar->addStretch(1);
    connect(receive_receivebutton, &QAbstractButton::clicked, this, [this] { receive_receivebuttonClick(); });
    connect(receive_deletebutton, &QAbstractButton::clicked, this, [this] { receive_deletebuttonClick(); });
    connect(receive_reply, &QAbstractButton::clicked, this, [this] { receive_replyClick(); });

    receive_splitter = new QSplitter(Qt::Vertical, receive_tab);
    receive_splitter->setObjectName(QStringLiteral("receive_splitter"));
    // Neither the list nor the detail pane can be dragged down to zero height.
    receive_splitter->setChildrenCollapsible(false);
    Messages = new TMessageListModel(this);
    // Turns a sender's TID into the name shown in the list. After trimming, " 0 " gives the server
    // name. Any other TID is looked up through the session, and without a session the TID itself
    // is shown, so "1234" stays "1234".
    Messages->NameOf = [this](const QString& tid) {
        // TID 0 is the account server itself (a memo it returned, a notice).
        if (tid.trimmed() == QLatin1String("0"))
            return Text(keyServerName);
        return FHost.Session ? FHost.Session->LookupTidName(tid) : tid;
    };
    msgheaders_listview = new QTreeView(receive_splitter);
    msgheaders_listview->setObjectName(QStringLiteral("msgheaders_listview"));
    SetTag(msgheaders_listview, tagMessageList);
    msgheaders_listview->setModel(Messages);
    msgheaders_listview->setRootIsDecorated(false);
    msgheaders_listview->setUniformRowHeights(true);
    // One row at most can be selected, and selectedRow relies on that when it takes the first
    // selected row.
    msgheaders_listview->setSelectionMode(QAbstractItemView::SingleSelection);
    msgheaders_listview->setSelectionBehavior(QAbstractItemView::SelectRows);
    msgheaders_listview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    msgheaders_listview->setAllColumnsShowFocus(true);
    msgheaders_listview->setContextMenuPolicy(Qt::CustomContextMenu);
    // Key events on the list go through this dialog's eventFilter first.
    msgheaders_listview->installEventFilter(this);
    QHeaderView* header = msgheaders_listview->header();
    header->setSectionsClickable(true);
    header->setStretchLastSection(true);
    // Without a minimum of one pixel, the header would not let the ID column be set to the
    // one-pixel width below.
    header->setMinimumSectionSize(1);
    // The ID is for the program only: its column is kept one pixel wide.
    header->setSectionResizeMode(TMessageListModel::colId, QHeaderView::Fixed);
    header->resizeSection(TMessageListModel::colId, 1);
    header->resizeSection(TMessageListModel::colSender, 110);
    header->resizeSection(TMessageListModel::colTid, 70);
    header->resizeSection(TMessageListModel::colSubject, 200);
    // A header click passes the column to FSort, which decides the column and direction the model
    // then sorts by.
    connect(header, &QHeaderView::sectionClicked, this, [this](int c) { msgheaders_listviewColumnClick(c); });
    // Every change of selection refreshes both the detail pane and the enabled state of the
    // buttons.
    connect(msgheaders_listview->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { msgheaders_listviewSelect(); });

    auto* bottom = new QWidget(receive_splitter);
    auto* grid = new QGridLayout(bottom);
    grid->setContentsMargins(4, 4, 4, 0);
    grid->setVerticalSpacing(2);
    // Adds one read-only header field with its tag label in the given grid row. The member is
    // passed by reference so that the lambda can assign it.
    const auto field = [&](QLineEdit*& e, const char* name, int tag, int row) {
        e = new QLineEdit(bottom);
        e->setObjectName(QLatin1String(name));
        e->setReadOnly(true);
        e->installEventFilter(this);
        grid->addWidget(tagLabel(bottom, tag), row, 0);
        grid->addWidget(e, row, 1);
    };
    field(msgheaders_sender_edit, "msgheaders_sender_edit", tagSenderLabel, 0);
    field(msgheaders_subject_edit, "msgheaders_subject_edit", tagSubjectLabel, 1);
    field(msgheaders_date_edit, "msgheaders_date_edit", tagDateLabel, 2);
    msgbody_memo = new QPlainTextEdit(bottom);
    msgbody_memo->setObjectName(QStringLiteral("msgbody_memo"));
    msgbody_memo->setReadOnly(true);
    msgbody_memo->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter sits on the viewport because a QPlainTextEdit receives its mouse events there,
    // not on the widget itself.
    msgbody_memo->viewport()->installEventFilter(this);
    // The body spans both grid columns, and row 3 takes all spare height, so the three header
    // fields keep their size.
    grid->addWidget(msgbody_memo, 3, 0, 1, 2);
    grid->setRowStretch(3, 1);
    receive_splitter->addWidget(msgheaders_listview);
    receive_splitter->addWidget(bottom);
    // When the splitter grows, the extra height goes to the detail pane (index 1), not to the
    // list.
    receive_splitter->setStretchFactor(1, 1);

    receive_popup = new QMenu(this);
    receive_popup->setObjectName(QStringLiteral("receive_popup"));
    receive_saveas = receive_popup->addAction(QString());
    receive_copyall = receive_popup->addAction(QString());
    receive_copypart = receive_popup->addAction(QString());
    receive_saveas->setObjectName(QStringLiteral("receive_saveas"));
    receive_copyall->setObjectName(QStringLiteral("receive_copyall"));
    receive_copypart->setObjectName(QStringLiteral("receive_copypart"));
    SetTag(receive_saveas, tagSaveAs);
    SetTag(receive_copyall, tagCopyAll);
    SetTag(receive_copypart, tagCopyPart);
    receive_copypart->setShortcut(QKeySequence::Copy);
    receive_copypart->setShortcutVisibleInContextMenu(true);
    receive_copypart->setShortcutContext(Qt::WidgetShortcut); // the memo's own Ctrl+C does the copying
    // Copy starts disabled. copyAvailable turns it on and off with the body's selection, so it is
    // enabled only while text is marked.
    receive_copypart->setEnabled(false);
    connect(msgbody_memo, &QPlainTextEdit::copyAvailable, receive_copypart, &QAction::setEnabled);
    connect(receive_saveas, &QAction::triggered, this, [this] { receive_saveasClick(); });
    connect(receive_copyall, &QAction::triggered, this, [this] { receive_copyallClick(); });
    connect(receive_copypart, &QAction::triggered, this, [this] { receive_copypartClick(); });
    // The list and the body share one menu, which opens at the click point mapped to screen
    // coordinates.
    for (QWidget* w : {static_cast<QWidget*>(msgheaders_listview), static_cast<QWidget*>(msgbody_memo)})
        connect(w, &QWidget::customContextMenuRequested, this,
                [this, w](const QPoint& pos) { receive_popup->popup(w->mapToGlobal(pos)); });

    auto* layout = new QVBoxLayout(receive_tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(receive_splitter, 1);
    receive_status = addStatus(receive_tab);
    layout->addWidget(receive_status);
}

// Returns the index of the selected row, or -1 when nothing is selected.
int TMessenger_dlg::selectedRow() const
{
    const QModelIndexList rows = msgheaders_listview->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Delete needs only a selection; Reply needs a selection and a connection; Receive needs only a
// connection.
void TMessenger_dlg::updateReceiveButtons()
{
    const bool selected = selectedRow() >= 0;
    receive_deletebutton->setEnabled(selected);
    receive_reply->setEnabled(selected && online());
    receive_receivebutton->setEnabled(online());
}

void TMessenger_dlg::clearShown()
{
    msgheaders_sender_edit->clear();
    msgheaders_subject_edit->clear();
    msgheaders_date_edit->clear();
    msgbody_memo->clear();
}

// The body is not held in the model. It is read from the inbox store by the row's Id each time a
// row is shown, and with no selection the pane is emptied.
void TMessenger_dlg::showSelected()
{
    const int row = selectedRow();
    if (row < 0) {
        clearShown();
        return;
    }
    const TMessageListModel::TRow& r = Messages->Row(row);
    msgheaders_sender_edit->setText(r.Nick);
    msgheaders_subject_edit->setText(r.Subject);
    msgheaders_date_edit->setText(r.DateText);
    // The stored lines are joined with line feeds, so ["Hi", "Bye"] shows as two lines.
    msgbody_memo->setPlainText(FHost.Inbox->Store().LoadMessageBody(r.Id).join(u'\n'));
}

void TMessenger_dlg::msgheaders_listviewSelect()
{
    showSelected();
    updateReceiveButtons();
}

// The memo request goes out only when a session exists. The selection is cleared either way, and
// Delete and Reply are switched off directly because nothing is selected afterwards.
void TMessenger_dlg::receive_receivebuttonClick()
{
    if (FHost.Session)
        FHost.Session->MemoInfo();
    msgheaders_listview->clearSelection();
    receive_deletebutton->setEnabled(false);
    receive_reply->setEnabled(false);
}

// Deletes the memo from the store first; the row leaves the list only if that succeeds. On failure
// the store's error text goes to the status bar and the list stays as it was.
void TMessenger_dlg::receive_deletebuttonClick()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    QString error;
    if (!FHost.Inbox->Store().DeleteMessage(Messages->Row(row).Id, &error)) {
        setStatus(receive_status, DFormat(Text(keyNotDeleted), {error}));
        return;
    }
    Messages->RemoveMessage(row);
    // With the last memo gone there is nothing left to select, so the pane is emptied and the
    // buttons are switched off here.
    if (Messages->Count() == 0) {
        clearShown();
        receive_deletebutton->setEnabled(false);
        receive_reply->setEnabled(false);
        return;
    }
    // The row that followed takes the place (the last row when it was the
    // last).
    const int next = std::min(row, Messages->Count() - 1);
    // Setting the current index alone need not select the row. The explicit ClearAndSelect of the
    // whole row emits selectionChanged, which shows the new memo and updates the buttons.
    msgheaders_listview->setCurrentIndex(Messages->index(next, 0));
    msgheaders_listview->selectionModel()->select(Messages->index(next, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Opens the Send page as a reply to the selected memo. The quoted text is taken from what the body
// shows, not reread from the store.
void TMessenger_dlg::receive_replyClick()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const TMessageListModel::TRow r = Messages->Row(row);
    const QStringList body = msgbody_memo->toPlainText().split(u'\n');
    PageControl->setCurrentWidget(send_tab);
    send_subject_edit->setText(ReplySubject(r.Subject));
    fillBuddyCombo(send_user_combo);
    // Selecting the buddy can change the combo's index, and that fills the TID field from the
    // combo. Writing the TID right after makes the sender's TID stand, even when the sender is not
    // in the buddy list.
    selectBuddy(send_user_combo, r.Tid);
    send_tid_edit->setText(r.Tid);
    send_memo->setPlainText(QuoteLines(body).join(u'\n'));
    send_memo->setFocus();
}

// FSort turns the clicked column into the column and direction that are actually used.
void TMessenger_dlg::msgheaders_listviewColumnClick(int column)
{
    const auto [c, direction] = FSort->Click(column);
    Messages->Sort(c, direction);
}

// Sorts by the date column with direction -1, whatever sort the user chose before.
void TMessenger_dlg::sortNewestFirst()
{
    Messages->Sort(TMessageListModel::colDate, -1);
}

// Each time the page is shown, the selection is dropped, the buttons are set for the current
// state, and the sort that FSort gives back for a shown page is applied again.
void TMessenger_dlg::receive_tabShow()
{
    msgheaders_listview->clearSelection();
    updateReceiveButtons();
    if (!online())
        setStatus(receive_status, Text(keyOffline));
    const auto [c, direction] = FSort->PageShown();
    Messages->Sort(c, direction);
}

// A memo whose Id is already in the list is not added twice, but the list is re-sorted by date in
// every case.
void TMessenger_dlg::MemoStored(const TStoredMessage& message)
{
    if (Messages->RowOfId(message.Id) < 0)
        Messages->AddMessage(message);
    sortNewestFirst();
}

namespace {
// Builds the memo as it is shown in the pane: three "caption: value" header lines, a blank line,
// the body and a closing blank line. With nothing selected, all the values are empty.
QStringList shownMessage(const TMessenger_dlg& w)
{
    return {Text(keySaveSender) + QStringLiteral(": ") + w.msgheaders_sender_edit->text(),
            Text(keySaveSubject) + QStringLiteral(": ") + w.msgheaders_subject_edit->text(),
            Text(keySaveDate) + QStringLiteral(": ") + w.msgheaders_date_edit->text(),
            QString(),
            w.msgbody_memo->toPlainText(),
            QString()};
}
} // namespace

// Saves the shown memo as a text file. A cancelled dialog, which gives an empty path, only reports
// that nothing was saved.
void TMessenger_dlg::receive_saveasClick()
{
    const QString path = Ui.SaveFileName(this, Text(keySaveTitle), QStringLiteral("Textdateien (*.txt)"));
    if (path.isEmpty()) {
        setStatus(receive_status, Text(keyNotSaved));
        return;
    }
    // Line ends are made uniform. CRLF first becomes LF and then every LF becomes CRLF, so
    // "a\r\nb\nc" ends up as "a\r\nb\r\nc" with no doubled CR.
    QString text = shownMessage(*this).join(QStringLiteral("\r\n"));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\n', QStringLiteral("\r\n"));
    QString error;
    // The text gets a final CRLF and is converted by ToAnsi before the atomic write. If the write
    // fails, the status names the path and not the error.
    if (!WriteFileAtomic(path, ToAnsi(text + QStringLiteral("\r\n")), &error)) {
        setStatus(receive_status, DFormat(Text(keyNotWritten), {path}));
        return;
    }
    setStatus(receive_status, Text(keySaved));
}

void TMessenger_dlg::receive_copyallClick()
{
    // Copies the same text that Save as writes, but with plain line feeds and no final line break.
    QApplication::clipboard()->setText(shownMessage(*this).join(u'\n'));
}

void TMessenger_dlg::receive_copypartClick()
{
    // Copies only the marked part of the body; with no selection nothing is copied.
    msgbody_memo->copy();
}
