#include "ui/talvowebpage.h"

#include "config/diag.h"
#include "ui/talvowebprofile.h"
#include "ui/webactions.h"
#include "web/weblinks.h"

#include <QPointer>
#include <QTimer>
#include <QWebEngineView>

TTalvoWebPage::TTalvoWebPage(QObject* parent) : QWebEnginePage(TalvoWebProfile(), parent) {}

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

bool TTalvoWebPage::handleLink(const QUrl& url, bool mayRun)
{
    const QString text = url.toString();
    const QString pageUrl = this->url().toString();
    const TLinkDecision link = ClassifyLink(text, QString(), pageUrl);
    switch (link.kind) {
    case TLinkKind::Navigate:
    case TLinkKind::Fragment:
    case TLinkKind::TalvoWindow:
    case TLinkKind::TalvoLite:
        return false;
    case TLinkKind::LocalFile:
        // Pages, text and pictures show here; every other file goes through
        // the file policy (a program is never run).
        if (FileLinkPolicy(link.path) == TFileLinkPolicy::Show)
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
    const bool fresh = FFresh;
    FFresh = false;
    // Only the page itself drives the program. A frame may be another
    // site's, and the engine reports a frame's own script navigation as a
    // link click too.
    // Nor does a server's or a page's redirect, or a form sent by a
    // script: what runs is what a user followed.
    const bool mayRun = isMainFrame && type != NavigationTypeRedirect && type != NavigationTypeFormSubmitted;
    if (handleLink(url, mayRun)) {
        if (isMainFrame)
            FCancelled = true;
        emit NavigationHandled(url);
        if (fresh)
            QTimer::singleShot(0, this, &TTalvoWebPage::FirstNavigationHandled);
        return false;
    }
    if (isMainFrame) {
        FCancelled = false;
        emit NavigationAccepted(url);
    }
    return true;
}
