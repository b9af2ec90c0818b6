// The messenger: construction, pages, on-line state and the recipients
// shared by the Send, File and Chat pages. The pages' own work is in
// messenger_dlg_<page>.cpp.
#include "ui/peer/messenger_dlg.h"

#include "config/inifile.h"
#include "config/skinconfig.h"
#include "messenger/memoinbox.h"
#include "messenger/memooutbox.h"
#include "messenger/messagelist.h"
#include "session/buddylist.h"
#include "session/talvo.h"
#include "ui/peer/messenger_dlg_p.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/pagedwindow.h"
#include "ui/widgets/placement.h"
#include "ui/widgets/skincolor.h"
#include "ui/widgets/translate.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>

using namespace messenger;

namespace {
// The QPointer clears itself when the window is deleted, so Instance returns null once it is gone.
QPointer<TMessenger_dlg>& instance()
{
    static QPointer<TMessenger_dlg> p;
    return p;
}
} // namespace

TMessenger_dlg* TMessenger_dlg::Instance()
{
    return instance().data();
}

TMessenger_dlg::TMessenger_dlg(const TMessengerHost& host, QWidget* owner)
    : Tvorlage(owner, QStringLiteral("Messenger_dlg")), FHost(host), FSort(std::make_unique<TMessageSortState>())
{
    // The newest window is the one Instance returns.
    instance() = this;
    // The default size and centring apply only when no placement was stored for this window.
    if (!HasStoredPlacement(this)) {
        resize(620, 460);
        center();
    }
    // The hooks the pages use for questions, popups and file dialogs; they are fields, so another
    // caller can replace them.
    Ui.Ask = [](const QString& text, const QString& title) { return AskPopup(text, title); };
    Ui.TimedPopup = [](const QString& text, const QString& title, const QString& tid, int ms, const QString& follow) {
        ShowTimedPopup(text, title, tid, ms, follow);
    };
    Ui.Notification = [](const QString& text) { ShowNotification(text); };
    Ui.SaveFileName = [](QWidget* parent, const QString& title, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, title, QString(), filter);
    };
    Ui.OpenFileName = [](QWidget* parent, const QString& title, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, title, QString(), filter);
    };

    UseContentColors(Panel);
    PageControl = CreatePageControl(Panel);
    const auto page = [this](QWidget*& w, const char* name, int tag) { w = AddPage(PageControl, name, tag); };
    page(receive_tab, "receive_tab", tagReceiveTab);
    page(send_tab, "send_tab", tagSendTab);
    page(file_tab, "file_tab", tagFileTab);
    page(chat_tab, "chat_tab", tagChatTab);
    page(search_tab, "search_tab", tagSearchTab);
    page(userinfo_tab, "userinfo_tab", tagUserInfoTab);
    page(userlist_tab, "userlist_tab", tagUserListTab);

    buildReceivePage();
    buildSendPage();
    buildFilePage();
    buildChatPage();
    buildSearchPage();
    buildUserInfoPage();
    buildUserListPage();
    translate();
    SetWindowCaption(this, Text(keyCaption));
    UseCaptionColorOnFlatButtons(Panel);

    connect(PageControl, &QTabWidget::currentChanged, this, [this](int) { pageShown(); });

    // The store and the list.
    FHost.Inbox->Store().OpenStore();
    Messages->SetMessages(FHost.Inbox->Store().ListMessages());
    // Deleting needs both a message and a selected row.
    receive_deletebutton->setEnabled(Messages->Count() > 0 && selectedRow() >= 0);
    ReloadUserList();
    for (QComboBox* c : {send_user_combo, file_user_combo, chat_user_combo})
        fillBuddyCombo(c);
    // A missing IsOnline hook counts as offline.
    OnlineStateChanged(FHost.IsOnline && FHost.IsOnline());
    // A memo not sent yet (the server refused it, or it could not go before
    // the program ended) comes back to the Send page.
    if (FHost.Outbox) {
        const TMemoDraft draft = FHost.Outbox->Waiting();
        if (!draft.Id.isEmpty()) {
            showDraft(draft);
            // The notice waits until the Send page is shown, where pageShown puts it in the page's
            // status bar.
            FDraftNotice = true;
        }
    }

    const int height = Config().ReadInteger(QStringLiteral("Position"), ListHeightKey(), kDefaultListHeight);
    // The stored height sizes the message list (at least 20 pixels); the body pane gets the rest.
    receive_splitter->setSizes({std::max(20, height), 200});
}

TMessenger_dlg::~TMessenger_dlg()
{
    // The list height is saved under a key for the current screen size, so each screen size keeps
    // its own split.
    if (msgheaders_listview)
        Config().WriteInteger(QStringLiteral("Position"), ListHeightKey(), msgheaders_listview->height());
    // Cleared only when this window is the registered one, so a newer window stays reachable.
    if (instance() == this)
        instance() = nullptr;
}

QString TMessenger_dlg::ListHeightKey() const
{
    const QSize s = PlacementScreenSize();
    // Example: a window named Messenger_dlg on a 1920x1080 screen uses
    // Messenger_dlg_PanelReceive_1920x1080.
    return objectName() + QStringLiteral("_PanelReceive_%1x%2").arg(s.width()).arg(s.height());
}

void TMessenger_dlg::translate()
{
    TranslateForm(this, kSection);
    TranslatePopupMenu(receive_popup, kSection);
    TranslatePopupMenu(send_popup, kSection);
    for (QComboBox* c : {ComboBox2, ComboBox3, ComboBox4}) {
        c->clear();
        c->addItems({Text(keyTypeEndsWith), Text(keyTypeStartsWith), Text(keyTypeContains)});
        // Index 2 is the contains match, the third item added.
        c->setCurrentIndex(2);
    }
}

QStatusBar* TMessenger_dlg::addStatus(QWidget* page)
{
    auto* bar = new QStatusBar(page);
    // The bar's name follows the page's: send_tab gives send_status.
    bar->setObjectName(page->objectName().replace(QStringLiteral("_tab"), QStringLiteral("_status")));
    bar->setSizeGripEnabled(false);
    return bar;
}

void TMessenger_dlg::setStatus(QStatusBar* bar, const QString& text)
{
    // Empty text clears the bar rather than showing an empty message.
    if (text.isEmpty())
        bar->clearMessage();
    else
        bar->showMessage(text);
}

void TMessenger_dlg::SetReceiveStatus(const QString& text)
{
    setStatus(receive_status, text);
}

bool TMessenger_dlg::online() const
{
    return Online();
}

QString TMessenger_dlg::ownTid() const
{
    return FHost.OwnTid ? FHost.OwnTid() : QString();
}

void TMessenger_dlg::ShowPage(int page)
{
    // Any unlisted page number, including the receive page's, shows the receive page.
    QWidget* w = receive_tab;
    switch (page) {
    case pgSend:
        w = send_tab;
        break;
    case pgFile:
        w = file_tab;
        break;
    case pgChat:
        w = chat_tab;
        break;
    case pgUserInfo:
        w = userinfo_tab;
        break;
    case pgSearch:
        w = search_tab;
        break;
    default:
        break;
    }
    // Showing the page that is shown already runs its show step again.
    if (PageControl->currentWidget() == w)
        pageShown();
    else
        PageControl->setCurrentWidget(w);
}

void TMessenger_dlg::pageShown()
{
    QWidget* w = PageControl->currentWidget();
    if (w == receive_tab)
        receive_tabShow();
    else if (w == search_tab)
        search_tabShow();
    else if (w == file_tab)
        enableFileButton();
    else if (w == chat_tab)
        enableChatButton();
    else if (w == send_tab && FDraftNotice) {
        // Said where the user sees the memo that came back.
        FDraftNotice = false;
        setStatus(send_status, Text(keyDraftBack));
    }
}

void TMessenger_dlg::SetRecipient(int page, const QString& tid)
{
    ShowPage(page);
    switch (page) {
    case pgSend:
        fillBuddyCombo(send_user_combo);
        selectBuddy(send_user_combo, tid);
        send_tid_edit->setText(tid);
        send_subject_edit->setFocus();
        break;
    case pgFile:
        fillBuddyCombo(file_user_combo);
        selectBuddy(file_user_combo, tid);
        file_tid_edit->setText(tid);
        enableFileButton();
        file_name_edit->setFocus();
        break;
    case pgChat:
        fillBuddyCombo(chat_user_combo);
        selectBuddy(chat_user_combo, tid);
        chat_tid_edit->setText(tid);
        enableChatButton();
        chat_comment_edit->setFocus();
        break;
    case pgUserInfo:
        userinfo_tid_edit->setText(tid);
        // The user info is fetched at once only when on-line; offline it only fills the field.
        if (online())
            userinfo_buttonClick();
        break;
    default:
        break;
    }
}

void TMessenger_dlg::OnlineStateChanged(bool online)
{
    Tvorlage::OnlineStateChanged(online);
    receive_receivebutton->setEnabled(online);
    userinfo_button->setEnabled(online);
    // A running search keeps its button disabled even when on-line.
    search_button->setEnabled(online && !FSearchRunning);
    receive_reply->setEnabled(online && selectedRow() >= 0);
    ActionSend->setEnabled(online);
    send_sendbutton->setEnabled(online);
    chat_button->setEnabled(online);
    if (!online)
        FSearchRunning = false;
    for (QStatusBar* bar :
         {receive_status, send_status, file_status, chat_status, search_status, userinfo_status, userlist_status})
        setStatus(bar, online ? QString() : Text(keyOffline));
}

void TMessenger_dlg::FormShow()
{
    Tvorlage::FormShow();
    // Enables the controls for the current state, which may have changed while the window was
    // hidden.
    OnlineStateChanged(Online());
    updateReceiveButtons();
}

void TMessenger_dlg::FormClose(TCloseAction& action)
{
    action = caFree;
}

void TMessenger_dlg::RefreshNames()
{
    Messages->RefreshNames();
    showSelected();
}

// --- recipients ------------------------------------------------------------------

void TMessenger_dlg::fillBuddyCombo(QComboBox* combo)
{
    // The selection is kept by tid (the item data), since names and order may change with the
    // refill.
    const QString current = combo->currentIndex() >= 0 ? combo->currentData().toString() : QString();
    // Blocked so clearing and refilling does not run the combo's change handlers.
    const QSignalBlocker block(combo);
    combo->clear();
    if (FHost.Buddies)
        for (const QString& r : FHost.Buddies->Records())
            combo->addItem(RecordName(r), RecordTid(r));
    // A recipient outside the buddy list is added to the Send combo so it stays selectable.
    if (combo == send_user_combo && !FExtraSendTid.isEmpty() && combo->findData(FExtraSendTid) < 0)
        combo->addItem(FExtraSendName, FExtraSendTid);
    // When the previous tid is no longer listed, findData gives -1 and the combo shows no
    // selection.
    combo->setCurrentIndex(current.isEmpty() ? -1 : combo->findData(current));
}

void TMessenger_dlg::selectBuddy(QComboBox* combo, const QString& tid)
{
    const QSignalBlocker block(combo);
    // An empty tid, or one not in the combo, clears the selection.
    combo->setCurrentIndex(tid.isEmpty() ? -1 : combo->findData(tid.trimmed()));
}

QString TMessenger_dlg::buddyRecord(const QString& tid) const
{
    // Without a buddy list the record is empty.
    return FHost.Buddies ? FHost.Buddies->Find(tid.trimmed()) : QString();
}

QString TMessenger_dlg::comboNick(const QComboBox* combo) const
{
    return combo->currentIndex() >= 0 ? combo->currentText() : QString();
}

bool TMessenger_dlg::eventFilter(QObject* watched, QEvent* event)
{
    // The buddy combos are filled each time they get the focus, so they
    // show the buddy list as it is now.
    if (event->type() == QEvent::FocusIn) {
        for (QComboBox* c : {send_user_combo, file_user_combo, chat_user_combo})
            if (watched == c)
                fillBuddyCombo(c);
    }
    if (watched == msgheaders_listview && event->type() == QEvent::FocusOut) {
        // Another control of the window took the focus (not the list's own
        // menu, not another window).
        const Qt::FocusReason why = static_cast<QFocusEvent*>(event)->reason();
        // A focus change to the list's popup menu or to another window keeps the delete button as
        // it is.
        if (why != Qt::PopupFocusReason && why != Qt::ActiveWindowFocusReason)
            receive_deletebutton->setEnabled(false);
    } else if (watched == msgheaders_listview && event->type() == QEvent::FocusIn) {
        receive_deletebutton->setEnabled(selectedRow() >= 0);
    }
    if (event->type() == QEvent::MouseButtonPress &&
        (watched == msgbody_memo->viewport() || watched == msgheaders_sender_edit ||
         watched == msgheaders_subject_edit || watched == msgheaders_date_edit))
        receive_deletebutton->setEnabled(false);
    if (event->type() == QEvent::FocusOut) {
        for (int i = 1; i <= 3; ++i)
            if (watched == keywordEdit(i))
                keyword_EditExit(i);
    }
    if (event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        const bool enter = k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter;
        if (watched == send_memo && k->key() == Qt::Key_Y && (k->modifiers() & Qt::ControlModifier)) {
            send_memoDeleteLine();
            // Ctrl+Y deletes the current line of the memo and is consumed so the editor does not
            // act on it too.
            return true;
        }
        if (enter && watched == chat_tid_edit) {
            if (online())
                chat_buttonClick();
            // Enter is consumed even when offline, so it never reaches the window's default
            // handling.
            return true;
        }
        if (enter && watched == userinfo_tid_edit) {
            if (online())
                userinfo_buttonClick();
            return true;
        }
    }
    return Tvorlage::eventFilter(watched, event);
}
