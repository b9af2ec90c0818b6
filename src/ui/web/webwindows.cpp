#include "ui/web/webwindows.h"

#include "ui/web/browsercheck.h"

TWebPageOpeners& WebPageOpeners()
{
    static TWebPageOpeners openers;
    return openers;
}

void OpenWebPage(const QUrl& url, const QString& caption)
{
    const QString address = url.toString(QUrl::FullyEncoded);
    // The first time, the engine is checked beside the event loop and the
    // page opens when the answer is in: the caller is not held up.
    WhenBrowserChecked([address, caption](bool usable) {
        const TWebPageOpeners& o = WebPageOpeners();
        if (usable) {
            if (o.browser)
                o.browser(address, caption);
            else
                OpenBrowserWindow(address, QString(), 0, true, true, caption);
        } else if (o.html) {
            o.html(address, caption);
        } else {
            OpenHTMLWindow(address, false, caption);
        }
    });
}
