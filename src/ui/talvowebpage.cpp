#include "ui/talvowebpage.h"

#include "config/diag.h"
#include "ui/talvowebprofile.h"
#include "ui/webactions.h"
#include "web/weblinks.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWebEngineView>

namespace {
// How long after a click or key in a browser view a link counts as followed
// by the user (the engine's own work between the two takes a moment).
constexpr qint64 kUserActionMs = 3000;

// Notes the time of the user's clicks and keys in any browser view.
class TUserInputWatch : public QObject {
public:
    QElapsedTimer Last;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type t = event->type();
        if ((t == QEvent::MouseButtonPress || t == QEvent::KeyPress) && watched->isWidgetType()) {
            for (QWidget* w = static_cast<QWidget*>(watched); w; w = w->parentWidget())
                if (qobject_cast<QWebEngineView*>(w)) {
                    Last.start();
                    break;
                }
        }
        return false;
    }
};

TUserInputWatch* inputWatch()
{
    static QPointer<TUserInputWatch> watch;
    if (!watch) {
        watch = new TUserInputWatch;
        watch->setParent(qApp);
        qApp->installEventFilter(watch);
    }
    return watch;
}
} // namespace

TTalvoWebPage::TTalvoWebPage(QObject* parent) : QWebEnginePage(TalvoWebProfile(), parent)
{
    inputWatch();
}

bool TTalvoWebPage::UserJustActed()
{
    const TUserInputWatch* w = inputWatch();
    return w->Last.isValid() && w->Last.elapsed() < kUserActionMs;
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

bool TTalvoWebPage::handleLink(const QUrl& url, bool mayRun)
{
    // A local file's name may hold blanks: kept encoded, they are not taken
    // for the start of parameters (the path is decoded from it).
    const bool file = url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0;
    const QString text = file ? url.toString(QUrl::FullyEncoded) : url.toString();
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
    const bool mayRun = isMainFrame && type != NavigationTypeRedirect && type != NavigationTypeFormSubmitted &&
                        (type == NavigationTypeTyped || UserJustActed());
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
