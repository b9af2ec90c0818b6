/*
 * Sends a clicked chat link to one shared, replaceable opener first, and to the desktop's URL
 * handler when that declines.
 */
#include "ui/widgets/chatlinks.h"

#include <QDesktopServices>
#include <QUrl>

std::function<bool(const QString&)>& ChatLinkOpener()
{
    static std::function<bool(const QString&)> opener;
    return opener;
}

void OpenChatLink(const QString& url)
{
    const std::function<bool(const QString&)>& opener = ChatLinkOpener();
    if (opener && opener(url))
        return;
    QDesktopServices::openUrl(QUrl(url));
}
