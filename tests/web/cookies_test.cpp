// The cookie store: which cookies are kept, which hosts get them back, the
// cookie file, and cookies set and sent over a real local HTTP server.
#include "web/cookielist.h"
#include "web/httpconnection.h"
#include "webtest.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

TEST(Cookies, DomainRules)
{
    struct Case {
        const char* setBy;  // the address that sets the cookie
        const char* header; // its Set-Cookie value
        bool kept;
        const char* line; // the stored line when kept
    } cases[] = {
        // Without a domain attribute a cookie belongs to its host alone.
        {"http://www.talvo.example/", "sid=1; path=/", true, "www.talvo.example sid=1;"},
        {"http://127.0.0.1:8080/", "sid=2", true, "127.0.0.1 sid=2;"},
        {"http://localhost/", "sid=3;", true, "localhost sid=3;"},
        // A domain attribute wide enough for its ending.
        {"http://www.talvo.com/", "sid=4; domain=.talvo.com", true, ".talvo.com sid=4;"},
        {"http://www.talvo.com/", "sid=5; Domain=talvo.com; path=/", true, ".talvo.com sid=5;"},
        {"http://talvo.com/", "sid=6; domain=.talvo.com", true, ".talvo.com sid=6;"},
        {"http://a.b.talvo.co.uk/", "sid=7; domain=.talvo.co.uk", true, ".talvo.co.uk sid=7;"},
        // Too wide: two labels without a generic ending, one label.
        {"http://www.talvo.de/", "sid=8; domain=.talvo.de", false, ""},
        {"http://www.talvo.com/", "sid=9; domain=.com", false, ""},
        {"http://a.co.uk/", "sid=10; domain=.co.uk", false, ""},
        // A host may not set cookies for a domain it is not part of.
        {"http://evil.example.com/", "sid=11; domain=.victim.com", false, ""},
        {"http://nottalvo.com/", "sid=12; domain=.talvo.com", false, ""},
        // Only an attribute named domain is one: the text "domain=" inside
        // another attribute does not widen a host's cookie to its siblings.
        {"http://shop.talvo.com/", "sid=14; path=/domain=.talvo.com", true, "shop.talvo.com sid=14;"},
        {"http://shop.talvo.com/", "sid=15; xdomain=.talvo.com", true, "shop.talvo.com sid=15;"},
        {"http://shop.talvo.com/", "sid=16;path=/; DOMAIN = .talvo.com ", true, ".talvo.com sid=16;"},
        // Addresses have no domain.
        {"http://10.1.2.3/", "sid=13; domain=.1.2.3", false, ""},
        // Not a cookie.
        {"http://www.talvo.example/", "novalue; path=/", false, ""},
        {"http://www.talvo.example/", "=x;", false, ""},
        {"http://www.talvo.example/", "a=b\x01;", false, ""},
        {"file:///tmp/x", "a=b;", false, ""},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        TCookieList jar(dir.path());
        EXPECT_EQ(jar.StoreCookie(QLatin1String(c.setBy), QLatin1String(c.header)), c.kept) << c.header;
        EXPECT_EQ(jar.Lines(), c.kept ? QStringList{QLatin1String(c.line)} : QStringList()) << c.header;
    }
}

TEST(Cookies, HostOnlyCookiesGoBackOnlyToTheirHost)
{
    QTemporaryDir dir;
    TCookieList jar(dir.path());
    ASSERT_TRUE(jar.StoreCookie(QStringLiteral("http://shop.talvo.com/cart"), QStringLiteral("cart=42; path=/")));
    ASSERT_TRUE(jar.StoreCookie(QStringLiteral("http://www.talvo.com/"), QStringLiteral("lang=de; domain=.talvo.com")));
    struct Case {
        const char* url;
        const char* cookies;
    } cases[] = {
        {"http://shop.talvo.com/pay", "lang=de; cart=42;"},
        {"http://SHOP.Talvo.com:8080/", "lang=de; cart=42;"},
        // Sibling hosts and the parent get the domain cookie only.
        {"http://evil.talvo.com/", "lang=de;"},
        {"http://talvo.com/", "lang=de;"},
        {"http://a.shop.talvo.com/", "lang=de;"},
        // Names that only end in the same letters are other domains.
        {"http://nottalvo.com/", ""},
        {"http://talvo.com.evil.net/", ""},
        {"http://shop.talvo.community/", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jar.CookiesFor(QLatin1String(c.url)), QLatin1String(c.cookies)) << c.url;
}

TEST(Cookies, ANewValueReplacesTheOldOneOfTheSameName)
{
    QTemporaryDir dir;
    TCookieList jar(dir.path());
    jar.StoreCookie(QStringLiteral("http://h.example/"), QStringLiteral("sid=old"));
    jar.StoreCookie(QStringLiteral("http://h.example/"), QStringLiteral("other=1"));
    jar.StoreCookie(QStringLiteral("http://h.example/"), QStringLiteral("sid=new; path=/"));
    EXPECT_EQ(jar.CookiesFor(QStringLiteral("http://h.example/")), QStringLiteral("other=1; sid=new;"));
    // Per host there is a limit.
    for (int i = 0; i < 2 * TCookieList::kMaxPerDomain; ++i)
        jar.StoreCookie(QStringLiteral("http://flood.example/"), QStringLiteral("c%1=1").arg(i));
    EXPECT_EQ(jar.CookiesFor(QStringLiteral("http://flood.example/")).count(u';'), TCookieList::kMaxPerDomain);
}

TEST(Cookies, FileIsWrittenWhenPersistentAndReadBack)
{
    QTemporaryDir dir;
    {
        TCookieList jar(dir.path());
        jar.StoreCookie(QStringLiteral("http://h.example/"), QStringLiteral("a=1"));
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("Cookies.txt"))));
    {
        TCookieList jar(dir.path());
        jar.Persistent = true;
        jar.StoreCookie(QStringLiteral("http://h.example/"), QStringLiteral("a=1"));
        jar.StoreCookie(QStringLiteral("http://www.talvo.com/"), QStringLiteral("b=2; domain=.talvo.com"));
    }
    QFile f(dir.filePath(QStringLiteral("Cookies.txt")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Oldest first, so that the next run knows which to drop first.
    EXPECT_EQ(f.readAll(), QByteArray("h.example a=1;\r\n.talvo.com b=2;\r\n"));
    f.close();
    // Lines that are not cookies are skipped when the file is read.
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("garbage\r\nbad/host x=1;\r\n");
    f.close();
    TCookieList again(dir.path());
    EXPECT_EQ(again.Lines(), (QStringList{QStringLiteral(".talvo.com b=2;"), QStringLiteral("h.example a=1;")}));
    EXPECT_EQ(again.CookiesFor(QStringLiteral("http://h.example/")), QStringLiteral("a=1;"));
}

// A Secure cookie (set by an https page only) goes back over https only,
// and keeps its flag through the file; a file of older lines loads as ever.
TEST(Cookies, SecureCookiesTravelOverHttpsOnly)
{
    QTemporaryDir dir;
    {
        TCookieList jar(dir.path());
        jar.Persistent = true;
        EXPECT_TRUE(
            jar.StoreCookie(QStringLiteral("https://shop.example/"), QStringLiteral("sid=s3cret; Secure; path=/")));
        EXPECT_TRUE(jar.StoreCookie(QStringLiteral("https://shop.example/"), QStringLiteral("lang=de; path=/")));
        // An http page cannot set one.
        EXPECT_FALSE(jar.StoreCookie(QStringLiteral("http://shop.example/"), QStringLiteral("fake=1; secure")));
        const struct {
            const char* url;
            const char* cookies;
        } cases[] = {
            {"https://shop.example/cart", "lang=de; sid=s3cret;"},
            {"HTTPS://shop.example/", "lang=de; sid=s3cret;"},
            {"http://shop.example/cart", "lang=de;"},
            {"ftp://shop.example/", "lang=de;"},
        };
        for (const auto& c : cases)
            EXPECT_EQ(jar.CookiesFor(QString::fromLatin1(c.url)), QString::fromLatin1(c.cookies)) << c.url;
    }
    QFile f(dir.filePath(QStringLiteral("Cookies.txt")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    EXPECT_EQ(written, QByteArray("shop.example sid=s3cret; secure\r\nshop.example lang=de;\r\n"));
    f.close();
    // Read back (with a line of an older file among them): the flag holds.
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("old.example a=1;\r\n");
    f.close();
    TCookieList again(dir.path());
    EXPECT_EQ(again.CookiesFor(QStringLiteral("http://shop.example/")), QStringLiteral("lang=de;"));
    EXPECT_EQ(again.CookiesFor(QStringLiteral("https://shop.example/")), QStringLiteral("lang=de; sid=s3cret;"));
    EXPECT_EQ(again.CookiesFor(QStringLiteral("http://old.example/")), QStringLiteral("a=1;"));
    // A reader that knows no flag takes only lines whose value ends with
    // ';': the secure line is none of them.
    for (const QByteArray& line : written.split('\n'))
        if (line.contains("sid="))
            EXPECT_FALSE(line.trimmed().endsWith(';')) << line.constData();
}

// A full store stays open to new cookies: the oldest makes room, first one
// of the same site, else the oldest of all; a domain at its limit drops its
// own oldest. The age survives the file, which need not be sorted.
TEST(Cookies, AFullStoreDropsItsOldestNotTheNewCookie)
{
    // 300 lines, oldest first and not in sorted order: the lonely site's
    // cookie is the oldest of all, then 49 of shop.busy.com's, then 250
    // sites with one each.
    QByteArray file = "lonely.example a=0;\r\n";
    for (int i = 0; i < 49; ++i)
        file += "shop.busy.com c" + QByteArray::number(i) + "=0;\r\n";
    for (int i = 0; i < 250; ++i)
        file += "f" + QByteArray::number(i) + ".example x=1;\r\n";
    const auto storeOf = [&file](const QTemporaryDir& dir) {
        QFile f(dir.filePath(QStringLiteral("Cookies.txt")));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(file);
    };
    struct Case {
        const char* setBy;
        const char* header;
        const char* gone;   // the line dropped for it
        const char* askFor; // a host the new cookie goes back to
        const char* sent;   // the new cookie as that host gets it
    } cases[] = {
        // A site with none of its own: the oldest of all goes.
        {"http://new.example/", "n=1", "lonely.example a=0;", "http://new.example/", "n=1;"},
        // A site with cookies of its own (another host of it): its oldest.
        {"http://www.busy.com/", "n=1; domain=.busy.com", "shop.busy.com c0=0;", "http://shop.busy.com/", "n=1;"},
        // A new value of a stored cookie takes its place; nothing else goes.
        {"http://f7.example/", "x=2", "f7.example x=1;", "http://f7.example/", "x=2;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        QTemporaryDir dir;
        storeOf(dir);
        TCookieList jar(dir.path());
        ASSERT_EQ(jar.Lines().size(), TCookieList::kMaxCookies);
        EXPECT_TRUE(jar.StoreCookie(QLatin1String(c.setBy), QLatin1String(c.header)));
        EXPECT_EQ(jar.Lines().size(), TCookieList::kMaxCookies);
        EXPECT_FALSE(jar.Lines().contains(QLatin1String(c.gone)));
        EXPECT_TRUE(jar.CookiesFor(QLatin1String(c.askFor)).split(u' ').contains(QLatin1String(c.sent)));
    }

    // Across runs: the next run drops the next oldest, lonely's cookie
    // having gone in the run before.
    QTemporaryDir dir;
    storeOf(dir);
    {
        TCookieList jar(dir.path());
        jar.Persistent = true;
        EXPECT_TRUE(jar.StoreCookie(QStringLiteral("http://new.example/"), QStringLiteral("n=1")));
    }
    {
        TCookieList jar(dir.path());
        EXPECT_EQ(jar.CookiesFor(QStringLiteral("http://new.example/")), QStringLiteral("n=1;"));
        EXPECT_TRUE(jar.StoreCookie(QStringLiteral("http://newer.example/"), QStringLiteral("m=1")));
        EXPECT_EQ(jar.CookiesFor(QStringLiteral("http://newer.example/")), QStringLiteral("m=1;"));
        EXPECT_FALSE(jar.Lines().contains(QStringLiteral("shop.busy.com c0=0;")));
        EXPECT_TRUE(jar.Lines().contains(QStringLiteral("shop.busy.com c1=0;")));
        EXPECT_TRUE(jar.Lines().contains(QStringLiteral("new.example n=1;")));
    }

    // A domain at its own limit drops its oldest, not the new cookie.
    QTemporaryDir small;
    TCookieList jar(small.path());
    for (int i = 0; i <= TCookieList::kMaxPerDomain; ++i)
        EXPECT_TRUE(jar.StoreCookie(QStringLiteral("http://flood.example/"), QStringLiteral("c%1=1").arg(i)));
    const QString sent = jar.CookiesFor(QStringLiteral("http://flood.example/"));
    EXPECT_EQ(sent.count(u';'), TCookieList::kMaxPerDomain);
    EXPECT_FALSE(sent.contains(QStringLiteral("c0=1;")));
    EXPECT_TRUE(sent.contains(QStringLiteral("c%1=1;").arg(TCookieList::kMaxPerDomain)));
}

class CookieServer : public WebServerTest {
protected:
    // Fetches url through the test server (which answers for every host
    // name) with the cookie store; returns the Cookie header it received.
    QString Fetch(TCookieList& jar, const QString& url)
    {
        THTTPConnection http;
        http.ProxyHost = QStringLiteral("127.0.0.1");
        http.ProxyPort = Server.Port();
        http.Cookies = &jar;
        EXPECT_TRUE(http.Get(url)) << qPrintable(url) << ": " << qPrintable(http.StatusText());
        return QString::fromLatin1(http.Document());
    }
};

TEST_F(CookieServer, CookiesSetByOneHostReachOnlyTheHostsTheyBelongTo)
{
    QTemporaryDir dir;
    TCookieList jar(dir.path());
    Fetch(jar, QStringLiteral(
                   "http://a.talvo.com/set-cookie?v=host%3D1%3B%20path%3D%2F&v=dom%3D2%3B%20domain%3D.talvo.com"));
    EXPECT_EQ(jar.Lines().size(), 2);
    EXPECT_EQ(Fetch(jar, QStringLiteral("http://a.talvo.com/echo")), QStringLiteral("dom=2; host=1;"));
    // The sibling gets only the domain cookie.
    EXPECT_EQ(Fetch(jar, QStringLiteral("http://b.talvo.com/echo")), QStringLiteral("dom=2;"));
    EXPECT_EQ(Fetch(jar, QStringLiteral("http://other.example/echo")), QString());
}

TEST_F(CookieServer, RedirectsCarryEachHostsOwnCookies)
{
    QTemporaryDir dir;
    TCookieList jar(dir.path());
    Fetch(jar, QStringLiteral("http://a.talvo.com/set-cookie?v=secret%3D1"));
    // a.talvo.com sends the client on to another host: the cookie stays home.
    const QString body = Fetch(jar, QStringLiteral("http://a.talvo.com/redirect?to=http%3A%2F%2Fthief.example%2Fecho"));
    EXPECT_EQ(body, QString());
    const QStringList requests = Server.Requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[1], QStringLiteral("GET a.talvo.com /redirect|Cookie: secret=1;"));
    EXPECT_EQ(requests[2], QStringLiteral("GET thief.example /echo|Cookie: "));

    // A cookie header given by the caller belongs to the first address too.
    THTTPConnection http;
    http.ProxyHost = QStringLiteral("127.0.0.1");
    http.ProxyPort = Server.Port();
    http.CookieHeader = QStringLiteral("given=1;");
    ASSERT_TRUE(http.Get(QStringLiteral("http://a.talvo.com/redirect?to=http%3A%2F%2Fthief.example%2Fecho")));
    EXPECT_EQ(http.Document(), QByteArray());
    EXPECT_EQ(Server.Requests().last(), QStringLiteral("GET thief.example /echo|Cookie: "));
}
