// URL connections by protocol: local files, the resource library, and HTTP
// against a real local server, with the request log.
#include "serverutil.h"
#include "testtree.h"
#include "waitfor.h"
#include "web/httpconnection.h"
#include "web/requestlog.h"
#include "web/urlconnection.h"
#include "webtest.h"

#include <gtest/gtest.h>

#include "testpaths.h"
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

TEST(URLConnection, FactoryPicksTheConnectionByProtocol)
{
    struct Case {
        const char* url;
        const char* protocol;
        const char* kind; // class name, empty for none
    } cases[] = {
        {"http://h.example/", "http", "THTTPConnection"},
        {"HTTPS://h.example/", "https", "THTTPConnection"},
        {"File:///tmp/a.html", "file", "TFileConnection"},
        {"res:///logo.gif", "res", "TResourceConnection"},
        {"ftp://h.example/", "ftp", ""},
        {"mailto:someone@h.example", "", ""},
        // The protocol is read before any query.
        {"page?next=http://h.example/", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UrlProtocol(QLatin1String(c.url)), QLatin1String(c.protocol)) << c.url;
        const std::unique_ptr<TURLConnection> conn = CreateURLConnection(QLatin1String(c.url));
        EXPECT_EQ(conn ? QLatin1String(conn->metaObject()->className()) : QLatin1String(""), QLatin1String(c.kind))
            << c.url;
    }
    // The application hook is asked first.
    SetURLConnectionHook([](const QString& url) -> TURLConnection* {
        return url.startsWith(QLatin1String("ftp:")) ? new TFileConnection : nullptr;
    });
    EXPECT_NE(CreateURLConnection(QStringLiteral("ftp://h.example/")), nullptr);
    EXPECT_NE(dynamic_cast<THTTPConnection*>(CreateURLConnection(QStringLiteral("http://h.example/")).get()), nullptr);
    SetURLConnectionHook(nullptr);
}

TEST(URLConnection, FileUrlsLoadLocalFiles)
{
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("a page.HTM"));
    QFile f(page);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<p>local</p>");
    f.close();
    QFile pic(dir.filePath(QStringLiteral("p.JPEG")));
    ASSERT_TRUE(pic.open(QIODevice::WriteOnly));
    pic.write("jpeg");
    pic.close();

    TFileConnection c;
    EXPECT_EQ(c.StatusCode(), 404);
    EXPECT_EQ(c.StatusText(), QStringLiteral("Can't get file"));
    const QString url = QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(page, "/")) +
                        QStringLiteral("?ignored=1");
    ASSERT_TRUE(c.Get(url)) << qPrintable(url);
    EXPECT_EQ(c.Document(), QByteArray("<p>local</p>"));
    EXPECT_EQ(c.StatusCode(), 200);
    EXPECT_EQ(c.ContentLength(), 12);
    EXPECT_EQ(c.ContentKind(), ckHTML);

    TFileConnection image;
    ASSERT_TRUE(image.Get(QStringLiteral("file://") + dir.filePath(QStringLiteral("p.JPEG"))));
    EXPECT_EQ(image.ContentKind(), ckImage);

    // A missing file: the start values stay, request done reports the error.
    TFileConnection missing;
    bool doneWithError = false;
    missing.OnRequestDone = [&](TURLConnection&, QObject*, int, bool error) { doneWithError = error; };
    EXPECT_FALSE(missing.Get(QStringLiteral("file://") + dir.filePath(QStringLiteral("none.txt"))));
    EXPECT_TRUE(doneWithError);
    EXPECT_EQ(missing.StatusCode(), 404);
    EXPECT_EQ(missing.StatusText(), QStringLiteral("Can't get file"));
    EXPECT_EQ(missing.ContentKind(), ckText);
    EXPECT_FALSE(TFileConnection().Get(QStringLiteral("file://") + dir.path())); // a directory

    EXPECT_EQ(TFileConnection::LocalPath(QStringLiteral("file:///tmp/a%20b.html?x")), QStringLiteral("/tmp/a b.html"));
    EXPECT_EQ(TFileConnection::LocalPath(QStringLiteral("file://localhost/tmp/x")), QStringLiteral("/tmp/x"));
    EXPECT_EQ(TFileConnection::LocalPath(QStringLiteral("http://h/x")), QString());

    // A caller's stream receives the document and stays the caller's.
    QBuffer mine;
    mine.open(QIODevice::WriteOnly);
    TFileConnection into;
    into.SetReceiveStream(&mine);
    ASSERT_TRUE(into.Get(url));
    EXPECT_EQ(mine.data(), QByteArray("<p>local</p>"));
}

TEST(URLConnection, ResourceUrlsByTypeWithAndWithoutTheExtension)
{
    QMap<QString, QByteArray> resources = {
        {QStringLiteral("LOGO.GIF|GIF"), "gif with extension"},
        {QStringLiteral("BANNER|GIF"), "gif without extension"},
        {QStringLiteral("HELP.HTM|HTML"), "<html>help</html>"},
        {QStringLiteral("README|TEXT"), "text"},
    };
    QStringList asked;
    TResourceConnection::SetFinder([&](const QString& name, const QString& type) {
        asked << name + u'|' + type;
        return resources.value(name + u'|' + type);
    });
    struct Case {
        const char* url;
        const char* document;
        int kind;
        const char* firstAsked;
    } cases[] = {
        {"res:///logo.gif", "gif with extension", ckImage, "LOGO.GIF|GIF"},
        {"RES://banner.gif?x=1", "gif without extension", ckImage, "BANNER.GIF|GIF"},
        {"res:///help.htm", "<html>help</html>", ckHTML, "HELP.HTM|HTML"},
        {"res:///readme.txt", "text", ckText, "README.TXT|TEXT"},
    };
    for (const Case& c : cases) {
        asked.clear();
        TResourceConnection r;
        bool error = true;
        r.OnRequestDone = [&](TURLConnection&, QObject*, int, bool e) { error = e; };
        ASSERT_TRUE(r.Get(QLatin1String(c.url))) << c.url;
        EXPECT_FALSE(error);
        EXPECT_EQ(r.Document(), QByteArray(c.document)) << c.url;
        EXPECT_EQ(r.ContentKind(), c.kind) << c.url;
        EXPECT_EQ(r.StatusCode(), 200);
        EXPECT_EQ(asked.value(0), QLatin1String(c.firstAsked)) << c.url;
    }
    TResourceConnection missing;
    bool error = false;
    missing.OnRequestDone = [&](TURLConnection&, QObject*, int, bool e) { error = e; };
    EXPECT_FALSE(missing.Get(QStringLiteral("res:///nothing.png")));
    EXPECT_TRUE(error);
    EXPECT_EQ(missing.StatusText(), QStringLiteral("Can't find resource: nothing.png"));
    EXPECT_EQ(missing.StatusCode(), 404);
    TResourceConnection::SetFinder(nullptr);
}

// The program's own resource library: the splash picture is stored as
// SPLASH of type JPG, so splash.jpg is found on the second try.
TEST(URLConnection, ResourceUrlsReadTheProgramsResourceLibrary)
{
    TestTree t;
    ASSERT_TRUE(
        QFile::copy((TestBinDir() + QStringLiteral("/libTalvoRes.so")), t.path(QStringLiteral("libTalvoRes.so"))));
    TResourceConnection r;
    ASSERT_TRUE(r.Get(QStringLiteral("res:///splash.jpg"))) << qPrintable(r.StatusText());
    EXPECT_TRUE(r.Document().startsWith("\xff\xd8")); // a JPEG
    EXPECT_EQ(r.ContentKind(), ckImage);
}

class HttpServer : public WebServerTest {};

TEST_F(HttpServer, GetReportsHeadersDataAndStatus)
{
    Serve(QStringLiteral("page.html"), "<html>hello</html>");
    Serve(QStringLiteral("pic.png"), "PNG");
    THTTPConnection http;
    QList<QByteArray> headers;
    QStringList events;
    QObject owner;
    http.Owner = &owner;
    http.OnRequestBegin = [&](TURLConnection&, int) { events << QStringLiteral("begin"); };
    http.OnHeaderData = [&](TURLConnection&, const QByteArray& line) { headers << line; };
    http.OnHeaderEnd = [&](TURLConnection&) { events << QStringLiteral("headers"); };
    http.OnDocBegin = [&](TURLConnection&) { events << QStringLiteral("doc"); };
    http.OnDocData = [&](TURLConnection&, const QByteArray&) {
        if (events.last() != QLatin1String("data"))
            events << QStringLiteral("data");
    };
    http.OnRequestDone = [&](TURLConnection&, QObject* o, int request, bool error) {
        events << QStringLiteral("done %1 %2 %3").arg(o == &owner).arg(request).arg(error);
    };
    ASSERT_TRUE(http.Get(Server.Url(QStringLiteral("/page.html"))));
    EXPECT_EQ(http.Document(), QByteArray("<html>hello</html>"));
    EXPECT_EQ(http.StatusCode(), 200);
    EXPECT_EQ(http.StatusText(), QStringLiteral("OK"));
    EXPECT_EQ(http.ContentLength(), 18);
    EXPECT_EQ(http.ReceivedCount(), 18);
    EXPECT_EQ(http.ContentKind(), ckHTML);
    EXPECT_EQ(events, (QStringList{QStringLiteral("begin"), QStringLiteral("headers"), QStringLiteral("doc"),
                                   QStringLiteral("data"), QStringLiteral("done 1 0 0")}));
    EXPECT_EQ(headers.value(0), QByteArray("HTTP/1.1 200 OK"));
    EXPECT_TRUE(headers.contains("Content-Length: 18"));
    EXPECT_EQ(http.LastResponseLine(), QString::fromLatin1(headers.last()));
    EXPECT_EQ(http.State(), 0);

    THTTPConnection image;
    ASSERT_TRUE(image.Get(Server.Url(QStringLiteral("/pic.png"))));
    EXPECT_EQ(image.ContentKind(), ckImage);
    THTTPConnection text;
    ASSERT_TRUE(text.Get(Server.Url(QStringLiteral("/echo"))));
    EXPECT_EQ(text.ContentKind(), ckText);
}

TEST_F(HttpServer, FailuresReportStatusAndNeverThrow)
{
    struct Case {
        QString url;
        int status;
        const char* text;
    } cases[] = {
        {Server.Url(QStringLiteral("/missing.html")), 404, "File not found"},
        {Server.Url(QStringLiteral("/status?code=500")), 500, "Internal Server Error"},
        {QStringLiteral("http://127.0.0.1:%1/").arg(FreeLoopbackPort()), 0, nullptr},
        {QStringLiteral("http:///nohost"), 0, "Invalid address: "},
    };
    for (const Case& c : cases) {
        THTTPConnection http;
        bool done = false, error = false;
        http.OnRequestDone = [&](TURLConnection&, QObject*, int, bool e) {
            done = true;
            error = e;
        };
        EXPECT_FALSE(http.Get(c.url)) << qPrintable(c.url);
        EXPECT_TRUE(done && error) << qPrintable(c.url);
        EXPECT_EQ(http.StatusCode(), c.status) << qPrintable(c.url);
        if (c.text)
            EXPECT_TRUE(http.StatusText().startsWith(QLatin1String(c.text))) << qPrintable(http.StatusText());
        else
            EXPECT_FALSE(http.StatusText().isEmpty());
    }
}

TEST_F(HttpServer, PostSendsTheBodyAndAsyncRequestsReportTheirEnd)
{
    QBuffer body;
    body.setData("name=alice&x=1");
    body.open(QIODevice::ReadOnly);
    THTTPConnection http;
    http.PostStream = &body;
    ASSERT_TRUE(http.Post(Server.Url(QStringLiteral("/form"))));
    EXPECT_EQ(http.Document(), QByteArray("name=alice&x=1"));
    EXPECT_TRUE(Server.Requests().last().startsWith(QStringLiteral("POST 127.0.0.1")));

    THTTPConnection async;
    bool done = false;
    async.OnRequestDone = [&](TURLConnection&, QObject*, int, bool error) { done = !error; };
    async.GetAsync(Server.Url(QStringLiteral("/bytes?n=5000")));
    EXPECT_EQ(async.State(), 1);
    ASSERT_TRUE(WaitFor([&] { return done; }));
    EXPECT_EQ(async.Document().size(), 5000);

    // Abort ends a running request at once.
    THTTPConnection slow;
    bool aborted = false;
    slow.OnRequestDone = [&](TURLConnection&, QObject*, int, bool error) { aborted = error; };
    slow.GetAsync(Server.Url(QStringLiteral("/slow?n=400000&ms=50")));
    ASSERT_TRUE(WaitFor([&] { return slow.ReceivedCount() > 0; }));
    slow.Abort();
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(slow.Aborted());
    EXPECT_EQ(slow.StatusText(), QStringLiteral("Abort on user request"));
}

TEST_F(HttpServer, RedirectsAreFollowedWithinLimits)
{
    Serve(QStringLiteral("target.html"), "arrived");
    THTTPConnection http;
    ASSERT_TRUE(http.Get(Server.Url(QStringLiteral("/redirect?to=/target.html"))));
    EXPECT_EQ(http.Document(), QByteArray("arrived"));
    EXPECT_EQ(http.FinalUrl().path(), QStringLiteral("/target.html"));

    // A redirect to itself ends after the limit.
    THTTPConnection loop;
    EXPECT_FALSE(loop.Get(Server.Url(QStringLiteral("/loop"))));
    EXPECT_EQ(loop.StatusText(), QStringLiteral("Too many redirects"));
    EXPECT_EQ(Server.Requests().filter(QStringLiteral("/loop")).size(), THTTPConnection::kMaxRedirects + 1);
    // The body of a redirect is not the document: one that goes on without
    // end is not waited for.
    THTTPConnection endless;
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(endless.Get(Server.Url(QStringLiteral("/redirect-endless?s=20&to=/target.html"))))
        << qPrintable(endless.StatusText());
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(endless.Document(), QByteArray("arrived"));
    EXPECT_EQ(Server.Requests().filter(QStringLiteral("/target.html")).size(), 2);
    // Other protocols are not followed.
    THTTPConnection toFile;
    EXPECT_FALSE(toFile.Get(Server.Url(QStringLiteral("/redirect?to=file:///etc/passwd"))));
    EXPECT_TRUE(toFile.Document().isEmpty());
    EXPECT_TRUE(toFile.StatusText().contains(QLatin1String("unsupported")));
}

// The user name and password answer the address asked for (and redirects
// within it), never a host a redirect leads to.
TEST_F(HttpServer, CredentialsGoOnlyToTheAddressAskedFor)
{
    const QByteArray basic = "Basic " + QByteArray("user:secret").toBase64();
    const auto withCredentials = [](THTTPConnection& c) {
        c.UserName = QStringLiteral("user");
        c.Password = QStringLiteral("secret");
    };
    THTTPConnection direct;
    withCredentials(direct);
    ASSERT_TRUE(direct.Get(Server.Url(QStringLiteral("/auth")))) << qPrintable(direct.StatusText());
    EXPECT_EQ(direct.Document(), basic);
    THTTPConnection sameHost;
    withCredentials(sameHost);
    ASSERT_TRUE(sameHost.Get(Server.Url(QStringLiteral("/redirect?to=/auth"))));
    EXPECT_EQ(sameHost.Document(), basic);

    TestHttpServer other;
    QString error;
    ASSERT_TRUE(other.Start(QString(), &error)) << qPrintable(error);
    THTTPConnection led;
    withCredentials(led);
    EXPECT_FALSE(led.Get(Server.Url(QStringLiteral("/redirect?to=") + other.Url(QStringLiteral("/auth")))));
    EXPECT_EQ(led.StatusCode(), 401);
    EXPECT_FALSE(led.Document().contains("Basic")) << led.Document().constData();
    EXPECT_EQ(other.Requests().filter(QStringLiteral("/auth")).size(), 1);
}

// A server that sends header lines without end is given up on: the headers
// must be complete within the time allowed.
TEST_F(HttpServer, HeadersWithoutEndAreGivenUp)
{
    THTTPConnection http;
    http.HeaderTimeoutMs = 1000;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(http.Get(Server.Url(QStringLiteral("/endless-header?s=2.5"))));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(http.StatusCode(), 0);
    EXPECT_TRUE(http.StatusText().contains(QLatin1String("No complete answer"))) << qPrintable(http.StatusText());
    // Headers that end in time are an answer like any other.
    THTTPConnection patient;
    patient.HeaderTimeoutMs = 10000;
    EXPECT_TRUE(patient.Get(Server.Url(QStringLiteral("/endless-header?lines=50"))))
        << qPrintable(patient.StatusText());
}

TEST_F(HttpServer, MemoryDocumentsAndAnnouncedSizesAreLimited)
{
    THTTPConnection http;
    http.MaxDocumentSize = 1000;
    EXPECT_FALSE(http.Get(Server.Url(QStringLiteral("/bytes?n=5000"))));
    EXPECT_LE(http.Document().size(), 1000);
    THTTPConnection unannounced;
    unannounced.MaxDocumentSize = 1000;
    EXPECT_FALSE(unannounced.Get(Server.Url(QStringLiteral("/nolength?n=5000"))));
    EXPECT_LE(unannounced.Document().size(), 1000);
    THTTPConnection fits;
    fits.MaxDocumentSize = 1000;
    EXPECT_TRUE(fits.Get(Server.Url(QStringLiteral("/bytes?n=1000"))));
}

TEST_F(HttpServer, RequestLogRecordsEveryRequestWithoutSecrets)
{
    Serve(QStringLiteral("a.html"), "a");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Cache/Monitor.txt"));
    {
        // A new run starts the log afresh.
        QDir().mkpath(dir.filePath(QStringLiteral("Cache")));
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("last run\n");
    }
    TRequestLog log(path);
    ASSERT_TRUE(log.Open());
    for (const QString& url : {Server.Url(QStringLiteral("/a.html")), Server.Url(QStringLiteral("/missing.gif"))}) {
        THTTPConnection http;
        http.RequestLog = &log;
        http.Get(url);
    }
    {
        THTTPConnection http;
        http.RequestLog = &log;
        http.UserName = QStringLiteral("alice");
        const QString secret =
            QStringLiteral("http://alice:pw123@127.0.0.1:%1/a.html?token=s3cr3t#frag").arg(Server.Port());
        http.Get(secret);
    }
    TFileConnection file;
    file.RequestLog = &log;
    file.Get(QStringLiteral("file:///nonexistent/x.html"));

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << qPrintable(lines.join(u'\n'));
    EXPECT_TRUE(
        lines[0].contains(QStringLiteral(" GET %1 200 OK (1 bytes, ").arg(Server.Url(QStringLiteral("/a.html")))))
        << qPrintable(lines[0]);
    EXPECT_TRUE(lines[1].contains(QStringLiteral("/missing.gif 404 File not found"))) << qPrintable(lines[1]);
    EXPECT_TRUE(lines[2].contains(QString::fromUtf8("/a.html?\u2026 200"))) << qPrintable(lines[2]);
    EXPECT_TRUE(lines[3].contains(QStringLiteral("GET file:///nonexistent/x.html 404 Can't get file")))
        << qPrintable(lines[3]);
    const QString all = lines.join(u'\n');
    for (const char* secret : {"pw123", "s3cr3t", "frag", "alice", "last run"})
        EXPECT_FALSE(all.contains(QLatin1String(secret))) << secret;
}

TEST(RequestLog, ServerTextCannotForgeLinesAndTheLogStopsAtItsLimit)
{
    QTemporaryDir dir;
    TRequestLog log(dir.filePath(QStringLiteral("Monitor.txt")));
    log.Add(QStringLiteral("GET"), QUrl(QStringLiteral("http://h.example/a")), 200,
            QStringLiteral("OK\n2026-01-01 00:00:00.000 GET http://forged/ 200 OK"), 1, 1);
    for (int i = 0; i < 20000; ++i)
        log.Add(QStringLiteral("GET"), QUrl(QStringLiteral("http://h.example/%1").arg(i)), 200, QStringLiteral("OK"), 1,
                1);
    QFile f(log.Path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    EXPECT_LE(data.size(), TRequestLog::kMaxSize);
    EXPECT_FALSE(data.contains("\n2026-01-01 00:00:00.000 GET http://forged/"));
    EXPECT_TRUE(data.trimmed().endsWith("further requests are not recorded"));
}
