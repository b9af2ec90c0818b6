#pragma once
// The pictures of one viewer: three lists (waiting, running, received).
// Pictures from the disk cache and from non-HTTP addresses (file, res) are
// answered at once; HTTP pictures wait in a queue and at most kMaxRunning
// of them are fetched at a time. What arrives is handed over in batches from
// a timer, never from inside a layout, and goes into the disk cache.

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>

class THTTPConnection;
class TURLConnection;
class TImageLoader;
struct TWebSession;

// The fetch slots the loaders of one window share (its frames' loaders).
struct TImageSlots {
    int Running = 0;
    QList<QPointer<TImageLoader>> Waiting;
};

class TImageLoader : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRunning = 10;
    static constexpr int kMaxImages = 300;
    static constexpr qint64 kMaxImageBytes = 4 * 1024 * 1024;
    static constexpr int kMaxImageSide = 4096;

    TImageLoader(std::shared_ptr<TWebSession> session, QObject* parent = nullptr);
    ~TImageLoader() override;

    // Asks for a picture once (again asking does nothing).
    void Request(const QUrl& url);
    // Drops everything, ends the running fetches.
    void Clear();

    int Requested() const { return int(FRequested.size()); }
    int ReceivedCount() const { return FReceivedCount; }
    int Waiting() const { return int(FWaiting.size()); }
    int Running() const { return int(FRunning.size()); }
    bool Pending() const { return !FWaiting.isEmpty() || !FRunning.isEmpty() || !FReceived.isEmpty(); }
    // The most fetches that ran at one time.
    int MaxRunningSeen() const { return FMaxRunningSeen; }

    // A batch of pictures that came (a null image for one that failed).
    std::function<void(const QList<QPair<QUrl, QImage>>& images)> OnImages;
    std::function<void(int received, int requested)> OnProgress;
    // Nothing waits or runs any more.
    std::function<void()> OnIdle;

    // Fetches count against these slots from now on (shared with the
    // window's other loaders).
    void ShareSlots(std::shared_ptr<TImageSlots> shared) { FSlots = std::move(shared); }
    std::shared_ptr<TImageSlots> Slots() const { return FSlots; }

    // Decodes picture bytes within the size limits; null when they are none.
    static QImage Decode(const QByteArray& bytes);

private:
    void startNext();
    // Lets the loaders that wait for a slot try again.
    void wakeOthers();
    void arrived(const QUrl& url, const QImage& image);
    void flush();
    std::shared_ptr<TWebSession> FSession;
    std::shared_ptr<TImageSlots> FSlots = std::make_shared<TImageSlots>();
    QSet<QString> FRequested;
    QList<QUrl> FWaiting;
    QHash<THTTPConnection*, QUrl> FRunning;
    QList<QPair<QUrl, QImage>> FReceived;
    int FReceivedCount = 0;
    int FMaxRunningSeen = 0;
    QTimer FTimer;
};
