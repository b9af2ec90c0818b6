#pragma once
// TMessenger_dlg: the messenger, a template window with seven pages.
//
//   Receive   the stored memos (list, fields, body): fetch, delete, reply,
//             save and copy
//   Send      a memo through the account server
//   File      offer a file to an on-line buddy (the transfer is the peer
//             file transfer's)
//   Chat      invite an on-line buddy to a peer chat
//   Search    search the user database, add a found user as a buddy
//   User info a user's profile (WHOIS)
//   Userlist  the buddy list: edit, delete, save
//
// There is at most one messenger (Instance()); the main window opens it and
// forwards the session's memo, profile and search events to it. The memos
// themselves are stored by the main window's memo inbox whether the window
// is open or not; the window lists the store when it opens and adds what is
// stored while it is open.
//
// Every page has a status bar; while off-line each shows "Messenger"/67.
// Captions come from language section "Messenger" by tag.

#include "ui/widgets/vorlage.h"

#include <QPointer>
#include <functional>

class QAction;
class QComboBox;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QTreeView;
class QTreeWidget;
class TBuddyList;
class TFlatButtonTalvo;
class TMemoInbox;
class TMemoOutbox;
struct TMemoDraft;
class TMessageListModel;
class TMessageSortState;
class TTalvo;
struct TStoredMessage;

// What the messenger works with, lent by the main window.
struct TMessengerHost {
    TTalvo* Session = nullptr;
    TMemoInbox* Inbox = nullptr;
    // Memos on their way to the server, kept as drafts until it stored them.
    TMemoOutbox* Outbox = nullptr;
    // The main window's buddy records (with on-line state and address).
    TBuddyList* Buddies = nullptr;
    // The buddy list file was written: the main window reloads it.
    std::function<void()> BuddyFileChanged;
    // The user's own TID.
    std::function<QString()> OwnTid;
    // Whether the session is on-line now.
    std::function<bool()> IsOnline;
};

class TMessenger_dlg : public Tvorlage {
    Q_OBJECT
public:
    // The pages as the main window names them.
    enum TPage { pgReceive = 1, pgSend = 2, pgFile = 3, pgChat = 4, pgUserInfo = 5, pgSearch = 6 };

    explicit TMessenger_dlg(const TMessengerHost& host, QWidget* owner = nullptr);
    ~TMessenger_dlg() override;

    // The open messenger, or null.
    static TMessenger_dlg* Instance();

    // Pages.
    QTabWidget* PageControl = nullptr;
    QWidget *receive_tab = nullptr, *send_tab = nullptr, *file_tab = nullptr, *chat_tab = nullptr,
            *search_tab = nullptr, *userinfo_tab = nullptr, *userlist_tab = nullptr;
    QStatusBar *receive_status = nullptr, *send_status = nullptr, *file_status = nullptr, *chat_status = nullptr,
               *search_status = nullptr, *userinfo_status = nullptr, *userlist_status = nullptr;

    // Receive page.
    TFlatButtonTalvo *receive_receivebutton = nullptr, *receive_deletebutton = nullptr, *receive_reply = nullptr;
    QSplitter* receive_splitter = nullptr;
    QTreeView* msgheaders_listview = nullptr;
    TMessageListModel* Messages = nullptr;
    QLineEdit *msgheaders_sender_edit = nullptr, *msgheaders_subject_edit = nullptr, *msgheaders_date_edit = nullptr;
    QPlainTextEdit* msgbody_memo = nullptr;
    QMenu* receive_popup = nullptr;
    QAction *receive_saveas = nullptr, *receive_copyall = nullptr, *receive_copypart = nullptr;

    // Send page.
    QComboBox* send_user_combo = nullptr;
    QLineEdit *send_tid_edit = nullptr, *send_subject_edit = nullptr;
    QPlainTextEdit* send_memo = nullptr;
    QAction* ActionSend = nullptr;
    TFlatButtonTalvo *send_sendbutton = nullptr, *send_clearallbutton = nullptr;
    QMenu* send_popup = nullptr;
    QAction *send_loadfile = nullptr, *send_saveas = nullptr, *send_copy = nullptr, *send_paste = nullptr;

    // File page.
    QComboBox* file_user_combo = nullptr;
    QLineEdit *file_tid_edit = nullptr, *file_name_edit = nullptr, *file_comment_edit = nullptr;
    TFlatButtonTalvo *file_browsebutton = nullptr, *file_sendbutton = nullptr;

    // Chat page.
    QComboBox* chat_user_combo = nullptr;
    QLineEdit *chat_tid_edit = nullptr, *chat_comment_edit = nullptr;
    TFlatButtonTalvo* chat_button = nullptr;

    // User info page.
    QLineEdit* userinfo_tid_edit = nullptr;
    TFlatButtonTalvo* userinfo_button = nullptr;
    QTreeWidget* userinfo_listview = nullptr;

    // Search page: three criteria of field, match type and keyword.
    QComboBox *prof_combo1 = nullptr, *prof_combo2 = nullptr, *prof_combo3 = nullptr;
    QComboBox *ComboBox2 = nullptr, *ComboBox3 = nullptr, *ComboBox4 = nullptr;
    QLineEdit *keyword_Edit1 = nullptr, *keyword_Edit2 = nullptr, *keyword_Edit3 = nullptr;
    TFlatButtonTalvo *search_button = nullptr, *search_adduser = nullptr, *search_info = nullptr;
    QTreeWidget* search_listview = nullptr;

    // Userlist page.
    QTreeWidget* userlist_listview = nullptr;
    TFlatButtonTalvo *userlist_add = nullptr, *userlist_delete = nullptr, *userlist_save = nullptr;

    // Operations of the main window.
    void ShowPage(int page);
    // Fills the page's recipient (TID and buddy) and focuses the page's
    // first field (the subject, the file name, ...).
    void SetRecipient(int page, const QString& tid);
    // The Send page for a recipient that need not be a buddy (the support
    // addresses a web page names): the name joins the recipient box until
    // the memo is sent or the page is cleared.
    void SetSendRecipient(const QString& tid, const QString& name);
    void OnlineStateChanged(bool online) override;
    void FormShow() override;
    void FormClose(TCloseAction& action) override;
    void SetReceiveStatus(const QString& text);
    void MemoStored(const TStoredMessage& message);
    // A memo the server did not store: the user is told why, and an empty
    // Send page takes its draft back.
    void MemoNotSent(const QString& draftId, const QString& why);
    // What the user is told for a memo not sent (failure: the session's
    // TMemoFailure; name: the recipient as shown).
    static QString MemoNotSentText(int failure, const QString& name, const QString& subject);
    // The draft the Send page shows; empty for a text not kept yet.
    const QString& SendDraftId() const { return FDraftId; }
    void ProfileStart(const QString& tid);
    void ProfileLine(const QString& tid, const QString& field, const QString& value);
    void ProfileEnd(const QString& tid);
    void NoProfile(const QString& tid);
    void SearchHeader(const QString& line);
    void SearchLine(const QString& line);
    void SearchEnd();
    // Reads the buddy list file again (the main window changed it).
    void ReloadUserList();
    // Looks the senders' nicks up again.
    void RefreshNames();

    // Handlers, named after control and event.
    void receive_receivebuttonClick();
    void receive_deletebuttonClick();
    void receive_replyClick();
    void msgheaders_listviewColumnClick(int column);
    void msgheaders_listviewSelect();
    void receive_saveasClick();
    void receive_copyallClick();
    void receive_copypartClick();
    void receive_tabShow();
    void ActionSendExecute();
    void send_clearallbuttonClick();
    void send_user_comboChange();
    void send_loadfileClick();
    void send_saveasClick();
    // Ctrl+Y in the body.
    void send_memoDeleteLine();
    void file_browsebuttonClick();
    void file_sendbuttonClick();
    void chat_buttonClick();
    void userinfo_buttonClick();
    void search_tabShow();
    void keyword_EditExit(int criterion);
    void match_typeChange(int criterion);
    void search_buttonClick();
    void search_adduserClick();
    void search_infoClick();
    void userlist_addClick();
    void userlist_deleteClick();
    void userlist_saveClick();

    // How the window reaches the user; tests replace these.
    struct TUi {
        std::function<int(const QString& text, const QString& title)> Ask;
        std::function<void(const QString& text, const QString& title, const QString& tid, int ms,
                           const QString& follow)>
            TimedPopup;
        std::function<void(const QString& text)> Notification;
        std::function<QString(QWidget* parent, const QString& title, const QString& filter)> SaveFileName;
        std::function<QString(QWidget* parent, const QString& title, const QString& filter)> OpenFileName;
    } Ui;

    // The height of the message list kept per screen size.
    QString ListHeightKey() const;
    static constexpr int kDefaultListHeight = 105;
    static constexpr int kMaxBody = 32000;
    static constexpr int kMaxSearchRows = 50;
    // What a server may make the pages show at most.
    static constexpr int kMaxSearchColumns = 32;
    static constexpr int kMaxProfileRows = 1000;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildReceivePage();
    void buildSendPage();
    void buildFilePage();
    void buildChatPage();
    void buildUserInfoPage();
    void buildSearchPage();
    void buildUserListPage();
    void translate();
    // The show step of the page now shown.
    void pageShown();
    QStatusBar* addStatus(QWidget* page);
    void setStatus(QStatusBar* bar, const QString& text);
    void updateReceiveButtons();
    void showSelected();
    void clearShown();
    void sortNewestFirst();
    int selectedRow() const;
    // The buddies as a combo shows them (nick, with the TID attached).
    void fillBuddyCombo(QComboBox* combo);
    // The Send page's recipient that is not a buddy (SetSendRecipient).
    QString FExtraSendTid, FExtraSendName;
    // The draft shown on the Send page (a memo not sent that came back),
    // and whether the page has yet to say so.
    QString FDraftId;
    bool FDraftNotice = false;
    bool sendPageEmpty() const;
    void showDraft(const TMemoDraft& draft);
    void clearSendPage();
    void showWaitingDraft();
    void selectBuddy(QComboBox* combo, const QString& tid);
    // The record of a listed buddy, or empty.
    QString buddyRecord(const QString& tid) const;
    QString ownTid() const;
    QString comboNick(const QComboBox* combo) const;
    void enableFileButton();
    void enableChatButton();
    bool saveUserList(bool reportToStatus);
    void addUserEntry(const QString& name, const QString& tid);
    bool userListHas(const QString& tid) const;
    QComboBox* fieldCombo(int criterion) const;
    QComboBox* typeCombo(int criterion) const;
    QLineEdit* keywordEdit(int criterion) const;
    bool online() const;

    TMessengerHost FHost;
    std::unique_ptr<TMessageSortState> FSort;
    bool FFileOffered = false;
    bool FSearchRunning = false;
    int FSearchRows = 0;
};
