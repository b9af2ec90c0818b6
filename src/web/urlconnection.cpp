/*
 * A base connection holds status, content kind and the received document. Two synchronous
 * connections serve local files and built-in resources, and a factory picks a connection by URL
 * scheme. Each Get presets a 404 status, upgrades it only on success, then logs the request and
 * fires OnRequestDone, in that order. Data goes to a stream set by the caller or, by default, to
 * an owned memory buffer capped at kMaxMemoryDocument. Process-wide slots let a hook override the
 * factory and a finder replace resource lookup.
 */
#include "web/urlconnection.h"

#include "config/appdir.h"
#include "platform/resourcelib.h"
#include "web/httpconnection.h"
#include "web/requestlog.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {
// These function-local statics hold the factory hook and the resource finder for the whole
// process. Both stay empty until set.
TURLConnectionHook& hook()
{
    static TURLConnectionHook h;
    return h;
}

TResourceConnection::TFinder& finder()
{
    static TResourceConnection::TFinder f;
    return f;
}

// Cuts at the first '?'. A fragment without a query stays in place.
QString withoutQuery(const QString& url)
{
    const qsizetype q = url.indexOf(u'?');
    return q >= 0 ? url.left(q) : url;
}
} // namespace

// ---------------------------------------------------------------------------

TURLConnection::TURLConnection(QObject* parent) : QObject(parent) {}
TURLConnection::~TURLConnection() = default;

// Post, GetAsync and PostAsync all end in Get, so the async forms finish before they return.
bool TURLConnection::Post(const QString& url)
{
    return Get(url);
}

void TURLConnection::GetAsync(const QString& url)
{
    Get(url);
}

void TURLConnection::PostAsync(const QString& url)
{
    Post(url);
}

// The owned buffer is created only when no stream is set, so a stream given through
// SetReceiveStream is kept.
void TURLConnection::EnsureStream()
{
    if (FStream)
        return;
    FOwnStream = std::make_unique<QBuffer>();
    FOwnStream->open(QIODevice::ReadWrite);
    FStream = FOwnStream.get();
}

// This base version reports 0, and logRequest records that as the byte count.
qint64 TURLConnection::ReceivedCount() const
{
    return 0;
}

QString TURLConnection::StatusText() const
{
    return FStatusText;
}

QString TURLConnection::LastResponseLine() const
{
    return QString();
}

int TURLConnection::StatusCode() const
{
    return FStatusCode;
}

int TURLConnection::State() const
{
    return 0;
}

void TURLConnection::Abort() {}

int TURLConnection::ContentKind() const
{
    return FContentKind;
}

qint64 TURLConnection::ContentLength() const
{
    return FContentLength;
}

QIODevice* TURLConnection::ReceiveStream() const
{
    return FStream;
}

void TURLConnection::SetReceiveStream(QIODevice* stream)
{
    // Dropping the owned buffer discards what it held. Document() then returns empty, since it
    // reads only the owned buffer.
    FOwnStream.reset();
    FStream = stream;
}

QByteArray TURLConnection::Document() const
{
    return FOwnStream ? FOwnStream->data() : QByteArray();
}

bool TURLConnection::writeDocument(const QByteArray& data)
{
    EnsureStream();
    // The memory cap applies only to the owned buffer; a caller's stream takes any amount. A short
    // write also returns false.
    if (FOwnStream && FOwnStream->size() + data.size() > kMaxMemoryDocument)
        return false;
    return FStream->write(data) == data.size();
}

void TURLConnection::fireRequestDone(int request, bool error)
{
    if (OnRequestDone)
        OnRequestDone(*this, Owner.data(), request, error);
}

void TURLConnection::logRequest(const char* method, const QString& url, qint64 elapsedMs)
{
    // A line is logged only when a log was given, with whatever status Get has set by then.
    if (RequestLog)
        RequestLog->Add(QLatin1String(method), QUrl(url), StatusCode(), StatusText(), ReceivedCount(), elapsedMs);
}

// ---------------------------------------------------------------------------

QString TFileConnection::LocalPath(const QString& url)
{
    const QString s = withoutQuery(url);
    if (!s.startsWith(QLatin1String("file://"), Qt::CaseInsensitive))
        return QString();
    QString rest = s.mid(7);
    if (rest.startsWith(QLatin1String("localhost/"), Qt::CaseInsensitive))
        rest = rest.mid(9);
    // file://name and file:///name both name a path from the root.
    if (!rest.startsWith(u'/'))
        rest.prepend(u'/');
    return QUrl::fromPercentEncoding(rest.toUtf8());
}

bool TFileConnection::Get(const QString& url)
{
    // The content kind comes from the extension alone and is set before reading, so a failed
    // request still reports it.
    FStatusCode = 404;
    FStatusText = QStringLiteral("Can't get file");
    FContentLength = 0;
    const QString path = LocalPath(url);
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("bmp") || ext == QLatin1String("gif") || ext == QLatin1String("jpg") ||
        ext == QLatin1String("jpeg") || ext == QLatin1String("png"))
        FContentKind = ckImage;
    else if (ext == QLatin1String("txt"))
        FContentKind = ckText;
    else
        FContentKind = ckHTML;
    QFile f(path);
    // The size check comes before readAll, so a file over the cap is never read into memory.
    // Success also needs the write into the stream to complete.
    bool ok =
        !path.isEmpty() && QFileInfo(path).isFile() && f.open(QIODevice::ReadOnly) && f.size() <= kMaxMemoryDocument;
    if (ok) {
        const QByteArray data = f.readAll();
        ok = writeDocument(data);
        if (ok) {
            FContentLength = data.size();
            FStatusCode = 200;
            FStatusText = QStringLiteral("OK");
        }
    }
    logRequest("GET", url, 0);
    fireRequestDone(rkGet, !ok);
    return ok;
}

// ---------------------------------------------------------------------------

void TResourceConnection::SetFinder(TFinder f)
{
    finder() = std::move(f);
}

TResourceConnection::TFinder TResourceConnection::Finder()
{
    // A finder set through SetFinder wins. Otherwise the resource library in ResourceLibraryDir is
    // loaded, and reloaded whenever that directory changes.
    if (finder())
        return finder();
    return [](const QString& name, const QString& type) {
        // The library stays loaded once asked (again for another program
        // directory).
        static std::unique_ptr<TResourceLibrary> library;
        static QString loadedFrom;
        if (!library || loadedFrom != ResourceLibraryDir()) {
            library.reset();
            loadedFrom = ResourceLibraryDir();
            library = std::make_unique<TResourceLibrary>(loadedFrom);
        }
        return library->Resource(name.toLatin1().constData(), type.toLatin1().constData());
    };
}

bool TResourceConnection::Get(const QString& url)
{
    FStatusCode = 404;
    FStatusText = QStringLiteral("Can't get file");
    QString name = withoutQuery(url);
    if (name.startsWith(QLatin1String("res:///"), Qt::CaseInsensitive))
        name = name.mid(7);
    else if (name.startsWith(QLatin1String("res://"), Qt::CaseInsensitive))
        name = name.mid(6);
    const qsizetype dot = name.lastIndexOf(u'.');
    // Only up to five extension characters are read. "x.htmlfoo" gives "HTMLF", which matches no
    // type.
    const QString ext = dot >= 0 ? name.mid(dot + 1, 5).toUpper() : QString();
    QString type;
    if (ext == QLatin1String("HTM") || ext == QLatin1String("HTML")) {
        type = QStringLiteral("HTML");
        FContentKind = ckHTML;
    } else if (ext == QLatin1String("GIF") || ext == QLatin1String("JPG") || ext == QLatin1String("JPEG") ||
               ext == QLatin1String("PNG") || ext == QLatin1String("BMP")) {
        type = ext;
        FContentKind = ckImage;
    } else if (ext == QLatin1String("TXT")) {
        type = QStringLiteral("TEXT");
        FContentKind = ckText;
    } else {
        FContentKind = ckHTML;
    }
    const TFinder find = Finder();
    QByteArray data = find(name.toUpper(), type);
    if (data.isEmpty() && !ext.isEmpty() && name.toUpper().contains(u'.' + ext))
        data = find(name.left(dot).toUpper(), type);
    bool ok = false;
    if (data.isEmpty()) {
        FStatusText = QStringLiteral("Can't find resource: ") + name;
    } else if (!writeDocument(data)) {
        FStatusText = QStringLiteral("Can't load resource: ") + name;
    } else {
        ok = true;
        FStatusCode = 200;
        FStatusText = QStringLiteral("OK");
        FContentLength = data.size();
    }
    logRequest("GET", url, 0);
    fireRequestDone(rkGet, !ok);
    return ok;
}

// ---------------------------------------------------------------------------

QString UrlProtocol(const QString& url)
{
    // The query is dropped first, so a "://" inside it is not taken for a scheme. A URL that
    // starts with "://" gives an empty protocol.
    const QString s = withoutQuery(url);
    const qsizetype p = s.indexOf(QLatin1String("://"));
    return p > 0 ? s.left(p).toLower() : QString();
}

void SetURLConnectionHook(TURLConnectionHook h)
{
    hook() = std::move(h);
}

// The hook is asked first, and a null answer falls through to dispatch by scheme. The caller owns
// the result. An unknown scheme gives nullptr.
std::unique_ptr<TURLConnection> CreateURLConnection(const QString& url)
{
    if (hook()) {
        if (TURLConnection* c = hook()(url))
            return std::unique_ptr<TURLConnection>(c);
    }
    const QString protocol = UrlProtocol(url);
    if (protocol == QLatin1String("http") || protocol == QLatin1String("https"))
        return std::make_unique<THTTPConnection>();
    if (protocol == QLatin1String("file"))
        return std::make_unique<TFileConnection>();
    if (protocol == QLatin1String("res"))
        return std::make_unique<TResourceConnection>();
    return nullptr;
}
