// The fetch layer of the HTML window against a real local HTTP server:
// pages through the cache, error pages and aborts, cookies, and pictures at
// most ten at a time.
#include "htmlview/htmlfetcher.h"
#include "htmlview/imageloader.h"

#include "httpserver.h"
#include "waitfor.h"

#include <gtest/gtest.h>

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
    EXPECT_FALSE(Session->Cache.Lookup(Server.Url(QStringLiteral("/content-type?t=application/octet-stream")), &path,
                                       &kind));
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
