#pragma once
// The browser window's one persistent engine profile: cookies, history and
// the engine's cache live under the program's Cache/ directory ("browser"
// and "browser/cache"), the user agent carries our name and version after
// the engine's own, and
//  - while the browser is offline every request to the network is refused
//    (a request interceptor);
//  - a download the engine would start (a page asking for one, a link to
//    something it cannot show) is cancelled and handed to the link download
//    (save dialog, then the download window): a page never picks a file
//    name or a place on disk. Saving a page (Save in the browser window) is
//    the one download the engine does itself.
//
// The profile is made on first use and belongs to the application object;
// every page must be gone before it (pages belong to their views).

#include <QString>
#include <functional>

class QUrl;
class QWebEngineProfile;
class QWidget;

QWebEngineProfile* TalvoWebProfile();

// The browser's offline state (all windows, all pages).
void SetBrowserOffline(bool offline);
bool BrowserOffline();

// Where links to files end: the link download window unless a test sets
// another function. Only http and https addresses get there.
using TBrowserDownload = std::function<void(QWidget* owner, const QString& url)>;
TBrowserDownload& BrowserDownloadHook();
// Hands url to the hook after the current event (never inside an engine
// callback); false when the address is not http or https.
bool StartBrowserDownload(QWidget* owner, const QUrl& url);

// The user agent suffix: " Talvo/<major>.<minor>.<patch>".
QString BrowserUserAgentSuffix();
