// The disk cache: keys, the entry limit, the index file, and documents
// fetched from a real local HTTP server.
#include "testtree.h"
#include "web/diskcache.h"
#include "web/httpconnection.h"
#include "webtest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

TEST(DiskCache, KeysIgnoreHostCaseAndLeadingWww)
{
    struct Case {
        const char* url;
        const char* key;
    } cases[] = {
        {"http://www.Talvo.Example/News/Index.HTML", "talvo.example/news/index.html"},
        {"HTTP://TALVO.EXAMPLE/news/index.html", "talvo.example/news/index.html"},
        {"http://talvo.example:8080/a.gif", "talvo.example:8080/a.gif"},
        // Only a leading www. goes, and only as a whole label.
        {"http://wwwtalvo.example/", "wwwtalvo.example/"},
        {"http://a.www.talvo.example/", "a.www.talvo.example/"},
        // An address inside the query is not where the key starts.
        {"http://talvo.example/?u=http://other.example/", "talvo.example/?u=http://other.example/"},
        // https never shares an entry with http.
        {"https://www.Talvo.Example/a.png", "https://talvo.example/a.png"},
        // Blanks separate the index fields.
        {"http://talvo.example/a b.html", "talvo.example/a%20b.html"},
        // So do line breaks; other characters the index cannot hold are
        // written as their UTF-8 bytes, the way an address spells them.
        {"http://talvo.example/a\r\nb", "talvo.example/a%0d%0ab"},
        {"http://talvo.example/\xc4rger", "talvo.example/%c3%a4rger"},
        {"http://talvo.example/%C3%A4rger", "talvo.example/%c3%a4rger"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TDiskCache::CacheKey(QString::fromLatin1(c.url)), QLatin1String(c.key)) << c.url;

    QTemporaryDir dir;
    TDiskCache cache(dir.path());
    const QString path = cache.Add(QStringLiteral("http://www.Talvo.Example/a.gif"), 2);
    QString found;
    int kind = -1;
    ASSERT_TRUE(cache.Lookup(QStringLiteral("http://talvo.example/a.gif"), &found, &kind));
    EXPECT_EQ(found, path);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(cache.Add(QStringLiteral("http://TALVO.example/a.gif"), 2), path); // the same file again
    EXPECT_FALSE(cache.Lookup(QStringLiteral("https://talvo.example/a.gif"), nullptr, nullptr));
}

TEST(DiskCache, FileNamesAndNonHttpAddresses)
{
    QTemporaryDir dir;
    TDiskCache cache(dir.path());
    EXPECT_EQ(cache.Counter(), 12345);
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {
        {"http://h.example/page.html", "m12345.html"},
        {"http://h.example/pic.JPEG", "m12346.jpeg"},
        {"http://h.example/script.php", "m12347"},
        // The extension comes from the end of the address only.
        {"http://h.example/x.gif?size=1", "m12348"},
        {"http://h.example/dir.htm/", "m12349"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QFileInfo(cache.Add(QLatin1String(c.url), 0)).fileName(), QLatin1String(c.name)) << c.url;
    EXPECT_TRUE(cache.Add(QStringLiteral("file:///tmp/x.html"), 0).isEmpty());
    EXPECT_TRUE(cache.Add(QStringLiteral("res:///logo.gif"), 2).isEmpty());

    // An error page is written but never found again.
    const QString once = cache.Add(QStringLiteral("http://h.example/missing.html"), 0, true);
    EXPECT_FALSE(once.isEmpty());
    EXPECT_FALSE(cache.Lookup(QStringLiteral("http://h.example/missing.html"), nullptr, nullptr));
    // Not even under an address that ends in the mark itself.
    EXPECT_FALSE(cache.Lookup(QStringLiteral("http://h.example/missing.html*"), nullptr, nullptr));
    EXPECT_EQ(TDiskCache::CacheKey(QStringLiteral("http://h.example/a*b")), QStringLiteral("h.example/a%2ab"));
    EXPECT_NE(cache.Add(QStringLiteral("http://h.example/missing.html"), 0, true), once);
}

TEST(DiskCache, TheHundredAndFirstEntryEvictsTheOldest)
{
    QTemporaryDir dir;
    TDiskCache cache(dir.path());
    QStringList paths;
    for (int i = 0; i < 101; ++i) {
        const QString p = cache.Add(QStringLiteral("http://h.example/doc%1.html").arg(i), 0);
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        paths << p;
        // Nothing leaves while the cache is not over its limit.
        if (i == 99) {
            EXPECT_EQ(cache.Count(), 100);
            EXPECT_TRUE(QFile::exists(paths.first()));
        }
    }
    EXPECT_EQ(cache.Count(), 100);
    EXPECT_FALSE(QFile::exists(paths.first()));
    EXPECT_FALSE(cache.Lookup(QStringLiteral("http://h.example/doc0.html"), nullptr, nullptr));
    EXPECT_TRUE(QFile::exists(paths[1]));
    EXPECT_TRUE(cache.Lookup(QStringLiteral("http://h.example/doc1.html"), nullptr, nullptr));
    EXPECT_TRUE(cache.Lookup(QStringLiteral("http://h.example/doc100.html"), nullptr, nullptr));

    cache.Remove(QStringLiteral("http://h.example/doc1.html"));
    EXPECT_FALSE(QFile::exists(paths[1]));
    EXPECT_EQ(cache.Count(), 99);
}

TEST(DiskCache, IndexIsWrittenOnlyWhenPersistentAndReadBack)
{
    QTemporaryDir dir;
    {
        TDiskCache cache(dir.path());
        cache.Add(QStringLiteral("http://h.example/a.html"), 0);
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("cachinfo.txt"))));
    {
        TDiskCache cache(dir.path());
        cache.Persistent = true;
        cache.Add(QStringLiteral("http://h.example/a.html"), 0);
        cache.Add(QStringLiteral("http://h.example/b.png"), 2);
    }
    QFile index(dir.filePath(QStringLiteral("cachinfo.txt")));
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    EXPECT_EQ(index.readAll(), QByteArray("h.example/a.html 0 m12345.html\r\nh.example/b.png 2 m12346.png\r\n"));
    index.close();

    TDiskCache again(dir.path());
    int kind = -1;
    QString path;
    ASSERT_TRUE(again.Lookup(QStringLiteral("http://h.example/b.png"), &path, &kind));
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(path, dir.filePath(QStringLiteral("m12346.png")));
    // New names go on from the last entry's number.
    EXPECT_EQ(again.Counter(), 12347);
}

// An address with a line break in it, or with characters beyond Latin-1,
// comes back from the index as the same entry: it never becomes the entry of
// another address.
TEST(DiskCache, AnyAddressReadsBackFromTheIndexAsItself)
{
    QTemporaryDir dir;
    const QString evil = QStringLiteral("http://evil.example/a\r\nbank.example/login");
    const QString foreign = QString::fromUtf8("http://h.example/\u20ac\u00e4.html");
    QString evilFile, foreignFile;
    {
        TDiskCache cache(dir.path());
        cache.Persistent = true;
        evilFile = cache.Add(evil, 0);
        foreignFile = cache.Add(foreign, 0);
    }
    TDiskCache again(dir.path());
    EXPECT_EQ(again.Count(), 2);
    EXPECT_FALSE(again.Lookup(QStringLiteral("http://bank.example/login"), nullptr, nullptr));
    EXPECT_FALSE(again.Lookup(QStringLiteral("http://h.example/??.html"), nullptr, nullptr));
    QString found;
    ASSERT_TRUE(again.Lookup(evil, &found, nullptr));
    EXPECT_EQ(found, evilFile);
    ASSERT_TRUE(again.Lookup(foreign, &found, nullptr));
    EXPECT_EQ(found, foreignFile);

    // An address too long for an index line that reads back whole is not
    // cached at all (its tail would have read as the entry of another host).
    const QString longUrl =
        QStringLiteral("http://evil.example/") + QString(9000, u'x') + QStringLiteral("bank.example/login");
    {
        TDiskCache cache(dir.path());
        cache.Persistent = true;
        EXPECT_TRUE(cache.Add(longUrl, 0).isEmpty());
        EXPECT_FALSE(cache.Lookup(longUrl, nullptr, nullptr));
    }
    TDiskCache third(dir.path());
    EXPECT_EQ(third.Count(), 2);
    EXPECT_FALSE(third.Lookup(QStringLiteral("http://bank.example/login"), nullptr, nullptr));
}

TEST(DiskCache, IndexLinesNamingPathsOutsideAreDropped)
{
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("precious.txt"));
    QFile keep(outside);
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("keep me");
    keep.close();
    QDir().mkpath(dir.filePath(QStringLiteral("Cache")));
    QFile index(dir.filePath(QStringLiteral("Cache/cachinfo.txt")));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("evil.example/x 0 ../precious.txt\r\n"
                "evil.example/y 0 /etc/passwd\r\n"
                "short\r\n"
                "ok.example/z 1 mabcde.txt\r\n");
    // A line longer than any the cache writes: its tail is no entry.
    index.write(QByteArray(9000, 'x') + "bank.example/login 0 m12345.html\r\n");
    index.close();
    TDiskCache cache(dir.filePath(QStringLiteral("Cache")));
    EXPECT_EQ(cache.Count(), 1);
    EXPECT_FALSE(cache.Lookup(QStringLiteral("http://evil.example/x"), nullptr, nullptr));
    EXPECT_FALSE(cache.Lookup(QStringLiteral("http://bank.example/login"), nullptr, nullptr));
    // The last name's digits are not a number.
    EXPECT_EQ(cache.Counter(), 1111);
    // Filling the cache to its limit evicts only its own files.
    for (int i = 0; i < 120; ++i)
        cache.Add(QStringLiteral("http://h.example/%1").arg(i), 0);
    EXPECT_TRUE(QFile::exists(outside));
}

TEST(DiskCache, CacheDirectoryIsUnderTheProgramDirectory)
{
    TestTree t;
    EXPECT_EQ(CacheDirectory(), t.path(QStringLiteral("Cache/")));
    TDiskCache cache(CacheDirectory());
    EXPECT_TRUE(QFileInfo(t.path(QStringLiteral("Cache"))).isDir());
}

class DiskCacheServer : public WebServerTest {};

// A page fetched under one spelling of its host is found under another.
TEST_F(DiskCacheServer, FetchedDocumentIsFoundUnderAnotherSpellingOfItsHost)
{
    Serve(QStringLiteral("news/index.html"), "<html>news</html>");
    QTemporaryDir dir;
    TDiskCache cache(dir.path());
    THTTPConnection http;
    // The test server answers for any host name when it acts as the proxy.
    http.ProxyHost = QStringLiteral("127.0.0.1");
    http.ProxyPort = Server.Port();
    const QString url = QStringLiteral("http://WWW.Talvo.Test/news/index.html");
    ASSERT_TRUE(http.Get(url)) << qPrintable(http.StatusText());
    const QString file = cache.Add(url, http.ContentKind());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(http.Document());
    f.close();

    QString found;
    int kind = -1;
    ASSERT_TRUE(cache.Lookup(QStringLiteral("http://talvo.test/news/index.html"), &found, &kind));
    QFile cached(found);
    ASSERT_TRUE(cached.open(QIODevice::ReadOnly));
    EXPECT_EQ(cached.readAll(), QByteArray("<html>news</html>"));
    EXPECT_EQ(kind, 0);
    EXPECT_TRUE(Server.Requests().value(0).toLower().startsWith(QStringLiteral("get www.talvo.test /news/index.html")))
        << qPrintable(Server.Requests().join(u'\n'));
}
