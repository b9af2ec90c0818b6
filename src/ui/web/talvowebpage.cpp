#include "ui/web/talvowebpage.h"

#include "config/diag.h"
#include "ui/web/talvowebprofile.h"
#include "ui/web/webactions.h"
#include "web/weblinks.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineView>

namespace {
// How long after a click or Enter in a browser view the link counts as
// followed by the user (the engine's own work between the two takes a
// moment).
constexpr qint64 kUserActionMs = 3000;

// Hands the user's mouse buttons and Enter keys in a browser view to that
// view's page.
class TUserInputWatch : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type t = event->type();
        if ((t != QEvent::MouseButtonPress && t != QEvent::KeyPress) || !watched->isWidgetType())
            return false;
        bool enter = false;
        if (t == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Return && key != Qt::Key_Enter)
                return false;
            enter = true;
        }
        for (QWidget* w = static_cast<QWidget*>(watched); w; w = w->parentWidget())
            if (auto* view = qobject_cast<QWebEngineView*>(w)) {
                if (auto* page = qobject_cast<TTalvoWebPage*>(view->page()))
                    page->NoteUserInput(enter);
                break;
            }
        return false;
    }
};

void watchInput()
{
    static QPointer<TUserInputWatch> watch;
    if (!watch) {
        watch = new TUserInputWatch;
        watch->setParent(qApp);
        qApp->installEventFilter(watch);
    }
}

bool sameLink(const QUrl& a, const QUrl& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    return a == b || a.adjusted(QUrl::NormalizePathSegments).toString(QUrl::FullyEncoded) ==
                         b.adjusted(QUrl::NormalizePathSegments).toString(QUrl::FullyEncoded);
}

bool fresh(const QElapsedTimer& t)
{
    return t.isValid() && t.elapsed() < kUserActionMs;
}

// The link the user of the page asking for a new window followed, for the
// page that window gets (set and taken within the engine's one call).
QUrl& pendingOpenerLink()
{
    static QUrl link;
    return link;
}
} // namespace

TTalvoWebPage::TTalvoWebPage(QObject* parent) : QWebEnginePage(TalvoWebProfile(), parent)
{
    watchInput();
    connect(this, &QWebEnginePage::linkHovered, this,
            [this](const QString& url) { FHovered = url.isEmpty() ? QUrl() : QUrl(url); });
    // Runs before the window's own handler opens the new page.
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        pendingOpenerLink() = UserFollowed(request.requestedUrl()) ? request.requestedUrl() : QUrl();
    });
}

void TTalvoWebPage::SetOpenedForRequest(bool on)
{
    FFresh = on;
    FOpenerLink = on ? pendingOpenerLink() : QUrl();
    pendingOpenerLink() = QUrl();
}

void TTalvoWebPage::NoteUserInput(bool enterKey)
{
    FInput.start();
    FInputEnter = enterKey;
    FInputLink = enterKey ? QUrl() : FHovered;
}

bool TTalvoWebPage::UserFollowed(const QUrl& url) const
{
    return fresh(FInput) && (FInputEnter || sameLink(url, FInputLink));
}

bool TTalvoWebPage::MayDownload(const QUrl& url)
{
    const bool followed = UserFollowed(url) || (fresh(FFollowedAt) && sameLink(url, FFollowedNavigation));
    if (followed) {
        FInput.invalidate();
        FFollowedNavigation.clear();
    }
    return followed;
}

bool TTalvoWebPage::TakeCancelled()
{
    const bool was = FCancelled;
    FCancelled = false;
    return was;
}

QWidget* TTalvoWebPage::OwnerWindow() const
{
    QWebEngineView* view = QWebEngineView::forPage(this);
    return view ? view->window() : nullptr;
}

bool TTalvoWebPage::handleLink(const QUrl& url, bool mayRun, bool ownAddress)
{
    // Fully encoded: a blank in a file name stays %20 (the path is decoded
    // from it), not the start of parameters.
    const QString text = url.toString(QUrl::FullyEncoded);
    // An address the user typed (or went back to, or reloaded) is on no
    // page: it stands for itself.
    const QString pageUrl = ownAddress ? text : this->url().toString(QUrl::FullyEncoded);
    const TLinkDecision link = ClassifyLink(text, QString(), pageUrl);
    switch (link.kind) {
    case TLinkKind::Navigate:
    case TLinkKind::Fragment:
    case TLinkKind::TalvoWindow:
    case TLinkKind::TalvoLite:
        return false;
    case TLinkKind::LocalFile:
        // On a local page, pages, text and pictures show here; every other
        // file goes through the file policy (a program is never run). A
        // page from the network gets no file of this machine.
        if (QUrl(pageUrl).isLocalFile() && FileLinkPolicy(link.path) == TFileLinkPolicy::Show)
            return false;
        break;
    case TLinkKind::FileDownload:
        if (mayRun)
            StartBrowserDownload(OwnerWindow(), url);
        return true;
    case TLinkKind::Action:
    case TLinkKind::Skin:
    case TLinkKind::Module:
    case TLinkKind::Avatar:
    case TLinkKind::ShellBlank:
    case TLinkKind::Mail:
        break;
    }
    if (!mayRun) {
        DebugOut(QStringLiteral("browser: a frame's own link stopped: %1").arg(text.left(200)));
        return true;
    }
    // Actions open windows and may ask questions: after the engine's call.
    QPointer<TTalvoWebPage> self(this);
    QTimer::singleShot(0, this, [self, link, pageUrl] {
        if (self)
            RunSharedLink(link, pageUrl, self->OwnerWindow());
    });
    return true;
}

void TTalvoWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                             const QString& source)
{
    // A page's console is the page author's business, not the terminal's.
    DebugOut(QStringLiteral("browser: js %1 %2:%3: %4")
                 .arg(int(level))
                 .arg(source.left(200))
                 .arg(line)
                 .arg(message.left(500)));
}

bool TTalvoWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    const bool opened = FFresh;
    FFresh = false;
    const QUrl openerLink = FOpenerLink;
    FOpenerLink.clear();
    // Only the page itself drives the program. A frame may be another
    // site's, and the engine reports a frame's own script navigation as a
    // link click too.
    // Nor does a server's or a page's redirect, or a form sent by a
    // script: what runs is what a user followed in this page (or, for a
    // new window, in the page that opened it).
    const bool userLink = type == NavigationTypeTyped || UserFollowed(url) || (opened && sameLink(url, openerLink));
    const bool mayRun =
        isMainFrame && type != NavigationTypeRedirect && type != NavigationTypeFormSubmitted && userLink;
    const bool ownAddress =
        type == NavigationTypeTyped || type == NavigationTypeBackForward || type == NavigationTypeReload;
    if (handleLink(url, mayRun, ownAddress)) {
        if (isMainFrame) {
            FCancelled = true;
            // One input, one action.
            if (mayRun)
                FInput.invalidate();
        }
        emit NavigationHandled(url);
        if (opened)
            QTimer::singleShot(0, this, &TTalvoWebPage::FirstNavigationHandled);
        return false;
    }
    if (isMainFrame) {
        FCancelled = false;
        // The user's mark ends here: the next page starts without it. A
        // download this navigation turns into (perhaps after redirects) is
        // still the user's.
        if (type == NavigationTypeRedirect) {
            if (!FFollowedNavigation.isEmpty())
                FFollowedNavigation = url;
        } else if (mayRun) {
            FFollowedNavigation = url;
            FFollowedAt.start();
        } else {
            FFollowedNavigation.clear();
        }
        FInput.invalidate();
        FHovered.clear();
        emit NavigationAccepted(url);
    }
    return true;
}
