// The messenger's File and Chat pages: a file offer and a chat invitation
// to an on-line buddy, each after its checks.
#include "messenger/messengertext.h"
#include "session/buddylist.h"
#include "session/talvo.h"
#include "ui/peer/messenger_dlg.h"
#include "ui/peer/messenger_dlg_p.h"
#include "ui/widgets/fieldguard.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/translate.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>

#include <algorithm>

using namespace messenger;

namespace {
// Creates a label with no text of its own; the tag names the caption it gets from section
// "Messenger".
QLabel* tagLabel(QWidget* parent, int tag)
{
    auto* l = new QLabel(parent);
    SetTag(l, tag);
    return l;
}

// A page button that takes its caption by tag; the 90 by 24 minimum keeps a short caption from
// shrinking it.
TFlatButtonTalvo* pushButton(QWidget* parent, const char* name, int tag)
{
    auto* b = new TFlatButtonTalvo(parent);
    b->setObjectName(QLatin1String(name));
    SetTag(b, tag);
    b->setMinimumSize(90, 24);
    return b;
}

QLineEdit* edit(QWidget* parent, const char* name, int maxLength)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setMaxLength(maxLength);
    return e;
}

// Only text that parses, once trimmed, as a non-negative 64-bit number passes: " 12345 " is
// accepted, while "-5", "12a" and an empty string fail. A number beyond the qint64 range also
// fails, because toLongLong then reports no success.
bool isTid(const QString& text)
{
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok && n >= 0;
}

// True for any character below 32, such as a tab or a newline; every character from 32 up passes.
bool hasControl(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() < 32)
            return true;
    return false;
}

// Whether the file's name can travel in the offer: one of Windows-1252
// characters, or the partner would get question marks.
bool ansiFileName(const QString& path)
{
    // Only the last path component is checked, so a folder name with other characters does not
    // block an offer. An empty name passes, because all_of is true on an empty range.
    const QString name = QFileInfo(path).fileName();
    return std::all_of(name.begin(), name.end(), [](QChar c) { return FieldAccepts(TFieldRule::Ansi, c); });
}

// A buddy counts as reachable only when its record says on-line and gives an address other than
// 0.0.0.0.
bool buddyReachable(const QString& record)
{
    return RecordOnline(record) && RecordAddress(record) != QLatin1String("0.0.0.0");
}
} // namespace

void TMessenger_dlg::buildFilePage()
{
    file_user_combo = new QComboBox(file_tab);
    file_user_combo->setObjectName(QStringLiteral("file_user_combo"));
    // eventFilter receives this combo's events; the Chat page also routes its TID edit there.
    file_user_combo->installEventFilter(this);
    // The length limits are 20 for the TID, 4096 for the path and 200 for the comment. GuardField
    // holds the comment to Windows-1252 characters and reports a refusal on the File page's status
    // bar.
    file_tid_edit = edit(file_tab, "file_tid_edit", 20);
    file_name_edit = edit(file_tab, "file_name_edit", 4096);
    file_comment_edit = edit(file_tab, "file_comment_edit", 200);
    GuardField(file_comment_edit, TFieldRule::Ansi, [this](const QString& m) { setStatus(file_status, m); });
    file_browsebutton = pushButton(file_tab, "file_browsebutton", tagBrowse);
    file_sendbutton = pushButton(file_tab, "file_sendbutton", tagSendFile);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(6, 6, 6, 2);
    grid->addWidget(tagLabel(file_tab, tagBuddyLabel), 0, 0);
    grid->addWidget(file_user_combo, 0, 1);
    grid->addWidget(tagLabel(file_tab, tagTidLabel), 0, 2);
    grid->addWidget(file_tid_edit, 0, 3);
    grid->addWidget(tagLabel(file_tab, tagFileLabel), 1, 0);
    grid->addWidget(file_name_edit, 1, 1, 1, 3);
    grid->addWidget(file_browsebutton, 1, 4);
    grid->addWidget(tagLabel(file_tab, tagCommentLabel), 2, 0);
    grid->addWidget(file_comment_edit, 2, 1, 1, 3);
    grid->addWidget(file_sendbutton, 3, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(3, 1);
    // Choosing a buddy copies the TID kept as the entry's data into the TID edit, or clears the
    // edit when nothing is chosen (index -1). It switches the button on without asking online().
    // setText does not emit textEdited, so this copy does not also run the edits' handlers.
    connect(file_user_combo, &QComboBox::currentIndexChanged, this, [this] {
        file_tid_edit->setText(file_user_combo->currentIndex() >= 0 ? file_user_combo->currentData().toString()
                                                                    : QString());
        file_sendbutton->setEnabled(true);
    });
    // An offer made keeps the button off until the recipient or the file
    // changes.
    for (QLineEdit* e : {file_tid_edit, file_name_edit})
        connect(e, &QLineEdit::textEdited, this, [this] { file_sendbutton->setEnabled(true); });
    connect(file_browsebutton, &QAbstractButton::clicked, this, [this] { file_browsebuttonClick(); });
    connect(file_sendbutton, &QAbstractButton::clicked, this, [this] { file_sendbuttonClick(); });
    auto* layout = new QVBoxLayout(file_tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(grid);
    layout->addStretch(1);
    // The status bar is added after the stretch, which keeps it at the page's bottom.
    file_status = addStatus(file_tab);
    layout->addWidget(file_status);
}

void TMessenger_dlg::buildChatPage()
{
    chat_user_combo = new QComboBox(chat_tab);
    chat_user_combo->setObjectName(QStringLiteral("chat_user_combo"));
    chat_user_combo->installEventFilter(this);
    chat_tid_edit = edit(chat_tab, "chat_tid_edit", 20);
    chat_tid_edit->installEventFilter(this);
    chat_comment_edit = edit(chat_tab, "chat_comment_edit", 200);
    GuardField(chat_comment_edit, TFieldRule::Ansi, [this](const QString& m) { setStatus(chat_status, m); });
    chat_button = pushButton(chat_tab, "chat_button", tagInvite);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(6, 6, 6, 2);
    grid->addWidget(tagLabel(chat_tab, tagBuddyLabel), 0, 0);
    grid->addWidget(chat_user_combo, 0, 1);
    grid->addWidget(tagLabel(chat_tab, tagTidLabel), 0, 2);
    grid->addWidget(chat_tid_edit, 0, 3);
    grid->addWidget(tagLabel(chat_tab, tagCommentLabel), 1, 0);
    grid->addWidget(chat_comment_edit, 1, 1, 1, 3);
    grid->addWidget(chat_button, 2, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(3, 1);
    // Unlike the File page, this page enables the invite button only when online() is true, so
    // choosing a buddy while off-line leaves it off.
    connect(chat_user_combo, &QComboBox::currentIndexChanged, this, [this] {
        chat_tid_edit->setText(chat_user_combo->currentIndex() >= 0 ? chat_user_combo->currentData().toString()
                                                                    : QString());
        chat_button->setEnabled(online());
    });
    connect(chat_tid_edit, &QLineEdit::textEdited, this, [this] { chat_button->setEnabled(online()); });
    connect(chat_button, &QAbstractButton::clicked, this, [this] { chat_buttonClick(); });
    auto* layout = new QVBoxLayout(chat_tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(grid);
    layout->addStretch(1);
    chat_status = addStatus(chat_tab);
    layout->addWidget(chat_status);
}

// Clears the offer flag so a new offer may follow, and enables sending only while on-line.
void TMessenger_dlg::enableFileButton()
{
    FFileOffered = false;
    file_sendbutton->setEnabled(online());
}

void TMessenger_dlg::enableChatButton()
{
    chat_button->setEnabled(online());
}

void TMessenger_dlg::file_browsebuttonClick()
{
    // An empty path means the dialog was cancelled; the edit and the button keep their state.
    const QString path = Ui.OpenFileName(this, QString(), QString());
    if (path.isEmpty())
        return;
    file_name_edit->setText(path);
    file_sendbutton->setEnabled(true);
    // Here a non-ANSI name is only reported: the path stays in the edit, and file_sendbuttonClick
    // refuses it with the same text.
    if (!ansiFileName(path))
        setStatus(file_status, Text(keyFileNameNotAnsi));
}

void TMessenger_dlg::file_sendbuttonClick()
{
    // Checks run in a fixed order and only the first failure shows: file, TID present, TID
    // numeric, file exists, name characters, own TID, buddy, reachable. For example, a TID of
    // "abc" with no file gives keyNoFile, not keyFileTidNumeric.
    const QString path = file_name_edit->text().trimmed();
    const QString tid = file_tid_edit->text().trimmed();
    const auto fail = [this](int key) { setStatus(file_status, Text(key)); };
    if (path.isEmpty())
        return fail(keyNoFile);
    if (tid.isEmpty())
        return fail(keyFileNoTid);
    if (!isTid(tid))
        return fail(keyFileTidNumeric);
    // A path with a control character could not travel in the offer.
    const QFileInfo file(path);
    // isFile is false for a directory as well as for a missing path; both are reported as a
    // missing file.
    if (hasControl(path) || !file.isFile())
        return fail(keyFileMissing);
    if (!ansiFileName(path))
        return fail(keyFileNameNotAnsi);
    // The TIDs are compared as text, not as numbers, so "0123" does not match "123" here although
    // isTid accepts both.
    if (tid == ownTid())
        return fail(keyFileOwnTid);
    const QString record = buddyRecord(tid);
    if (record.isEmpty())
        return fail(keyNotABuddy);
    if (!buddyReachable(record))
        return fail(keyBuddyOffline);
    setStatus(file_status, Text(keyFileOffered));
    Ui.TimedPopup(LangText(QStringLiteral("NMessage"), 5), LangText(QStringLiteral("NMessage"), 4), QString(), 1500,
                  QString());
    // The flag and the disabled button block a second offer. Editing the TID or the file name,
    // choosing a buddy or browsing switches the button on again.
    FFileOffered = true;
    file_sendbutton->setEnabled(false);
    // The offer carries the buddy record, "File Send|" plus the comment, the size in bytes and the
    // absolute path. ProtocolValue is applied to the comment before it is trimmed.
    if (FHost.Session)
        FHost.Session->ConnectPeerFile(
            record, QStringLiteral("File Send|") + ProtocolValue(file_comment_edit->text()).trimmed(), file.size(),
            file.absoluteFilePath());
}

// Runs the File page's checks except the file ones; the own-TID message gets the TID filled in
// through DFormat.
void TMessenger_dlg::chat_buttonClick()
{
    // Off at once, also when a check fails: choosing a buddy or typing a
    // TID switches it on again.
    chat_button->setEnabled(false);
    const QString tid = chat_tid_edit->text().trimmed();
    const auto fail = [this](const QString& text) { setStatus(chat_status, text); };
    if (tid.isEmpty())
        return fail(Text(keyChatNoTid));
    if (!isTid(tid))
        return fail(Text(keyChatTidNumeric));
    if (tid == ownTid())
        return fail(DFormat(Text(keyChatOwnTid), {tid}));
    const QString record = buddyRecord(tid);
    if (record.isEmpty())
        return fail(Text(keyNotABuddy));
    if (!buddyReachable(record))
        return fail(Text(keyBuddyOffline));
    // Once every check has passed, any earlier failure is cleared from the status bar before the
    // invitation is sent.
    setStatus(chat_status, QString());
    if (FHost.Session)
        FHost.Session->ConnectPeerChat(record,
                                       QStringLiteral("Chat|") + ProtocolValue(chat_comment_edit->text()).trimmed());
    // The nick comes from the chosen combo entry. When the TID was typed rather than chosen,
    // comboNick can be empty, and the record's name is used instead.
    QString nick = comboNick(chat_user_combo);
    if (nick.isEmpty())
        nick = RecordName(record);
    // who reads like "12345: nick". The popup gets the TID, 100000 ms, and as its follow-up the
    // keyChatTimedOut text with who filled in.
    const QString who = tid + QStringLiteral(": ") + nick;
    Ui.TimedPopup(DFormat(Console(63), {tid}) + QStringLiteral(": ") + nick, LangText(QStringLiteral("NMessage"), 4),
                  tid, 100000, DFormat(Text(keyChatTimedOut), {who}));
}
