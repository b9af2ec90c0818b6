#pragma once
// THTTPConnection: http and https on Qt Network, for the web windows, the
// downloads and the update check.
//
// Requests go through the proxy given in ProxyHost/ProxyPort (none when the
// host is empty), never through a proxy or cookie jar of the environment.
// Cookies are the connection's CookieHeader, or come from a cookie store
// (Cookies) that also keeps what the server sets. Redirects are followed
// here, at most kMaxRedirects of them, each hop with the cookies of its own
// host and never from https down to http, so a cookie never travels to a
// host it was not meant for. UserName and Password answer only the address
// asked for (scheme, host and port), never a host a redirect leads to. A
// redirect's body is never read: the next hop starts with its headers.
//
// Get and Post wait for the answer while the event loop runs (windows stay
// alive, their Cancel buttons can Abort). GetAsync, PostAsync and HeadAsync
// return at once; request done tells the end.

#include "web/urlconnection.h"

#include <QElapsedTimer>
#include <QList>
#include <QUrl>

class QEventLoop;
class QNetworkAccessManager;
class QNetworkReply;
class TCookieList;

class THTTPConnection : public TURLConnection {
    Q_OBJECT
public:
    static constexpr int kMaxRedirects = 10;

    explicit THTTPConnection(QObject* parent = nullptr);
    ~THTTPConnection() override;

    bool Get(const QString& url) override;
    bool Post(const QString& url) override;
    void GetAsync(const QString& url) override;
    void PostAsync(const QString& url) override;
    bool Head(const QString& url);
    void HeadAsync(const QString& url);

    qint64 ReceivedCount() const override { return FReceived; }
    // The reason phrase, or what went wrong when no answer came.
    QString StatusText() const override;
    QString LastResponseLine() const override { return FLastResponseLine; }
    // The HTTP status; 0 while no answer has come (or none came).
    int StatusCode() const override { return FStatusCode; }
    // 0 idle, 1 while a request runs.
    int State() const override { return FReply ? 1 : 0; }
    void Abort() override;
    int ContentKind() const override;
    // The announced length; 0 when the server announces none.
    qint64 ContentLength() const override { return FContentLength; }
    QString ContentType() const { return FContentType; }
    // The address the answer came from (after redirects).
    QUrl FinalUrl() const { return FFinalUrl; }
    // The request ended because Abort was called.
    bool Aborted() const { return FAborted; }
    bool Busy() const { return FReply != nullptr; }

    // Options.
    // Ask every cache on the way for a fresh answer.
    bool NoCache = false;
    // The request ends when no byte arrives for this long (0: never).
    int TransferTimeoutMs = 60000;
    // The request ends when the answer's headers are not complete this long
    // after it went out (0: never). Qt keeps every header byte in memory:
    // a server that sends header lines without end would otherwise fill it.
    int HeaderTimeoutMs = 30000;
    // A document longer than this ends the request with an error (0: no
    // limit beyond that of a memory stream).
    qint64 MaxDocumentSize = 0;
    // The cookie store to use (the caller's); none: only CookieHeader.
    TCookieList* Cookies = nullptr;

private:
    void start(int kind, const QUrl& url, bool first);
    bool wait();
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void finish(bool error);
    void failRequest(const QString& text);

    QNetworkAccessManager* FManager = nullptr;
    QNetworkReply* FReply = nullptr;
    QEventLoop* FLoop = nullptr;
    QElapsedTimer FClock;
    int FKind = rkGet;
    QString FRequestUrl;
    QUrl FFinalUrl;
    QByteArray FPostData;
    int FRedirects = 0;
    bool FHeadersSeen = false;
    bool FDocBegun = false;
    bool FAborted = false;
    bool FError = false;
    bool FDone = true;
    bool FFollowing = false;
    QString FReason;
    QString FFailText;
    QString FLastResponseLine;
    QString FContentType;
    qint64 FReceived = 0;
};
