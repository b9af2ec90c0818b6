/*
 * Opens a page in the browser window when BrowserUsable() allows, else in the HTML window, reused
 * by caption.
 */
#include "ui/webwindows.h"

#include "ui/browsercheck.h"

void OpenWebPage(const QUrl& url, const QString& caption)
{
    const QString address = url.toString(QUrl::FullyEncoded);
    if (BrowserUsable())
        OpenBrowserWindow(address, QString(), 0, true, true, caption);
    else
        OpenHTMLWindow(address, false, caption);
}
