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
// user followed in this page. The engine tells a page's own script
// navigation from a click by nothing (both come as link clicks), so the
// evidence is the program's own: a mouse button or Enter the program itself
// received in this page's view, and the link element the page had there at
// that moment, asked of the page in a script world of the program's own
// (the page's scripts cannot change what it answers): the link under the
// mouse for a button, the focused link for Enter. The navigation must go to
// that very link, within a few seconds; one input runs one action. Until
// the page has answered, a navigation to one of the program's links waits
// (it is cancelled anyway; the action runs once the answer is in). An
// address the program loads itself (typed, a bookmark, Home, Load) stands
// for the user too. A frame (perhaps another site's), a redirect, a form a
// script sends, a script that goes to such a link after a click elsewhere
// or Enter in a text field, and an input in another tab are stopped there.
// A main-frame navigation the engine goes on with ends the user's input: a
// page reached by a click starts without it.
//
// Downloads the engine starts follow the same rule (CheckDownload): the
// link the user followed, or the navigation that link started (and its
// redirects).
//
// A page opened for another page's new-window request is judged by the
// input in the page that asked for it; it reports when its first
// navigation was one of ours (an action link with target "_blank"): its
// window has nothing to show and closes again.

#include <QElapsedTimer>
#include <QPoint>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <functional>

class QWidget;

class TTalvoWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    // On the program's profile (ui/web/talvowebprofile.h).
    explicit TTalvoWebPage(QObject* parent = nullptr);

    // Whether the last failed load was a navigation this page cancelled;
    // reading clears it.
    bool TakeCancelled();
    // The page was opened for opener's new-window request for url: its
    // first navigation may run what the opener's user followed.
    void SetOpenedForRequest(TTalvoWebPage* opener, const QUrl& url);

    // The window links handled here open their windows over.
    QWidget* OwnerWindow() const;

    // The program loads url here itself (what the user typed, a bookmark,
    // Home, Load, a page the program opens).
    void NoteOwnLoad(const QUrl& url);
    // The user's input in this page's view (the application-wide watch
    // calls it): a mouse button at pos (view coordinates), or Enter.
    void NoteUserInput(bool enterKey, const QPoint& pos = QPoint());
    // Tests: the page's answer to which link an input was on is taken this
    // much later (a busy page answers late).
    static void SetInputAnswerDelayForTests(int ms);

    // Whether url is the link of the user's last input here; Unknown while
    // the page has not answered which link that was.
    enum class TFollowed { No, Yes, Unknown };
    // asOf: judge that input (by its serial) however long ago it was, as a
    // new-window request does that was made while the input was fresh.
    TFollowed Followed(const QUrl& url, quint64 asOf = 0) const;
    // Calls then with whether url is the link of the user's last input
    // here, once that is known (at once, or when the page answers, at most
    // a few seconds later). A yes spends the input.
    void WhenFollowed(const QUrl& url, std::function<void(bool yes)> then, quint64 asOf = 0);
    // Calls then with whether a download of url the engine starts for this
    // page is the user's: a link the user followed, or the main-frame
    // navigation such a link started. A yes spends it.
    void CheckDownload(const QUrl& url, std::function<void(bool yes)> then);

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
    // True when the link is ours (run, refused or waiting) and must not
    // load. judge: the page whose user input decides; ownAddress: the
    // user's own address (typed, back/forward, reload), not a link on the
    // current page.
    bool handleLink(const QUrl& url, TFollowed followed, TTalvoWebPage* judge, bool ownAddress,
                    quint64 judgeSerial = 0);
    // The page answered which link the input serial was on.
    void inputLinkKnown(quint64 serial, const QUrl& link);
    void spendInput();

    bool FCancelled = false;
    // The user's last input here: when, which one, and the link the page
    // had under the mouse or in focus then, once it answered.
    struct TInput {
        quint64 Serial = 0;
        QElapsedTimer At;
        bool Known = false;
        bool Spent = false;
        QUrl Link;
    } FInput;
    quint64 FSerials = 0;
    // What waits for the page's answer.
    QList<std::function<void()>> FWaiting;
    // The address the program itself loads next.
    QUrl FOwnLoad;
    // The main-frame navigation the user's input started (followed through
    // its redirects), for a download it turns into: where it started, the
    // input that started it, and whether that input was on its link.
    QUrl FFollowedNavigation;
    QUrl FFollowedOrigin;
    quint64 FFollowedSerial = 0;
    bool FFollowedConfirmed = false;
    QElapsedTimer FFollowedAt;
    // A page opened for a new-window request: the page that asked, and
    // for which link.
    bool FOpened = false;
    QPointer<TTalvoWebPage> FOpener;
    QUrl FOpenerLink;
    quint64 FOpenerSerial = 0;
};
