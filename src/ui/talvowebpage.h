#pragma once
// The page of every browser tab (and of every window a page opens): before
// each navigation it asks the link router (web/weblinks.h) and keeps the
// program's links away from the engine:
//  - action links run their action, package links the package import, mail
//    links and local files that are no page go through the shared link
//    handling (ui/webactions.h);
//  - http(s) links to .zip and .exe files go to the link download;
// and the navigation is cancelled. The page stays where it was; the engine
// reports the cancelled navigation as a failed load, which the page marks
// (TakeCancelled) so no error state shows.
//
// Only the main frame runs actions and imports, and only right after the
// user clicked or typed in a browser view (or typed the address): a frame
// (perhaps another site's), a redirect or a page's own script that goes to
// such a link is just stopped there.
//
// A page opened for another page's new-window request reports when its
// first navigation was one of ours (an action link with target "_blank"):
// its window has nothing to show and closes again.

#include <QWebEnginePage>

class QWidget;

class TTalvoWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    // On the program's profile (ui/talvowebprofile.h).
    explicit TTalvoWebPage(QObject* parent = nullptr);

    // Whether the last failed load was a navigation this page cancelled;
    // reading clears it.
    bool TakeCancelled();
    // The page was opened for a new-window request.
    void SetOpenedForRequest(bool on) { FFresh = on; }

    // The window links handled here open their windows over.
    QWidget* OwnerWindow() const;

    // Whether the user clicked or typed in a browser view a moment ago (the
    // engine tells a page's own script navigation from a click by nothing).
    static bool UserJustActed();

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
    bool handleLink(const QUrl& url, bool mayRun);

    bool FCancelled = false;
    bool FFresh = false;
};
