#pragma once
// URL connections: fetch one URL by protocol into a stream. THTTPConnection
// (httpconnection.h) serves http and https, TFileConnection local files and
// TResourceConnection the program's resource library. CreateURLConnection
// picks one by the URL's protocol.
//
// A connection serves one request at a time and is freed by its user. It
// writes the document into its receive stream: one the caller supplies (and
// owns), or a memory buffer it creates itself. A fetch reports through its
// result, its status code and text, and the request-done event; it never
// throws.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QBuffer;
class QIODevice;
class TRequestLog;

// Content kinds of a fetched document.
enum TContentKind { ckHTML = 0, ckText = 1, ckImage = 2 };
// Request kinds reported with the request-done event.
enum TRequestKind { rkGet = 0, rkPost = 1, rkHead = 2 };

class TURLConnection : public QObject {
    Q_OBJECT
public:
    explicit TURLConnection(QObject* parent = nullptr);
    ~TURLConnection() override;

    // Operations. The synchronous ones return whether the document arrived
    // (status 200 for files and resources, a 2xx status for HTTP).
    virtual bool Get(const QString& url) = 0;
    virtual bool Post(const QString& url);
    // The base class fetches synchronously; HTTP starts the request and
    // returns, the request-done event tells the end.
    virtual void GetAsync(const QString& url);
    virtual void PostAsync(const QString& url);
    // Creates an owned memory stream when there is none.
    virtual void EnsureStream();
    virtual qint64 ReceivedCount() const;
    virtual QString StatusText() const;
    virtual QString LastResponseLine() const;
    virtual int StatusCode() const;
    // 0 idle; HTTP: 1 while a request runs.
    virtual int State() const;
    virtual void Abort();
    virtual int ContentKind() const;
    virtual qint64 ContentLength() const;

    // The receive stream: the caller's (not owned) or the connection's own.
    QIODevice* ReceiveStream() const;
    void SetReceiveStream(QIODevice* stream);
    // The document received into the connection's own memory stream.
    QByteArray Document() const;

    // Request data.
    QIODevice* PostStream = nullptr; // the caller's
    QString PostContentType;
    QString CookieHeader;
    QString ProxyHost;
    int ProxyPort = 80;
    QString UserName;
    QString Password;
    // The window that owns the request; handed back with request done.
    QPointer<QObject> Owner;
    // Every request is written to this log when set (the caller's).
    TRequestLog* RequestLog = nullptr;

    // Events; unset ones are not fired.
    std::function<void(TURLConnection& sender, QObject* owner, int request, bool error)> OnRequestDone;
    std::function<void(TURLConnection& sender, int request)> OnRequestBegin;
    std::function<void(TURLConnection& sender, const QByteArray& line)> OnHeaderData;
    std::function<void(TURLConnection& sender)> OnHeaderEnd;
    std::function<void(TURLConnection& sender)> OnDocBegin;
    std::function<void(TURLConnection& sender, const QByteArray& data)> OnDocData;

protected:
    // Writes a block to the receive stream; false (and nothing written)
    // when the document would pass the limit of a memory stream.
    bool writeDocument(const QByteArray& data);
    void fireRequestDone(int request, bool error);
    void logRequest(const char* method, const QString& url, qint64 elapsedMs);

    int FStatusCode = 404;
    QString FStatusText = QStringLiteral("Can't get file");
    int FContentKind = ckHTML;
    qint64 FContentLength = 0;

private:
    QIODevice* FStream = nullptr;
    std::unique_ptr<QBuffer> FOwnStream;
};

// Documents that go into memory are limited to this size.
inline constexpr qint64 kMaxMemoryDocument = 64 * 1024 * 1024;

// A local file: file:///path (a query is ignored).
class TFileConnection : public TURLConnection {
    Q_OBJECT
public:
    using TURLConnection::TURLConnection;
    bool Get(const QString& url) override;
    // The local path a file URL names; empty when it names none.
    static QString LocalPath(const QString& url);
};

// A resource of the program's resource library: res:///name.ext. The
// extension chooses the resource type (HTM/HTML → HTML, GIF, JPG, JPEG, PNG,
// BMP, TXT → TEXT); a missing name.EXT is tried again as name.
class TResourceConnection : public TURLConnection {
    Q_OBJECT
public:
    // Finds the bytes of a resource by name and type; empty when missing.
    using TFinder = std::function<QByteArray(const QString& name, const QString& type)>;

    using TURLConnection::TURLConnection;
    bool Get(const QString& url) override;
    // Where resources come from: the resource library in the program
    // directory unless another finder is set (one per process).
    static void SetFinder(TFinder finder);
    static TFinder Finder();
};

// The protocol of a URL in lower case: the text before "://" (anything from
// the first '?' on ignored); empty when there is none.
QString UrlProtocol(const QString& url);

// Creates the connection for the URL's protocol (http, https, file, res),
// or none. An application hook, when set, is asked first.
using TURLConnectionHook = std::function<TURLConnection*(const QString& url)>;
void SetURLConnectionHook(TURLConnectionHook hook);
std::unique_ptr<TURLConnection> CreateURLConnection(const QString& url);
