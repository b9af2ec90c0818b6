#pragma once
// The pictures of one viewer: three lists (waiting, running, received).
// Pictures from the disk cache and from non-HTTP addresses (file, res) are
// answered at once; HTTP pictures wait in a queue and at most kMaxRunning
// of them are fetched at a time. What arrives is handed over in batches from
// a timer, never from inside a layout, and goes into the disk cache.
//
// Decoded pictures cost far more than their bytes on the wire (a few
// kilobytes of PNG can unpack to a gigabyte), so a picture's size is read
// from its header before it is decoded: pictures without a size, with an
// absurd one, or that would take the window over its budget of decoded
// pixels are refused and shown as missing pictures (empty boxes). The
// budget belongs to the window: its frames' loaders share it, and a loader
// gives back what it holds when its page goes.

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

// Bytes of decoded pictures one window may hold (all its frames together).
inline constexpr qint64 kWindowPictureBudget = qint64(64) * 1024 * 1024;

// The fetch slots and the picture budget the loaders of one window share
// (its frames' loaders).
struct TImageSlots {
    int Running = 0;
    QList<QPointer<TImageLoader>> Waiting;
    // Decoded picture bytes the window may hold, and holds now.
    qint64 Budget = kWindowPictureBudget;
    qint64 Held = 0;
    qint64 Room() const { return qMax<qint64>(0, Budget - Held); }
};

class TImageLoader : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRunning = 10;
    static constexpr int kMaxImages = 300;
    static constexpr qint64 kMaxImageBytes = 4 * 1024 * 1024;
    // A picture may be long or tall, but not have more pixels than this.
    static constexpr int kMaxImageSide = 8192;
    static constexpr qint64 kMaxImagePixels = qint64(4096) * 4096;

    TImageLoader(std::shared_ptr<TWebSession> session, QObject* parent = nullptr);
    ~TImageLoader() override;

    // Asks for a picture once (again asking does nothing).
    void Request(const QUrl& url);
    // Drops everything, ends the running fetches. The pictures already
    // handed over stay counted until ReleasePictures (the page that shows
    // them may stay when the next one does not come).
    void Clear();
    // The page no longer holds the pictures handed over: their bytes go
    // back to the window's budget.
    void ReleasePictures();

    int Requested() const { return int(FRequested.size()); }
    int ReceivedCount() const { return FReceivedCount; }
    int Waiting() const { return int(FWaiting.size()); }
    int Running() const { return int(FRunning.size()); }
    bool Pending() const { return !FWaiting.isEmpty() || !FRunning.isEmpty() || !FReceived.isEmpty(); }
    // The most fetches that ran at one time.
    int MaxRunningSeen() const { return FMaxRunningSeen; }
    // Decoded bytes of the pictures this loader handed over for its page,
    // and how many it refused for the window's budget.
    qint64 HeldBytes() const { return FHeld; }
    int OverBudget() const { return FOverBudget; }

    // A batch of pictures that came (a null image for one that failed).
    std::function<void(const QList<QPair<QUrl, QImage>>& images)> OnImages;
    std::function<void(int received, int requested)> OnProgress;
    // Nothing waits or runs any more.
    std::function<void()> OnIdle;

    // Fetches count against these slots from now on (shared with the
    // window's other loaders).
    void ShareSlots(std::shared_ptr<TImageSlots> shared);
    std::shared_ptr<TImageSlots> Slots() const { return FSlots; }

    // Decodes picture bytes within the size limits and, when room is not
    // negative, only when the decoded picture takes at most room bytes;
    // null otherwise. The size is checked from the header, before decoding.
    // overRoom tells a picture refused only for the room.
    static QImage Decode(const QByteArray& bytes, qint64 room = -1, bool* overRoom = nullptr);
    // Whether a picture of this size passes the size limits.
    static bool AcceptableSize(const QSize& size);

private:
    void startNext();
    // Lets the loaders that wait for a slot try again.
    void wakeOthers();
    void arrived(const QUrl& url, const QImage& image);
    // Decodes within the window's room; counts a refusal for the budget.
    QImage decodeForWindow(const QByteArray& bytes);
    void flush();
    std::shared_ptr<TWebSession> FSession;
    std::shared_ptr<TImageSlots> FSlots = std::make_shared<TImageSlots>();
    QSet<QString> FRequested;
    QList<QUrl> FWaiting;
    QHash<THTTPConnection*, QUrl> FRunning;
    QList<QPair<QUrl, QImage>> FReceived;
    int FReceivedCount = 0;
    int FMaxRunningSeen = 0;
    qint64 FHeld = 0;
    int FOverBudget = 0;
    QTimer FTimer;
};
