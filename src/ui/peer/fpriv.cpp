/*
 * Runs a private chat window between the user and one partner: an avatar column with both avatars
 * and names, a rich text output and a one-line input, all tied to a TTalvoChat that owns both
 * memos. Partner messages arrive in TalvoChatIncommingMessage. A line carrying the avatar tag
 * schedules changePartnerAvatar for the next event loop turn, which checks the name, may import
 * the avatar through a hook, and loads it or falls back to the default avatar; other lines make
 * the loaded partner avatar react. An event filter keeps the keyboard in the input and redirects
 * Ctrl+C to the output's selection. The destructor releases the chat before the controls.
 */
#include "ui/peer/fpriv.h"

#include "avatar/avatarkwparser.h"
#include "config/checks.h"
#include "config/diag.h"
#include "config/ini.h"
#include "config/lang.h"
#include "config/settings.h"
#include "config/skinconfig.h"
#include "session/talvochat.h"
#include "ui/widgets/avataranimator.h"
#include "ui/widgets/avatarmemo.h"
#include "ui/widgets/chatlinks.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/richchat.h"
#include "ui/widgets/skincolor.h"
#include "web/sitepaths.h"

#include <QAction>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

namespace {
// Any message containing this marker carries an avatar name, which tagName reads.
const QLatin1String kAvatarTag("TAICAV319:");
const QString kQuery = QStringLiteral("TalvoQuery");
constexpr int kColumnWidth = 76;
// Avatars are centred in the column: (76 - 56) / 2 = 10 px from the left.
constexpr int kAvatarSize = 56;

// The avatar name of a tag line: between the first and the second ':'.
QString tagName(const QString& line)
{
    // For example, "a:b:c" gives "b", "a:b" gives "b", and a line without ':' gives an empty name.
    const qsizetype first = line.indexOf(u':');
    if (first < 0)
        return QString();
    const qsizetype second = line.indexOf(u':', first + 1);
    return second < 0 ? line.mid(first + 1) : line.mid(first + 1, second - first - 1);
}

QLabel* nameLabel(QWidget* parent, const char* name)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    l->setTextFormat(Qt::PlainText);
    return l;
}
} // namespace

// When this hook is unset, an avatar the partner names but that is not installed is only logged.
// The hook's result tells whether the avatar can now be loaded.
std::function<bool(const QUrl&)> TfPriv::ImportAvatarFromUrl;

TfPriv::TfPriv(QWidget* owner) : Tvorlage(owner, QStringLiteral("fPriv")), FTalvoChat(std::make_unique<TTalvoChat>())
{
    resize(544, 375);

    pnl_avatars = new QWidget(Panel);
    pnl_avatars->setObjectName(QStringLiteral("pnl_avatars"));
    pnl_avatars->setAutoFillBackground(true);
    pnl_avatars->setFixedWidth(kColumnWidth);
    local_avatar = new TAvatarAnimator(pnl_avatars);
    local_avatar->setObjectName(QStringLiteral("local_avatar"));
    local_avatar->setGeometry((kColumnWidth - kAvatarSize) / 2, 6, kAvatarSize, kAvatarSize);
    local_name = nameLabel(pnl_avatars, "local_name");
    local_name->setGeometry(0, 64, kColumnWidth, 16);
    remote_avatar = new TAvatarAnimator(pnl_avatars);
    remote_avatar->setObjectName(QStringLiteral("remote_avatar"));
    remote_avatar->setGeometry((kColumnWidth - kAvatarSize) / 2, 88, kAvatarSize, kAvatarSize);
    remote_name = nameLabel(pnl_avatars, "remote_name");
    remote_name->setGeometry(0, 146, kColumnWidth, 16);
    for (TAvatarAnimator* a : {local_avatar, remote_avatar})
        a->SetBackgroundColor(Qt::black);
    local_avatar->setToolTip(LangText(kQuery, 1));
    remote_avatar->setToolTip(LangText(kQuery, 2));

    ausgabe = new TRichChat(Panel);
    ausgabe->setObjectName(QStringLiteral("ausgabe"));
    ausgabe->setFrameShape(QFrame::NoFrame);
    ausgabe->setContextMenuPolicy(Qt::CustomContextMenu);
    ausgabe->OnURLClick = [this](TRichChat& s, const QString& url) { ausgabeURLClick(s, url); };

    pnl_input = new QWidget(Panel);
    pnl_input->setObjectName(QStringLiteral("pnl_input"));
    pnl_input->setAutoFillBackground(true);
    eingabe = new TAvatarMemo(pnl_input);
    eingabe->setObjectName(QStringLiteral("eingabe"));
    eingabe->setFrameShape(QFrame::NoFrame);
    eingabe->setLineWrapMode(QPlainTextEdit::NoWrap);
    eingabe->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    eingabe->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    eingabe->document()->setDocumentMargin(2);
    // The input is one line tall: the line spacing plus the 2 px document margin above and below.
    eingabe->setFixedHeight(eingabe->fontMetrics().lineSpacing() + 6);
    eingabe->SetAnimator(local_avatar);
    auto* inputLayout = new QHBoxLayout(pnl_input);
    inputLayout->setContentsMargins(3, 3, 3, 3);
    inputLayout->addWidget(eingabe);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    top->addWidget(pnl_avatars);
    top->addWidget(ausgabe, 1);
    auto* layout = new QVBoxLayout(Panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(top, 1);
    layout->addWidget(pnl_input);

    popup_ausgabe = new QMenu(this);
    popup_ausgabe->setObjectName(QStringLiteral("popup_ausgabe"));
    act_copy = popup_ausgabe->addAction(LangText(kQuery, 4));
    act_copy->setObjectName(QStringLiteral("act_copy"));
    act_copy->setShortcut(QKeySequence::Copy);
    act_copy->setShortcutVisibleInContextMenu(true);
    act_copy->setShortcutContext(Qt::WidgetShortcut); // shown only; the keys are the views' own
    act_selectall = popup_ausgabe->addAction(LangText(kQuery, 5));
    act_selectall->setObjectName(QStringLiteral("act_selectall"));
    connect(act_copy, &QAction::triggered, this, [this] { act_copyExecute(); });
    connect(act_selectall, &QAction::triggered, this, [this] { act_selectallExecute(); });
    connect(ausgabe, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // Copy is offered only while part of the output is selected.
        act_copy->setEnabled(ausgabe->textCursor().hasSelection());
        popup_ausgabe->popup(ausgabe->mapToGlobal(pos));
    });

    // A click anywhere in the window focuses the input.
    for (QWidget* w :
         {static_cast<QWidget*>(Panel), pnl_avatars, pnl_input, static_cast<QWidget*>(local_avatar),
          static_cast<QWidget*>(remote_avatar), static_cast<QWidget*>(local_name), static_cast<QWidget*>(remote_name)})
        w->installEventFilter(this);
    // Mouse events go to the viewport, not the scroll area, so the filter sits on the viewport.
    ausgabe->viewport()->installEventFilter(this);
    eingabe->installEventFilter(this);

    // The palettes are set before the chat receives the memos.
    applyChatColours();

    FTalvoChat->setOutputColorMemo(ausgabe);
    FTalvoChat->setInputMemo(eingabe);
    FTalvoChat->OnIncommingMessage = [this](TTalvoChat& s, const QString& m) { TalvoChatIncommingMessage(s, m); };
    FTalvoChat->onSessionCloses = [this](TTalvoChat& s) { TalvoChatSessionCloses(s); };

    // A broken own avatar is reported once the window is up, not inside the
    // opener (which may be a connection's receive handler).
    const QString error = loadAvatar(local_avatar, Settings::AvatarSelf.String());
    if (!error.isEmpty())
        QTimer::singleShot(0, this, [error] { ShowNotification(error); });
}

TfPriv::~TfPriv()
{
    // The chat goes first: it tells the connection while the window's
    // controls still exist.
    FTalvoChat.reset();
}

void TfPriv::applyChatColours()
{
    const TSkinColors& c = SkinColors();
    const QColor window = TColorToQColor(c.WindowColor);
    for (QWidget* w : {pnl_avatars, pnl_input}) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, window);
        w->setPalette(pal);
    }
    for (QLabel* l : {local_name, remote_name}) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, TColorToQColor(c.CloseOff));
        l->setPalette(pal);
    }
    for (QWidget* w : {static_cast<QWidget*>(ausgabe), static_cast<QWidget*>(eingabe)}) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::Base, TColorToQColor(c.ChatBackground));
        pal.setColor(QPalette::Text, TColorToQColor(c.ChatForeground));
        w->setPalette(pal);
    }
}

void TfPriv::SetOwnName(const QString& name)
{
    local_name->setText(name);
}

void TfPriv::SetPartnerName(const QString& name)
{
    remote_name->setText(name);
}

void TfPriv::SetTitle(const QString& title)
{
    SetWindowCaption(this, title);
}

// A partner's first message goes through the same handler as later ones, so a tag in it still
// changes the avatar. Only text without the tag is printed. The user's own first message is only
// printed.
void TfPriv::ShowInitialMessage(const QString& displayName, const QString& text, bool fromPartner)
{
    if (text.isEmpty())
        return;
    if (fromPartner)
        TalvoChatIncommingMessage(*FTalvoChat, text);
    if (!text.contains(kAvatarTag))
        ausgabe->AddChatLine(displayName, text);
}

// Returns an empty string on success, otherwise the message of any of the three caught exception
// kinds, which is also logged with surrounding whitespace trimmed.
QString TfPriv::loadAvatar(TAvatarAnimator* animator, const QString& name)
{
    QString error;
    try {
        animator->SetAvatarName(name);
        return QString();
    } catch (const EAvatarAnim& e) {
        error = e.Message();
    } catch (const EAvatarKwParser& e) {
        error = e.Message();
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }
    DebugOut(QStringLiteral("TfPriv: avatar %1 not loaded: %2").arg(name, error.trimmed()));
    return error;
}

void TfPriv::TalvoChatIncommingMessage(TTalvoChat&, const QString& astr)
{
    // While a change is pending, further tag lines are not queued again; they only make the avatar
    // react. The change itself runs after this chat callback has returned.
    if (astr.contains(kAvatarTag) && !FAvatarChangeInProgress) {
        FAvatarChangeInProgress = true;
        QTimer::singleShot(0, this, [this, astr] { changePartnerAvatar(astr); });
        return;
    }
    // With no partner avatar loaded, plain lines are ignored.
    if (!remote_avatar->AvatarName().isEmpty())
        remote_avatar->ReactTo(astr);
}

void TfPriv::changePartnerAvatar(const QString& line)
{
    // The import hook may destroy the window, so the guard is checked after it before any member
    // is touched.
    QPointer<TfPriv> self(this);
    const QString name = tagName(line);
    if (name.isEmpty()) {
        // The partner has no avatar of its own.
    } else if (!IsPlainAvatarName(name)) {
        DebugOut(QStringLiteral("TfPriv: ignoring the avatar name %1 sent by the partner").arg(name));
    } else if (name != remote_avatar->AvatarName()) {
        // Results -1 and -2 are treated as not installed.
        const int folder = CheckAvatarFolder(name);
        if (folder == -1 || folder == -2) {
            if (!ImportAvatarFromUrl) {
                DebugOut(QStringLiteral("TfPriv: avatar %1 is not installed").arg(name));
            } else if (ImportAvatarFromUrl(AvatarArchiveUrl(name)) && self) {
                loadPartnerAvatar(name);
            }
        } else if (VerifyAvatarFile(name) != 0) {
            // Showing a partner's avatar only reads the user's files: the
            // repair is for installing and choosing one.
            showDefaultPartnerAvatar(name, LangText(kQuery, 3));
        } else {
            loadPartnerAvatar(name);
        }
    }
    if (!self)
        return;
    // The flag clears only once the change is done, and then the tag line itself makes the avatar
    // react.
    FAvatarChangeInProgress = false;
    if (!remote_avatar->AvatarName().isEmpty())
        remote_avatar->ReactTo(line);
}

void TfPriv::loadPartnerAvatar(const QString& name)
{
    // Success clears the remembered bad name, so a later failure of that same name is reported
    // again.
    const QString error = loadAvatar(remote_avatar, name);
    if (error.isEmpty())
        FBadPartnerAvatar.clear();
    else
        showDefaultPartnerAvatar(name, error);
}

void TfPriv::showDefaultPartnerAvatar(const QString& name, const QString& why)
{
    // An empty name loads the default avatar.
    loadAvatar(remote_avatar, QString());
    // Every message of the partner repeats the tag: one report per avatar.
    if (name == FBadPartnerAvatar)
        return;
    FBadPartnerAvatar = name;
    ShowNotification(why);
}

void TfPriv::TalvoChatSessionCloses(TTalvoChat&)
{
    ausgabe->AddText(QStringLiteral("\002Session closed"));
    // A disabled input also makes focusInput do nothing from now on.
    eingabe->setEnabled(false);
}

void TfPriv::ausgabeURLClick(TRichChat&, const QString& url)
{
    OpenChatLink(url);
}

void TfPriv::act_copyExecute()
{
    ausgabe->copy();
}

void TfPriv::act_selectallExecute()
{
    ausgabe->selectAll();
    // The selection is for copying: the output keeps the focus until the
    // next click in it.
    FSelectAllUsed = true;
    ausgabe->setFocus();
}

void TfPriv::focusInput()
{
    // After the session has closed, focus stays where it is.
    if (eingabe->isEnabled())
        eingabe->setFocus();
}

void TfPriv::FormShow()
{
    Tvorlage::FormShow();
    focusInput();
}

void TfPriv::FormClose(TCloseAction& action)
{
    // The window is freed when closed, and with it the chat.
    action = caFree;
}

void TfPriv::mousePressEvent(QMouseEvent* event)
{
    Tvorlage::mousePressEvent(event);
    // Clicks on the window itself, outside its controls, also return focus to the input.
    focusInput();
}

bool TfPriv::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ausgabe->viewport()) {
        // Focus returns on release, not on press, so a mouse drag can still select text in the
        // output first. After Select all, the first release is skipped and clears the flag.
        if (event->type() == QEvent::MouseButtonRelease) {
            if (FSelectAllUsed)
                FSelectAllUsed = false;
            else
                focusInput();
        }
    } else if (watched == eingabe) {
        // Ctrl+C in an input without a selection copies what is selected in
        // the output: after a click there the focus is back in the input.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy) &&
            !eingabe->textCursor().hasSelection() && ausgabe->textCursor().hasSelection()) {
            ausgabe->copy();
            // Consumed, so the input does not also handle the key.
            return true;
        }
    } else if (event->type() == QEvent::MouseButtonPress) {
        // A press on any other filtered widget, such as the avatars, names or panels, sends focus
        // to the input.
        focusInput();
    }
    return Tvorlage::eventFilter(watched, event);
}
