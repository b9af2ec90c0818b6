#pragma once
// The page of every browser tab (and of every window a page opens): before
// each navigation it asks the link router (web/weblinks.h) and keeps the
// program's links away from the engine:
//  - action links run their action, package links the package import, mail
//    links and local files that are no page go through the shared link
//    handling (ui/web/webactions.h);
//  - http(s) links to .zip and .exe files go to the link download;
// and the navigation is cancelled. The page stays where it was; the engine
// reports the cancelled navigation as a failed load, which the page marks
// (TakeCancelled) so no error state shows.
//
// Only the main frame runs actions and imports, and only for a link the
// user followed in this page: the link under the mouse when the user
// pressed a button in this page's view a moment ago, or any link right
// after Enter in this view (a focused link), or an address the user typed.
// A frame (perhaps another site's), a redirect or a page's own script that
// goes to such a link is just stopped there, even right after a click
// elsewhere on the page or in another tab. A main-frame navigation the
// engine goes on with ends the user's mark: a page reached by a click
// starts without it.
//
// Downloads the engine starts follow the same rule (MayDownload): the link
// the user followed, or the navigation that link started (and its
// redirects).
//
// A page opened for another page's new-window request reports when its
// first navigation was one of ours (an action link with target "_blank"):
// its window has nothing to show and closes again.

#include <QElapsedTimer>
#include <QUrl>
#include <QWebEnginePage>

class QWidget;

class TTalvoWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    // On the program's profile (ui/web/talvowebprofile.h).
    explicit TTalvoWebPage(QObject* parent = nullptr);

    // Whether the last failed load was a navigation this page cancelled;
    // reading clears it.
    bool TakeCancelled();
    // The page was opened for a new-window request.
    // The page was opened for a new-window request: its first navigation
    // may run what the opener's user followed.
    void SetOpenedForRequest(bool on);

    // The window links handled here open their windows over.
    QWidget* OwnerWindow() const;

    // Whether url is a link the user just followed in this page (see
    // above; the engine tells a page's own script navigation from a click
    // by nothing).
    bool UserFollowed(const QUrl& url) const;
    // Whether a download of url the engine starts for this page is the
    // user's: a link the user followed, or the main-frame navigation such
    // a link started. Accepting uses it up.
    bool MayDownload(const QUrl& url);

    // The user's input in this page's view (the application-wide watch
    // calls it): a mouse button, or Enter.
    void NoteUserInput(bool enterKey);

signals:
    // A main-frame navigation the engine goes on with.
    void NavigationAccepted(const QUrl& url);
    // A navigation handled here (and cancelled).
    void NavigationHandled(const QUrl& url);
    // The first navigation of a page opened for a new-window request was
    // handled here.
    void FirstNavigationHandled();

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    // True when the link is ours (run or refused) and must not load.
    // ownAddress: the user's own address (typed, back/forward, reload),
    // not a link on the current page.
    bool handleLink(const QUrl& url, bool mayRun, bool ownAddress);

    bool FCancelled = false;
    bool FFresh = false;
    // The link under the mouse now, and when the user last pressed a
    // button or Enter in this view (with the link under the mouse then).
    QUrl FHovered;
    QElapsedTimer FInput;
    QUrl FInputLink;
    bool FInputEnter = false;
    // The main-frame navigation the user's link started (followed through
    // its redirects), for a download it turns into.
    QUrl FFollowedNavigation;
    QElapsedTimer FFollowedAt;
    // A page opened for a new-window request: the link its opener's user
    // followed.
    QUrl FOpenerLink;
};
