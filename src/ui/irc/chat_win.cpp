/*
 * Manages private IRC conversation windows. A process-wide list of open windows lets Open reuse
 * the window already showing a nick, which Find locates by comparing nicks the way the session
 * does; otherwise Open creates, binds and shows a new one. The constructor places an output view
 * above a one-line input and hands both to a TPrivChat, whose callbacks report the partner's nick
 * changes, quits and incoming messages back to the window. Bind must run before the window is
 * used, because Partner reads the nick kept by the private chat. FormClose marks the window
 * closing and detaches the private chat from the session, so Find and All skip it from then on.
 */
#include "ui/irc/chat_win.h"

#include "config/appdir.h"
#include "config/dformat.h"
#include "config/diag.h"
#include "config/ini.h"
#include "config/lang.h"
#include "config/skinconfig.h"
#include "irc/ircwire.h"
#include "irc/privchat.h"
#include "irc/tomirc.h"
#include "ui/irc/outputmenu.h"
#include "ui/widgets/avatarmemo.h"
#include "ui/widgets/chatinputmenu.h"
#include "ui/widgets/chatlinks.h"
#include "ui/widgets/notifications.h"
#include "ui/widgets/richchat.h"
#include "ui/widgets/skincolor.h"
#include "ui/widgets/windowmenus.h"

#include <QAction>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QMenu>

namespace {
// Language section for this window's own texts and for the output menu's labels.
const QString kSection = QStringLiteral("ChatWin");

// A function-local static makes the list exist before the first window registers. Its QPointer
// entries turn null when a window is destroyed, so every reader checks each entry and the
// constructor prunes the null ones.
QList<QPointer<Tchat_win>>& openWindows()
{
    static QList<QPointer<Tchat_win>> list;
    return list;
}

QString captionFor(const QString& nick)
{
    // Bind and NickChanged both build the caption here, so it always has the shape of the
    // localized prefix, a blank and the nick.
    return LangText(QStringLiteral("channels"), 68) + u' ' + nick;
}
} // namespace

Tchat_win* Tchat_win::Open(TTomIRC& irc, const QString& nick)
{
    // A nick that fails the wire check gets no window at all. Only its length is logged, so the
    // nick's own characters stay out of the diagnostic output.
    if (!IrcWire::IsSafeName(nick, IrcWire::nk_Nick)) {
        DebugOut(QStringLiteral("Tchat_win: no window for a nick of %1 characters").arg(nick.size()));
        return nullptr;
    }
    // One window per partner: a second Open for the same partner only raises and returns the
    // existing window, without binding it again.
    if (Tchat_win* w = Find(nick)) {
        BringWindowToFront(w);
        return w;
    }
    auto* w = new Tchat_win();
    // Bind comes before AddToWindowMenu because the menu entry takes the caption that Bind sets.
    w->Bind(irc, nick);
    w->AddToWindowMenu(wk_OneToOne, w->windowTitle());
    w->show();
    BringWindowToFront(w);
    return w;
}

Tchat_win* Tchat_win::Find(const QString& nick)
{
    // Destroyed windows (null pointers) and closing ones are skipped, so a partner whose window is
    // being closed gets a fresh one from Open.
    for (const QPointer<Tchat_win>& p : openWindows()) {
        Tchat_win* w = p.data();
        if (!w || w->FClosing)
            continue;
        // While the session exists, its own nick comparison decides. Once FIRC reads null, a plain
        // case-insensitive comparison is used instead.
        if (w->FIRC ? w->FIRC->SameNick(w->Partner(), nick) : w->Partner().compare(nick, Qt::CaseInsensitive) == 0)
            return w;
    }
    return nullptr;
}

QList<Tchat_win*> Tchat_win::All()
{
    QList<Tchat_win*> out;
    for (const QPointer<Tchat_win>& p : openWindows())
        if (p && !p->FClosing)
            out << p.data();
    return out;
}

Tchat_win::Tchat_win(QWidget* owner) : Tvorlage(owner, QStringLiteral("chat_win"))
{
    // Dropping the null entries of destroyed windows here keeps the list from growing with every
    // window that is opened and closed.
    openWindows().removeAll(nullptr);
    openWindows().append(this);
    resize(480, 320);

    RichChat1 = new TRichChat(Panel);
    RichChat1->setObjectName(QStringLiteral("RichChat1"));
    RichChat1->setFrameShape(QFrame::NoFrame);
    RichChat1->OnURLClick = [](TRichChat&, const QString& url) { OpenChatLink(url); };

    Memo2 = new TAvatarMemo(Panel);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    Memo2->setFrameShape(QFrame::NoFrame);
    Memo2->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo2->document()->setDocumentMargin(2);
    // The height fits one text line plus a few pixels; together with no wrapping and no scroll
    // bars, this keeps the input a single-line field.
    Memo2->setFixedHeight(Memo2->fontMetrics().lineSpacing() + 6);

    auto* layout = new QVBoxLayout(Panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(RichChat1, 1);
    layout->addWidget(Memo2);

    privchat_irc = new TPrivChat(this);
    privchat_irc->setObjectName(QStringLiteral("privchat_irc"));
    privchat_irc->setInputMemo(Memo2);
    privchat_irc->setOutputColorMemo(RichChat1);
    privchat_irc->setEnableProtokoll(false);
    privchat_irc->onNickChanged = [this](TTomIRC&, const QString& nick) { NickChanged(nick); };
    privchat_irc->onNickQuit = [this](TTomIRC&) { NickQuit(); };
    // Each incoming message raises a private notification keyed by "query:" plus the partner's
    // current nick, so messages from one partner share a key, and after a nick change the key
    // follows the new nick.
    privchat_irc->OnIncommingMessage = [this](TTomIRC&, const QString& text) {
        Notifications::RaiseFor(TNotifyKind::Private, QStringLiteral("query:") + Partner(),
                                Notifications::Summary(TNotifyKind::Private, Partner()), text, this);
    };

    QueryContext = new QMenu(this);
    QueryContext->setObjectName(QStringLiteral("QueryContext"));
    OutputMenu = new TOutputMenu(QueryContext, RichChat1, privchat_irc, LangText(kSection, 1), LangText(kSection, 2),
                                 LangText(kSection, 3));
    mi_copy = OutputMenu->Copy();
    mi_selectall = OutputMenu->SelectAll();
    mi_log = OutputMenu->Log();
    popup_input = new TChatInputMenu(Memo2, this);

    applyChatColours();
    // The filters route events to eventFilter: the output's viewport gets mouse releases, the
    // input gets key presses, and the panel gets presses outside both.
    RichChat1->viewport()->installEventFilter(this);
    Memo2->installEventFilter(this);
    Panel->installEventFilter(this);
}

Tchat_win::~Tchat_win()
{
    // The private chat is deleted here while the window's members still exist, since its callbacks
    // capture this.
    delete privchat_irc;
    privchat_irc = nullptr;
}

void Tchat_win::applyChatColours()
{
    // The panel takes the skin's window colour, while output and input both take the chat
    // background and foreground.
    const TSkinColors& c = SkinColors();
    QPalette pal = Panel->palette();
    pal.setColor(QPalette::Window, TColorToQColor(c.WindowColor));
    Panel->setPalette(pal);
    for (QWidget* w : {static_cast<QWidget*>(RichChat1), static_cast<QWidget*>(Memo2)}) {
        QPalette p = w->palette();
        p.setColor(QPalette::Base, TColorToQColor(c.ChatBackground));
        p.setColor(QPalette::Text, TColorToQColor(c.ChatForeground));
        w->setPalette(p);
    }
}

void Tchat_win::Bind(TTomIRC& irc, const QString& nick)
{
    // FIRC is a QPointer, so it reads null once the session object is gone, which Find and IRC()
    // rely on.
    FIRC = &irc;
    privchat_irc->setNickorRoomName(nick);
    privchat_irc->setIRC(&irc);
    SetWindowCaption(this, captionFor(nick));
}

const QString& Tchat_win::Partner() const
{
    // Returns a reference held inside the private chat; NickChanged copies it into old before the
    // nick is replaced.
    return privchat_irc->NickorRoomName();
}

TTomIRC* Tchat_win::IRC() const
{
    return FIRC.data();
}

void Tchat_win::NickChanged(const QString& newNick)
{
    const QString old = Partner();
    // The notice names the old and the new nick, and it is shown even when the new nick is then
    // rejected.
    RichChat1->AddText(QStringLiteral("\002\00310+++ ") +
                       DFormat(LangText(QStringLiteral("UChannel"), 9), {old, newNick}));
    if (!IrcWire::IsSafeName(newNick, IrcWire::nk_Nick))
        return; // the conversation stays under the name we know
    privchat_irc->setNickorRoomName(newNick);
    SetWindowCaption(this, captionFor(newNick));
    // The window's entry follows the caption.
    if (menu_delete(wk_OneToOne, Handle()) == 0)
        AddToWindowMenu(wk_OneToOne, windowTitle());
}

void Tchat_win::NickQuit()
{
    RichChat1->AddText(QStringLiteral("\002\00310+++ ") + DFormat(LangText(kSection, 4), {Partner()}));
}

void Tchat_win::focusInput()
{
    // Focus moves to the input only while it is enabled.
    if (Memo2->isEnabled())
        Memo2->setFocus();
}

void Tchat_win::FormShow()
{
    Tvorlage::FormShow();
    focusInput();
}

void Tchat_win::FormClose(TCloseAction& action)
{
    // caFree lets the base free the window after closing. FClosing hides it from Find and All at
    // once, before the object is actually deleted.
    action = caFree;
    FClosing = true;
    privchat_irc->setEnableProtokoll(false);
    // Messages from the partner now open a new window.
    privchat_irc->setIRC(nullptr);
}

void Tchat_win::mousePressEvent(QMouseEvent* event)
{
    Tvorlage::mousePressEvent(event);
    focusInput();
}

bool Tchat_win::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == RichChat1->viewport()) {
        if (event->type() == QEvent::MouseButtonRelease) {
            // A mouse release in the output activates this window among the templates. Focus goes
            // back to the input except when TakeSelectAllUsed reports the output menu's Select
            // All.
            ActivateAmongTemplates();
            if (!OutputMenu->TakeSelectAllUsed())
                focusInput();
        }
    } else if (watched == Memo2) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Escape closes the window and is consumed, so the input never receives it.
            if (key->key() == Qt::Key_Escape) {
                close();
                return true;
            }
            // The copy shortcut copies from the output only when the input has no selection and
            // the output has one; otherwise the key reaches the input's own copy.
            if (key->matches(QKeySequence::Copy) && !Memo2->textCursor().hasSelection() &&
                RichChat1->textCursor().hasSelection()) {
                RichChat1->copy();
                return true;
            }
        }
    } else if (watched == Panel && event->type() == QEvent::MouseButtonPress) {
        focusInput();
    }
    // Events not consumed above, including the ones acted on without returning true, also go
    // through the base filter.
    return Tvorlage::eventFilter(watched, event);
}
