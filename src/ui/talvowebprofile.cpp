/*
 * Builds the one engine profile that every page shares, and routes the engine's downloads.
 * TalvoWebProfile makes the profile on its first call, with its storage paths, cookie policy, user
 * agent, an offline request interceptor and restrictive settings, and connects downloadRequested
 * to onDownloadRequested. That handler cancels each download except a page save and passes the
 * address to StartBrowserDownload. StartBrowserDownload queues a call to BrowserDownloadHook for
 * the next turn of the event loop. The offline state is one process-wide atomic that the
 * interceptor reads on every request.
 */
#include "ui/talvowebprofile.h"

#include "config/diag.h"
#include "config/version.h"
#include "ui/downloadform.h"
#include "web/diskcache.h"
#include "web/proxysettings.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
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
// Set by SetBrowserOffline and read on each intercepted request; being atomic, a read and a write
// need no lock.
std::atomic<bool> g_offline{false};

// Refuses every request that would leave the machine while offline.
class TOfflineInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (!g_offline.load())
            return;
        // Lower-cased so that "HTTPS" is blocked too; other schemes, such as file or data, still
        // load while offline.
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
    // The owner is looked up before the cancel; a request without a page gets no owner window.
    QWidget* owner = request->page() ? QWebEngineView::forPage(request->page()) : nullptr;
    request->cancel();
    // A data: or blob: download fails the web check, so it ends cancelled with only a log line.
    if (!StartBrowserDownload(owner ? owner->window() : nullptr, url))
        DebugOut(QStringLiteral("browser: download refused: %1").arg(url.toDisplayString().left(200)));
}
} // namespace

QString BrowserUserAgentSuffix()
{
    // For version 2.4.1 this gives " Talvo/2.4.1", appended to the engine's own agent string.
    return QStringLiteral(" Talvo/%1.%2.%3").arg(TALVO_VERSION_MAJOR).arg(TALVO_VERSION_MINOR).arg(TALVO_VERSION_PATCH);
}

QWebEngineProfile* TalvoWebProfile()
{
    // The QPointer empties when the application object deletes the profile, so a later call builds
    // a new one.
    static QPointer<QWebEngineProfile> profile;
    if (profile)
        return profile;
    const QString store = CacheDirectory() + QStringLiteral("browser");
    QDir().mkpath(store + QStringLiteral("/cache"));
    profile = new QWebEngineProfile(QStringLiteral("talvo"), qApp);
    profile->setPersistentStoragePath(store);
    profile->setCachePath(store + QStringLiteral("/cache"));
    profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    profile->setHttpUserAgent(profile->httpUserAgent() + BrowserUserAgentSuffix());
    // The interceptor is a child of the profile and is deleted with it.
    profile->setUrlRequestInterceptor(new TOfflineInterceptor(profile));
    QWebEngineSettings* s = profile->settings();
    // A page from the net never reads local files; pages open windows only
    // through the new-window request the browser window handles.
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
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
    // The proxy settings are read at each download, so changed settings apply to the next one.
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
    // engine's callback.
    QTimer::singleShot(0, qApp, [guard, text, hadOwner = owner != nullptr] {
        // When an owner was given but closed before the queued call ran, the download is dropped;
        // a call made with no owner at all still goes ahead.
        if (hadOwner && !guard)
            return;
        // If the hook was emptied, as a test may do, the queued call does nothing.
        if (BrowserDownloadHook())
            BrowserDownloadHook()(guard.data(), text);
    });
    // True means the call is queued, not that a download started.
    return true;
}
