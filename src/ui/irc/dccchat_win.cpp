/*
 * Runs direct-connection chat windows. OpenOwn offers a chat to a nick and OpenIncoming answers an
 * offer from one; both create a TfDccChat that owns a TDCCChat connection. wire turns the
 * connection's events into lines in the output view and opens or closes the input through
 * setInputOpen, so text can only be sent while connected. Typed text flows from the input's
 * OnSendText through sendInput to the connection, one line at a time. Incoming offers are capped
 * by kMaxIncoming, and unless the session accepts them automatically, the user is asked first
 * through the replaceable Ask hook.
 */
#include "ui/irc/dccchat_win.h"

#include "config/dformat.h"
#include "config/diag.h"
#include "config/lang.h"
#include "config/settings.h"
#include "config/skinconfig.h"
#include "irc/dcc.h"
#include "irc/tomirc.h"
#include "ui/widgets/avatarmemo.h"
#include "ui/widgets/chatinputmenu.h"
#include "ui/widgets/chatlinks.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/richchat.h"
#include "ui/widgets/skincolor.h"
#include "ui/widgets/windowmenus.h"

#include <QApplication>
#include <QBoxLayout>
#include <QScopeGuard>

namespace {
// T and C fetch numbered texts from the DCC chat and channels language sections.
QString T(int n)
{
    return LangText(QStringLiteral("UDCCChat"), n);
}

QString C(int n)
{
    return LangText(QStringLiteral("channels"), n);
}

// A nick from outside in a caption or line: control characters as '?'.
QString printable(QString s)
{
    // Every control character becomes '?', so "bo\002b" turns into "bo?b" before it reaches a
    // caption, a log line or the output view.
    for (QChar& c : s)
        if (c.category() == QChar::Other_Control)
            c = u'?';
    return s;
}

// The text of a chat line as the view shows it: a CTCP ACTION as the
// nick in bold and its text; other CTCP quotes dropped.
QString shown(const QString& nick, QString text)
{
    // "\001ACTION waves\001" from bob becomes bold "bob" followed by " waves". mid(7) drops
    // "\001ACTION" but keeps the blank after it.
    if (text.startsWith(QStringLiteral("\001ACTION "), Qt::CaseInsensitive))
        text = u'\002' + nick + u'\002' + text.mid(7);
    // Only the \001 characters are removed; any text between them stays in the line.
    return text.remove(QChar(1));
}
} // namespace

TfDccChat::TfDccChat(QWidget* owner) : Tvorlage(owner, QStringLiteral("fDccChat"))
{
    resize(420, 300);
    setMinimumSize(150, 100);
    SetWindowCaption(this, T(0));
    // The connection is a child of the window, and the destructor deletes it explicitly.
    DCCChat = new TDCCChat(this);

    RichChat1 = new TRichChat(Panel);
    // Links open as in the other chat windows: in the program's own web
    // window where it can show them.
    RichChat1->OnURLClick = [](TRichChat&, const QString& url) { OpenChatLink(url); };
    RichChat1->setObjectName(QStringLiteral("RichChat1"));
    RichChat1->setFrameShape(QFrame::NoFrame);
    Memo2 = new TAvatarMemo(Panel);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    Memo2->setFrameShape(QFrame::NoFrame);
    Memo2->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo2->document()->setDocumentMargin(2);
    Memo2->setFixedHeight(Memo2->fontMetrics().lineSpacing() + 6);
    // clear is set before sending, so the input empties even when sendInput ignores the text
    // because the input is read-only.
    Memo2->OnSendText = [this](TAvatarMemo&, const QString& text, bool& clear) {
        clear = true;
        sendInput(text);
    };
    popup_input = new TChatInputMenu(Memo2, this);

    auto* layout = new QVBoxLayout(Panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(RichChat1, 1);
    layout->addWidget(Memo2);

    QPalette pal = RichChat1->palette();
    pal.setColor(QPalette::Base, TColorToQColor(SkinColors().ChatBackground));
    pal.setColor(QPalette::Text, TColorToQColor(SkinColors().ChatForeground));
    RichChat1->setPalette(pal);
    // The input starts read-only with the window colour and opens only on the connection's
    // OnConnect.
    setInputOpen(false);
    wire();
    center();
}

TfDccChat::~TfDccChat()
{
    // The connection is deleted while the window's members still exist, since its handlers capture
    // this.
    delete DCCChat;
    DCCChat = nullptr;
}

TfDccChat* TfDccChat::OpenOwn(TTomIRC& irc, const QString& nick)
{
    auto* w = new TfDccChat();
    // Listed under the partner's name: several chats can be open.
    const QString caption = C(65) + u' ' + printable(nick);
    SetWindowCaption(w, caption);
    // Any non-zero result from AddToWindowMenu deletes the still unshown window and reports the
    // nick through a notification.
    if (w->AddToWindowMenu(wk_OneToOne, caption) != 0) {
        delete w;
        ShowNotification(C(66) + u' ' + nick + QStringLiteral(" !"));
        return nullptr;
    }
    w->show();
    w->FIRC = &irc;
    w->DCCChat->setIRC(&irc);
    // The configured offer address replaces the default only when it converts to a non-empty
    // dotted address.
    if (const QString a = TCustomDCC::DottedAddress(Settings::DccOfferAddress.String()); !a.isEmpty())
        w->DCCChat->setOfferAddress(a);
    // A failed offer with a reason shows that reason. Otherwise, including when the offer
    // succeeds, a note shows the offered address if it had to be guessed.
    if (!w->DCCChat->Offer(nick) && !w->DCCChat->Refusal().isEmpty())
        w->RichChat1->AddText(QStringLiteral("\002\0034 ") + DFormat(T(7), {w->DCCChat->Refusal()}));
    else if (w->DCCChat->OfferAddressGuessed())
        w->RichChat1->AddText(QStringLiteral("\002\0034 ") + DFormat(T(8), {w->DCCChat->OfferedAddress()}));
    return w;
}

std::function<int(const QString&, const QString&, const QString&)>& TfDccChat::Ask()
{
    // A function-local static returned by reference, so callers may assign another function that
    // answers the question. By default it shows AskPeerPopup with the text, title and id.
    static std::function<int(const QString&, const QString&, const QString&)> ask =
        [](const QString& text, const QString& title, const QString& tid) { return AskPeerPopup(text, title, tid); };
    return ask;
}

TfDccChat* TfDccChat::OpenIncoming(TTomIRC& irc, const QString& nick, const QString& address, const QString& port,
                                   QString* refusal)
{
    // Offers that come while the user is being asked count too (the
    // question runs the event loop).
    static int asking = 0;
    QString why;
    // open counts the questions still being asked plus every existing window made from an offer;
    // two such windows and one pending question count as three.
    int open = asking;
    for (QWidget* x : QApplication::allWidgets())
        if (auto* c = qobject_cast<TfDccChat*>(x); c && c->FFromOffer)
            ++open;
    if (open >= kMaxIncoming)
        why = QStringLiteral("too many chat offers open");
    else
        DccOfferUsable(address, port, QStringLiteral("0"), QString(), &why, DccServerIsHere(irc));
    // Logs the reason with the printable nick, fills refusal when the caller passed one, and
    // returns nullptr so a caller can write "return refuse();".
    const auto refuse = [&] {
        DebugOut(QStringLiteral("DCC: chat offer from %1 refused (%2)").arg(printable(nick), why));
        if (refusal)
            *refusal =
                DFormat(LangText(QStringLiteral("UDccSend"), 17), {QStringLiteral("CHAT"), printable(nick), why});
        return nullptr;
    };
    if (!why.isEmpty())
        return refuse();
    // Connecting shows the partner this computer's address: a stranger's
    // offer is the user's choice, unless the user said otherwise.
    QPointer<TTomIRC> session(&irc);
    // The question runs the event loop, so the session may vanish meanwhile. A vanished session or
    // any answer other than mrOk ends with nullptr and no refusal text.
    if (!irc.DCCChatAutoexcept()) {
        ++asking;
        // The guard lowers asking on every way out of this block, including the early return.
        const auto done = qScopeGuard([] { --asking; });
        const int answer = Ask()(DFormat(T(5), {printable(nick)}), T(0), QStringLiteral("dcc:") + nick);
        if (answer != mrOk || !session)
            return nullptr;
    }
    auto* w = new TfDccChat();
    // FFromOffer makes this window count toward the limit checked above.
    w->FFromOffer = true;
    const QString caption = C(67) + u' ' + printable(nick);
    SetWindowCaption(w, caption);
    w->show();
    w->FIRC = session.data();
    w->DCCChat->setIRC(session.data());
    // A failed accept with a reason shows that reason in the view. The window is listed
    // afterwards, whatever Accept returned.
    if (!w->DCCChat->Accept(nick, port, address) && !w->DCCChat->Refusal().isEmpty())
        w->RichChat1->AddText(QStringLiteral("\002\0034 ") + DFormat(T(6), {w->DCCChat->Refusal()}));
    w->AddToWindowMenu(wk_OneToOne, caption);
    return w;
}

void TfDccChat::wire()
{
    TDCCChat& d = *DCCChat;
    d.OnCTCPMsg = [this](TCustomDCC& s, const QString&) {
        // The CTCP text itself is not shown, only the partner's printable nick.
        RichChat1->AddText(QStringLiteral("\002\0032 ") + DFormat(T(1), {printable(s.Nick())}));
    };
    // A connection from someone other than the partner is reported with the sender and the
    // partner's address.
    d.OnStrangerRefused = [this](TCustomDCC& s, const QString& from) {
        RichChat1->AddText(QStringLiteral("\002\0034 ") + DFormat(T(9), {from, s.PartnerAddress()}));
    };
    // Connecting is the only event that opens the input; disconnect and cancel both close it
    // again.
    d.OnConnect = [this](TCustomDCC&) {
        RichChat1->AddText(QStringLiteral("\002\0032 ") + T(3));
        setInputOpen(true);
    };
    d.OnDisconnect = [this](TCustomDCC&) {
        RichChat1->AddText(QStringLiteral("\002\0034 ") + T(4));
        setInputOpen(false);
    };
    d.Oncancel = [this](TCustomDCC&) {
        RichChat1->AddText(QStringLiteral("\002\0034 ") + T(2));
        setInputOpen(false);
    };
    d.OnMessage = [this](TCustomDCC& s, bool self, const QString& nick, const QString& text) {
        // Own lines use the session's current nick, or an empty one once the session is gone. For
        // example, bob sending "hi" shows as "<bob> hi".
        const QString who = self ? (FIRC ? FIRC->Nick() : QString()) : printable(nick);
        RichChat1->AddText(u'<' + who + QStringLiteral("> ") + shown(who, text));
        Q_UNUSED(s);
    };
}

void TfDccChat::setInputOpen(bool open)
{
    // Read-only plus the window colour mark the input as closed; the text colour stays the chat
    // foreground in both states.
    Memo2->setReadOnly(!open);
    QPalette pal = Memo2->palette();
    const TSkinColors& c = SkinColors();
    pal.setColor(QPalette::Base, TColorToQColor(open ? c.ChatBackground : c.WindowColor));
    pal.setColor(QPalette::Text, TColorToQColor(c.ChatForeground));
    Memo2->setPalette(pal);
}

void TfDccChat::sendInput(const QString& text)
{
    // Text typed while the input is closed is dropped, not queued.
    if (Memo2->isReadOnly())
        return;
    // Each CRLF-separated piece is sent on its own and blank ones are skipped, so "hi\r\n\r\nyo"
    // sends "hi" and "yo". Pieces separated only by LF go out as one line.
    for (const QString& line : text.split(QStringLiteral("\r\n")))
        if (!line.trimmed().isEmpty())
            DCCChat->Send(line);
}

void TfDccChat::FormClose(TCloseAction& action)
{
    // caFree lets the base free the window on close, after which the destructor deletes the
    // connection.
    action = caFree;
}
