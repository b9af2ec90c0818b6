// The browser window: construction, tabs, the state shown for the current
// tab, the offline state and the typed-URL list. The actions behind the
// toolbar buttons are in formie_actions.cpp.
#include "ui/web/formie.h"

#include "config/ini.h"
#include "config/lang.h"
#include "ui/web/formchildie.h"
#include "ui/web/talvowebpage.h"
#include "ui/web/talvowebprofile.h"
#include "ui/web/webwindows.h"
#include "web/sitepaths.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QRegularExpression>
#include <QShowEvent>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineView>

namespace {
// Names both the language section that BrowserText reads and the ini section that holds the
// typed-URL keys URL1 to URL25.
const QString kSection = QStringLiteral("Browser");

// Offline state shared by every browser window: g_internetUp is set by SetInternetState and
// g_userOffline by the user's Offline switch. IsOffline combines the two.
bool g_internetUp = true;
bool g_userOffline = false;

// The list is a function-local static of QPointers, so an entry for a destroyed window turns null
// instead of dangling. Windows() skips such entries, and the destructor prunes them.
QList<QPointer<TFormIE>>& windows()
{
    static QList<QPointer<TFormIE>> list;
    return list;
}

// Runs after either offline flag changes. It first pushes the combined state to the engine, then
// redraws the online panel and Offline check of every live window so they all agree.
void applyOffline()
{
    SetBrowserOffline(TFormIE::IsOffline());
    for (TFormIE* w : TFormIE::Windows())
        w->RefreshOnlinePanel();
}
} // namespace

QString BrowserText(int number)
{
    return LangText(kSection, number);
}

// Build order matters. RefreshOnlinePanel at the end needs ActOffline from buildToolbars and
// OnlinePanel from buildStatusBar. AddTab needs PageControl, and connectChild needs URLCombo. The
// window registers itself first, so Windows() already includes it while it is being built.
TFormIE::TFormIE(QWidget* owner) : Tvorlage(owner, QStringLiteral("FormIE"))
{
    windows().append(this);
    resize(800, 600);
    SetWindowCaption(this, NewWindowCaption());

    auto* layout = new QVBoxLayout(Panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ToolbarPanel = new QWidget(Panel);
    ToolbarPanel->setObjectName(QStringLiteral("ToolbarPanel"));
    layout->addWidget(ToolbarPanel);
    buildToolbars();

    PageControl = new QTabWidget(Panel);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControl->setDocumentMode(true);
    PageControl->setTabsClosable(true);
    // Stretch 1 gives the tab area all the extra height; the toolbar and status panels keep their
    // natural size.
    layout->addWidget(PageControl, 1);
    connect(PageControl, &QTabWidget::currentChanged, this, &TFormIE::currentChanged);
    connect(PageControl, &QTabWidget::tabCloseRequested, this, &TFormIE::CloseTab);

    StatusBar = new QWidget(Panel);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    layout->addWidget(StatusBar);
    buildStatusBar();

    // Every window starts with one (empty) tab; its page is what a page's
    // new-window request opens into.
    AddTab();
    RefreshOnlinePanel();
}

// Removing the QPointer to this still matches here, because the QObject part is not yet destroyed.
// The second call drops entries left null by windows already gone.
TFormIE::~TFormIE()
{
    windows().removeAll(QPointer<TFormIE>(this));
    windows().removeAll(QPointer<TFormIE>());
}

void TFormIE::buildToolbars()
{
    auto* v = new QVBoxLayout(ToolbarPanel);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    ToolBarPage = new QToolBar(ToolbarPanel);
    ToolBarPage->setObjectName(QStringLiteral("ToolBarPage"));
    ToolBarPage->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ToolBarAddress = new QToolBar(ToolbarPanel);
    ToolBarAddress->setObjectName(QStringLiteral("ToolBarAddress"));
    v->addWidget(ToolBarPage);
    v->addWidget(ToolBarAddress);

    QStyle* st = style();
    // SP_CustomBase serves as the "no icon" marker, giving a text-only action. A null bar leaves
    // the action off the toolbar, so it is reached only through the More menu or a signal.
    const auto action = [this](QToolBar* bar, int text, QStyle::StandardPixmap icon, const char* name) {
        QAction* a = icon == QStyle::SP_CustomBase ? new QAction(BrowserText(text), this)
                                                   : new QAction(style()->standardIcon(icon), BrowserText(text), this);
        a->setObjectName(QLatin1String(name));
        if (bar)
            bar->addAction(a);
        return a;
    };
    ActBack = action(ToolBarPage, 1, QStyle::SP_ArrowBack, "ActBack");
    ActForward = action(ToolBarPage, 2, QStyle::SP_ArrowForward, "ActForward");
    ActStop = action(ToolBarPage, 3, QStyle::SP_BrowserStop, "ActStop");
    ActRefresh = action(ToolBarPage, 4, QStyle::SP_BrowserReload, "ActRefresh");
    ActHome = action(ToolBarPage, 5, QStyle::SP_DirHomeIcon, "ActHome");
    ToolBarPage->addSeparator();
    ActLoad = action(nullptr, 6, QStyle::SP_DialogOpenButton, "ActLoad");
    ActSave = action(nullptr, 7, QStyle::SP_DialogSaveButton, "ActSave");
    ActPrint = action(nullptr, 8, QStyle::SP_CustomBase, "ActPrint");
    ActSource = action(nullptr, 9, QStyle::SP_FileIcon, "ActSource");
    ActOptions = action(nullptr, 10, QStyle::SP_CustomBase, "ActOptions");
    ActOffline = action(nullptr, 11, QStyle::SP_CustomBase, "ActOffline");
    // Checkable so the Offline entry shows the user's switch. Its toggled signal drives
    // SetUserOffline, and RefreshOnlinePanel sets the check back without re-emitting.
    ActOffline->setCheckable(true);
    ActNewTab = action(nullptr, 18, QStyle::SP_CustomBase, "ActNewTab");
    ActNewWindow = action(nullptr, 19, QStyle::SP_CustomBase, "ActNewWindow");
    ActCloseTab = action(nullptr, 20, QStyle::SP_CustomBase, "ActCloseTab");
    ActBookmarks = action(nullptr, 21, QStyle::SP_CustomBase, "ActBookmarks");
    ActMailLink = action(nullptr, 22, QStyle::SP_CustomBase, "ActMailLink");
    // The rarer page and window actions sit in one menu button.
    auto* more = new QToolButton(ToolBarPage);
    more->setObjectName(QStringLiteral("MoreButton"));
    more->setIcon(st->standardIcon(QStyle::SP_TitleBarUnshadeButton));
    more->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(more);
    menu->addActions({ActNewTab, ActNewWindow, ActCloseTab});
    menu->addSeparator();
    menu->addActions({ActLoad, ActSave, ActPrint, ActSource});
    menu->addSeparator();
    menu->addActions({ActMailLink, ActOffline, ActOptions});
    more->setMenu(menu);
    ToolBarPage->addWidget(more);

    auto* label = new QLabel(BrowserText(12) + u' ', ToolBarAddress);
    ToolBarAddress->addWidget(label);
    URLCombo = new QComboBox(ToolBarAddress);
    URLCombo->setObjectName(QStringLiteral("URLCombo"));
    URLCombo->setEditable(true);
    // The combo never adds typed text itself. Its list is rebuilt from the ini by fillTypedUrls
    // after NavigateTyped has stored the address.
    URLCombo->setInsertPolicy(QComboBox::NoInsert);
    // With duplicates allowed, Return only reports through the line edit.
    URLCombo->setDuplicatesEnabled(true);
    URLCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    URLCombo->setMaxVisibleItems(kMaxTypedUrls);
    ToolBarAddress->addWidget(URLCombo);
    fillTypedUrls();
    connect(URLCombo->lineEdit(), &QLineEdit::returnPressed, this,
            [this] { NavigateTyped(URLCombo->lineEdit()->text()); });
    connect(URLCombo, &QComboBox::textActivated, this, [this](const QString& text) { NavigateTyped(text); });
    QAction* go = ToolBarAddress->addAction(BrowserText(13));
    go->setObjectName(QStringLiteral("ActGo"));
    connect(go, &QAction::triggered, this, [this] { NavigateTyped(URLCombo->currentText()); });

    BookmarksButton = new QToolButton(ToolBarAddress);
    BookmarksButton->setObjectName(QStringLiteral("BookmarksButton"));
    BookmarksButton->setText(BrowserText(21));
    BookmarksButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    BookmarksButton->setPopupMode(QToolButton::InstantPopup);
    BookmarksMenu = new QMenu(BookmarksButton);
    BookmarksMenu->setObjectName(QStringLiteral("BookmarksMenu"));
    BookmarksButton->setMenu(BookmarksMenu);
    ToolBarAddress->addWidget(BookmarksButton);
    connect(BookmarksMenu, &QMenu::aboutToShow, this, &TFormIE::fillBookmarksMenu);
    connect(ActBookmarks, &QAction::triggered, BookmarksButton, &QToolButton::showMenu);
    fillBookmarksMenu();

    // Each page action goes to the current tab's page and does nothing when there is no tab.
    const auto page = [this](QWebEnginePage::WebAction a) {
        if (TFormChildIE* c = CurrentChild())
            c->Page()->triggerAction(a);
    };
    connect(ActBack, &QAction::triggered, this, [page] { page(QWebEnginePage::Back); });
    connect(ActForward, &QAction::triggered, this, [page] { page(QWebEnginePage::Forward); });
    connect(ActStop, &QAction::triggered, this, [page] { page(QWebEnginePage::Stop); });
    connect(ActRefresh, &QAction::triggered, this, [page] { page(QWebEnginePage::Reload); });
    connect(ActHome, &QAction::triggered, this, [this] { Navigate(NewsUrl()); });
    connect(ActLoad, &QAction::triggered, this, &TFormIE::loadClick);
    connect(ActSave, &QAction::triggered, this, &TFormIE::saveClick);
    connect(ActPrint, &QAction::triggered, this, &TFormIE::printClick);
    connect(ActSource, &QAction::triggered, this, &TFormIE::sourceClick);
    connect(ActOptions, &QAction::triggered, this, &TFormIE::optionsClick);
    connect(ActOffline, &QAction::toggled, this, [](bool on) { SetUserOffline(on); });
    connect(ActNewTab, &QAction::triggered, this, [this] {
        AddTab();
        URLCombo->setFocus();
    });
    connect(ActNewWindow, &QAction::triggered, this,
            [] { OpenBrowserWindow(NewsUrl().toString(), QString(), 0, true, true, NewWindowCaption()); });
    connect(ActCloseTab, &QAction::triggered, this, [this] { CloseTab(PageControl->currentIndex()); });
    connect(ActMailLink, &QAction::triggered, this, &TFormIE::mailLinkClick);
}

void TFormIE::buildStatusBar()
{
    auto* h = new QHBoxLayout(StatusBar);
    h->setContentsMargins(4, 1, 4, 1);
    StatusLabel = new QLabel(StatusBar);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setTextFormat(Qt::PlainText);
    StatusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ProgressBar = new QProgressBar(StatusBar);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setMaximumWidth(150);
    ProgressBar->setTextVisible(false);
    ProgressBar->hide();
    OnlinePanel = new QLabel(StatusBar);
    OnlinePanel->setObjectName(QStringLiteral("OnlinePanel"));
    OnlinePanel->setFrameShape(QFrame::StyledPanel);
    OnlinePanel->setMinimumWidth(60);
    OnlinePanel->setAlignment(Qt::AlignCenter);
    h->addWidget(StatusLabel, 1);
    h->addWidget(ProgressBar);
    h->addWidget(OnlinePanel);
}

TFormChildIE* TFormIE::CurrentChild() const
{
    return qobject_cast<TFormChildIE*>(PageControl->currentWidget());
}

TFormChildIE* TFormIE::Child(int index) const
{
    return qobject_cast<TFormChildIE*>(PageControl->widget(index));
}

int TFormIE::ChildCount() const
{
    return PageControl->count();
}

// For an invalid or empty url, including the default argument, the tab stays blank. Because the
// tab is made current, currentChanged syncs the address, caption and state to it.
TFormChildIE* TFormIE::AddTab(const QUrl& url)
{
    auto* child = new TFormChildIE(PageControl);
    const int index = PageControl->addTab(child, BrowserText(43));
    connectChild(child);
    PageControl->setCurrentIndex(index);
    if (url.isValid() && !url.isEmpty())
        child->Navigate(url);
    return child;
}

void TFormIE::connectChild(TFormChildIE* child)
{
    connect(child, &TFormChildIE::StateChanged, this, [this, child] { childStateChanged(child); });
    connect(child, &TFormChildIE::TitleChanged, this,
            [this, child](const QString& title) { childTitleChanged(child, title); });
    connect(child, &TFormChild::CaptionChanged, this, [this, child](const QString& caption) {
        // indexOf gives -1 once the tab has been removed but the child is not yet deleted, such as
        // after CloseTab. Late signals are then ignored.
        const int i = PageControl->indexOf(child);
        if (i >= 0) {
            // A page's title is text: an '&' is no mnemonic, a tag no markup.
            PageControl->setTabText(i, QString(caption).replace(u'&', QStringLiteral("&&")));
            PageControl->setTabToolTip(i, Qt::convertFromPlainText(child->Title(), Qt::WhiteSpaceNormal));
        }
    });
    connect(child, &TFormChildIE::UrlChanged, this, [this, child](const QUrl& url) {
        // While the address field has focus, the URL is not overwritten, so text the user is
        // typing survives a redirect or a load in progress.
        if (child == CurrentChild() && !URLCombo->lineEdit()->hasFocus())
            URLCombo->setEditText(url.toDisplayString());
        childStateChanged(child);
    });
    connect(child, &TFormChildIE::CloseWanted, this, [this, child] {
        // Nothing to show: the tab goes, and with the last tab the window.
        const int i = PageControl->indexOf(child);
        if (i >= 0)
            CloseTab(i);
    });
}

// An index with no tab makes Child return null, and nothing happens. The last tab is never
// removed: the window closes instead, so an open window always has at least one tab. deleteLater
// keeps the child alive until control returns to the event loop, which matters when this is
// reached from the child's own CloseWanted signal.
void TFormIE::CloseTab(int index)
{
    TFormChildIE* child = Child(index);
    if (!child)
        return;
    if (PageControl->count() == 1) {
        close();
        return;
    }
    PageControl->removeTab(index);
    child->deleteLater();
}

void TFormIE::NavigateTyped(const QString& text)
{
    const QString typed = text.trimmed();
    if (typed.isEmpty())
        return;
    QUrl url = QUrl::fromUserInput(typed);
    if (!url.isValid())
        return;
    AddTypedUrl(url.toString(QUrl::FullyEncoded));
    fillTypedUrls();
    // Set after fillTypedUrls, which only restores the text that was in the field before; this
    // replaces it with the normalized address.
    URLCombo->setEditText(url.toDisplayString());
    Navigate(url);
}

// The current tab is used. A tab is created only when there is none, so navigation never needs a
// prior AddTab.
void TFormIE::Navigate(const QUrl& url)
{
    TFormChildIE* child = CurrentChild();
    if (!child)
        child = AddTab();
    child->Navigate(url);
}

// Pulls the newly current tab's address, title and button state into the shared widgets. The
// caption is updated only when the tab has a title, so a blank tab keeps the previous caption.
void TFormIE::currentChanged()
{
    TFormChildIE* child = CurrentChild();
    if (!child)
        return;
    URLCombo->setEditText(child->Url().isEmpty() ? QString() : child->Url().toDisplayString());
    if (!child->Title().isEmpty())
        childTitleChanged(child, child->Title());
    childStateChanged(child);
}

// Only the current tab's state reaches the shared status label, progress bar and buttons. Updates
// from background tabs are dropped and read again when the tab becomes current.
void TFormIE::childStateChanged(TFormChildIE* child)
{
    if (child != CurrentChild())
        return;
    StatusLabel->setText(child->StatusText());
    ActStop->setEnabled(child->Loading());
    ProgressBar->setVisible(child->Loading());
    ProgressBar->setValue(child->Progress());
    QWebEngineHistory* history = child->Page()->history();
    ActBack->setEnabled(history->canGoBack());
    ActForward->setEnabled(history->canGoForward());
}

void TFormIE::childTitleChanged(TFormChildIE* child, const QString& title)
{
    // An empty title, such as during a load, leaves the window caption and the window-menu entry
    // unchanged.
    if (child != CurrentChild() || title.isEmpty())
        return;
    SetWindowCaption(this, title);
    // The menu entry is cut like the tab; the menu makes '&' no mnemonic.
    AddToWindowMenu(3, BrowserTabCaption(title));
}

void TFormIE::SetToolbarsShown(bool shown)
{
    ToolbarPanel->setVisible(shown);
}

void TFormIE::SetStatusShown(bool shown)
{
    StatusBar->setVisible(shown);
}

// A height of zero or less keeps the layout's own toolbar height.
void TFormIE::SetToolbarHeight(int height)
{
    if (height > 0)
        ToolbarPanel->setFixedHeight(height);
}

void TFormIE::SetStartUrls(const QString& url, const QString& url2)
{
    FStartUrl = url;
    FStartUrl2 = url2;
}

// Window-system show events, such as a restore, are skipped, and FStarted limits start loading to
// the first show. The first URL loads into the tab built by the constructor. The second gets a new
// tab, which AddTab makes current, so index 0 is selected again afterwards.
void TFormIE::showEvent(QShowEvent* event)
{
    Tvorlage::showEvent(event);
    if (FStarted || event->spontaneous())
        return;
    FStarted = true;
    if (!FStartUrl.trimmed().isEmpty())
        Navigate(QUrl::fromUserInput(FStartUrl.trimmed()));
    if (!FStartUrl2.trimmed().isEmpty()) {
        AddTab(QUrl::fromUserInput(FStartUrl2.trimmed()));
        PageControl->setCurrentIndex(0);
    }
}

void TFormIE::FormClose(TCloseAction& action)
{
    // Every close of this window sets the close action to caFree, whatever it was.
    action = caFree;
}

QString TFormIE::NewWindowCaption()
{
    return QStringLiteral("TALVO Web Browser");
}

void TFormIE::SetInternetState(bool up)
{
    g_internetUp = up;
    applyOffline();
}

void TFormIE::SetUserOffline(bool offline)
{
    g_userOffline = offline;
    applyOffline();
}

bool TFormIE::UserOffline()
{
    return g_userOffline;
}

// The user's switch wins: with it on, the result is offline even if the detector reports the
// internet up. With it off, the detector's state alone decides.
bool TFormIE::IsOffline()
{
    return g_userOffline || !g_internetUp;
}

void TFormIE::RefreshOnlinePanel()
{
    OnlinePanel->setText(BrowserText(IsOffline() ? 24 : 23));
    // Blocks toggled, which would call SetUserOffline and applyOffline and land back here for
    // every window. The check follows only the user's switch, not the detector.
    const QSignalBlocker block(ActOffline);
    ActOffline->setChecked(g_userOffline);
}

QList<TFormIE*> TFormIE::Windows()
{
    QList<TFormIE*> list;
    for (const QPointer<TFormIE>& w : windows())
        if (w)
            list << w.data();
    return list;
}

// Reads URL1 to URL25 in order, skipping blank values and repeats, so the result may be shorter
// than 25 and has no gaps. For example, URL1=a, URL2 empty, URL3=a, URL4=b gives [a, b].
QStringList TFormIE::TypedUrls()
{
    QStringList list;
    for (int i = 1; i <= kMaxTypedUrls; ++i) {
        const QString url = IniReadString(kSection, QStringLiteral("URL%1").arg(i)).trimmed();
        if (!url.isEmpty() && !list.contains(url))
            list << url;
    }
    return list;
}

void TFormIE::AddTypedUrl(const QString& url)
{
    const QString clean = url.trimmed();
    // A blank address or one holding control characters (0x00 to 0x1f or 0x7f) is not stored.
    if (clean.isEmpty() || clean.contains(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]"))))
        return;
    // Moves the address to the front. For example, [a, b, c] plus b gives [b, a, c], and a new d
    // gives [d, b, a, c]. The list is then cut to 25, dropping the oldest.
    QStringList list = TypedUrls();
    list.removeAll(clean);
    list.prepend(clean);
    while (list.size() > kMaxTypedUrls)
        list.removeLast();
    // Rewrites the keys densely from URL1. Keys past the new list's end are deleted only when
    // present, so a shorter list leaves no stale tail.
    for (int i = 0; i < kMaxTypedUrls; ++i) {
        const QString key = QStringLiteral("URL%1").arg(i + 1);
        if (i < list.size())
            IniWriteString(kSection, key, list[i]);
        else if (IniValueExists(kSection, key))
            IniDeleteKey(kSection, key);
    }
}

// Rebuilding empties the edit field, so its text is saved first and restored after. The blocker
// keeps the combo's change signals from firing during the rebuild.
void TFormIE::fillTypedUrls()
{
    const QString text = URLCombo->currentText();
    const QSignalBlocker block(URLCombo);
    URLCombo->clear();
    URLCombo->addItems(TypedUrls());
    URLCombo->setEditText(text);
}

// Everything is set up before show(). The start URLs load in the first showEvent, so SetStartUrls
// must precede show(). An empty caption falls back to NewWindowCaption for both the window caption
// and the window-menu entry.
TFormIE* OpenBrowserWindow(const QString& url, const QString& url2, int toolbarHeight, bool statusShown,
                           bool toolbarsShown, const QString& caption)
{
    auto* window = new TFormIE();
    window->SetToolbarsShown(toolbarsShown);
    window->SetStatusShown(statusShown);
    window->SetToolbarHeight(toolbarHeight);
    const QString title = caption.isEmpty() ? TFormIE::NewWindowCaption() : caption;
    SetWindowCaption(window, title);
    window->AddToWindowMenu(3, title);
    window->SetStartUrls(url, url2);
    window->show();
    window->raise();
    return window;
}
