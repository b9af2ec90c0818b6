/*
 * Fetches one document for the HTML window and hands the result to OnDone from the event loop.
 * Fetch first cancels any running fetch, then either serves a cached copy or opens a URL
 * connection set up with the session's proxy, request log and, for HTTP, cookies. The header and
 * data callbacks record the realm, refuse content types the window cannot show and report
 * progress; finishHttp turns the finished connection into a TFetchResult, caches it and schedules
 * the connection's deletion. FSerial ties each queued answer to its fetch, so Cancel or a new
 * Fetch silences answers still waiting in the queue.
 */
#include "htmlview/htmlfetcher.h"

#include "web/httpconnection.h"
#include "web/urlconnection.h"

#include <QBuffer>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

// Only a persistent session gets a request log file, so Log may be null and is passed on as null.
TWebSession::TWebSession(const QString& directory, bool persistent) : Cache(directory), Cookies(directory)
{
    Cache.Persistent = persistent;
    Cookies.Persistent = persistent;
    if (persistent)
        Log = std::make_unique<TRequestLog>(directory + QStringLiteral("/Monitor.txt"));
}

THTMLFetcher::THTMLFetcher(std::shared_ptr<TWebSession> session, QObject* parent)
    : QObject(parent), FSession(std::move(session))
{
}

THTMLFetcher::~THTMLFetcher()
{
    // Clearing OnRequestDone before Abort keeps the abort from reaching finishHttp on a fetcher
    // being destroyed.
    if (FConn) {
        FConn->OnRequestDone = nullptr;
        FConn->Abort();
    }
}

void THTMLFetcher::deliver(TFetchResult result)
{
    FBusy = false;
    const int serial = FSerial;
    // The answer is posted, never called directly, so OnDone runs after Fetch returns even on a
    // cache hit; the captured serial drops it when Cancel or another Fetch has raised FSerial
    // meanwhile.
    QTimer::singleShot(0, this, [this, serial, result = std::move(result)] {
        if (serial == FSerial && OnDone)
            OnDone(result);
    });
}

void THTMLFetcher::Abort()
{
    // The text set before the abort makes finishHttp report an AbortMessage instead of a page.
    if (FConn && FBusy) {
        FAbortText = QStringLiteral("Abort on user request");
        FConn->Abort();
    }
}

void THTMLFetcher::Cancel()
{
    ++FSerial;
    FBusy = false;
    if (FConn) {
        FConn->OnRequestDone = nullptr;
        FConn->Abort();
        FConn.release()->deleteLater();
    }
}

void THTMLFetcher::Fetch(const QString& url, bool refresh, bool frame, const QString& query, bool post)
{
    Cancel();
    FUrl = url;
    FAbortText.clear();
    FBusy = true;
    TDiskCache& cache = FSession->Cache;

    FPost = post;
    if (refresh) {
        cache.Remove(url);
    } else if (query.isEmpty() && !post) {
        QString path;
        int kind = 0;
        TCacheInfo info;
        if (cache.Lookup(url, &path, &kind, &info)) {
            QFile f(path);
            // A cache file that cannot be opened or is larger than MaxSize falls through to a
            // network fetch.
            if (f.open(QIODevice::ReadOnly) && f.size() <= MaxSize) {
                TFetchResult r;
                r.Data = f.readAll();
                // Where the page came from in the end (its relative links
                // are relative to that) and the charset its server named.
                r.Url = info.FinalUrl.isEmpty() ? QUrl(url) : QUrl(info.FinalUrl);
                r.ContentType = info.ContentType;
                r.Kind = kind;
                r.FromCache = true;
                if (OnStatus)
                    OnStatus(QStringLiteral("Received %1 bytes").arg(r.Data.size()));
                deliver(std::move(r));
                return;
            }
        }
    }

    FConn = CreateURLConnection(url);
    if (!FConn) {
        TFetchResult r;
        // The protocol is escaped because the text is shown as HTML; it counts as an error page
        // only inside a frame.
        r.Data = (QStringLiteral("Unsupported protocol: ") + UrlProtocol(url).toHtmlEscaped()).toUtf8();
        r.Url = QUrl(url);
        r.ErrorPage = frame;
        deliver(std::move(r));
        return;
    }
    FConn->ProxyHost = FSession->ProxyHost;
    FConn->ProxyPort = FSession->ProxyPort;
    FConn->RequestLog = FSession->Log.get();
    if (auto* http = qobject_cast<THTTPConnection*>(FConn.get())) {
        // The store sends each hop's cookies and keeps what servers set.
        http->Cookies = &FSession->Cookies;
        http->MaxDocumentSize = MaxSize;
    }
    FConn->OnHeaderData = [this](TURLConnection& conn, const QByteArray& line) {
        const QString text = QString::fromLatin1(line);
        const QString lower = text.toLower();
        if (lower.startsWith(QLatin1String("www-authenticate"))) {
            const qsizetype i = lower.indexOf(QLatin1String("realm"));
            // For `WWW-Authenticate: Basic realm="Intranet"` the text after the first '=' past
            // "realm" gives Intranet, quotes removed, at most 200 characters.
            const qsizetype eq = i < 0 ? -1 : text.indexOf(u'=', i);
            if (eq > 0)
                FRealm = text.mid(eq + 1).trimmed().remove(u'"').left(200);
        } else if (lower.startsWith(QLatin1String("content-type:"))) {
            // 13 is the length of "content-type:". Only the first refusal is kept, since
            // FAbortText must still be empty.
            const QString type = text.mid(13).trimmed();
            const QString t = type.toLower();
            if (!t.contains(QLatin1String("text/")) && !t.contains(QLatin1String("image")) && FAbortText.isEmpty()) {
                FAbortText = QStringLiteral("Can't handle Content Type: ") + type;
                // Not from inside the connection's own header handling.
                QPointer<TURLConnection> c(&conn);
                // The QPointer stops the deferred abort from touching a connection already
                // deleted.
                QTimer::singleShot(0, this, [c] {
                    if (c)
                        c->Abort();
                });
            }
        }
    };
    FConn->OnDocData = [this](TURLConnection& conn, const QByteArray&) {
        if (OnStatus)
            OnStatus(QStringLiteral("Text: %1 bytes").arg(conn.ReceivedCount()));
        if (OnProgress)
            OnProgress(conn.ReceivedCount(), conn.ContentLength());
    };
    FConn->OnRequestDone = [this](TURLConnection& conn, QObject*, int, bool error) { finishHttp(conn, error); };

    QString target = url;
    if (!query.isEmpty() && !post)
        target += u'?' + query;
    if (post) {
        auto* body = new QBuffer(FConn.get());
        body->setData(query.toUtf8());
        body->open(QIODevice::ReadOnly);
        FConn->PostStream = body;
        FConn->PostContentType = QStringLiteral("application/x-www-form-urlencoded");
        FConn->PostAsync(target);
    } else {
        FConn->GetAsync(target);
    }
}

void THTMLFetcher::finishHttp(TURLConnection& conn, bool error)
{
    // A cancelled or replaced connection may still report its end; only the current one counts.
    if (&conn != FConn.get())
        return;
    TFetchResult r;
    r.Url = QUrl(FUrl);
    if (auto* http = qobject_cast<THTTPConnection*>(&conn)) {
        if (http->FinalUrl().isValid())
            r.Url = http->FinalUrl();
        r.ContentType = http->ContentType();
    }
    r.Kind = conn.ContentKind();
    if (!FAbortText.isEmpty()) {
        r.AbortMessage = FAbortText;
    } else if (error) {
        r.Data = conn.Document();
        if (r.Data.isEmpty())
            r.Data = (conn.StatusText().toHtmlEscaped() + QStringLiteral("<p>Statuscode: ") +
                      QString::number(conn.StatusCode()))
                         .toUtf8();
        r.ErrorPage = true;
        // An error answer is shown as HTML text, never as a picture, since its data is the
        // server's page or the status line.
        if (r.Kind == 2)
            r.Kind = 0;
    } else {
        r.Data = conn.Document();
    }
    if (r.AbortMessage.isEmpty()) {
        if (OnStatus)
            OnStatus(QStringLiteral("Received %1 bytes").arg(r.Data.size()));
        // The answer to a form's data is no page of its address: kept
        // never to be found again.
        const QString path = FSession->Cache.Add(FUrl, r.Kind, r.ErrorPage || FPost);
        if (!path.isEmpty()) {
            // A cache file that cannot be written only costs a later fetch.
            QSaveFile f(path);
            if (f.open(QIODevice::WriteOnly)) {
                f.write(r.Data);
                if (f.commit())
                    TDiskCache::WriteInfo(path, {r.Url.toString(QUrl::FullyEncoded), r.ContentType});
            }
        }
    }
    // The connection is still on the stack that reports its end.
    FConn.release()->deleteLater();
    deliver(std::move(r));
}
