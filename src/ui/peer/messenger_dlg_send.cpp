// The messenger's Send page: a memo through the account server.
#include "config/codec.h"
#include "config/fileutil.h"
#include "messenger/memooutbox.h"
#include "messenger/messengertext.h"
#include "session/buddylist.h"
#include "session/talvo.h"
#include "ui/peer/messenger_dlg.h"
#include "ui/peer/messenger_dlg_p.h"
#include "ui/widgets/fieldguard.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/spellhighlighter.h"
#include "ui/widgets/translate.h"

#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTextBlock>

using namespace messenger;

namespace {
QLabel* tagLabel(QWidget* parent, int tag)
{
    auto* l = new QLabel(parent);
    SetTag(l, tag);
    return l;
}

TFlatButtonTalvo* pushButton(QWidget* parent, const char* name, int tag)
{
    auto* b = new TFlatButtonTalvo(parent);
    b->setObjectName(QLatin1String(name));
    SetTag(b, tag);
    b->setMinimumSize(90, 24);
    return b;
}

// The lines of a body as a list of lines: none for an empty body, and a
// final line break makes no empty last line.
QStringList bodyLines(const QString& text)
{
    if (text.isEmpty())
        return {};
    QStringList lines = text.split(u'\n');
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
} // namespace

// Builds the Send page: the buddy combo, TID and subject fields, the body with its length limit
// and input guards, Ctrl+S with its button, the body's context menu and the status bar.
void TMessenger_dlg::buildSendPage()
{
    auto* grid = new QGridLayout;
    grid->setContentsMargins(6, 6, 6, 2);
    send_user_combo = new QComboBox(send_tab);
    send_user_combo->setObjectName(QStringLiteral("send_user_combo"));
    send_user_combo->installEventFilter(this);
    send_tid_edit = new QLineEdit(send_tab);
    send_tid_edit->setObjectName(QStringLiteral("send_tid_edit"));
    send_tid_edit->setMaxLength(20);
    send_subject_edit = new QLineEdit(send_tab);
    send_subject_edit->setObjectName(QStringLiteral("send_subject_edit"));
    // Subjects are held to 255 characters in the field itself.
    send_subject_edit->setMaxLength(255);
    grid->addWidget(tagLabel(send_tab, tagBuddyLabel), 0, 0);
    grid->addWidget(send_user_combo, 0, 1);
    grid->addWidget(tagLabel(send_tab, tagTidLabel), 0, 2);
    grid->addWidget(send_tid_edit, 0, 3);
    grid->addWidget(tagLabel(send_tab, tagSubjectEditLabel), 1, 0);
    grid->addWidget(send_subject_edit, 1, 1, 1, 3);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(3, 1);
    // Choosing a buddy copies the TID stored as that combo item's data into the TID field.
    connect(send_user_combo, &QComboBox::currentIndexChanged, this, [this] { send_user_comboChange(); });

    send_memo = new QPlainTextEdit(send_tab);
    send_memo->setObjectName(QStringLiteral("send_memo"));
    send_memo->setContextMenuPolicy(Qt::CustomContextMenu);
    send_memo->installEventFilter(this);
    // What the account wire cannot carry is refused where it is typed, with
    // a word, instead of arriving as '?'.
    const auto refused = [this](const QString& message) { setStatus(send_status, message); };
    GuardField(send_subject_edit, TFieldRule::Ansi, refused);
    GuardText(send_memo, refused);
    connect(send_memo, &QPlainTextEdit::textChanged, this, [this] {
        // characterCount includes the document's final paragraph separator, hence the -1. Cutting
        // the text fires textChanged again, and that second call returns here because the body
        // then fits.
        if (send_memo->document()->characterCount() - 1 <= kMaxBody)
            return;
        // The body holds at most kMaxBody characters.
        QTextCursor c(send_memo->document());
        c.setPosition(kMaxBody);
        c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    });

    ActionSend = new QAction(this);
    ActionSend->setObjectName(QStringLiteral("ActionSend"));
    SetTag(ActionSend, tagSend);
    ActionSend->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    // Ctrl+S works anywhere inside the Send tab, because the action is added to send_tab with this
    // context.
    ActionSend->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    send_tab->addAction(ActionSend);
    connect(ActionSend, &QAction::triggered, this, [this] { ActionSendExecute(); });
    send_sendbutton = pushButton(send_tab, "send_sendbutton", tagSend);
    send_clearallbutton = pushButton(send_tab, "send_clearallbutton", tagClearAll);
    connect(send_sendbutton, &QAbstractButton::clicked, ActionSend, &QAction::trigger);
    // The button follows the action's enabled state, so disabling ActionSend also disables the
    // button.
    connect(ActionSend, &QAction::changed, this, [this] { send_sendbutton->setEnabled(ActionSend->isEnabled()); });
    connect(send_clearallbutton, &QAbstractButton::clicked, this, [this] { send_clearallbuttonClick(); });

    send_popup = new QMenu(this);
    send_popup->setObjectName(QStringLiteral("send_popup"));
    send_loadfile = send_popup->addAction(QString());
    send_saveas = send_popup->addAction(QString());
    send_copy = send_popup->addAction(QString());
    send_paste = send_popup->addAction(QString());
    send_loadfile->setObjectName(QStringLiteral("send_loadfile"));
    send_saveas->setObjectName(QStringLiteral("send_saveas"));
    send_copy->setObjectName(QStringLiteral("send_copy"));
    send_paste->setObjectName(QStringLiteral("send_paste"));
    SetTag(send_loadfile, tagLoadFile);
    SetTag(send_saveas, tagSaveBody);
    SetTag(send_copy, tagCopy);
    SetTag(send_paste, tagPaste);
    for (QAction* a : {send_copy, send_paste}) {
        a->setShortcutVisibleInContextMenu(true);
        a->setShortcutContext(Qt::WidgetShortcut); // the body's own keys do the work
    }
    send_copy->setShortcut(QKeySequence::Copy);
    send_paste->setShortcut(QKeySequence::Paste);
    connect(send_loadfile, &QAction::triggered, this, [this] { send_loadfileClick(); });
    connect(send_saveas, &QAction::triggered, this, [this] { send_saveasClick(); });
    connect(send_copy, &QAction::triggered, send_memo, &QPlainTextEdit::copy);
    connect(send_paste, &QAction::triggered, send_memo, &QPlainTextEdit::paste);
    TSpellHighlighter::Attach(send_memo);
    // Before each popup, Copy is enabled only when text is marked, and the spell checker adds its
    // entries for the word at the click position.
    connect(send_memo, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        send_copy->setEnabled(send_memo->textCursor().hasSelection());
        TSpellHighlighter::AddMenuItems(send_popup, send_memo, pos);
        send_popup->popup(send_memo->mapToGlobal(pos));
    });

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(6, 2, 6, 4);
    buttons->addWidget(send_sendbutton);
    buttons->addWidget(send_clearallbutton);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(send_tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(grid);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(6, 4, 6, 0);
    body->addWidget(send_memo);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);
    send_status = addStatus(send_tab);
    layout->addWidget(send_status);
}

// Keeps the trimmed TID and the name as the extra recipient; clearSendPage forgets both.
void TMessenger_dlg::SetSendRecipient(const QString& tid, const QString& name)
{
    FExtraSendTid = tid.trimmed();
    FExtraSendName = name;
    SetRecipient(pgSend, FExtraSendTid);
}

void TMessenger_dlg::send_user_comboChange()
{
    // An index of -1, as after setCurrentIndex(-1), empties the TID field instead of reading item
    // data.
    send_tid_edit->setText(send_user_combo->currentIndex() >= 0 ? send_user_combo->currentData().toString()
                                                                : QString());
}

// Sends the memo on the Send page. It needs a connection, a non-blank subject and a TID that
// parses to at least 1, so "0", "-5" and "abc" are refused. A body of more than kMaxMemoLines
// lines is refused and left in place. A recipient without a buddy record needs the user's OK. On
// success the page is cleared and a memo waiting in the outbox is shown.
void TMessenger_dlg::ActionSendExecute()
{
    if (!online() || !FHost.Session)
        return;
    const QString subject = send_subject_edit->text();
    const QString tid = send_tid_edit->text().trimmed();
    bool numeric = false;
    const qint64 n = tid.toLongLong(&numeric);
    if (subject.trimmed().isEmpty() || !numeric || n < 1) {
        setStatus(send_status, Text(keySubjectOrTid));
        return;
    }
    const QStringList lines = bodyLines(send_memo->toPlainText());
    if (lines.size() > TTalvo::kMaxMemoLines) {
        // The server would refuse it at its thousand-and-first line: said
        // now, and the text stays here to be shortened.
        const QString text =
            DFormat(Text(keyTooManyLines), {QString::number(lines.size()), QString::number(TTalvo::kMaxMemoLines)});
        setStatus(send_status, text);
        Ui.Notification(text);
        return;
    }
    const QString record = buddyRecord(tid);
    if (record.isEmpty()) {
        setStatus(send_status, Text(keyNotABuddyAsk));
        // Any answer other than mrOk stops the send, and the page keeps its text.
        if (Ui.Ask(Text(keyAskNotABuddy), Text(keyAskNotABuddyTitle)) != mrOk)
            return;
    }
    // The subject goes out as typed; only characters that would break the
    // protocol line are replaced.
    if (FHost.Outbox) {
        // The text is on disk before it leaves the page, and stays there
        // until the server stored the memo.
        TMemoDraft draft{FDraftId, tid, ProtocolValue(subject), lines};
        QString error;
        if (!FHost.Outbox->Send(draft, &error)) {
            setStatus(send_status, DFormat(Text(keyDraftNotWritten), {error}));
            return;
        }
        // Once the outbox holds the memo, the page no longer belongs to that draft, so a later
        // send starts a new one.
        FDraftId.clear();
    } else {
        // Without an outbox, the memo goes straight to the session, and nothing of it is kept.
        FHost.Session->SendMemo(tid, ProtocolValue(subject), lines);
    }
    setStatus(send_status, Text(keyMemoSent));
    const bool buddyOnline = !record.isEmpty() && RecordAddress(record) != QLatin1String("0.0.0.0");
    Ui.TimedPopup(Text(keyMemoSent), Text(keyCaption), QString(), buddyOnline ? 2000 : 1500, QString());
    clearSendPage();
    showWaitingDraft();
}

// Turns a send failure code into a message. Codes not listed give the no-answer text. The too-long
// text gets "> N" and N for the line limit, and every other text gets the name and subject.
QString TMessenger_dlg::MemoNotSentText(int failure, const QString& name, const QString& subject)
{
    int key = keyMemoNoAnswer;
    switch (failure) {
    case TTalvo::mf_NotLoggedIn:
        key = keyMemoNotLoggedIn;
        break;
    case TTalvo::mf_Refused:
        key = keyMemoRefused;
        break;
    case TTalvo::mf_TooLong:
        key = keyTooManyLines;
        break;
    default:
        break;
    }
    if (key == keyTooManyLines)
        return DFormat(Text(key),
                       {QStringLiteral("> %1").arg(TTalvo::kMaxMemoLines), QString::number(TTalvo::kMaxMemoLines)});
    return DFormat(Text(key), {name, subject});
}

bool TMessenger_dlg::sendPageEmpty() const
{
    // A blank combo is not checked, and a subject made only of spaces already counts as content.
    return send_subject_edit->text().isEmpty() && send_tid_edit->text().isEmpty() && send_memo->toPlainText().isEmpty();
}

// Puts a draft on the page. The TID is written after selectBuddy, because the combo's index change
// also writes the TID field, so the draft's own TID stands. FDraftId marks the page as holding
// this draft.
void TMessenger_dlg::showDraft(const TMemoDraft& draft)
{
    fillBuddyCombo(send_user_combo);
    selectBuddy(send_user_combo, draft.Tid);
    send_tid_edit->setText(draft.Tid);
    send_subject_edit->setText(draft.Subject);
    send_memo->setPlainText(draft.Lines.join(u'\n'));
    FDraftId = draft.Id;
}

void TMessenger_dlg::MemoNotSent(const QString& draftId, const QString& why)
{
    // Nothing the user wrote is lost: an empty Send page takes the memo
    // back; otherwise its draft waits for the page to be empty.
    TMemoDraft draft;
    // The draft is loaded only when the page is empty. The reason is shown and notified in every
    // case.
    if (sendPageEmpty() && FHost.Outbox && FHost.Outbox->Load(draftId, draft))
        showDraft(draft);
    setStatus(send_status, why);
    Ui.Notification(why);
}

// Empties the page and detaches it from any draft. The combo is refilled and set to no entry, and
// the TID field is cleared explicitly as well, because the combo's signal does not fire when its
// index was already -1.
void TMessenger_dlg::clearSendPage()
{
    send_subject_edit->clear();
    FExtraSendTid.clear();
    FExtraSendName.clear();
    fillBuddyCombo(send_user_combo);
    send_user_combo->setCurrentIndex(-1);
    send_tid_edit->clear();
    send_memo->clear();
    FDraftId.clear();
}

void TMessenger_dlg::send_clearallbuttonClick()
{
    // Clearing a memo that came back is letting it go.
    if (!FDraftId.isEmpty() && FHost.Outbox && !FHost.Outbox->UnderWay(FDraftId))
        FHost.Outbox->Remove(FDraftId);
    clearSendPage();
    showWaitingDraft();
}

// The page is free again: a memo that came back while it was busy takes it.
void TMessenger_dlg::showWaitingDraft()
{
    // Without an outbox there are no drafts to wait, and a draft with an empty Id means none is
    // waiting.
    if (!FHost.Outbox)
        return;
    const TMemoDraft draft = FHost.Outbox->Waiting();
    if (draft.Id.isEmpty())
        return;
    showDraft(draft);
    setStatus(send_status, Text(keyDraftBack));
}

// Deletes the line under the cursor together with one line break. In "a\nb" with the cursor on
// "b", the block starts at 2 and has length 2, so the selection runs from 1 to 3 and removes
// "\nb", leaving "a". A line that is the only one just loses its text.
void TMessenger_dlg::send_memoDeleteLine()
{
    QTextCursor c = send_memo->textCursor();
    const QTextBlock block = c.block();
    c.setPosition(block.position());
    if (block.next().isValid()) {
        // With a following line, the selection runs to that line's start and so takes the line's
        // own break.
        c.setPosition(block.next().position(), QTextCursor::KeepAnchor);
    } else if (block.previous().isValid()) {
        // The last line takes the line break before it along.
        c.setPosition(block.position() - 1);
        c.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
    } else {
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    }
    c.removeSelectedText();
    send_memo->setTextCursor(c);
}

void TMessenger_dlg::send_loadfileClick()
{
    // A cancelled dialog, which gives an empty path, leaves the body untouched and reports
    // nothing.
    const QString path = Ui.OpenFileName(this, Text(keySaveTitle), QStringLiteral("Textdateien (*.txt);;* (*)"));
    if (path.isEmpty())
        return;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        setStatus(send_status, DFormat(Text(keyNotRead), {path}));
        return;
    }
    // At most what the body holds (a Windows-1252 character is one byte,
    // a UTF-8 one up to four).
    QString text = FromUtf8OrAnsi(f.read(qint64(kMaxBody) * 4));
    // After decoding, CRLF becomes LF, and the body is then cut to kMaxBody characters. Loading
    // replaces the whole body.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    send_memo->setPlainText(text.left(kMaxBody));
}

// Saves the body as typed. Every LF becomes CRLF before the ToAnsi conversion, no final line break
// is added, and on failure only the path is reported.
void TMessenger_dlg::send_saveasClick()
{
    const QString path = Ui.SaveFileName(this, Text(keySaveTitle), QStringLiteral("Textdateien (*.txt)"));
    if (path.isEmpty()) {
        setStatus(send_status, Text(keyNotSaved));
        return;
    }
    QString text = send_memo->toPlainText();
    text.replace(u'\n', QStringLiteral("\r\n"));
    if (!WriteFileAtomic(path, ToAnsi(text), nullptr)) {
        setStatus(send_status, DFormat(Text(keyNotWritten), {path}));
        return;
    }
    setStatus(send_status, Text(keySaved));
}
