#include "htmlview/imageloader.h"

#include "htmlview/htmlfetcher.h"
#include "web/httpconnection.h"
#include "web/urlconnection.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QSaveFile>

TImageLoader::TImageLoader(std::shared_ptr<TWebSession> session, QObject* parent)
    : QObject(parent), FSession(std::move(session))
{
    FTimer.setSingleShot(true);
    FTimer.setInterval(30);
    connect(&FTimer, &QTimer::timeout, this, &TImageLoader::flush);
}

TImageLoader::~TImageLoader()
{
    Clear();
    ReleasePictures();
}

void TImageLoader::ReleasePictures()
{
    FSlots->Held -= FHeld;
    FHeld = 0;
    FOverBudget = 0;
}

bool TImageLoader::AcceptableSize(const QSize& size)
{
    return size.isValid() && !size.isEmpty() && size.width() <= kMaxImageSide && size.height() <= kMaxImageSide &&
           qint64(size.width()) * size.height() <= kMaxImagePixels;
}

QImage TImageLoader::Decode(const QByteArray& bytes, qint64 room, bool* overRoom)
{
    if (overRoom)
        *overRoom = false;
    if (bytes.isEmpty() || bytes.size() > kMaxImageBytes)
        return {};
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf);
    // The header's size decides before anything is allocated; a picture
    // that does not tell its size would leave that to the decoder.
    const QSize size = reader.size();
    if (!AcceptableSize(size))
        return {};
    const auto tooBig = [room, overRoom](qint64 bytes) {
        if (room < 0 || bytes <= room)
            return false;
        if (overRoom)
            *overRoom = true;
        return true;
    };
    const QImage::Format format = reader.imageFormat();
    const int bits = format == QImage::Format_Invalid ? 32 : qMax(1, int(QImage::toPixelFormat(format).bitsPerPixel()));
    if (tooBig(qint64(size.width()) * size.height() * bits / 8))
        return {};
    QImage img;
    if (!reader.read(&img))
        return {};
    if (!AcceptableSize(img.size()) || tooBig(img.sizeInBytes()))
        return {};
    return img;
}

QImage TImageLoader::decodeForWindow(const QByteArray& bytes)
{
    bool over = false;
    QImage img = Decode(bytes, FSlots->Room(), &over);
    if (over)
        ++FOverBudget;
    return img;
}

void TImageLoader::ShareSlots(std::shared_ptr<TImageSlots> shared)
{
    // What this loader holds moves to the window's account.
    FSlots->Held -= FHeld;
    FSlots = std::move(shared);
    FSlots->Held += FHeld;
}

void TImageLoader::Request(const QUrl& url)
{
    const QString key = url.toString();
    if (!url.isValid() || FRequested.contains(key) || FRequested.size() >= kMaxImages)
        return;
    FRequested.insert(key);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        QString path;
        int kind = 0;
        if (FSession->Cache.Lookup(key, &path, &kind)) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly) && f.size() <= kMaxImageBytes) {
                const int refusedBefore = FOverBudget;
                const QImage img = decodeForWindow(f.readAll());
                // Over the budget it would be no different from the net.
                if (!img.isNull() || FOverBudget > refusedBefore) {
                    arrived(url, img);
                    return;
                }
            }
        }
        FWaiting << url;
        startNext();
        return;
    }
    // Local pictures are read at once (handed over with the next batch).
    std::unique_ptr<TURLConnection> conn = CreateURLConnection(key);
    QImage img;
    if (conn && conn->Get(key))
        img = decodeForWindow(conn->Document());
    arrived(url, img);
}

void TImageLoader::startNext()
{
    while (FSlots->Running < kMaxRunning && !FWaiting.isEmpty()) {
        const QUrl url = FWaiting.takeFirst();
        auto* conn = new THTTPConnection(this);
        conn->Cookies = &FSession->Cookies;
        conn->RequestLog = FSession->Log.get();
        conn->ProxyHost = FSession->ProxyHost;
        conn->ProxyPort = FSession->ProxyPort;
        conn->MaxDocumentSize = kMaxImageBytes;
        conn->OnRequestDone = [this](TURLConnection& sender, QObject*, int, bool error) {
            auto* c = static_cast<THTTPConnection*>(&sender);
            const QUrl u = FRunning.take(c);
            --FSlots->Running;
            QImage img;
            if (!error) {
                const int refusedBefore = FOverBudget;
                const QByteArray data = c->Document();
                img = decodeForWindow(data);
                // A picture refused for the budget is still a good one: the
                // next page (or window) may show it from the cache.
                if (!img.isNull() || FOverBudget > refusedBefore) {
                    const QString path = FSession->Cache.Add(u.toString(), ckImage);
                    if (!path.isEmpty()) {
                        QSaveFile f(path);
                        if (f.open(QIODevice::WriteOnly)) {
                            f.write(data);
                            f.commit();
                        }
                    }
                }
            }
            c->deleteLater();
            arrived(u, img);
            startNext();
            wakeOthers();
        };
        FRunning.insert(conn, url);
        ++FSlots->Running;
        FMaxRunningSeen = qMax(FMaxRunningSeen, int(FRunning.size()));
        conn->GetAsync(url.toString());
    }
    if (!FWaiting.isEmpty() && !FSlots->Waiting.contains(this))
        FSlots->Waiting << this;
}

void TImageLoader::wakeOthers()
{
    const QList<QPointer<TImageLoader>> waiting = std::exchange(FSlots->Waiting, {});
    for (const QPointer<TImageLoader>& l : waiting)
        if (l && l != this)
            l->startNext();
        else if (l)
            FSlots->Waiting << l;
}

void TImageLoader::arrived(const QUrl& url, const QImage& image)
{
    // Decoded within the room a moment ago; counted from now on.
    FHeld += image.sizeInBytes();
    FSlots->Held += image.sizeInBytes();
    FReceived << qMakePair(url, image);
    ++FReceivedCount;
    if (!FTimer.isActive())
        FTimer.start();
}

void TImageLoader::flush()
{
    const QList<QPair<QUrl, QImage>> batch = std::exchange(FReceived, {});
    if (!batch.isEmpty() && OnImages)
        OnImages(batch);
    if (OnProgress)
        OnProgress(FReceivedCount, int(FRequested.size()));
    if (!Pending() && OnIdle)
        OnIdle();
}

void TImageLoader::Clear()
{
    FTimer.stop();
    for (auto it = FRunning.begin(); it != FRunning.end(); ++it) {
        it.key()->OnRequestDone = nullptr;
        it.key()->Abort();
        it.key()->deleteLater();
    }
    FSlots->Running -= int(FRunning.size());
    FSlots->Waiting.removeAll(QPointer<TImageLoader>(this));
    const bool freed = !FRunning.isEmpty();
    FRunning.clear();
    FWaiting.clear();
    // Pictures not handed over yet are dropped here, and their bytes with them.
    for (const auto& r : std::as_const(FReceived)) {
        FHeld -= r.second.sizeInBytes();
        FSlots->Held -= r.second.sizeInBytes();
    }
    FReceived.clear();
    FRequested.clear();
    FReceivedCount = 0;
    if (freed)
        wakeOthers();
}
