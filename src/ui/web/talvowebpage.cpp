#include "ui/web/talvowebpage.h"

#include "config/diag.h"
#include "ui/web/talvowebprofile.h"
#include "ui/web/webactions.h"
#include "web/weblinks.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace {
// How long after a click or Enter in a browser view the link counts as
// followed by the user (the engine's own work between the two takes a
// moment, seconds on a busy machine), and the longest the page's answer is
// awaited. What makes an action the user's is that the link under the input
// is the link the navigation goes to, and that the input is spent on the
// first navigation: the time only ends an input nothing came of.
constexpr qint64 kUserActionMs = 10000;

// The link element under a point of the page, or the focused one, as the
// page's document has it (run in the program's own script world: the
// page's scripts cannot change the DOM functions it calls).
const char* const kLinkScript = R"js(
(function (x, y, focused) {
  var e = focused ? document.activeElement : document.elementFromPoint(x, y);
  for (; e; e = e.parentElement) {
    var n = e.localName;
    if ((n === 'a' || n === 'area') && e.hasAttribute('href')) {
      var h = e.href;
      if (typeof h !== 'string')
        h = new URL(h.baseVal, document.baseURI).href;
      return h;
    }
  }
  return '';
})(%1, %2, %3)
)js";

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
        auto* widget = static_cast<QWidget*>(watched);
        for (QWidget* w = widget; w; w = w->parentWidget())
            if (auto* view = qobject_cast<QWebEngineView*>(w)) {
                if (auto* page = qobject_cast<TTalvoWebPage*>(view->page())) {
                    QPoint pos;
                    if (!enter)
                        pos = widget->mapTo(view, static_cast<QMouseEvent*>(event)->position().toPoint());
                    page->NoteUserInput(enter, pos);
                }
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
    const auto plain = [](const QUrl& u) {
        return u.adjusted(QUrl::NormalizePathSegments | QUrl::StripTrailingSlash).toString(QUrl::FullyEncoded);
    };
    return a == b || plain(a) == plain(b);
}

int inputAnswerDelayMs = 0;

bool fresh(const QElapsedTimer& t)
{
    return t.isValid() && t.elapsed() < kUserActionMs;
}
} // namespace

TTalvoWebPage::TTalvoWebPage(QObject* parent) : QWebEnginePage(TalvoWebProfile(), parent)
{
    watchInput();
}

void TTalvoWebPage::SetOpenedForRequest(TTalvoWebPage* opener, const QUrl& url)
{
    FOpened = true;
    // The click that asked for the window is judged as it stood then: a
    // busy machine may take seconds to make the window and its first
    // request.
    const bool live = opener && !opener->FInput.Spent && fresh(opener->FInput.At);
    FOpener = live ? opener : nullptr;
    FOpenerSerial = live ? opener->FInput.Serial : 0;
    FOpenerLink = url;
    DebugOut(QStringLiteral("browser: new window for %1, asked by %2 input %3 (spent %4, %5 ms ago, link %6)")
                 .arg(url.toString().left(200), live ? QStringLiteral("a live") : QStringLiteral("no live"))
                 .arg(opener ? opener->FInput.Serial : 0)
                 .arg(opener && opener->FInput.Spent)
                 .arg(opener && opener->FInput.At.isValid() ? opener->FInput.At.elapsed() : -1)
                 .arg(opener && opener->FInput.Known ? opener->FInput.Link.toString().left(200)
                                                     : QStringLiteral("not known yet")));
}

void TTalvoWebPage::NoteOwnLoad(const QUrl& url)
{
    FOwnLoad = url;
}

void TTalvoWebPage::NoteUserInput(bool enterKey, const QPoint& pos)
{
    FInput.Serial = ++FSerials;
    FInput.At.start();
    FInput.Known = false;
    FInput.Spent = false;
    FInput.Link.clear();
    const quint64 serial = FInput.Serial;
    const qreal zoom = zoomFactor() > 0 ? zoomFactor() : 1.0;
    const QString script = QString::fromLatin1(kLinkScript)
                               .arg(pos.x() / zoom)
                               .arg(pos.y() / zoom)
                               .arg(enterKey ? QLatin1String("true") : QLatin1String("false"));
    QPointer<TTalvoWebPage> self(this);
    runJavaScript(script, QWebEngineScript::ApplicationWorld, [self, serial](const QVariant& answer) {
        if (!self)
            return;
        const QUrl link(answer.toString());
        if (inputAnswerDelayMs > 0)
            QTimer::singleShot(inputAnswerDelayMs, self, [self, serial, link] { self->inputLinkKnown(serial, link); });
        else
            self->inputLinkKnown(serial, link);
    });
    // A page that does not answer (busy, or gone on) gets no link.
    QTimer::singleShot(kUserActionMs, this, [this, serial] { inputLinkKnown(serial, QUrl()); });
}

void TTalvoWebPage::SetInputAnswerDelayForTests(int ms)
{
    inputAnswerDelayMs = ms;
}

void TTalvoWebPage::inputLinkKnown(quint64 serial, const QUrl& link)
{
    if (serial != FInput.Serial || FInput.Known)
        return;
    FInput.Known = true;
    FInput.Link = link.isValid() ? link : QUrl();
    DebugOut(QStringLiteral("browser: input %1 is on link %2").arg(serial).arg(FInput.Link.toString().left(200)));
    if (serial == FFollowedSerial && sameLink(FFollowedOrigin, FInput.Link))
        FFollowedConfirmed = true;
    // In order: the first that acts spends the input.
    for (const std::function<void()>& then : std::exchange(FWaiting, {}))
        then();
}

void TTalvoWebPage::spendInput()
{
    FInput.Spent = true;
}

TTalvoWebPage::TFollowed TTalvoWebPage::Followed(const QUrl& url, quint64 asOf) const
{
    if (FInput.Spent || (asOf ? FInput.Serial != asOf : !fresh(FInput.At)))
        return TFollowed::No;
    if (!FInput.Known)
        return TFollowed::Unknown;
    return sameLink(url, FInput.Link) ? TFollowed::Yes : TFollowed::No;
}

void TTalvoWebPage::WhenFollowed(const QUrl& url, std::function<void(bool yes)> then, quint64 asOf)
{
    const TFollowed now = Followed(url, asOf);
    if (now != TFollowed::Unknown) {
        if (now == TFollowed::Yes)
            spendInput();
        then(now == TFollowed::Yes);
        return;
    }
    FWaiting << [this, url, then, asOf] {
        const bool yes = Followed(url, asOf) == TFollowed::Yes;
        if (yes)
            spendInput();
        then(yes);
    };
}

void TTalvoWebPage::CheckDownload(const QUrl& url, std::function<void(bool yes)> then)
{
    if (fresh(FFollowedAt) && sameLink(url, FFollowedNavigation)) {
        const auto decide = [this, then] {
            const bool yes = FFollowedConfirmed;
            FFollowedNavigation.clear();
            then(yes);
        };
        if (FFollowedConfirmed || FFollowedSerial == 0 || FFollowedSerial != FInput.Serial || FInput.Known)
            decide();
        else
            FWaiting << decide;
        return;
    }
    WhenFollowed(url, then);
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

bool TTalvoWebPage::handleLink(const QUrl& url, TFollowed followed, TTalvoWebPage* judge, bool ownAddress,
                               quint64 judgeSerial)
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
    case TLinkKind::Action:
    case TLinkKind::Skin:
    case TLinkKind::Module:
    case TLinkKind::Avatar:
    case TLinkKind::ShellBlank:
    case TLinkKind::Mail:
        break;
    }
    if (followed == TFollowed::No || !judge) {
        DebugOut(QStringLiteral("browser: a link the user did not follow stopped: %1").arg(text.left(200)));
        return true;
    }
    // Actions open windows and may ask questions: never inside the
    // engine's call. A window a page opened for the link goes again as soon
    // as its first request is handled, perhaps before the user's click is
    // known: its action belongs to the window the user clicked in.
    QPointer<TTalvoWebPage> owner(judge && judge != this ? judge : this);
    const auto run = [owner, link, url, pageUrl, text](bool yes) {
        if (!owner)
            return;
        if (!yes) {
            DebugOut(QStringLiteral("browser: a link the user did not follow stopped: %1").arg(text.left(200)));
            return;
        }
        if (link.kind == TLinkKind::FileDownload) {
            StartBrowserDownload(owner->OwnerWindow(), url);
            return;
        }
        QTimer::singleShot(0, owner, [owner, link, pageUrl] {
            if (owner)
                RunSharedLink(link, pageUrl, owner->OwnerWindow());
        });
    };
    if (followed == TFollowed::Yes) {
        judge->spendInput();
        run(true);
    } else {
        judge->WhenFollowed(url, run, judgeSerial);
    }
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
    const bool opened = std::exchange(FOpened, false);
    const QPointer<TTalvoWebPage> opener = std::exchange(FOpener, nullptr);
    const QUrl openerLink = std::exchange(FOpenerLink, QUrl());
    const quint64 openerSerial = std::exchange(FOpenerSerial, 0);
    bool ownLoad = false;
    if (isMainFrame) {
        ownLoad = !opened && type == NavigationTypeTyped && sameLink(url, FOwnLoad);
        FOwnLoad.clear();
    }
    // Who decides: the user's input in this page, or for a page opened for
    // a new-window request, in the page that asked (for that link only).
    TTalvoWebPage* judge = this;
    if (opened)
        judge = opener && sameLink(url, openerLink) ? opener.data() : nullptr;
    // Only the page itself drives the program: a frame may be another
    // site's. Nor does a server's or a page's redirect, or a form sent by a
    // script.
    TFollowed followed = TFollowed::No;
    if (isMainFrame && type != NavigationTypeRedirect && type != NavigationTypeFormSubmitted)
        followed = ownLoad         ? TFollowed::Yes
                   : !judge        ? TFollowed::No
                   : judge == this ? Followed(url)
                                   : judge->Followed(url, openerSerial);
    if (opened)
        DebugOut(QStringLiteral("browser: a new window's first request %1: judged by %2, followed %3")
                     .arg(url.toString().left(200), judge ? QStringLiteral("its opener") : QStringLiteral("nobody"))
                     .arg(int(followed)));
    const bool ownAddress =
        type == NavigationTypeTyped || type == NavigationTypeBackForward || type == NavigationTypeReload;
    if (handleLink(url, followed, ownLoad ? this : judge, ownAddress, judge == this ? 0 : openerSerial)) {
        if (isMainFrame)
            FCancelled = true;
        emit NavigationHandled(url);
        if (opened)
            QTimer::singleShot(0, this, &TTalvoWebPage::FirstNavigationHandled);
        return false;
    }
    if (isMainFrame) {
        FCancelled = false;
        // The user's input ends here: the next page starts without it. A
        // download this navigation turns into (perhaps after redirects) is
        // still the user's.
        if (type == NavigationTypeRedirect) {
            if (!FFollowedNavigation.isEmpty())
                FFollowedNavigation = url;
        } else if (followed != TFollowed::No) {
            FFollowedNavigation = url;
            FFollowedOrigin = url;
            // Only this page's own input can still confirm it.
            FFollowedSerial = ownLoad || judge != this ? 0 : FInput.Serial;
            FFollowedConfirmed = followed == TFollowed::Yes;
            FFollowedAt.start();
        } else {
            FFollowedNavigation.clear();
        }
        spendInput();
        emit NavigationAccepted(url);
    }
    return true;
}
