#include "ui/web/talvowebprofile.h"

#include "config/diag.h"
#include "config/version.h"
#include "ui/web/downloadform.h"
#include "ui/web/talvowebpage.h"
#include "web/diskcache.h"
#include "web/proxysettings.h"

#include <QApplication>
#include <QDir>
#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <atomic>

namespace {
std::atomic<bool> g_offline{false};

// Refuses every request that would leave the machine while offline.
class TOfflineInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (!g_offline.load())
            return;
        const QString scheme = info.requestUrl().scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ws") ||
            scheme == QLatin1String("wss") || scheme == QLatin1String("ftp"))
            info.block(true);
    }
};

bool isWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void onDownloadRequested(QWebEngineDownloadRequest* request)
{
    // Save in the browser window: the user chose the file.
    if (request->isSavePageDownload()) {
        request->accept();
        return;
    }
    const QUrl url = request->url();
    QWidget* view = request->page() ? QWebEngineView::forPage(request->page()) : nullptr;
    const QPointer<QWidget> owner = view ? view->window() : nullptr;
    request->cancel();
    // Only a download the user asked for: a page's script starts none.
    auto* page = qobject_cast<TTalvoWebPage*>(request->page());
    const auto refused = [url] {
        DebugOut(QStringLiteral("browser: download refused: %1").arg(url.toDisplayString().left(200)));
    };
    if (!page) {
        refused();
        return;
    }
    // A window closed while the page was asked takes its download along.
    page->CheckDownload(url, [owner, hadOwner = view != nullptr, url, refused](bool yes) {
        if (!yes || (hadOwner && !owner) || !StartBrowserDownload(owner, url))
            refused();
    });
}
} // namespace

QString BrowserProxyArgument(const QString& host, const QString& port)
{
    const QString h = host.trimmed();
    const QString p = port.trimmed();
    int number = 80;
    if (!p.isEmpty()) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
        if (!digits.match(p).hasMatch())
            return QString();
        number = p.toInt();
        if (number < 1 || number > 65535)
            return QString();
    }
    if (h.isEmpty() || h.size() > 253)
        return QString();
    QString name;
    const QString bare = h.startsWith(u'[') && h.endsWith(u']') ? h.mid(1, h.size() - 2) : h;
    if (bare.contains(u':')) {
        // Only an IPv6 address has colons; it goes in brackets.
        QHostAddress address;
        if (!address.setAddress(bare) || address.protocol() != QAbstractSocket::IPv6Protocol || bare.contains(u'%'))
            return QString();
        name = u'[' + address.toString() + u']';
    } else if (bare != h) {
        return QString();
    } else {
        // A host name (international names in their ASCII form) or an IPv4
        // address: letters, digits, dots, hyphens and underscores only.
        static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9_]([A-Za-z0-9_.-]*[A-Za-z0-9_])?$"));
        name = QString::fromLatin1(QUrl::toAce(h));
        if (!hostName.match(name).hasMatch() || name.contains(QLatin1String("..")))
            return QString();
    }
    return name + u':' + QString::number(number);
}

QString BrowserEngineFlags(const QString& userFlags, const THttpProxy& proxy, QString* refused)
{
    if (refused)
        refused->clear();
    if (!proxy.Use)
        return userFlags;
    // The user's own proxy choice for the engine stays as it is.
    static const QRegularExpression own(
        QStringLiteral("(^|\\s)--(no-proxy-server|proxy-server|proxy-pac-url)(=|\\s|$)"));
    if (own.match(userFlags).hasMatch())
        return userFlags;
    const QString argument = BrowserProxyArgument(proxy.Host, proxy.Port);
    if (argument.isEmpty()) {
        if (refused)
            *refused = QStringLiteral("proxy \"%1\" port \"%2\" is no host and port")
                           .arg(proxy.Host.left(100), proxy.Port.left(20));
        return userFlags;
    }
    const QString flag = QStringLiteral("--proxy-server=") + argument;
    return userFlags.trimmed().isEmpty() ? flag : userFlags.trimmed() + u' ' + flag;
}

namespace {
// Once, before the engine starts.
void applyProxyToEngine()
{
    static bool applied = false;
    if (applied)
        return;
    applied = true;
    const QString user = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS");
    QString refused;
    const QString flags = BrowserEngineFlags(user, GetHttpProxySettings(), &refused);
    if (!refused.isEmpty())
        DebugOut(QStringLiteral("browser: %1; the engine goes without it").arg(refused));
    if (flags != user)
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.toLocal8Bit());
}
} // namespace

QString BrowserUserAgentSuffix()
{
    return QStringLiteral(" Talvo/%1.%2.%3").arg(TALVO_VERSION_MAJOR).arg(TALVO_VERSION_MINOR).arg(TALVO_VERSION_PATCH);
}

QWebEngineProfile* TalvoWebProfile()
{
    static QPointer<QWebEngineProfile> profile;
    if (profile)
        return profile;
    applyProxyToEngine();
    const QString store = CacheDirectory() + QStringLiteral("browser");
    QDir().mkpath(store + QStringLiteral("/cache"));
    profile = new QWebEngineProfile(QStringLiteral("talvo"), qApp);
    profile->setPersistentStoragePath(store);
    profile->setCachePath(store + QStringLiteral("/cache"));
    profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    profile->setHttpUserAgent(profile->httpUserAgent() + BrowserUserAgentSuffix());
    profile->setUrlRequestInterceptor(new TOfflineInterceptor(profile));
    QWebEngineSettings* s = profile->settings();
    // A page from the net never reads local files, a local page (one the
    // user opened with Load, say) neither reads other local files nor sends
    // anything to the net; pages open windows only through the new-window
    // request the browser window handles.
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    // Windows open on a click (target=_blank, window.open from it); a page's
    // own script does not open any by itself.
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile, &onDownloadRequested);
    return profile;
}

void SetBrowserOffline(bool offline)
{
    g_offline.store(offline);
}

bool BrowserOffline()
{
    return g_offline.load();
}

TBrowserDownload& BrowserDownloadHook()
{
    static TBrowserDownload hook = [](QWidget* owner, const QString& url) {
        const THttpProxy proxy = GetHttpProxySettings();
        RunLinkDownload(owner, url, proxy.EffectiveHost(), proxy.EffectivePort());
    };
    return hook;
}

bool StartBrowserDownload(QWidget* owner, const QUrl& url)
{
    if (!isWebUrl(url))
        return false;
    const QString text = url.toString(QUrl::FullyEncoded);
    QPointer<QWidget> guard(owner);
    // The download window runs an event loop of its own: not inside the
    // engine's callback. One save dialog at a time: what comes while one
    // is open is dropped.
    QTimer::singleShot(0, qApp, [guard, text, hadOwner = owner != nullptr] {
        static bool open = false;
        if ((hadOwner && !guard) || !BrowserDownloadHook())
            return;
        if (open) {
            DebugOut(QStringLiteral("browser: download dropped, a save dialog is open: %1").arg(text.left(200)));
            return;
        }
        open = true;
        BrowserDownloadHook()(guard.data(), text);
        open = false;
    });
    return true;
}
