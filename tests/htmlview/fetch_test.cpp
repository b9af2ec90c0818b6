// The fetch layer of the HTML window against a real local HTTP server:
// pages through the cache, error pages and aborts, cookies, and pictures at
// most ten at a time.
#include "htmlview/htmldocument.h"
#include "htmlview/htmlfetcher.h"
#include "htmlview/imageloader.h"
#include "web/diskcache.h"

#include "httpserver.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QTemporaryDir>

namespace {
class FetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(Server.Start(QString(), &error)) << qPrintable(error);
        Session = std::make_shared<TWebSession>(CacheDir.path(), true);
    }
    void Serve(const QString& rel, const QByteArray& data)
    {
        QFile f(Server.Root() + u'/' + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    TFetchResult Fetch(const QString& url, bool refresh = false, bool frame = false)
    {
        THTMLFetcher fetcher(Session);
        std::optional<TFetchResult> got;
        fetcher.OnStatus = [this](const QString& s) { Statuses << s; };
        fetcher.OnDone = [&](const TFetchResult& r) { got = r; };
        fetcher.Fetch(url, refresh, frame);
        EXPECT_TRUE(WaitFor([&] { return got.has_value(); }, 10000)) << qPrintable(url);
        return got.value_or(TFetchResult());
    }
    int RequestsFor(const QString& path) const
    {
        int n = 0;
        for (const QString& r : Server.Requests())
            n += r.section(u'|', 0, 0).endsWith(u' ' + path);
        return n;
    }
    TestHttpServer Server;
    QTemporaryDir CacheDir;
    std::shared_ptr<TWebSession> Session;
    QStringList Statuses;
};
} // namespace

TEST_F(FetchTest, PageComesFromTheCacheUntilRefreshed)
{
    Serve(QStringLiteral("a.html"), "<html><body>first</body></html>");
    const QString url = Server.Url(QStringLiteral("/a.html"));
    TFetchResult r = Fetch(url);
    EXPECT_EQ(r.Data, QByteArray("<html><body>first</body></html>"));
    EXPECT_FALSE(r.FromCache);
    EXPECT_TRUE(Statuses.contains(QStringLiteral("Text: 31 bytes")));
    EXPECT_EQ(Statuses.last(), QStringLiteral("Received 31 bytes"));
    QString path;
    int kind = -1;
    ASSERT_TRUE(Session->Cache.Lookup(url, &path, &kind));
    EXPECT_EQ(kind, 0);

    Serve(QStringLiteral("a.html"), "<html><body>second</body></html>");
    r = Fetch(url);
    EXPECT_TRUE(r.FromCache);
    EXPECT_TRUE(r.Data.contains("first"));
    EXPECT_EQ(RequestsFor(QStringLiteral("/a.html")), 1);
    // A forced refresh drops the entry and asks the server again.
    r = Fetch(url, true);
    EXPECT_FALSE(r.FromCache);
    EXPECT_TRUE(r.Data.contains("second"));
    EXPECT_EQ(RequestsFor(QStringLiteral("/a.html")), 2);
    EXPECT_TRUE(Fetch(url).Data.contains("second"));
}

TEST_F(FetchTest, ErrorPagesAbortsAndUnsupportedProtocols)
{
    // The server's own page for an error, never reused from the cache.
    const QString missing = Server.Url(QStringLiteral("/status?code=404"));
    TFetchResult r = Fetch(missing);
    EXPECT_TRUE(r.ErrorPage);
    EXPECT_EQ(r.Data, QByteArray("status page"));
    EXPECT_FALSE(Fetch(missing).FromCache);
    EXPECT_EQ(RequestsFor(QStringLiteral("/status")), 2);

    // No answer at all: the status text and code.
    TestHttpServer gone;
    ASSERT_TRUE(gone.Start());
    const QString dead = gone.Url(QStringLiteral("/x.html"));
    gone.Stop();
    r = Fetch(dead);
    EXPECT_TRUE(r.ErrorPage);
    EXPECT_TRUE(r.Data.contains("<p>Statuscode: 0")) << r.Data.constData();

    // A type the window cannot show ends with a message and no page.
    r = Fetch(Server.Url(QStringLiteral("/content-type?t=application/octet-stream")));
    EXPECT_EQ(r.AbortMessage, QStringLiteral("Can't handle Content Type: application/octet-stream"));
    EXPECT_TRUE(r.Data.isEmpty());
    QString path;
    int kind = 0;
    EXPECT_FALSE(
        Session->Cache.Lookup(Server.Url(QStringLiteral("/content-type?t=application/octet-stream")), &path, &kind));
    EXPECT_TRUE(Fetch(Server.Url(QStringLiteral("/content-type?t=text/css"))).AbortMessage.isEmpty());
    EXPECT_TRUE(Fetch(Server.Url(QStringLiteral("/content-type?t=image/gif"))).AbortMessage.isEmpty());

    r = Fetch(QStringLiteral("gopher://h.test/x"));
    EXPECT_EQ(r.Data, QByteArray("Unsupported protocol: gopher"));
    EXPECT_FALSE(r.ErrorPage);
    EXPECT_TRUE(Fetch(QStringLiteral("gopher://h.test/x"), false, true).ErrorPage) << "an error inside a frame";
}

TEST_F(FetchTest, UserAbort)
{
    THTMLFetcher fetcher(Session);
    std::optional<TFetchResult> got;
    fetcher.OnDone = [&](const TFetchResult& r) { got = r; };
    fetcher.Fetch(Server.Url(QStringLiteral("/hang")), false);
    Pump(200);
    fetcher.Abort();
    ASSERT_TRUE(WaitFor([&] { return got.has_value(); }));
    EXPECT_EQ(got->AbortMessage, QStringLiteral("Abort on user request"));
}

TEST_F(FetchTest, CookiesRoundTrip)
{
    Fetch(Server.Url(QStringLiteral("/set-cookie?v=a%3D1")));
    // The store keeps the first segment with its ";".
    EXPECT_EQ(Fetch(Server.Url(QStringLiteral("/echo"))).Data, QByteArray("a=1;"));
}

TEST_F(FetchTest, PicturesAtMostTenAtATimeThroughTheCache)
{
    TImageLoader loader(Session);
    QHash<QString, QImage> got;
    bool idle = false;
    loader.OnImages = [&](const QList<QPair<QUrl, QImage>>& batch) {
        for (const auto& [u, img] : batch)
            got.insert(u.toString(), img);
    };
    loader.OnIdle = [&] { idle = true; };
    for (int i = 0; i < 25; ++i)
        loader.Request(QUrl(Server.Url(QStringLiteral("/held?ms=200&n=%1").arg(i))));
    loader.Request(QUrl(Server.Url(QStringLiteral("/held?ms=200&n=3")))); // asked twice, fetched once
    EXPECT_EQ(loader.Running(), TImageLoader::kMaxRunning);
    EXPECT_EQ(loader.Waiting(), 15);
    ASSERT_TRUE(WaitFor([&] { return idle; }, 20000));
    EXPECT_EQ(got.size(), 25);
    for (const QImage& img : got)
        EXPECT_EQ(img.size(), QSize(2, 2));
    EXPECT_EQ(loader.MaxRunningSeen(), TImageLoader::kMaxRunning);
    THTMLFetcher probe(Session);
    const TFetchResult most = Fetch(Server.Url(QStringLiteral("/inflight-max")), true);
    EXPECT_LE(most.Data.toInt(), TImageLoader::kMaxRunning);
    EXPECT_GT(most.Data.toInt(), 1);
    EXPECT_EQ(RequestsFor(QStringLiteral("/held")), 25);
    EXPECT_GE(Session->Cache.Count(), 25);

    // Another viewer finds them in the cache.
    TImageLoader again(Session);
    int count = 0;
    bool idle2 = false;
    again.OnImages = [&](const QList<QPair<QUrl, QImage>>& batch) { count += int(batch.size()); };
    again.OnIdle = [&] { idle2 = true; };
    for (int i = 0; i < 25; ++i)
        again.Request(QUrl(Server.Url(QStringLiteral("/held?ms=200&n=%1").arg(i))));
    ASSERT_TRUE(WaitFor([&] { return idle2; }));
    EXPECT_EQ(count, 25);
    EXPECT_EQ(RequestsFor(QStringLiteral("/held")), 25);
}

TEST_F(FetchTest, BrokenPicturesAreNull)
{
    Serve(QStringLiteral("bad.png"), "not a picture");
    TImageLoader loader(Session);
    QList<QPair<QUrl, QImage>> got;
    loader.OnImages = [&](const QList<QPair<QUrl, QImage>>& batch) { got += batch; };
    loader.Request(QUrl(Server.Url(QStringLiteral("/bad.png"))));
    loader.Request(QUrl(Server.Url(QStringLiteral("/status?code=404"))));
    ASSERT_TRUE(WaitFor([&] { return got.size() == 2; }));
    for (const auto& g : got)
        EXPECT_TRUE(g.second.isNull());
    EXPECT_EQ(Session->Cache.Count(), 0) << "nothing broken is cached";
}

// The server's charset travels with the page to the decoding.
TEST_F(FetchTest, ServersCharsetDecidesTheText)
{
    for (const char* charset : {"windows-1252", "iso-8859-1", ""}) {
        const TFetchResult r = Fetch(Server.Url(QStringLiteral("/page?charset=") + QLatin1String(charset)));
        THTMLDocument doc;
        doc.Load(r.Data, r.Url, r.Kind, r.ContentType);
        EXPECT_EQ(doc.Text().trimmed(), QStringLiteral("\u00e4")) << charset;
    }
    const TFetchResult r = Fetch(Server.Url(QStringLiteral("/page?charset=utf-8")));
    EXPECT_EQ(r.ContentType, QStringLiteral("text/html; charset=utf-8"));
    THTMLDocument doc;
    doc.Load(r.Data, r.Url, r.Kind, r.ContentType);
    EXPECT_EQ(doc.Text().trimmed(), QStringLiteral("\ufffd")) << "a byte that is no UTF-8 in a UTF-8 page";
}

namespace {
QByteArray pngOf(const QSize& size, QRgb color)
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(color);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

// The headers of a BMP file that claims a size (no pixels follow): what a
// hostile server sends to make a decoder allocate.
QByteArray bmpHeaderOf(qint32 width, qint32 height)
{
    QByteArray b;
    QDataStream s(&b, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::LittleEndian);
    s.writeRawData("BM", 2);
    s << quint32(54 + 64) << quint32(0) << quint32(54);
    s << quint32(40) << width << height << quint16(1) << quint16(24) << quint32(0) << quint32(0) << qint32(2835)
      << qint32(2835) << quint32(0) << quint32(0);
    b.append(64, '\0');
    return b;
}
} // namespace

TEST(PictureDecoding, SizeIsCheckedBeforeDecoding)
{
    const QByteArray small = pngOf(QSize(100, 100), qRgb(200, 10, 10)); // 40000 bytes decoded
    const struct {
        const char* name;
        QByteArray bytes;
        qint64 room;
        bool decoded;
        bool overRoom;
    } cases[] = {
        {"small picture", small, -1, true, false},
        {"fits the room exactly", small, 40000, true, false},
        {"one byte over the room", small, 39999, false, true},
        {"no room at all", small, 0, false, true},
        {"long banner", pngOf(QSize(8000, 20), qRgb(1, 2, 3)), -1, true, false},
        {"side over the limit", bmpHeaderOf(TImageLoader::kMaxImageSide + 1, 10), -1, false, false},
        {"absurd size claimed", bmpHeaderOf(100000, 100000), -1, false, false},
        {"pixel count over the limit", bmpHeaderOf(4097, 4097), -1, false, false},
        {"negative size claimed", bmpHeaderOf(-5, 0), -1, false, false},
        {"no picture", QByteArray("<html>not a picture</html>"), -1, false, false},
        {"empty", QByteArray(), -1, false, false},
    };
    for (const auto& c : cases) {
        bool over = !c.overRoom;
        const QImage img = TImageLoader::Decode(c.bytes, c.room, &over);
        EXPECT_EQ(!img.isNull(), c.decoded) << c.name;
        EXPECT_EQ(over, c.overRoom) << c.name;
    }
}

// Two loaders of one window (a page and its frame) share one budget of
// decoded pixels: what goes over it arrives as a missing picture, from the
// net or from the cache, and a page that goes gives its share back.
TEST_F(FetchTest, LoadersOfOneWindowShareThePictureBudget)
{
    const qint64 each = 100 * 100 * 4;
    for (int i = 0; i < 6; ++i)
        Serve(QStringLiteral("p%1.png").arg(i), pngOf(QSize(100, 100), qRgb(10 * i, 0, 0)));
    auto shared = std::make_shared<TImageSlots>();
    shared->Budget = 3 * each + each / 2;
    TImageLoader page(Session), frame(Session);
    page.ShareSlots(shared);
    frame.ShareSlots(shared);
    QList<QImage> got;
    const auto collect = [&](const QList<QPair<QUrl, QImage>>& batch) {
        for (const auto& b : batch)
            got << b.second;
    };
    page.OnImages = collect;
    frame.OnImages = collect;
    const auto request = [&](TImageLoader& l, int from, int to) {
        for (int i = from; i < to; ++i)
            l.Request(QUrl(Server.Url(QStringLiteral("/p%1.png").arg(i))));
    };
    request(page, 0, 3);
    request(frame, 3, 6);
    ASSERT_TRUE(WaitFor([&] { return got.size() == 6; }, 10000));
    const auto shown = [&] {
        return std::count_if(got.begin(), got.end(), [](const QImage& i) { return !i.isNull(); });
    };
    EXPECT_EQ(shown(), 3);
    EXPECT_EQ(page.OverBudget() + frame.OverBudget(), 3);
    EXPECT_EQ(shared->Held, 3 * each);
    EXPECT_EQ(page.HeldBytes() + frame.HeldBytes(), shared->Held);
    EXPECT_LE(shared->Held, shared->Budget);
    // Refused pictures are good ones: they went into the cache all the same.
    EXPECT_EQ(Session->Cache.Count(), 6);

    // The frame's page goes: its pictures' bytes come back. Then the
    // page's next one: every picture comes from the cache within the
    // budget, and those over it are not fetched again from the net.
    frame.Clear();
    frame.ReleasePictures();
    EXPECT_EQ(shared->Held, page.HeldBytes());
    page.Clear();
    page.ReleasePictures();
    EXPECT_EQ(shared->Held, 0);
    got.clear();
    request(page, 0, 6);
    ASSERT_TRUE(WaitFor([&] { return got.size() == 6; }, 10000));
    EXPECT_EQ(shown(), 3);
    EXPECT_EQ(shared->Held, 3 * each);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(RequestsFor(QStringLiteral("/p%1.png").arg(i)), 1) << i;
    page.ReleasePictures();
    EXPECT_EQ(shared->Held, 0);
}

// A page read from the cache is the page as it came: from the address the
// redirect ended at (its relative links go there) and with the charset its
// server named in the header only.
TEST_F(FetchTest, CachedPagesKeepTheirFinalAddressAndCharset)
{
    QDir().mkpath(Server.Root() + QStringLiteral("/sub"));
    Serve(QStringLiteral("sub/target.html"), "<html><body><a id=n href=\"next.html\">next</a></body></html>");
    const QString asked = Server.Url(QStringLiteral("/redirect?to=/sub/target.html"));
    const QUrl target(Server.Url(QStringLiteral("/sub/target.html")));
    const QString koi = Server.Url(QStringLiteral("/page?charset=koi8-r"));
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "from the cache" : "from the server");
        TFetchResult r = Fetch(asked);
        EXPECT_EQ(r.FromCache, cached);
        EXPECT_EQ(r.Url, target);
        THTMLDocument page;
        page.Load(r.Data, r.Url, r.Kind, r.ContentType);
        EXPECT_EQ(page.BaseUrl().resolved(QUrl(QStringLiteral("next.html"))),
                  QUrl(Server.Url(QStringLiteral("/sub/next.html"))));

        r = Fetch(koi);
        EXPECT_EQ(r.FromCache, cached);
        EXPECT_EQ(r.ContentType, QStringLiteral("text/html; charset=koi8-r"));
        THTMLDocument doc;
        doc.Load(r.Data, r.Url, r.Kind, r.ContentType);
        EXPECT_EQ(doc.Text().trimmed(), QStringLiteral("\u0414")) << "0xE4 is De in KOI8-R";
    }
    EXPECT_EQ(RequestsFor(QStringLiteral("/page")), 1);
    EXPECT_EQ(RequestsFor(QStringLiteral("/sub/target.html")), 1);
}

// What the cache keeps beside a document: read back by a new cache on the
// same directory; an entry of an older cache (no such file) and a file that
// holds no address are read without it; eviction takes it along.
TEST(CacheInfo, KeptBesideTheDocumentAndOlderEntriesStillRead)
{
    QTemporaryDir dir;
    QString pagePath, oldPath;
    {
        TDiskCache cache(dir.path());
        cache.Persistent = true;
        pagePath = cache.Add(QStringLiteral("http://h.example/a"), 0);
        oldPath = cache.Add(QStringLiteral("http://h.example/old.html"), 0);
        for (const QString& p : {pagePath, oldPath}) {
            QFile f(p);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("<p>x</p>");
        }
        EXPECT_TRUE(TDiskCache::WriteInfo(
            pagePath, {QStringLiteral("http://h.example/b/c.html"), QStringLiteral("text/html; charset=koi8-r")}));
    }
    TDiskCache again(dir.path());
    QString path;
    int kind = -1;
    TCacheInfo info;
    ASSERT_TRUE(again.Lookup(QStringLiteral("http://h.example/a"), &path, &kind, &info));
    EXPECT_EQ(path, pagePath);
    EXPECT_EQ(info.FinalUrl, QStringLiteral("http://h.example/b/c.html"));
    EXPECT_EQ(info.ContentType, QStringLiteral("text/html; charset=koi8-r"));
    ASSERT_TRUE(again.Lookup(QStringLiteral("http://h.example/old.html"), &path, &kind, &info));
    EXPECT_TRUE(info.FinalUrl.isEmpty());
    EXPECT_TRUE(info.ContentType.isEmpty());
    // Only a web address is taken for the page's address.
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "http://"}) {
        QFile f(pagePath + QStringLiteral(".inf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bad) + "\r\ntext/html\r\n");
        f.close();
        ASSERT_TRUE(again.Lookup(QStringLiteral("http://h.example/a"), &path, &kind, &info));
        EXPECT_TRUE(info.FinalUrl.isEmpty()) << bad;
        EXPECT_EQ(info.ContentType, QStringLiteral("text/html"));
    }
    // A new entry never takes what a file of its name left behind.
    const QString next = dir.filePath(QStringLiteral("m%1.html.inf").arg(again.Counter()));
    {
        QFile stale(next);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("http://evil.example/\r\ntext/html; charset=koi8-r\r\n");
    }
    EXPECT_EQ(again.Add(QStringLiteral("http://h.example/new.html"), 0) + QStringLiteral(".inf"), next);
    EXPECT_FALSE(QFile::exists(next));
    again.Remove(QStringLiteral("http://h.example/a"));
    EXPECT_FALSE(QFile::exists(pagePath));
    EXPECT_FALSE(QFile::exists(pagePath + QStringLiteral(".inf")));
}
