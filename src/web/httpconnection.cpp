/*
 * Sends requests through a QNetworkAccessManager whose own redirects and cookie jar are off.
 * start() sends one hop and, on the first hop, resets the state of the whole request. onMetaData
 * reads each hop's status and headers once, stores cookies and marks a redirect. onReadyRead
 * passes body bytes to writeDocument within the size limit. onFinished either starts the next hop
 * or settles the error and calls finish(), which ends a waiting wait() and reports the end. FReply
 * is the one live reply: handlers and timers check it, so a replaced reply's late signals do
 * nothing.
 */
#include "web/httpconnection.h"

#include "config/version.h"
#include "web/cookielist.h"

#include <QAuthenticator>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {
// Cookies are ours to keep (cookie store, cookie header); Qt's jar would
// keep and send them behind our back.
class TNoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    // Handing out no cookies and taking none keeps Qt from adding a Cookie header or storing
    // Set-Cookie; start() and onMetaData do both themselves.
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

bool isRedirect(int status)
{
    // Only these codes are followed, and only with a Location header; any other 3xx ends as an
    // error in onFinished, like every status outside 200–299.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    const auto port = [](const QUrl& u) {
        return u.port(u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

const char* methodName(int kind)
{
    // Any kind but POST or HEAD is logged as GET.
    return kind == rkPost ? "POST" : kind == rkHead ? "HEAD" : "GET";
}
} // namespace

THTTPConnection::THTTPConnection(QObject* parent) : TURLConnection(parent)
{
    FStatusCode = 0;
    FManager = new QNetworkAccessManager(this);
    FManager->setCookieJar(new TNoCookieJar(FManager));
    FManager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    connect(FManager, &QNetworkAccessManager::authenticationRequired, this,
            [this](QNetworkReply* reply, QAuthenticator* auth) {
                // One try with the given credentials; a refusal ends as 401.
                // They are for the address asked for: a host a redirect led
                // to does not get them.
                if (UserName.isEmpty() || reply->property("talvoAuthTried").toBool() ||
                    !sameOrigin(reply->url(), QUrl(FRequestUrl)))
                    return;
                // The mark is on the reply, so a second request for credentials on the same reply
                // gets none and ends as the server's refusal.
                reply->setProperty("talvoAuthTried", true);
                auth->setUser(UserName);
                auth->setPassword(Password);
            });
}

THTTPConnection::~THTTPConnection()
{
    if (FReply) {
        // Disconnected before abort, so the aborted reply's finished signal never reaches
        // onFinished of an object being destroyed.
        FReply->disconnect(this);
        FReply->abort();
        FReply->deleteLater();
        FReply = nullptr;
    }
    if (FLoop)
        FLoop->quit();
}

QString THTTPConnection::StatusText() const
{
    if (!FFailText.isEmpty())
        return FFailText;
    return FReason;
}

int THTTPConnection::ContentKind() const
{
    // Matched by substring on the lower-case type: "image/png" gives ckImage, "text/plain;
    // charset=utf-8" ckText, and anything else (an empty type too) ckHTML.
    const QString t = FContentType.toLower();
    if (t.contains(QLatin1String("image/")))
        return ckImage;
    if (t.contains(QLatin1String("/plain")))
        return ckText;
    return ckHTML;
}

void THTTPConnection::Abort()
{
    if (!FReply)
        return;
    // Set before abort, so whenever onFinished runs for this reply it reports "Abort on user
    // request" and does not follow a pending redirect.
    FAborted = true;
    FReply->abort();
}

bool THTTPConnection::Get(const QString& url)
{
    // Kept apart from the hops' addresses: the credential check and the log use the address asked
    // for.
    FRequestUrl = url;
    start(rkGet, QUrl(url), true);
    return wait();
}

bool THTTPConnection::Post(const QString& url)
{
    FRequestUrl = url;
    start(rkPost, QUrl(url), true);
    return wait();
}

void THTTPConnection::GetAsync(const QString& url)
{
    FRequestUrl = url;
    start(rkGet, QUrl(url), true);
}

void THTTPConnection::PostAsync(const QString& url)
{
    Post(url);
}

bool THTTPConnection::Head(const QString& url)
{
    FRequestUrl = url;
    start(rkHead, QUrl(url), true);
    return wait();
}

void THTTPConnection::HeadAsync(const QString& url)
{
    FRequestUrl = url;
    start(rkHead, QUrl(url), true);
}

void THTTPConnection::start(int kind, const QUrl& url, bool first)
{
    if (first) {
        if (FReply) {
            FReply->disconnect(this);
            FReply->abort();
            FReply->deleteLater();
            FReply = nullptr;
        }
        FRedirects = 0;
        FReceived = 0;
        FAborted = false;
        FError = false;
        FDocBegun = false;
        FDone = false;
        FFailText.clear();
        FClock.start();
        FPostData.clear();
        // The body is read once, on the first hop, so a 307/308 hop can send it again. A seekable
        // stream longer than kMaxMemoryDocument sends an empty body.
        if (kind == rkPost && PostStream) {
            if (PostStream->isSequential() || PostStream->size() <= kMaxMemoryDocument) {
                PostStream->seek(0);
                FPostData = PostStream->read(kMaxMemoryDocument);
            }
        }
        if (OnRequestBegin)
            OnRequestBegin(*this, kind);
    }
    // Reset on every hop, so status, length and type always describe the latest answer.
    FKind = kind;
    FStatusCode = 0;
    FReason.clear();
    FContentLength = 0;
    FContentType.clear();
    FLastResponseLine.clear();
    FHeadersSeen = false;
    FFollowing = false;
    FFinalUrl = url;

    const QString scheme = url.scheme().toLower();
    // An unusable address ends through finish like every other request. It is queued, so Get is
    // already waiting in wait() and an async caller learns of it after the call returns.
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        FFailText = QStringLiteral("Invalid address: ") + url.toString();
        FError = true;
        // Reported from the event loop, as every other end of a request.
        QMetaObject::invokeMethod(
            this, [this] { finish(true); }, Qt::QueuedConnection);
        return;
    }

    // Set from the fields on every hop, with NoProxy when no host is given, so no system proxy is
    // used.
    if (ProxyHost.trimmed().isEmpty())
        FManager->setProxy(QNetworkProxy::NoProxy);
    else
        FManager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, ProxyHost.trimmed(), quint16(ProxyPort)));

    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Talvo/%1.%2.%3 (build %4)")
                                                        .arg(TALVO_VERSION_MAJOR)
                                                        .arg(TALVO_VERSION_MINOR)
                                                        .arg(TALVO_VERSION_PATCH)
                                                        .arg(TALVO_BUILD));
    QString cookies = CookieHeader;
    // The given header belongs to the address asked for; every hop of a
    // redirect takes the store's cookies for its own host.
    if (!first)
        cookies.clear();
    if (cookies.isEmpty() && Cookies)
        cookies = Cookies->CookiesFor(url.toString());
    if (!cookies.isEmpty())
        req.setRawHeader("Cookie", cookies.toLatin1());
    if (NoCache) {
        req.setRawHeader("Cache-Control", "no-cache");
        req.setRawHeader("Pragma", "no-cache");
        req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    }
    // Documents arrive as they are, so their length can be checked against
    // what the server announced.
    req.setRawHeader("Accept-Encoding", "identity");
    // Qt ends the reply when no byte moves for this long; onFinished then reports the network
    // error.
    if (TransferTimeoutMs > 0)
        req.setTransferTimeout(TransferTimeoutMs);

    switch (kind) {
    case rkPost:
        req.setHeader(QNetworkRequest::ContentTypeHeader, PostContentType.isEmpty()
                                                              ? QStringLiteral("application/x-www-form-urlencoded")
                                                              : PostContentType);
        // Every POST hop sends the same FPostData.
        FReply = FManager->post(req, FPostData);
        break;
    case rkHead:
        FReply = FManager->head(req);
        break;
    default:
        FReply = FManager->get(req);
        break;
    }
    if (HeaderTimeoutMs > 0) {
        // Tied to this reply: it goes with the reply, and a later hop has its own.
        QTimer::singleShot(HeaderTimeoutMs, FReply, [this, reply = FReply] {
            // Example: HeaderTimeoutMs 30000 gives "30 seconds". The FReply comparison ignores a
            // timer whose hop was replaced.
            if (FReply == reply && !FHeadersSeen)
                failRequest(QStringLiteral("No complete answer within %1 seconds").arg(HeaderTimeoutMs / 1000.0));
        });
    }
    connect(FReply, &QNetworkReply::metaDataChanged, this, &THTTPConnection::onMetaData);
    connect(FReply, &QIODevice::readyRead, this, &THTTPConnection::onReadyRead);
    connect(FReply, &QNetworkReply::finished, this, &THTTPConnection::onFinished);
}

bool THTTPConnection::wait()
{
    // FDone already true means finish has run; exec would then never be quit.
    if (!FDone) {
        QEventLoop loop;
        FLoop = &loop;
        // finish() quits the loop; it may already have been queued.
        loop.exec();
        FLoop = nullptr;
    }
    return !FError;
}

void THTTPConnection::onMetaData()
{
    // Runs once per hop. metaDataChanged can come before the status is known; the call then
    // returns and readyRead or finished tries again.
    if (!FReply || FHeadersSeen)
        return;
    const QVariant code = FReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!code.isValid())
        return;
    FHeadersSeen = true;
    FStatusCode = code.toInt();
    FReason = FReply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    FContentType = FReply->header(QNetworkRequest::ContentTypeHeader).toString();
    const QVariant len = FReply->header(QNetworkRequest::ContentLengthHeader);
    FContentLength = len.isValid() ? len.toLongLong() : 0;
    // A redirect status without Location is treated as a plain answer.
    FFollowing = isRedirect(FStatusCode) && FReply->hasRawHeader("Location");

    FLastResponseLine = QStringLiteral("HTTP/1.1 %1 %2").arg(FStatusCode).arg(FReason);
    if (OnHeaderData)
        OnHeaderData(*this, FLastResponseLine.toLatin1());
    // After a status line made from the code and reason, each header is passed on as "name:
    // value". Cookies are stored under the current hop's address, so each host keeps its own.
    for (const auto& [name, value] : FReply->rawHeaderPairs()) {
        // Qt joins repeated Set-Cookie headers with line breaks.
        const QList<QByteArray> values =
            name.compare("set-cookie", Qt::CaseInsensitive) == 0 ? value.split('\n') : QList<QByteArray>{value};
        for (const QByteArray& v : values) {
            if (Cookies && name.compare("set-cookie", Qt::CaseInsensitive) == 0)
                Cookies->StoreCookie(FFinalUrl.toString(), QString::fromLatin1(v));
            const QByteArray line = name + ": " + v;
            FLastResponseLine = QString::fromLatin1(line);
            if (OnHeaderData)
                OnHeaderData(*this, line);
        }
    }
    if (FFollowing) {
        // The body of a redirect is not the document and is not waited for
        // (it might never end): the reply ends here and the next hop starts.
        QMetaObject::invokeMethod(
            this,
            [this, reply = FReply] {
                if (FReply == reply && FFollowing)
                    reply->abort();
            },
            Qt::QueuedConnection);
        return;
    }
    // Refused on the announced length alone, before any body byte is written; the OnHeaderEnd
    // handlers do not run.
    if (MaxDocumentSize > 0 && FContentLength > MaxDocumentSize) {
        failRequest(QStringLiteral("The document is too large (%1 bytes).").arg(FContentLength));
        return;
    }
    if (OnHeaderEnd)
        OnHeaderEnd(*this);
}

void THTTPConnection::onReadyRead()
{
    if (!FReply)
        return;
    // readyRead can come before the status was read. onMetaData can end the reply, so FReply is
    // checked again.
    if (!FHeadersSeen)
        onMetaData();
    if (!FReply)
        return;
    const QByteArray data = FReply->readAll();
    // The body of a redirect is not the document.
    if (FFollowing || data.isEmpty() || FError)
        return;
    if (!FDocBegun) {
        FDocBegun = true;
        if (OnDocBegin)
            OnDocBegin(*this);
    }
    // Only document bytes count. With MaxDocumentSize 1000 and 900 already written, a 200-byte
    // chunk fails without being written.
    if ((MaxDocumentSize > 0 && FReceived + data.size() > MaxDocumentSize) || !writeDocument(data)) {
        failRequest(QStringLiteral("The document is too large or cannot be stored."));
        return;
    }
    // Counted only after a successful write, so FReceived is what the stream took.
    FReceived += data.size();
    if (OnDocData)
        OnDocData(*this, data);
}

void THTTPConnection::failRequest(const QString& text)
{
    // The text and FError are set before abort, so onFinished skips its own checks and keeps this
    // text.
    FFailText = text;
    FError = true;
    if (FReply)
        FReply->abort();
}

void THTTPConnection::onFinished()
{
    QNetworkReply* reply = FReply;
    if (!reply)
        return;
    // A reply that finishes without those signals still gets its headers and last bytes handled
    // before the result is settled.
    if (!FHeadersSeen)
        onMetaData();
    if (reply->bytesAvailable() > 0)
        onReadyRead();
    const QNetworkReply::NetworkError err = reply->error();
    // FReply is cleared before the next hop or finish, so Busy and State read idle. deleteLater is
    // used because this runs inside the reply's own signal.
    FReply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();

    if (FFollowing && !FError && !FAborted) {
        const QUrl target = reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location").trimmed()));
        const QString from = reply->url().scheme().toLower();
        const QString to = target.scheme().toLower();
        if (++FRedirects > kMaxRedirects) {
            FFailText = QStringLiteral("Too many redirects");
        } else if (to != QLatin1String("http") && to != QLatin1String("https")) {
            FFailText = QStringLiteral("Redirect to an unsupported address: ") + target.toString();
        } else if (from == QLatin1String("https") && to == QLatin1String("http")) {
            FFailText = QStringLiteral("Redirect from a secure to an insecure address refused");
        } else {
            // 303 (and 301/302 after a POST, as browsers do) continue with GET.
            const int kind = FKind == rkPost && (FStatusCode == 307 || FStatusCode == 308) ? rkPost
                             : FKind == rkHead                                             ? rkHead
                                                                                           : rkGet;
            start(kind, target, false);
            return;
        }
        FError = true;
        finish(true);
        return;
    }

    // Order of the checks: an abort; no status (Qt's error text); a status outside 200–299 (empty
    // FFailText, so StatusText gives the reason phrase); a connection or proxy error after a good
    // status; then a body shorter than the announced length, except for HEAD.
    if (FAborted) {
        FFailText = QStringLiteral("Abort on user request");
        FError = true;
    } else if (!FError) {
        if (FStatusCode == 0) {
            FFailText = reply->errorString();
            FError = true;
        } else if (FStatusCode < 200 || FStatusCode > 299) {
            FError = true;
        } else if (err != QNetworkReply::NoError && err < QNetworkReply::ContentAccessDenied) {
            // A transfer cut short after a good status line.
            FFailText = reply->errorString();
            FError = true;
        } else if (FKind != rkHead && FContentLength > 0 && FReceived < FContentLength) {
            FFailText = QStringLiteral("The transfer ended after %1 of %2 bytes").arg(FReceived).arg(FContentLength);
            FError = true;
        }
    }
    finish(FError);
}

void THTTPConnection::finish(bool error)
{
    // FDone lets a later wait() return at once. The loop quits before the end is reported, and the
    // log names the address asked for.
    FError = error;
    FDone = true;
    logRequest(methodName(FKind), FRequestUrl, FClock.isValid() ? FClock.elapsed() : 0);
    if (FLoop)
        FLoop->quit();
    fireRequestDone(FKind, error);
}
