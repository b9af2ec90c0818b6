#pragma once
// The browser window's one persistent engine profile: cookies, history and
// the engine's cache live under the program's Cache/ directory ("browser"
// and "browser/cache"), the user agent carries our name and version after
// the engine's own, and
//  - while the browser is offline every request to the network is refused
//    (a request interceptor);
//  - a download the engine would start (a page asking for one, a link to
//    something it cannot show) is cancelled and, when the user followed the
//    link (TTalvoWebPage::CheckDownload), handed to the link download (save
//    dialog, then the download window): a page never picks a file name or
//    a place on disk, and its script starts none. Saving a page (Save in the browser window) is
//    the one download the engine does itself.
//
// Local pages read no other local file and reach nothing on the network
// (their scripts run: a page saved from anywhere may be one).
//
// The profile is made on first use and belongs to the application object;
// every page must be gone before it (pages belong to their views).
//
// The engine takes a proxy only from its command line, which it reads from
// QTWEBENGINE_CHROMIUM_FLAGS once, when it starts: so before the profile is
// first made, the program's proxy (when it is in use) is added there as
// --proxy-server=host:port, after what the user had there. A proxy the
// user gave the engine that way wins. Proxy changes count from the next run.

#include <QString>
#include <functional>

class QUrl;
class QWebEngineProfile;
class QWidget;

QWebEngineProfile* TalvoWebProfile();

struct THttpProxy;
// The engine's flags: userFlags with the proxy added when it is in use and
// its host and port pass the checks (a host name or IP address, no blanks,
// quotes or other signs; a port of 1 to 65535, 80 when empty). refused
// tells why a proxy in use was left out.
QString BrowserEngineFlags(const QString& userFlags, const THttpProxy& proxy, QString* refused = nullptr);
// The --proxy-server value for a proxy ("host:port", "[v6]:port"); empty
// when host or port do not pass the checks.
QString BrowserProxyArgument(const QString& host, const QString& port);

// The browser's offline state (all windows, all pages).
void SetBrowserOffline(bool offline);
bool BrowserOffline();

// Where links to files end: the link download window unless a test sets
// another function. Only http and https addresses get there.
using TBrowserDownload = std::function<void(QWidget* owner, const QString& url)>;
TBrowserDownload& BrowserDownloadHook();
// Hands url to the hook after the current event (never inside an engine
// callback); false when the address is not http or https. While the hook
// runs (a save dialog is open) further downloads are dropped.
bool StartBrowserDownload(QWidget* owner, const QUrl& url);

// The user agent suffix: " Talvo/<major>.<minor>.<patch>".
QString BrowserUserAgentSuffix();
