#pragma once
// The front doors of the two web windows. Pages of the product site, the
// help and links from chat views open through these.
//
//  - The HTML window (TFormHTML): our own HTML engine, fed by the program's
//    URL connections, disk cache and cookies. Always available.
//  - The browser window (TFormIE): the full web engine, with tabs and
//    bookmarks. Used when BrowserUsable() (ui/web/browsercheck.h) says the
//    engine can run here.

#include <QString>
#include <QUrl>
#include <functional>

class TFormHTML;
class TFormIE;

// An HTML window with toolbar and status panel. Unless alwaysNew, an HTML
// window with this caption is reused (brought to the front, restored and
// navigated); otherwise a new one is opened and joins the window menu under
// its caption.
TFormHTML* OpenHTMLWindow(const QString& url, bool alwaysNew, const QString& caption);
// The same without toolbar and status panel.
TFormHTML* OpenHTMLLite(const QString& url, bool alwaysNew, const QString& caption);
// A new browser window in the console with the given parts shown (the
// toolbar panel's height only when positive); it joins the window menu
// under its caption and navigates to url once shown. url2 is a second page
// for a second tab (empty: none).
TFormIE* OpenBrowserWindow(const QString& url, const QString& url2, int toolbarHeight, bool statusShown,
                           bool toolbarsShown, const QString& caption);

// The program's choice for a page: the browser window when the engine can
// run here, else the HTML window (reused by caption). The first time the
// engine is checked (ui/web/browsercheck.h) and the page opens once it answered.
void OpenWebPage(const QUrl& url, const QString& caption);

// How OpenWebPage opens the two windows: the functions above unless a test
// puts its own here.
struct TWebPageOpeners {
    std::function<void(const QString& url, const QString& caption)> browser;
    std::function<void(const QString& url, const QString& caption)> html;
};
TWebPageOpeners& WebPageOpeners();
