#include "ui/web/webactions.h"

#include "config/dformat.h"
#include "config/lang.h"
#include "ui/widgets/messagepopup.h"

#include <QFileInfo>

namespace {
QString BT(int n)
{
    return LangText(QStringLiteral("Browser"), n);
}

void call(const std::function<void()>& f)
{
    if (f)
        f();
}

void notify(const QString& text)
{
    if (WebActionHooks().notify)
        WebActionHooks().notify(text);
    else
        ShowNotification(text);
}

bool openUrl(const QUrl& url)
{
    return WebActionHooks().openUrl && WebActionHooks().openUrl(url);
}

// Text from a page shown in a notice: printable and short.
QString shown(const QString& s)
{
    QString out = PrintableActionName(s);
    if (s.size() > out.size())
        out += QStringLiteral("...");
    return out;
}

bool hasControlCharacters(const QString& s)
{
    for (QChar c : s) {
        const auto cat = c.category();
        if (cat == QChar::Other_Control || cat == QChar::Other_Format || cat == QChar::Separator_Line ||
            cat == QChar::Separator_Paragraph)
            return true;
    }
    return false;
}

// A package named by a page: only a web address (relative ones against the
// page) goes to the import; file:, data: and the like are refused.
bool importFromPage(TPackageKind kind, const QString& link, const QString& pageUrl)
{
    const QUrl raw(link.trimmed());
    const QUrl page(pageUrl);
    const QUrl url = page.isValid() && !page.isRelative() ? page.resolved(raw) : raw;
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        notify(DFormat(BT(41), {shown(link)}));
        return false;
    }
    return WebActionHooks().importPackage && WebActionHooks().importPackage(kind, url);
}

// An action that connects somewhere (to a chat server, to the account
// server) is the user's to allow: the question names it and the page's host
// (a local page: its file). Unset ask counts as No.
bool mayConnect(const QString& action, const QString& pageUrl)
{
    const QUrl page(pageUrl);
    QString from = page.host();
    if (from.isEmpty())
        from = page.isLocalFile() ? page.toLocalFile() : page.toDisplayString();
    const auto& h = WebActionHooks();
    return h.ask && h.ask(DFormat(BT(50), {shown(from), action}), BT(51));
}

bool joinRoom(const QString& param, const QString& pageUrl, QWidget* from)
{
    const QString room = param.trimmed();
    if (room.isEmpty()) {
        call(WebActionHooks().openChannels);
        return true;
    }
    // The chat-room dialog refuses lists, keys and "0"; what cannot be a
    // room name at all stops here.
    if (room.size() > kMaxWebRoomName || hasControlCharacters(room) || room.contains(u' ')) {
        notify(DFormat(BT(42), {shown(room)}));
        return false;
    }
    if (!mayConnect(QStringLiteral("AUTOCHAT ") + shown(room), pageUrl))
        return false;
    if (WebActionHooks().joinRoom)
        WebActionHooks().joinRoom(room, from);
    return true;
}

bool localFile(const TLinkDecision& link)
{
    auto& h = WebActionHooks();
    // The file the link leads to (the policy judges that one).
    const QString path = QFileInfo(link.path).canonicalFilePath();
    const QString name = QFileInfo(path).fileName();
    switch (FileLinkPolicy(path)) {
    case TFileLinkPolicy::Missing:
    case TFileLinkPolicy::Show:
        // The window shows it (or its error page).
        return false;
    case TFileLinkPolicy::Play:
        if (h.playSound)
            h.playSound(path);
        return true;
    case TFileLinkPolicy::Refuse:
        notify(DFormat(BT(27), {shown(name)}));
        openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
        return true;
    case TFileLinkPolicy::Ask:
        if (h.ask && h.ask(DFormat(BT(28), {shown(name)}), BT(29)))
            openUrl(QUrl::fromLocalFile(path));
        return true;
    }
    return true;
}
} // namespace

TWebActionHooks& WebActionHooks()
{
    static TWebActionHooks hooks;
    return hooks;
}

bool RunWebAction(const QString& name, const QString& param, const QString& pageUrl, QWidget* from)
{
    auto& h = WebActionHooks();
    const QString n = name.trimmed().toUpper();
    if (n == QLatin1String("MESSENGER")) {
        call(h.openMessenger);
    } else if (n == QLatin1String("AUTOCHAT")) {
        return joinRoom(param, pageUrl, from);
    } else if (n == QLatin1String("CONNECT")) {
        if (h.isOnline && h.isOnline())
            notify(LangText(QStringLiteral("console"), 87));
        else if (mayConnect(QStringLiteral("CONNECT"), pageUrl))
            call(h.connect);
        else
            return false;
    } else if (n == QLatin1String("CHANNELS")) {
        call(h.openChannels);
    } else if (n == QLatin1String("OPTIONS")) {
        call(h.openOptions);
    } else if (n == QLatin1String("HELP")) {
        call(h.openHelp);
    } else if (n == QLatin1String("MODULES")) {
        call(h.openModules);
    } else if (n == QLatin1String("SEARCH")) {
        call(h.openSearch);
    } else if (n == QLatin1String("BUGREPORT") || n == QLatin1String("SUPPORT")) {
        const bool bug = n == QLatin1String("BUGREPORT");
        if (h.openMessengerSend)
            h.openMessengerSend(QLatin1String(bug ? "13" : "69"), QLatin1String(bug ? "Bugreport" : "Support"));
    } else if (n == QLatin1String("DOWNLOADSKIN")) {
        return importFromPage(TPackageKind::Skin, param, pageUrl);
    } else if (n == QLatin1String("DOWNLOADMODULE")) {
        return importFromPage(TPackageKind::Module, param, pageUrl);
    } else if (n == QLatin1String("DOWNLOADAVATAR")) {
        return importFromPage(TPackageKind::Avatar, param, pageUrl);
    } else {
        const QString text = QStringLiteral("Action \"") + PrintableActionName(name) + QStringLiteral("\" not found!");
        if (h.timedPopup)
            h.timedPopup(text, QStringLiteral("TALVO"), 1500);
        else
            ShowTimedPopup(text, QStringLiteral("TALVO"), QString(), 1500, QString());
        return false;
    }
    return true;
}

bool RunSharedLink(const TLinkDecision& link, const QString& pageUrl, QWidget* from)
{
    switch (link.kind) {
    case TLinkKind::Action:
        RunWebAction(link.action, link.param, pageUrl, from);
        return true;
    case TLinkKind::Skin:
        importFromPage(TPackageKind::Skin, link.url, pageUrl);
        return true;
    case TLinkKind::Module:
        importFromPage(TPackageKind::Module, link.url, pageUrl);
        return true;
    case TLinkKind::Avatar:
        importFromPage(TPackageKind::Avatar, link.url, pageUrl);
        return true;
    case TLinkKind::ShellBlank: {
        // The desktop gets web and mail addresses only, never a local file
        // or a scheme some other program has claimed.
        const QUrl page(pageUrl);
        const QUrl url = page.isValid() && !page.isRelative() ? page.resolved(QUrl(link.url)) : QUrl(link.url);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
            openUrl(url);
        else if (scheme == QLatin1String("mailto") && DesktopMailUrl(url.toString(QUrl::FullyEncoded)).isValid())
            openUrl(DesktopMailUrl(url.toString(QUrl::FullyEncoded)));
        else
            notify(DFormat(BT(30), {shown(link.url)}));
        return true;
    }
    case TLinkKind::Mail: {
        // Only the fields a mail needs: some mail programs attach a file
        // the link names.
        const QUrl mail = DesktopMailUrl(link.url);
        if (mail.isValid())
            openUrl(mail);
        else
            notify(DFormat(BT(30), {shown(link.url)}));
        return true;
    }
    case TLinkKind::LocalFile:
        // The local disk is a local page's business only: a page from the
        // network neither plays, shows nor opens a file of this machine.
        if (QUrl(pageUrl).scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) {
            notify(DFormat(BT(41), {shown(link.url)}));
            return true;
        }
        return localFile(link);
    case TLinkKind::TalvoWindow:
    case TLinkKind::TalvoLite:
    case TLinkKind::FileDownload:
    case TLinkKind::Fragment:
    case TLinkKind::Navigate:
        return false;
    }
    return false;
}
