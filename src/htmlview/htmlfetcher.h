#pragma once
// Fetching the documents of the HTML window: through the disk cache (a
// forced refresh drops the entry first), else a URL connection with the
// session's cookies, proxy and request log. Every answer becomes a page:
// a server's error page (or the status text with its code) is shown and
// cached never to be reused; only two ends show no page but a message: a
// content type the window cannot show and the user's abort.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "web/cookielist.h"
#include "web/diskcache.h"
#include "web/requestlog.h"

class TURLConnection;

// What every HTML window of a run shares: one cache, cookie store and
// request log on the cache directory (separate ones on the same directory
// would overwrite each other's files at the end), written when the last
// window that holds it goes.
struct TWebSession {
    explicit TWebSession(const QString& directory, bool persistent);
    TDiskCache Cache;
    TCookieList Cookies;
    std::unique_ptr<TRequestLog> Log;
    QString ProxyHost;
    int ProxyPort = 80;
};

struct TFetchResult {
    QByteArray Data;
    QUrl Url; // where the document came from (after redirects)
    int Kind = 0;
    QString ContentType;
    bool FromCache = false;
    bool ErrorPage = false;
    // Set when there is no page but a message (content type, user abort).
    QString AbortMessage;
};

class THTMLFetcher : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxPageSize = 8 * 1024 * 1024;
    static constexpr qint64 kMaxStyleSheetSize = 1024 * 1024;

    THTMLFetcher(std::shared_ptr<TWebSession> session, QObject* parent = nullptr);
    ~THTMLFetcher() override;

    // Starts a fetch (ending one that runs). query: a form's data, sent as
    // url?query or, with post, as the body. The answer comes through OnDone,
    // always from the event loop.
    void Fetch(const QString& url, bool refresh, bool frame = false, const QString& query = QString(),
               bool post = false);
    // The user's abort: the fetch ends with "Abort on user request".
    void Abort();
    // Ends a fetch without an answer.
    void Cancel();
    bool Busy() const { return FBusy; }
    // The realm a server asked credentials for.
    QString Realm() const { return FRealm; }
    qint64 MaxSize = kMaxPageSize;

    std::function<void(const QString& text)> OnStatus;
    std::function<void(qint64 received, qint64 total)> OnProgress;
    std::function<void(const TFetchResult& result)> OnDone;

private:
    void finishHttp(TURLConnection& conn, bool error);
    void deliver(TFetchResult result);
    std::shared_ptr<TWebSession> FSession;
    std::unique_ptr<TURLConnection> FConn;
    QString FUrl;
    QString FAbortText;
    QString FRealm;
    bool FBusy = false;
    bool FPost = false;
    int FSerial = 0;
};
