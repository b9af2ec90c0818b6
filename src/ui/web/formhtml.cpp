/*
 * An HTML window built from a toolbar, an editable address list, a TFrameViewer and a status line.
 * While any of these windows exists they all share one TWebSession. Typed addresses go through
 * NormalizeUrl, then a history list with a current index, then load, which sets the proxy and
 * address list and calls the viewer. Links and forms from the viewer come back through FollowLink
 * and SubmitForm, which classify them and either open another window, start a download, scroll, or
 * load in the right frame. Hooks replace the message box, the download window and the online test.
 */
#include "ui/web/formhtml.h"

#include "config/dformat.h"
#include "config/lang.h"
#include "htmlview/htmlfetcher.h"
#include "htmlview/htmlforms.h"
#include "htmlview/imageloader.h"
#include "ui/web/downloadform.h"
#include "ui/web/frameviewer.h"
#include "ui/web/htmlviewer.h"
#include "ui/web/webactions.h"
#include "ui/web/webwindows.h"
#include "ui/widgets/talvobox.h"
#include "web/diskcache.h"
#include "web/proxysettings.h"
#include "web/weblinks.h"

#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

namespace {
QString BT(int n)
{
    return LangText(QStringLiteral("Browser"), n);
}

// Each window adds itself on construction and removes itself in its destructor.
QList<TFormHTML*>& windows()
{
    static QList<TFormHTML*> list;
    return list;
}

// The session of the windows that exist; the last one to go writes its
// files.
std::shared_ptr<TWebSession> sharedSession()
{
    // Only a weak reference is kept, so the session ends with the last window and the next window
    // creates a new one.
    static std::weak_ptr<TWebSession> current;
    std::shared_ptr<TWebSession> s = current.lock();
    if (!s) {
        s = std::make_shared<TWebSession>(CacheDirectory(), true);
        current = s;
    }
    return s;
}

// Pixel heights of the toolbar and the status line, and how many addresses the drop-down keeps.
constexpr int kTopHeight = 28;
constexpr int kAddressItems = 25;
constexpr int kStatusHeight = 20;
} // namespace

TFormHTML::THooks& TFormHTML::Hooks()
{
    // When Message, Download or InternetUp is unset, the window uses its message box, its download
    // window, or treats the network as up.
    static THooks hooks;
    return hooks;
}

QList<TFormHTML*> TFormHTML::Windows()
{
    return windows();
}

int TFormHTML::Count()
{
    return int(windows().size());
}

TFormHTML::TFormHTML(QWidget* owner) : Tvorlage(owner, QStringLiteral("FormHTML")), FSession(sharedSession())
{
    windows() << this;
    // The 640 x 526 default applies only when no placement was stored for this window.
    if (!HasStoredPlacement(this)) {
        resize(640, 526);
        FormResize();
    }
    SetWindowCaption(this, QStringLiteral("HTML"));

    TopPanel = new QWidget(Panel);
    TopPanel->setObjectName(QStringLiteral("TopPanel"));
    // Pictures from the desktop's icon theme; Qt's own where it has none.
    const auto button = [this](const char* name, const QString& text, const char* themeIcon,
                               QStyle::StandardPixmap fallback) {
        auto* b = new QToolButton(TopPanel);
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setToolTip(text);
        b->setIcon(QIcon::fromTheme(QLatin1String(themeIcon), style()->standardIcon(fallback, nullptr, b)));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        return b;
    };
    BackButton = button("BackButton", BT(1), "go-previous", QStyle::SP_ArrowBack);
    ForwardButton = button("ForwardButton", BT(2), "go-next", QStyle::SP_ArrowForward);
    RefreshButton = button("RefreshButton", BT(4), "view-refresh", QStyle::SP_BrowserReload);
    Address = new QComboBox(TopPanel);
    Address->setObjectName(QStringLiteral("Address"));
    Address->setEditable(true);
    // Entries are added only by load, which keeps the newest at the top.
    Address->setInsertPolicy(QComboBox::NoInsert);
    Address->setToolTip(BT(12));
    connect(BackButton, &QToolButton::clicked, this, [this] { Back(); });
    connect(ForwardButton, &QToolButton::clicked, this, [this] { Forward(); });
    connect(RefreshButton, &QToolButton::clicked, this, [this] { Refresh(); });
    connect(Address->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        const QString text = Address->currentText().trimmed();
        if (!text.isEmpty())
            Navigate(text);
    });
    // Picking an entry from the drop-down loads it at once.
    connect(Address, &QComboBox::activated, this, [this](int i) { Navigate(Address->itemText(i)); });

    // Escape ends a load that takes too long.
    auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // The key works only while focus is inside this window.
    stop->setContext(Qt::WidgetWithChildrenShortcut);
    connect(stop, &QShortcut::activated, this, [this] { Viewer->Abort(); });

    Viewer = new TFrameViewer(FSession, Panel);
    Viewer->setObjectName(QStringLiteral("FrameViewer"));

    StatusPanel = new QWidget(Panel);
    StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    StatusLabel = new QLabel(StatusPanel);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setTextFormat(Qt::PlainText);
    Progress = new QProgressBar(StatusPanel);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setTextVisible(false);
    Progress->hide();

    Viewer->OnLink = [this](THTMLViewer& from, const QString& url, const QString& target) {
        FollowLink(from, url, target);
    };
    Viewer->OnStatus = [this](const QString& t) { setStatus(t); };
    // Hovering a plain link shows "URL: " with the address; a link with a target shows the address
    // alone.
    Viewer->OnHover = [this](const QString& url, const QString& target) {
        if (url.isEmpty())
            setStatus(QString());
        else
            setStatus(target.isEmpty() ? QStringLiteral("URL: ") + url : url);
    };
    Viewer->OnProgress = [this](qint64 received, qint64 total) {
        Progress->show();
        Progress->setRange(0, 100);
        // The bar shows percent. For 300 of 1200 bytes it shows 25; an unknown total shows 0.
        Progress->setValue(total > 0 ? int(std::clamp<qint64>(received * 100 / total, 0, 100)) : 0);
    };
    // Image loading reuses the bar with a range of the requested count.
    Viewer->OnImageProgress = [this](int received, int requested) {
        if (requested <= 0)
            return;
        Progress->show();
        Progress->setRange(0, requested);
        Progress->setValue(received);
    };
    Viewer->OnIdle = [this] {
        // A page that was too large stays said.
        const QUrl tooLarge = Viewer->TooLargeUrl();
        // Without a page that was too large, text 8 of section wizard5 is shown; a too-large
        // address is cut to 200 characters.
        if (tooLarge.isEmpty())
            setStatus(LangText(QStringLiteral("wizard5"), 8));
        else
            setStatus(DFormat(BT(49), {tooLarge.toDisplayString().left(200)}));
        Progress->hide();
        if (OnPageDone)
            OnPageDone(*this);
    };
    Viewer->OnAbort = [this](const QString& message) {
        setStatus(message);
        Progress->hide();
        // One message box per load the user started, one at a time: the
        // frames of a frame set may all abort; after the first the others
        // only show in the status line.
        if (FAbortShown || FAbortOpen)
            return;
        // FAbortShown is reset by each load, and FAbortOpen clears when the box is closed.
        FAbortShown = true;
        FAbortOpen = true;
        // Shown once the fetch's own handling is over.
        QPointer<TFormHTML> self(this);
        // The window can go while the box is open, hence the second check of self.
        QTimer::singleShot(0, this, [self, message] {
            if (!self)
                return;
            if (Hooks().Message)
                Hooks().Message(message);
            else
                ShowTalvoBox(message, QString(), 0, self->windowTitle(), biInfo);
            if (self)
                self->FAbortOpen = false;
        });
    };
    Viewer->OnFirstPaint = [this](THTMLViewer&) {
        if (OnFirstPaint)
            OnFirstPaint(*this);
    };
    Viewer->OnSubmit = [this](THTMLViewer& from, const TFormSubmission& submission) { SubmitForm(from, submission); };
    updateButtons();
    layoutParts();
}

TFormHTML::~TFormHTML()
{
    windows().removeAll(this);
}

void TFormHTML::FormClose(TCloseAction& action)
{
    // Closing asks for caFree, whatever the template's default is.
    action = caFree;
}

void TFormHTML::resizeEvent(QResizeEvent* event)
{
    Tvorlage::resizeEvent(event);
    layoutParts();
}

void TFormHTML::ShowParts(bool toolbar, bool status)
{
    FToolbar = toolbar;
    FStatus = status;
    layoutParts();
}

void TFormHTML::layoutParts()
{
    // Resize events can come from the template's setup before the viewer exists.
    if (!Panel || !Viewer)
        return;
    const int w = Panel->width();
    const int h = Panel->height();
    TopPanel->setVisible(FToolbar);
    StatusPanel->setVisible(FStatus);
    const int top = FToolbar ? kTopHeight : 0;
    const int bottom = FStatus ? kStatusHeight : 0;
    if (FToolbar) {
        TopPanel->setGeometry(0, 0, w, top);
        int x = 2;
        for (QToolButton* b : {BackButton, ForwardButton, RefreshButton}) {
            const int bw = qMax(60, b->sizeHint().width());
            b->setGeometry(x, 2, bw, top - 4);
            x += bw + 2;
        }
        // The buttons are at least 60 wide with 2 px gaps, and the address takes the rest. At 640
        // wide with three 60 px buttons, x reaches 188, so the address sits at 192 and is 444
        // wide.
        Address->setGeometry(x + 4, 2, qMax(40, w - x - 8), top - 4);
    }
    Viewer->setGeometry(0, top, w, qMax(0, h - top - bottom));
    if (FStatus) {
        StatusPanel->setGeometry(0, h - bottom, w, bottom);
        // The bar gets a third of the width, at most 150: at 640 wide the label is 478 wide and
        // the bar starts at 486.
        const int pw = qMin(150, w / 3);
        StatusLabel->setGeometry(4, 0, qMax(0, w - pw - 12), bottom);
        Progress->setGeometry(w - pw - 4, 3, pw, bottom - 6);
    }
}

void TFormHTML::setStatus(const QString& text)
{
    StatusLabel->setText(text);
}

QString TFormHTML::NormalizeUrl(const QString& input)
{
    QString url = input.trimmed();
    if (url.isEmpty())
        return url;
    if (!url.contains(QLatin1String("://")) && !url.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        url.prepend(QStringLiteral("http://"));
    const qsizetype scheme = url.indexOf(QLatin1String("://"));
    // "/./" steps go, in the path only (not in the query).
    qsizetype end = url.indexOf(u'?');
    if (end < 0)
        end = url.indexOf(u'#');
    QString head = end < 0 ? url : url.left(end);
    const QString tail = end < 0 ? QString() : url.mid(end);
    while (head.contains(QLatin1String("/./")))
        head.replace(QLatin1String("/./"), QLatin1String("/"));
    if (scheme >= 0 && head.indexOf(u'/', scheme + 3) < 0)
        head += u'/';
    return head + tail;
}

void TFormHTML::addToHistory(const QString& url)
{
    // A new page drops the pages ahead of the current one.
    while (FHistory.size() > FHistoryIndex + 1)
        FHistory.removeLast();
    // An address equal to the current entry is not added twice. With history [A,B,C] at index 0, D
    // gives [A,D] at index 1; the oldest entries go past kHistorySize.
    if (FHistory.value(FHistoryIndex) != url) {
        FHistory << url;
        while (FHistory.size() > kHistorySize)
            FHistory.removeFirst();
    }
    FHistoryIndex = int(FHistory.size()) - 1;
}

void TFormHTML::Navigate(const QString& address)
{
    const QString url = NormalizeUrl(address);
    if (url.isEmpty())
        return;
    addToHistory(url);
    // Whether the network is up becomes load's refresh flag; without the hook it counts as up.
    const bool online = Hooks().InternetUp ? Hooks().InternetUp() : true;
    load(url, online);
}

void TFormHTML::Back()
{
    // Back and Forward only move the index, keeping the history, and load with refresh off.
    if (FHistoryIndex <= 0)
        return;
    --FHistoryIndex;
    load(FHistory.at(FHistoryIndex), false);
}

void TFormHTML::Forward()
{
    if (FHistoryIndex + 1 >= FHistory.size())
        return;
    ++FHistoryIndex;
    load(FHistory.at(FHistoryIndex), false);
}

void TFormHTML::Refresh()
{
    if (FHistoryIndex >= 0)
        load(FHistory.at(FHistoryIndex), true);
}

void TFormHTML::load(const QString& url, bool refresh, bool post, const QByteArray& body)
{
    // A new load may show one abort box again.
    FAbortShown = false;
    // The proxy settings are read again for each load, so changes apply to the next page.
    const THttpProxy proxy = GetHttpProxySettings();
    FSession->ProxyHost = proxy.EffectiveHost();
    FSession->ProxyPort = proxy.EffectivePort();
    FBase = url.left(url.lastIndexOf(u'/') + 1);
    if (Address->findText(url) < 0)
        Address->insertItem(0, url);
    while (Address->count() > kAddressItems)
        Address->removeItem(Address->count() - 1);
    Address->setCurrentText(url);
    updateButtons();
    Progress->setRange(0, 100);
    Progress->setValue(0);
    Progress->show();
    setStatus(BT(45));
    // The wait cursor covers only the Viewer->Load call.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Viewer->Load(url, refresh, post, body);
    QApplication::restoreOverrideCursor();
}

void TFormHTML::updateButtons()
{
    BackButton->setEnabled(FHistoryIndex > 0);
    ForwardButton->setEnabled(FHistoryIndex + 1 < FHistory.size());
    RefreshButton->setEnabled(FHistoryIndex >= 0);
}

THTMLViewer* TFormHTML::MainViewer() const
{
    return Viewer->Viewer();
}

bool TFormHTML::PageDone() const
{
    return Viewer->Idle();
}

void TFormHTML::FollowLink(THTMLViewer& from, const QString& url, const QString& target)
{
    const QString page = from.Url().toString(QUrl::FullyEncoded);
    const TLinkDecision link = ClassifyLink(url, target, page);
    // RunSharedLink handles the kinds every web window treats alike; true means the link is done.
    if (RunSharedLink(link, page, this))
        return;
    switch (link.kind) {
    case TLinkKind::TalvoWindow:
    case TLinkKind::TalvoLite: {
        // A new window shows what this one could: web pages, and local
        // files only to a local page.
        const QString scheme = QUrl(link.url).scheme().toLower();
        const bool web =
            scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("res");
        const bool local = scheme == QLatin1String("file") && from.Url().scheme().toLower() == QLatin1String("file");
        if (!web && !local) {
            setStatus(DFormat(BT(41), {link.url.left(200)}));
            return;
        }
        if (link.kind == TLinkKind::TalvoWindow)
            OpenHTMLWindow(link.url, true, windowTitle());
        else
            OpenHTMLLite(link.url, true, windowTitle());
        return;
    }
    case TLinkKind::FileDownload: {
        // After the click's own handling: the save dialog is modal.
        QPointer<TFormHTML> self(this);
        const QString u = link.url;
        QTimer::singleShot(0, this, [self, u] {
            if (!self)
                return;
            // The proxy is read when the queued call runs, from the shared session.
            const QString host = self->FSession->ProxyHost;
            const int port = self->FSession->ProxyPort;
            if (Hooks().Download)
                Hooks().Download(self, u, host, port);
            else
                RunLinkDownload(self, u, host, port);
        });
        return;
    }
    case TLinkKind::Fragment:
        from.ScrollToFragment(link.param);
        return;
    // Any other kind loads in a frame. The exception is a link to a place on the same page with no
    // other target, which only scrolls.
    default: {
        // A place on a local page is a fragment link too.
        const QUrl u(link.url);
        const QString t = target.trimmed().toLower();
        if (u.hasFragment() && (t.isEmpty() || t == QLatin1String("_self")) &&
            u.adjusted(QUrl::RemoveFragment) == from.Url().adjusted(QUrl::RemoveFragment)) {
            from.ScrollToFragment(u.fragment());
            return;
        }
        loadInFrame(from, link.url, target);
        return;
    }
    }
}

void TFormHTML::SubmitForm(THTMLViewer& from, const TFormSubmission& s)
{
    // Only TooLarge and BadAction get a status text; other invalid submissions end silently.
    if (!s.Valid) {
        if (s.Error == TFormSubmission::TooLarge)
            setStatus(BT(52));
        else if (s.Error == TFormSubmission::BadAction)
            setStatus(DFormat(BT(53), {s.Url.toString().left(200)}));
        return;
    }
    const QString url = s.Url.toString(QUrl::FullyEncoded);
    if (!s.Post) {
        // A link to the action with the query, under the link rules.
        FollowLink(from, url, s.Target);
        return;
    }
    // Form data goes only to a web page this window loads: not to an
    // action or package link, another program, a file or a new window.
    const QString page = from.Url().toString(QUrl::FullyEncoded);
    const TLinkDecision link = ClassifyLink(url, s.Target, page);
    const QString scheme = s.Url.scheme().toLower();
    if ((link.kind != TLinkKind::Navigate && link.kind != TLinkKind::Fragment) ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        setStatus(DFormat(BT(53), {url.left(200)}));
        return;
    }
    loadInFrame(from, url, s.Target, true, s.Body);
}

// Schemes other than http, https, file and res are refused here. Empty or _self targets load in
// the link's own frame, other names in the frame of that name. _top, _parent, unknown names and
// the top frame itself load in the whole window.
void TFormHTML::loadInFrame(THTMLViewer& from, const QString& url, const QString& target, bool post,
                            const QByteArray& body)
{
    FAbortShown = false;
    const QString scheme = QUrl(url).scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("file") &&
        scheme != QLatin1String("res")) {
        // javascript:, data: and the like are not followed.
        setStatus(DFormat(BT(41), {url.left(200)}));
        return;
    }
    // Local files only from a local page: a local page may show and frame
    // further local files.
    if (scheme == QLatin1String("file") && from.Url().scheme().toLower() != QLatin1String("file")) {
        setStatus(DFormat(BT(41), {url.left(200)}));
        return;
    }
    const QString t = target.trimmed().toLower();
    TFrameViewer* frame = nullptr;
    if (t.isEmpty() || t == QLatin1String("_self"))
        frame = Viewer->FrameOf(&from);
    else if (t != QLatin1String("_top") && t != QLatin1String("_parent"))
        frame = Viewer->FindFrame(target.trimmed());
    if (!frame || frame->IsTop()) {
        if (!post) {
            Navigate(url);
            return;
        }
        // The answer to a form is never taken from the cache; going back
        // to it later loads its address again.
        const QString normal = NormalizeUrl(url);
        addToHistory(normal);
        load(normal, false, true, body);
        return;
    }
    // A frame load keeps the window's history and address as they are and passes the online state
    // as its refresh flag.
    const bool online = Hooks().InternetUp ? Hooks().InternetUp() : true;
    frame->Load(NormalizeUrl(url), online, post, body);
}

namespace {
TFormHTML* openHtml(const QString& url, bool alwaysNew, const QString& caption, bool parts)
{
    TFormHTML* form = nullptr;
    // Unless alwaysNew is set, an existing window whose title equals caption is reused.
    if (!alwaysNew)
        for (TFormHTML* w : TFormHTML::Windows())
            if (w->windowTitle() == caption) {
                form = w;
                break;
            }
    const bool created = !form;
    if (created)
        form = new TFormHTML();
    form->ShowParts(parts, parts);
    form->Navigate(url);
    // The caption is set after Navigate; only a new window is added to the window menu.
    SetWindowCaption(form, caption);
    if (created) {
        form->AddToWindowMenu(3, caption);
        form->show();
    } else {
        if (form->IsMinimizedWindow())
            form->RestoreWindow();
        form->show();
    }
    form->raise();
    form->ActivateAmongTemplates();
    return form;
}
} // namespace

TFormHTML* OpenHTMLWindow(const QString& url, bool alwaysNew, const QString& caption)
{
    // The full window, with toolbar and status line.
    return openHtml(url, alwaysNew, caption, true);
}

TFormHTML* OpenHTMLLite(const QString& url, bool alwaysNew, const QString& caption)
{
    // The same window without toolbar or status line.
    return openHtml(url, alwaysNew, caption, false);
}
