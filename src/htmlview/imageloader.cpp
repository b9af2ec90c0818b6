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
}

QImage TImageLoader::Decode(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes.size() > kMaxImageBytes)
        return {};
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxImageSide || size.height() > kMaxImageSide))
        return {};
    QImage img;
    if (!reader.read(&img))
        return {};
    if (img.width() > kMaxImageSide || img.height() > kMaxImageSide)
        return {};
    return img;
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
                const QImage img = Decode(f.readAll());
                if (!img.isNull()) {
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
        img = Decode(conn->Document());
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
                const QByteArray data = c->Document();
                img = Decode(data);
                if (!img.isNull()) {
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
    FReceived.clear();
    FRequested.clear();
    FReceivedCount = 0;
    if (freed)
        wakeOthers();
}
