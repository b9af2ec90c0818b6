// The HTML window against a real local HTTP server: navigation and history,
// frames, pictures through the cache, cookies and the files written when the
// last window closes, the request log, and the pages and messages of failed
// loads.
#include "config/dformat.h"
#include "config/lang.h"
#include "htmlview/htmlfetcher.h"
#include "htmlview/imageloader.h"
#include "ui/web/formhtml.h"
#include "ui/web/frameviewer.h"
#include "ui/web/htmlviewer.h"
#include "ui/web/webactions.h"
#include "ui/web/webwindows.h"
#include "uitest.h"

#include "httpserver.h"
#include "testpaths.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {
// Writes a small file the test serves or links to.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

class FormHtmlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* lang : {"english"}) {
            QFile f(TestSourceDir() + QStringLiteral("/data/lang/") + QLatin1String(lang) + QStringLiteral(".tli"));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            Tree.write(QStringLiteral("lang/") + QLatin1String(lang) + QStringLiteral(".tli"), f.readAll());
        }
        OpenLanguage(QStringLiteral("english"));
        QString error;
        ASSERT_TRUE(Server.Start(QString(), &error)) << qPrintable(error);
        const QString src = TestSourceDir() + QStringLiteral("/tests/ui/fixtures/web/html");
        QDirIterator it(src, QDir::Files);
        while (it.hasNext()) {
            const QString f = it.next();
            ASSERT_TRUE(QFile::copy(f, Server.Root() + u'/' + QFileInfo(f).fileName()));
        }
        TFormHTML::Hooks() = {};
        TFormHTML::Hooks().InternetUp = [this] { return Online; };
        TFormHTML::Hooks().Message = [this](const QString& m) { Messages << m; };
        TFormHTML::Hooks().Download = [this](QWidget*, const QString& url, const QString&, int) { Downloads << url; };
        WebActionHooks() = {};
        WebActionHooks().timedPopup = [this](const QString& text, const QString&, int) { Popups << text; };
        WebActionHooks().notify = [this](const QString& text) { Notices << text; };
    }
    void TearDown() override
    {
        for (TFormHTML* w : TFormHTML::Windows())
            delete w;
        TFormHTML::Hooks() = {};
        WebActionHooks() = {};
    }
    TFormHTML* Open(const QString& path)
    {
        auto* form = new TFormHTML();
        form->show();
        Go(form, path);
        return form;
    }
    void Go(TFormHTML* form, const QString& path)
    {
        form->Navigate(Server.Url(path));
        EXPECT_TRUE(WaitFor([form] { return form->PageDone(); }, 15000)) << qPrintable(path);
    }
    static void Click(THTMLViewer* v, const QString& selector)
    {
        const QPoint p = v->ElementPoint(selector);
        ASSERT_GE(p.y(), 0) << qPrintable(selector);
        QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, p);
    }
    int RequestsFor(const QString& path) const
    {
        int n = 0;
        for (const QString& r : Server.Requests())
            n += r.section(u'|', 0, 0).endsWith(u' ' + path);
        return n;
    }
    UiTree Tree;
    TestHttpServer Server;
    bool Online = true;
    QStringList Messages;
    QStringList Downloads;
    QStringList Popups;
    QStringList Notices;
};
} // namespace

TEST_F(FormHtmlTest, NavigationAndHistoryOfFifteen)
{
    for (int i = 0; i < 16; ++i) {
        QFile f(Server.Root() + QStringLiteral("/p%1.html").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("<html><body><p id=t>page %1</p></body></html>").arg(i).toUtf8());
    }
    TFormHTML* form = Open(QStringLiteral("/p0.html"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("HTML"));
    EXPECT_EQ(form->size(), QSize(640, 526));
    EXPECT_FALSE(form->BackButton->isEnabled());
    for (int i = 1; i < 16; ++i)
        Go(form, QStringLiteral("/p%1.html").arg(i));
    ASSERT_EQ(form->History().size(), TFormHTML::kHistorySize);
    EXPECT_EQ(form->History().first(), Server.Url(QStringLiteral("/p1.html"))) << "the oldest page is gone";
    EXPECT_EQ(form->CurrentUrl(), Server.Url(QStringLiteral("/p15.html")));
    EXPECT_TRUE(form->MainViewer()->Document().Text().contains(QStringLiteral("page 15")));
    EXPECT_EQ(form->Address->currentText(), Server.Url(QStringLiteral("/p15.html")));

    form->Back();
    ASSERT_TRUE(WaitFor([form] { return form->PageDone(); }));
    EXPECT_TRUE(form->MainViewer()->Document().Text().contains(QStringLiteral("page 14")));
    EXPECT_TRUE(form->ForwardButton->isEnabled());
    // Back and forward come from the cache, not from the server.
    EXPECT_EQ(RequestsFor(QStringLiteral("/p14.html")), 1);
    form->Forward();
    ASSERT_TRUE(WaitFor([form] { return form->PageDone(); }));
    EXPECT_TRUE(form->MainViewer()->Document().Text().contains(QStringLiteral("page 15")));
    // A new page after going back drops the pages ahead.
    form->Back();
    form->Back();
    Go(form, QStringLiteral("/p0.html"));
    EXPECT_EQ(form->History().size(), TFormHTML::kHistorySize - 1);
    EXPECT_FALSE(form->ForwardButton->isEnabled());
    EXPECT_EQ(form->StatusLabel->text(), QStringLiteral("Done"));
    EXPECT_FALSE(form->Progress->isVisible());
}

TEST_F(FormHtmlTest, AddressIsNormalised)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"www.example.com", "http://www.example.com/"},
        {"http://h.test", "http://h.test/"},
        {"http://h.test/a/./b/./c.html", "http://h.test/a/b/c.html"},
        {"http://h.test/a?x=/./", "http://h.test/a?x=/./"},
        {"  http://h.test/x.html ", "http://h.test/x.html"},
        {"file:///tmp/a.html", "file:///tmp/a.html"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TFormHTML::NormalizeUrl(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
}

TEST_F(FormHtmlTest, FramesRenderAndLinksFindTheirFrame)
{
    TFormHTML* form = Open(QStringLiteral("/frames.html"));
    TFrameViewer* top = form->Viewer;
    ASSERT_TRUE(top->IsSet());
    ASSERT_EQ(top->Frames().size(), 2);
    TFrameViewer* nav = top->FindFrame(QStringLiteral("nav"));
    TFrameViewer* main = top->FindFrame(QStringLiteral("MAIN"));
    ASSERT_TRUE(nav && main);
    EXPECT_EQ(nav->width(), 150);
    EXPECT_EQ(main->width(), top->width() - 150);
    EXPECT_EQ(main->x(), 150);
    EXPECT_EQ(nav->height(), top->height());
    EXPECT_TRUE(main->Viewer()->Document().Text().contains(QStringLiteral("Main one")));
    EXPECT_GT(main->Viewer()->PaintCount() + nav->Viewer()->PaintCount(), 0);

    // A link with a frame's name as target loads there; the menu stays.
    Click(nav->Viewer(), QStringLiteral("#tomain"));
    ASSERT_TRUE(WaitFor([main] { return main->Viewer()->Document().Text().contains(QStringLiteral("Main two")); }));
    EXPECT_TRUE(nav->Viewer()->Document().Text().contains(QStringLiteral("Second page")));
    EXPECT_EQ(form->CurrentUrl(), Server.Url(QStringLiteral("/frames.html")));
    // Without a target a link stays in its own frame.
    Click(nav->Viewer(), QStringLiteral("#self"));
    ASSERT_TRUE(WaitFor([nav] { return nav->Viewer()->Document().Text().contains(QStringLiteral("Menu two")); }));
    EXPECT_TRUE(main->Viewer()->Document().Text().contains(QStringLiteral("Main two")));

    // _top replaces the frame set with the page (and the history grows).
    form->Navigate(Server.Url(QStringLiteral("/frames.html")));
    ASSERT_TRUE(WaitFor([form] { return form->PageDone() && form->Viewer->IsSet(); }));
    nav = form->Viewer->FindFrame(QStringLiteral("nav"));
    ASSERT_TRUE(WaitFor([nav] { return nav->Viewer()->ElementPoint(QStringLiteral("#totop")).y() >= 0; }));
    Click(nav->Viewer(), QStringLiteral("#totop"));
    ASSERT_TRUE(WaitFor([form] { return !form->Viewer->IsSet() && form->PageDone(); }));
    EXPECT_TRUE(form->MainViewer()->Document().Text().contains(QStringLiteral("A plain page")));
    EXPECT_EQ(form->CurrentUrl(), Server.Url(QStringLiteral("/plain.html")));
}

// A frame that gets a frame set again and again: the frames it replaces no
// longer count against the window's limit.
TEST_F(FormHtmlTest, ReplacedFramesNoLongerCount)
{
    TFormHTML* form = Open(QStringLiteral("/frames.html"));
    TFrameViewer* top = form->Viewer;
    TFrameViewer* main = top->FindFrame(QStringLiteral("main"));
    ASSERT_TRUE(main);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        main->Load(Server.Url(QStringLiteral("/frames.html")), false);
        ASSERT_TRUE(WaitFor([main] { return main->IsSet() && main->Frames().size() == 2 && main->Idle(); }));
    }
    EXPECT_EQ(top->FrameCount(), 4);
}

TEST_F(FormHtmlTest, PageFromTheNetworkShowsNoLocalFileInAFrame)
{
    TFormHTML* form = Open(QStringLiteral("/localframe.html"));
    TFrameViewer* disk = form->Viewer->FindFrame(QStringLiteral("disk"));
    TFrameViewer* page = form->Viewer->FindFrame(QStringLiteral("page"));
    ASSERT_TRUE(disk && page);
    EXPECT_TRUE(page->Viewer()->Document().Text().contains(QStringLiteral("Main one")));
    EXPECT_TRUE(disk->Viewer()->Document().Text().trimmed().isEmpty());
    EXPECT_FALSE(disk->Viewer()->Url().isLocalFile());
}

TEST_F(FormHtmlTest, PageThatFramesItselfStops)
{
    TFormHTML* form = Open(QStringLiteral("/selfframe.html"));
    ASSERT_TRUE(WaitFor([form] { return form->PageDone(); }, 20000));
    // It did nest (frame "a" holds the page again, and so on), and stopped.
    int depth = 0;
    for (TFrameViewer* f = form->Viewer; f && f->IsSet(); f = f->FindFrame(QStringLiteral("a")))
        ++depth;
    EXPECT_GT(depth, 1);
    EXPECT_LE(depth, kMaxFrameDepth + 1);
    EXPECT_GT(form->Viewer->FrameCount(), 1);
    EXPECT_LE(form->Viewer->FrameCount(), kMaxFramesPerWindow);
    EXPECT_GE(RequestsFor(QStringLiteral("/selfframe.html")), 1);
    EXPECT_LE(RequestsFor(QStringLiteral("/selfframe.html")), kMaxFrameDepth + 1);
}

TEST_F(FormHtmlTest, PicturesLoadThroughTheCacheAtMostTenAtATime)
{
    TFormHTML* form = Open(QStringLiteral("/images.html"));
    THTMLViewer* v = form->MainViewer();
    EXPECT_EQ(v->Document().ImageCount(), 25);
    EXPECT_EQ(v->Document().ElementRect(QStringLiteral("img")).size(), QSize(2, 2)) << "laid out with their size";
    EXPECT_EQ(v->Images().MaxRunningSeen(), TImageLoader::kMaxRunning);
    EXPECT_EQ(RequestsFor(QStringLiteral("/held")), 25);
    QString path;
    int kind = 0;
    EXPECT_TRUE(form->Session().Cache.Lookup(Server.Url(QStringLiteral("/held?ms=150&n=24")), &path, &kind));
    EXPECT_EQ(kind, 2);

    // Another window: the pictures come from the cache.
    Online = false;
    TFormHTML* second = Open(QStringLiteral("/images.html"));
    EXPECT_EQ(second->MainViewer()->Document().ImageCount(), 25);
    EXPECT_EQ(RequestsFor(QStringLiteral("/held")), 25);
    EXPECT_EQ(RequestsFor(QStringLiteral("/images.html")), 1) << "off-line the page comes from the cache";
}

TEST_F(FormHtmlTest, ServerSawAtMostTenPicturesAtOnce)
{
    Open(QStringLiteral("/images.html"));
    auto* form = new TFormHTML();
    form->Navigate(Server.Url(QStringLiteral("/inflight-max")));
    ASSERT_TRUE(WaitFor([form] { return form->PageDone(); }));
    const int most = form->MainViewer()->Document().Text().trimmed().toInt();
    EXPECT_LE(most, TImageLoader::kMaxRunning);
    EXPECT_GT(most, 1);
}

// The limit holds for the window, not for each of its frames.
TEST_F(FormHtmlTest, FramesShareTheTenPictures)
{
    QFile page(Server.Root() + QStringLiteral("/imageframes.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<html><frameset cols=\"*,*\"><frame src=\"images.html\"><frame src=\"images.html?b\">"
               "</frameset></html>");
    page.close();
    TFormHTML* frames = Open(QStringLiteral("/imageframes.html"));
    ASSERT_EQ(frames->Viewer->Frames().size(), 2);
    for (TFrameViewer* f : frames->Viewer->Frames())
        EXPECT_EQ(f->Viewer()->Document().ImageCount(), 25);
    EXPECT_GE(RequestsFor(QStringLiteral("/held")), 25);
    auto* form = new TFormHTML();
    form->Navigate(Server.Url(QStringLiteral("/inflight-max")));
    ASSERT_TRUE(WaitFor([form] { return form->PageDone(); }));
    const int most = form->MainViewer()->Document().Text().trimmed().toInt();
    EXPECT_LE(most, TImageLoader::kMaxRunning);
    EXPECT_GT(most, 1) << "the pictures were fetched side by side";
}

TEST_F(FormHtmlTest, CookiesIndexAndLogAreWrittenWhenTheLastWindowCloses)
{
    TFormHTML* a = Open(QStringLiteral("/set-cookie?v=a%3D1"));
    TFormHTML* b = Open(QStringLiteral("/echo"));
    EXPECT_EQ(b->MainViewer()->Document().Text().trimmed(), QStringLiteral("a=1;"));
    EXPECT_EQ(&a->Session(), &b->Session()) << "one store for every HTML window";
    const QString dir = Tree.path(QStringLiteral("Cache/"));
    delete a;
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("Cookies.txt"))) << "not while a window is open";
    delete b;
    const QByteArray cookies = Tree.read(QStringLiteral("Cache/Cookies.txt"));
    EXPECT_TRUE(cookies.contains("127.0.0.1 a=1;")) << cookies.constData();
    const QByteArray index = Tree.read(QStringLiteral("Cache/cachinfo.txt"));
    EXPECT_TRUE(index.contains("127.0.0.1:")) << index.constData();
    const QByteArray log = Tree.read(QStringLiteral("Cache/Monitor.txt"));
    EXPECT_TRUE(log.contains("GET")) << log.constData();
    EXPECT_TRUE(log.contains("/echo")) << log.constData();
    EXPECT_FALSE(log.contains("v=a")) << "queries stay out of the log";
}

TEST_F(FormHtmlTest, FailedLoadsShowPagesOrMessages)
{
    TFormHTML* form = Open(QStringLiteral("/status?code=404"));
    EXPECT_EQ(form->MainViewer()->Document().Text().trimmed(), QStringLiteral("status page"));
    EXPECT_TRUE(Messages.isEmpty());

    Go(form, QStringLiteral("/content-type?t=application/octet-stream"));
    ASSERT_TRUE(WaitFor([this] { return !Messages.isEmpty(); }));
    EXPECT_EQ(Messages, QStringList{QStringLiteral("Can't handle Content Type: application/octet-stream")});
    EXPECT_EQ(form->StatusLabel->text(), Messages.first());
    QString path;
    int kind = 0;
    EXPECT_FALSE(form->Session().Cache.Lookup(Server.Url(QStringLiteral("/content-type?t=application/octet-stream")),
                                              &path, &kind));

    // The user's abort (Escape) ends a load that hangs.
    form->Navigate(Server.Url(QStringLiteral("/hang")));
    Pump(200);
    QTest::keyClick(form->MainViewer()->viewport(), Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([this] { return Messages.size() == 2; }));
    EXPECT_EQ(Messages.last(), QStringLiteral("Abort on user request"));

    form->Navigate(QStringLiteral("gopher://h.test/"));
    ASSERT_TRUE(WaitFor([form] { return form->PageDone(); }));
    EXPECT_EQ(form->MainViewer()->Document().Text(), QStringLiteral("Unsupported protocol: gopher"));
}

// A frame set whose frames all abort (a content type the window cannot
// show): one message box for the load, the rest go to the status line.
TEST_F(FormHtmlTest, AbortingFramesShowOneMessageForTheLoad)
{
    QByteArray set = "<html><frameset rows=\"*,*,*,*,*,*\">";
    for (int i = 0; i < 6; ++i)
        set += "<frame src=\"/content-type?t=application/x-frame" + QByteArray::number(i) + "\">";
    set += "</frameset></html>";
    QFile f(Server.Root() + QStringLiteral("/abortset.html"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(set);
    f.close();
    // The message box is modal: while it is up, events go on (and the
    // status line shows what else aborted).
    auto* form = new TFormHTML();
    form->show();
    int open = 0, most = 0;
    QSet<QString> statusWhileUp;
    TFormHTML::Hooks().Message = [&](const QString& m) {
        Messages << m;
        most = std::max(most, ++open);
        for (int i = 0; i < 150; ++i) {
            Pump(10);
            if (form->StatusLabel->text().contains(QLatin1String("x-frame")))
                statusWhileUp << form->StatusLabel->text();
        }
        --open;
    };
    form->Navigate(Server.Url(QStringLiteral("/abortset.html")));
    ASSERT_TRUE(WaitFor([&] { return !Messages.isEmpty(); }, 15000));
    ASSERT_TRUE(WaitFor([&] { return open == 0 && form->PageDone(); }, 15000));
    Pump(300);
    // All six frames were asked for and aborted; one box showed, the
    // others' aborts went to the status line.
    EXPECT_EQ(RequestsFor(QStringLiteral("/content-type")), 6);
    EXPECT_EQ(most, 1);
    ASSERT_EQ(Messages.size(), 1) << qPrintable(Messages.join(u'\n'));
    EXPECT_TRUE(Messages.first().startsWith(QLatin1String("Can't handle Content Type: application/x-frame")));
    statusWhileUp.remove(Messages.first());
    EXPECT_GE(statusWhileUp.size(), 1);
}

// Back to a page that came through a redirect: read from the cache, its
// relative links still lead where the page lives.
TEST_F(FormHtmlTest, BackToARedirectedPageKeepsItsAddressForLinks)
{
    QDir().mkpath(Server.Root() + QStringLiteral("/sub"));
    for (const char* name : {"target", "next"}) {
        QFile f(Server.Root() + QStringLiteral("/sub/%1.html").arg(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("<html><body><p><a id=\"n\" href=\"next.html\">") + name + "</a></p></body></html>");
    }
    TFormHTML* form = Open(QStringLiteral("/redirect?to=/sub/target.html"));
    Go(form, QStringLiteral("/plain.html"));
    form->BackButton->click();
    ASSERT_TRUE(WaitFor([form] { return form->PageDone(); }, 15000));
    ASSERT_TRUE(form->MainViewer()->Document().Text().contains(QStringLiteral("target")));
    EXPECT_EQ(RequestsFor(QStringLiteral("/sub/target.html")), 1) << "Back reads the cache";
    Click(form->MainViewer(), QStringLiteral("#n"));
    ASSERT_TRUE(
        WaitFor([form] { return form->MainViewer()->Document().Text().contains(QStringLiteral("next")); }, 15000));
    EXPECT_EQ(RequestsFor(QStringLiteral("/sub/next.html")), 1);
}

TEST_F(FormHtmlTest, RefreshFetchesAgainOfflineComesFromTheCache)
{
    TFormHTML* form = Open(QStringLiteral("/plain.html"));
    EXPECT_EQ(RequestsFor(QStringLiteral("/plain.html")), 1);
    // The style sheet came in a second pass.
    EXPECT_EQ(form->MainViewer()->Document().ElementRect(QStringLiteral("#text")).height(), 50);
    QFile f(Server.Root() + QStringLiteral("/plain.html"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<html><body><p>changed</p></body></html>");
    f.close();
    Online = false;
    Go(form, QStringLiteral("/plain.html"));
    EXPECT_EQ(RequestsFor(QStringLiteral("/plain.html")), 1);
    EXPECT_TRUE(form->MainViewer()->Document().Text().contains(QStringLiteral("A plain page")));
    form->Refresh();
    ASSERT_TRUE(WaitFor([form] { return form->PageDone(); }));
    EXPECT_EQ(RequestsFor(QStringLiteral("/plain.html")), 2);
    EXPECT_TRUE(form->MainViewer()->Document().Text().contains(QStringLiteral("changed")));
    // On-line every page is fetched anew.
    Online = true;
    Go(form, QStringLiteral("/plain.html"));
    EXPECT_EQ(RequestsFor(QStringLiteral("/plain.html")), 3);
}

TEST_F(FormHtmlTest, LinksTheWindowHandles)
{
    TFormHTML* form = Open(QStringLiteral("/plain.html"));
    SetWindowCaption(form, QStringLiteral("News"));
    THTMLViewer* v = form->MainViewer();
    const QString page = form->CurrentUrl();

    // Hovering shows the link; "URL: " in front when it has no target.
    QTest::mouseMove(v->viewport(), v->ElementPoint(QStringLiteral("#zip")));
    EXPECT_EQ(form->StatusLabel->text(), QStringLiteral("URL: ") + Server.Url(QStringLiteral("/files/pack.zip")));
    QTest::mouseMove(v->viewport(), v->ElementPoint(QStringLiteral("#newwin")));
    EXPECT_EQ(form->StatusLabel->text(), Server.Url(QStringLiteral("/main1.html")));

    Click(v, QStringLiteral("#action"));
    ASSERT_TRUE(WaitFor([this] { return !Popups.isEmpty(); }));
    EXPECT_EQ(Popups, QStringList{QStringLiteral("Action \"NOSUCHTHING\" not found!")});
    EXPECT_EQ(form->CurrentUrl(), page) << "an action link does not navigate";

    Click(v, QStringLiteral("#zip"));
    ASSERT_TRUE(WaitFor([this] { return !Downloads.isEmpty(); }));
    EXPECT_EQ(Downloads, QStringList{Server.Url(QStringLiteral("/files/pack.zip"))});
    EXPECT_EQ(form->CurrentUrl(), page);

    Click(v, QStringLiteral("#frag"));
    ASSERT_TRUE(WaitFor([v] { return v->ScrollPosition().y() > 1000; }));
    EXPECT_EQ(form->CurrentUrl(), page);

    v->ScrollToFragment(QStringLiteral("text"));
    Click(v, QStringLiteral("#js"));
    const QString jsRefused = DFormat(LangText(QStringLiteral("Browser"), 41), {QStringLiteral("javascript:alert(1)")});
    ASSERT_TRUE(WaitFor([&] { return form->StatusLabel->text() == jsRefused; }))
        << qPrintable(form->StatusLabel->text());
    EXPECT_EQ(form->CurrentUrl(), page) << "javascript: is not followed";

    // A page from the network opens no local file, not even in a new window.
    Click(v, QStringLiteral("#localwin"));
    const QString fileRefused =
        DFormat(LangText(QStringLiteral("Browser"), 41), {QStringLiteral("file:///etc/hostname")});
    ASSERT_TRUE(WaitFor([&] { return form->StatusLabel->text() == fileRefused; }))
        << qPrintable(form->StatusLabel->text());
    EXPECT_EQ(TFormHTML::Count(), 1);

    Click(v, QStringLiteral("#newwin"));
    ASSERT_TRUE(WaitFor([] { return TFormHTML::Count() == 2; }));
    TFormHTML* second = TFormHTML::Windows().last();
    EXPECT_EQ(second->windowTitle(), QStringLiteral("News"));
    ASSERT_TRUE(WaitFor([second] { return second->PageDone(); }));
    EXPECT_TRUE(second->MainViewer()->Document().Text().contains(QStringLiteral("Main one")));

    // The front door reuses a window by caption unless told otherwise.
    EXPECT_EQ(OpenHTMLWindow(Server.Url(QStringLiteral("/main2.html")), false, QStringLiteral("News")), form);
    EXPECT_EQ(TFormHTML::Count(), 2);
    TFormHTML* lite = OpenHTMLLite(Server.Url(QStringLiteral("/main2.html")), false, QStringLiteral("Lite"));
    EXPECT_EQ(TFormHTML::Count(), 3);
    EXPECT_FALSE(lite->TopPanel->isVisible());
    EXPECT_FALSE(lite->StatusPanel->isVisible());
    EXPECT_TRUE(form->TopPanel->isVisible());
}

// A page from the network leads to no local page in its own window either
// (a local page may frame and show other local files).
TEST_F(FormHtmlTest, PageFromTheNetworkOpensNoLocalPageInPlace)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile local(dir.filePath(QStringLiteral("local.html")));
    ASSERT_TRUE(WriteFile(local.fileName(), "<html><body><p>local secret</p></body></html>"));
    ASSERT_TRUE(WriteFile(Server.Root() + QStringLiteral("/tolocal.html"),
                          "<html><body><p><a id=\"l\" href=\"" + QUrl::fromLocalFile(local.fileName()).toEncoded() +
                              "\">local</a></p></body></html>"));
    TFormHTML* form = Open(QStringLiteral("/tolocal.html"));
    const QString url = form->CurrentUrl();
    Click(form->MainViewer(), QStringLiteral("#l"));
    ASSERT_TRUE(WaitFor([this] { return !Notices.isEmpty(); }));
    EXPECT_EQ(Notices, QStringList{DFormat(LangText(QStringLiteral("Browser"), 41),
                                           {QUrl::fromLocalFile(local.fileName()).toString(QUrl::FullyEncoded)})});
    Pump(300);
    EXPECT_EQ(form->CurrentUrl(), url);
    EXPECT_FALSE(form->MainViewer()->Document().Text().contains(QStringLiteral("local secret")));
}

// A local page's link to a sound whose name has a blank plays that file:
// the link reaches the program encoded, and the whole name is found.
TEST_F(FormHtmlTest, LocalPageLinkToAFileWithABlankPlaysIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile sound(dir.filePath(QStringLiteral("My Song.wav")));
    ASSERT_TRUE(WriteFile(sound.fileName(), "RIFF....WAVE"));
    QFile page(dir.filePath(QStringLiteral("sounds.html")));
    ASSERT_TRUE(
        WriteFile(page.fileName(), "<html><body><p><a id=\"s\" href=\"My%20Song.wav\">song</a></p></body></html>"));
    QStringList played;
    WebActionHooks().playSound = [&](const QString& file) { played << file; };
    auto* form = new TFormHTML();
    form->show();
    form->Navigate(QUrl::fromLocalFile(page.fileName()).toString());
    ASSERT_TRUE(WaitFor([form] { return form->PageDone(); }, 15000));
    Click(form->MainViewer(), QStringLiteral("#s"));
    ASSERT_TRUE(WaitFor([&] { return !played.isEmpty(); }, 5000));
    EXPECT_EQ(played, QStringList{sound.fileName()});
}

// The shipped help page, a local file: shown, and its table of contents
// scrolls within the page.
TEST_F(FormHtmlTest, HelpPageFromTheDiskScrollsToItsParts)
{
    auto* form = new TFormHTML();
    form->show();
    const QString help =
        QUrl::fromLocalFile(TestSourceDir() + QStringLiteral("/data/html/english/help.html")).toString();
    form->Navigate(help);
    ASSERT_TRUE(WaitFor([form] { return form->PageDone(); }));
    THTMLViewer* v = form->MainViewer();
    EXPECT_TRUE(v->Document().Text().contains(QStringLiteral("Getting started")));
    EXPECT_EQ(v->ScrollPosition().y(), 0);
    Click(v, QStringLiteral("a[href=\"#irc\"]"));
    ASSERT_TRUE(WaitFor([v] { return v->ScrollPosition().y() > 0; }));
    const int y = v->Document().ElementRect(QStringLiteral("#irc")).y();
    EXPECT_EQ(v->ScrollPosition().y(), qMin(y, v->verticalScrollBar()->maximum()));
    EXPECT_EQ(form->CurrentUrl(), help);
}

namespace {
const QRgb kPictureColors[] = {qRgb(200, 30, 30),  qRgb(30, 200, 30),  qRgb(30, 30, 200),
                               qRgb(200, 200, 30), qRgb(30, 200, 200), qRgb(200, 30, 200)};

// Writes the page of six large pictures (16 MB each decoded, 96 MB
// together; a few kilobytes each on the wire) and a frame set of two of it.
void WriteBigPictures(const QString& root)
{
    QByteArray html = "<html><body style=\"margin:0\"><p>Six big pictures</p>";
    for (int i = 0; i < 6; ++i) {
        QImage img(2000, 2000, QImage::Format_RGB32);
        img.fill(kPictureColors[i]);
        ASSERT_TRUE(img.save(root + QStringLiteral("/big%1.png").arg(i), "PNG"));
        html += QStringLiteral("<img id=\"p%1\" src=\"big%1.png\" width=\"90\" height=\"90\" style=\"margin:2px\">")
                    .arg(i)
                    .toUtf8();
    }
    html += "</body></html>";
    QFile page(root + QStringLiteral("/bigpictures.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(html);
    QFile set(root + QStringLiteral("/bigframes.html"));
    ASSERT_TRUE(set.open(QIODevice::WriteOnly));
    set.write("<html><frameset rows=\"*,*\"><frame src=\"bigpictures.html\"><frame src=\"bigpictures.html?2\">"
              "</frameset></html>");
}

struct PictureUse {
    int Shown = 0;
    int Asked = 0;
    qint64 Bytes = 0;
};

// What the window's pages hold, counted from the pages themselves.
PictureUse PicturesOf(TFormHTML* form)
{
    PictureUse use;
    for (THTMLViewer* v : form->Viewer->PageViewers()) {
        use.Shown += v->Document().ShownImageCount();
        use.Asked += v->Document().ImageCount();
        use.Bytes += v->Document().ImageBytes();
    }
    return use;
}

// Which of the six pictures the viewer draws (the others are empty boxes).
int DrawnPictures(THTMLViewer* v)
{
    const QImage shot = v->viewport()->grab().toImage();
    int drawn = 0;
    for (int i = 0; i < 6; ++i) {
        const QPoint at = v->ElementPoint(QStringLiteral("#p%1").arg(i)) + QPoint(40, 0);
        if (at.x() < 40 || !shot.rect().contains(at))
            continue;
        drawn += (shot.pixel(at) & 0xFFFFFF) == (kPictureColors[i] & 0xFFFFFF);
    }
    return drawn;
}
} // namespace

// A page of pictures far larger decoded than the window's budget: the
// window holds at most its budget, the pictures that fit are drawn, the
// others are empty boxes, and the budget holds for the window's frames
// together. Leaving the page gives its share back.
TEST_F(FormHtmlTest, DecodedPicturesStayWithinTheWindowsBudget)
{
    WriteBigPictures(Server.Root());
    const qint64 each = qint64(2000) * 2000 * 4;
    const int fit = int(kWindowPictureBudget / each);
    ASSERT_LT(fit, 6) << "the fixture must go over the budget";

    TFormHTML* form = Open(QStringLiteral("/bigpictures.html"));
    THTMLViewer* v = form->MainViewer();
    ASSERT_TRUE(WaitFor([form] { return form->PageDone() && PicturesOf(form).Asked == 6; }, 30000));
    PictureUse use = PicturesOf(form);
    EXPECT_EQ(use.Shown, fit);
    EXPECT_LE(use.Bytes, kWindowPictureBudget);
    EXPECT_EQ(v->Images().Slots()->Held, use.Bytes);
    EXPECT_EQ(v->Images().OverBudget(), 6 - fit);
    // Laid out at their given size whether drawn or not, and painted.
    EXPECT_EQ(v->Document().ElementRect(QStringLiteral("#p5")).size(), QSize(90, 90));
    EXPECT_TRUE(v->Document().Text().contains(QStringLiteral("Six big pictures")));
    EXPECT_GT(v->PaintCount(), 0);
    EXPECT_EQ(DrawnPictures(v), fit);

    // Another page and back: the share was given back, so as many fit again
    // (now from the cache).
    Go(form, QStringLiteral("/plain.html"));
    EXPECT_EQ(form->MainViewer()->Images().Slots()->Held, PicturesOf(form).Bytes);
    Go(form, QStringLiteral("/bigpictures.html"));
    ASSERT_TRUE(WaitFor([form] { return form->PageDone() && PicturesOf(form).Asked == 6; }, 30000));
    EXPECT_EQ(PicturesOf(form).Shown, fit);
    EXPECT_EQ(RequestsFor(QStringLiteral("/big0.png")), 1);

    // Two frames of the page in one window share the one budget.
    Go(form, QStringLiteral("/bigframes.html"));
    ASSERT_TRUE(
        WaitFor([form] { return form->PageDone() && form->Viewer->IsSet() && PicturesOf(form).Asked == 12; }, 30000));
    use = PicturesOf(form);
    EXPECT_EQ(use.Shown, fit);
    EXPECT_LE(use.Bytes, kWindowPictureBudget);
    EXPECT_EQ(form->Viewer->Viewer()->Images().Slots()->Held, use.Bytes);

    // A window of its own has a budget of its own.
    TFormHTML* second = Open(QStringLiteral("/bigpictures.html"));
    ASSERT_TRUE(WaitFor([second] { return second->PageDone() && PicturesOf(second).Asked == 6; }, 30000));
    EXPECT_EQ(PicturesOf(second).Shown, fit);
    EXPECT_EQ(PicturesOf(form).Shown, fit);
}

// Back, Forward and Refresh show pictures: the desktop theme's where it has
// them, Qt's standard ones otherwise, beside their texts.
TEST_F(FormHtmlTest, ToolbarButtonsShowThemePicturesOrQtsOwn)
{
    QTemporaryDir themes;
    ASSERT_TRUE(themes.isValid());
    QDir(themes.path()).mkpath(QStringLiteral("talvotest/16x16/actions"));
    QFile index(themes.filePath(QStringLiteral("talvotest/index.theme")));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=talvotest\nDirectories=16x16/actions\n\n"
                "[16x16/actions]\nSize=16\nType=Fixed\n");
    index.close();
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(qRgb(255, 0, 0));
    ASSERT_TRUE(red.save(themes.filePath(QStringLiteral("talvotest/16x16/actions/go-previous.png"))));
    const QStringList oldPaths = QIcon::themeSearchPaths();
    const QString oldTheme = QIcon::themeName();
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName(QStringLiteral("talvotest"));

    auto* form = new TFormHTML();
    form->show();
    const auto picture = [](const QIcon& icon) {
        return icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    // From the theme.
    EXPECT_EQ(picture(form->BackButton->icon()).pixel(8, 8), qRgb(255, 0, 0));
    // Not in the theme: Qt's own.
    QStyle* st = form->style();
    EXPECT_EQ(picture(form->ForwardButton->icon()), picture(st->standardIcon(QStyle::SP_ArrowForward)));
    EXPECT_EQ(picture(form->RefreshButton->icon()), picture(st->standardIcon(QStyle::SP_BrowserReload)));
    for (QToolButton* b : {form->BackButton, form->ForwardButton, form->RefreshButton}) {
        EXPECT_FALSE(b->icon().isNull()) << qPrintable(b->objectName());
        EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        EXPECT_GE(b->width(), b->sizeHint().width()) << qPrintable(b->objectName()) << ": text and picture fit";
        EXPECT_LE(b->geometry().right(), form->Address->x()) << qPrintable(b->objectName());
    }
    EXPECT_EQ(form->BackButton->text(), QStringLiteral("Back"));
    QIcon::setThemeName(oldTheme);
    QIcon::setThemeSearchPaths(oldPaths);
}

namespace {
// The notice the window shows in place of a page over its budget.
QString TooLargeNotice(const QString& url)
{
    return DFormat(LangText(QStringLiteral("Browser"), 49), {url});
}
} // namespace

// Pages made to keep the engine busy for seconds or to take hundreds of
// megabytes (sizes as such pages came): each is weighed before the engine
// works on it and shows the notice; the page itself is never laid out (the
// one layout is the notice's, a single line).
TEST_F(FormHtmlTest, PagesOverTheBudgetShowTheNoticeAndAreNeverLaidOut)
{
    QByteArray floats, paragraphs, classFloats, openFormatting, nestedTables, styleRules;
    for (int i = 0; i < 4000; ++i)
        floats += "<div style=\"float:left;width:" + QByteArray::number(10 + i % 50) + "px\">" + QByteArray::number(i) +
                  "</div>\n";
    paragraphs = QByteArray("<p>x").repeated(400000);
    classFloats = "<style>.tile{float:left;width:20px}</style>" + QByteArray("<div class=tile>x</div>").repeated(1000);
    // A hundred formatting elements left open are made again for every
    // paragraph after them: 3,000 tags become 300,000 elements.
    openFormatting = "<p>";
    for (int i = 0; i < 100; ++i)
        openFormatting += "<b id=" + QByteArray::number(i) + ">";
    openFormatting += QByteArray("<p>x").repeated(3000);
    nestedTables = QByteArray("<table><tr><td>").repeated(6) + QByteArray("word ").repeated(2000) +
                   QByteArray("</td></tr></table>").repeated(6);
    styleRules = "<style>";
    for (int i = 0; i < 2000; ++i)
        styleRules += ".r" + QByteArray::number(i) + " div { color: red }\n";
    styleRules += "</style>" + QByteArray("<div class=r1>x</div>").repeated(2000);
    const struct {
        const char* name;
        QByteArray body;
    } cases[] = {
        {"floats", floats},
        {"paragraphs", paragraphs},
        {"floats-by-class", classFloats},
        {"open-formatting", openFormatting},
        {"nested-tables", nestedTables},
        {"style-rules", styleRules},
    };
    TFormHTML* form = Open(QStringLiteral("/plain.html"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QStringLiteral("/%1.html").arg(QLatin1String(c.name));
        ASSERT_TRUE(WriteFile(Server.Root() + path, "<html><body>" + c.body + "</body></html>"));
        Go(form, path);
        THTMLViewer* v = form->MainViewer();
        const QString notice = TooLargeNotice(Server.Url(path));
        EXPECT_TRUE(v->TooLarge());
        EXPECT_EQ(v->Document().Text().trimmed().left(200), notice);
        EXPECT_EQ(form->StatusLabel->text(), notice);
        EXPECT_EQ(v->Document().RenderCount(), 1);
        EXPECT_LT(v->Document().Size().height(), 100);
        EXPECT_EQ(v->Document().Weight().Elements, 0);
    }

    // The same kinds within the budget are shown as they are.
    const QByteArray fine = QByteArray("<div style=\"float:left;width:30px\">f</div>").repeated(400) +
                            QByteArray("<p>x").repeated(4000) + QByteArray("<table><tr><td>").repeated(3) +
                            QByteArray("word ").repeated(500) + QByteArray("</td></tr></table>").repeated(3);
    ASSERT_TRUE(WriteFile(Server.Root() + QStringLiteral("/fine.html"), "<html><body>" + fine + "</body></html>"));
    Go(form, QStringLiteral("/fine.html"));
    EXPECT_FALSE(form->MainViewer()->TooLarge());
    EXPECT_EQ(form->StatusLabel->text(), QStringLiteral("Done"));
    EXPECT_EQ(form->MainViewer()->Document().Weight().Floats, 400);
    EXPECT_GT(form->MainViewer()->Document().Size().height(), 1000);
}

// A frame set whose pages each fit the budget but together do not: the
// page that would take the window over it shows the notice, the others
// are shown.
TEST_F(FormHtmlTest, FramesOfOneWindowShareTheBudget)
{
    const QByteArray part =
        "<html><body>" + QByteArray("<p>x").repeated(kPageBudget.Elements * 4 / 10) + "</body></html>";
    ASSERT_TRUE(WriteFile(Server.Root() + QStringLiteral("/part.html"), part));
    ASSERT_TRUE(WriteFile(Server.Root() + QStringLiteral("/parts.html"),
                          "<html><frameset rows=\"*,*,*\"><frame name=a src=\"part.html?a\">"
                          "<frame name=b src=\"part.html?b\"><frame name=c src=\"part.html?c\"></frameset></html>"));
    // One alone is fine.
    TFormHTML* form = Open(QStringLiteral("/part.html"));
    EXPECT_FALSE(form->MainViewer()->TooLarge());

    Go(form, QStringLiteral("/parts.html"));
    ASSERT_EQ(form->Viewer->Frames().size(), 3);
    QStringList refused;
    int shown = 0;
    for (TFrameViewer* f : form->Viewer->Frames()) {
        THTMLViewer* v = f->Viewer();
        if (v->TooLarge()) {
            refused << v->Url().toString();
            EXPECT_EQ(v->Document().Text().trimmed(), TooLargeNotice(v->Url().toString()));
            EXPECT_EQ(v->Document().RenderCount(), 1);
        } else {
            shown += v->Document().Text().count(u'x') == kPageBudget.Elements * 4 / 10 ? 1 : 0;
        }
    }
    EXPECT_EQ(shown, 2);
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(form->StatusLabel->text(), TooLargeNotice(refused.first()));
}

// A page is laid out once when it comes, whatever the scroll bar does, not
// for paints or pictures whose size it gave, and once per size change.
TEST_F(FormHtmlTest, APageIsLaidOutOncePerChange)
{
    QByteArray html = "<html><body><p>A tall page of pictures with their sizes</p>";
    for (int i = 0; i < 12; ++i)
        html += "<img width=\"20\" height=\"20\" src=\"/held?ms=60&amp;n=" + QByteArray::number(i) + "\">";
    html += "<div style=\"height:3000px\"></div></body></html>";
    ASSERT_TRUE(WriteFile(Server.Root() + QStringLiteral("/tall.html"), html));
    TFormHTML* form = Open(QStringLiteral("/tall.html"));
    THTMLViewer* v = form->MainViewer();
    ASSERT_EQ(v->Document().ShownImageCount(), 12);
    EXPECT_TRUE(v->verticalScrollBar()->isVisible());
    EXPECT_EQ(v->Document().RenderCount(), 1);

    // Paints and scrolling draw, they do not lay out.
    const int paints = v->PaintCount();
    v->verticalScrollBar()->setValue(500);
    v->viewport()->repaint();
    v->viewport()->repaint();
    EXPECT_GT(v->PaintCount(), paints);
    EXPECT_EQ(v->Document().RenderCount(), 1);

    // A new size: one new layout each time.
    form->resize(form->width() + 60, form->height());
    Pump(100);
    EXPECT_EQ(v->Document().RenderCount(), 2);
    form->resize(form->width(), form->height() + 40);
    Pump(100);
    EXPECT_EQ(v->Document().RenderCount(), 3);
}

namespace {
// A control of the page's forms by its name or id (the widget over it).
template <typename W>
W* Control(TFormHTML* form, const char* name)
{
    return form->MainViewer()->viewport()->findChild<W*>(QLatin1String(name));
}

// Types text as key presses, letters beyond ASCII too (as a keyboard
// layout that has them sends them).
void Type(QWidget* w, const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 128) {
            QTest::keyClick(w, char(c.unicode()));
            continue;
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }
}

// What the server got: the request for path with its query, content type
// and body ("" when none came).
QString Sent(const TestHttpServer& server, const QString& path)
{
    for (const QString& t : server.Targets())
        if (t.section(u'\t', 0, 0).section(u' ', 1).section(u'?', 0, 0) == path)
            return t;
    return QString();
}
} // namespace

// A page with every kind of control, filled in with the keyboard and the
// mouse as a user does, sends exactly what HTML sends: POST in UTF-8 from a
// UTF-8 page, GET in Windows-1252 from a Windows-1252 page (what that
// charset lacks as &#N;), the action's own query replaced, Enter in a field
// sending by the first submit button; disabled controls, unchecked boxes
// and the buttons not pressed send nothing.
TEST_F(FormHtmlTest, FormsAreFilledInAndSentAsTheirPageSays)
{
    ASSERT_TRUE(WriteFile(
        Server.Root() + QStringLiteral("/form.html"),
        "<html><head><meta charset=\"utf-8\"></head><body><h1>Search</h1>"
        "<form action=\"/search\" method=\"post\">"
        "<p>Words <input name=q id=q> Password <input type=password name=pw id=pw></p>"
        "<p><input type=checkbox name=news id=news value=yes> news <input type=checkbox name=spam id=spam checked> "
        "spam</p><p><input type=radio name=size id=s value=S checked> S <input type=radio name=size id=m value=M> M "
        "<input type=radio name=size id=l value=L> L</p>"
        "<p><select name=lang id=lang><option value=en>English<option value=de>Deutsch"
        "<option value=fr>Fran\xc3\xa7"
        "ais</select> "
        "<select name=many id=many multiple size=3><option selected>a<option>b<option value=c selected>c</select></p>"
        "<p><textarea name=note id=note rows=3 cols=20></textarea></p>"
        "<input type=hidden name=h value=\"a b&amp;c\"><input name=off value=gone disabled>"
        "<input type=submit name=go id=go value=\"Find it\"> <input type=submit name=other id=other value=Other> "
        "<input type=reset id=reset></form></body></html>"));
    // "K\xe4se" is Käse in Windows-1252.
    ASSERT_TRUE(WriteFile(Server.Root() + QStringLiteral("/form1252.html"),
                          "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                          "charset=windows-1252\"></head><body><form action=\"find.html?old=1#top\">"
                          "<input name=q id=q value=\"K\xe4se\"> <button name=b id=b value=x>Go</button>"
                          "<button name=c id=c value=y>Other</button></form></body></html>"));
    ASSERT_TRUE(WriteFile(Server.Root() + QStringLiteral("/find.html"), "<html><body><p>found</p></body></html>"));

    TFormHTML* form = Open(QStringLiteral("/form.html"));
    auto* q = Control<QLineEdit>(form, "q");
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(q->isVisible());
    EXPECT_GT(q->width(), 50);
    // The reset button puts back what the page gave.
    QTest::keyClicks(q, QStringLiteral("thrown away"));
    QTest::mouseClick(Control<QPushButton>(form, "reset"), Qt::LeftButton);
    EXPECT_EQ(q->text(), QString());

    Type(q, QStringLiteral("Grüße & more"));
    QTest::keyClicks(Control<QLineEdit>(form, "pw"), QStringLiteral("s3cret"));
    QTest::mouseClick(Control<QCheckBox>(form, "news"), Qt::LeftButton);
    QTest::mouseClick(Control<QCheckBox>(form, "spam"), Qt::LeftButton);
    QTest::mouseClick(Control<QRadioButton>(form, "m"), Qt::LeftButton);
    EXPECT_FALSE(Control<QRadioButton>(form, "s")->isChecked());
    auto* lang = Control<QComboBox>(form, "lang");
    ASSERT_NE(lang, nullptr);
    EXPECT_EQ(lang->itemText(2), QStringLiteral("Français"));
    lang->setFocus();
    QTest::keyClick(lang, Qt::Key_Down);
    auto* note = Control<QPlainTextEdit>(form, "note");
    ASSERT_NE(note, nullptr);
    QTest::keyClicks(note, QStringLiteral("line one"));
    QTest::keyClick(note, Qt::Key_Return);
    QTest::keyClicks(note, QStringLiteral("two"));
    QTest::mouseClick(Control<QPushButton>(form, "go"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([this] { return !Sent(Server, QStringLiteral("/search")).isEmpty(); }, 10000));
    EXPECT_EQ(Sent(Server, QStringLiteral("/search")),
              QStringLiteral("POST /search\tapplication/x-www-form-urlencoded\t"
                             "q=Gr%C3%BC%C3%9Fe+%26+more&pw=s3cret&news=yes&size=M&lang=de&many=a&many=c"
                             "&note=line+one%0D%0Atwo&h=a+b%26c&go=Find+it"));
    // The answer is shown (the server echoes the body), and it is in the
    // history under the form's address.
    EXPECT_TRUE(WaitFor([form] { return form->PageDone(); }, 10000));
    EXPECT_TRUE(form->MainViewer()->Document().Text().contains(QStringLiteral("go=Find+it")));
    EXPECT_EQ(form->CurrentUrl(), Server.Url(QStringLiteral("/search")));

    Go(form, QStringLiteral("/form1252.html"));
    auto* q1252 = Control<QLineEdit>(form, "q");
    ASSERT_NE(q1252, nullptr);
    EXPECT_EQ(q1252->text(), QStringLiteral("Käse"));
    q1252->setFocus();
    q1252->end(false);
    Type(q1252, QStringLiteral(" €Ω"));
    QTest::keyClick(q1252, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([this] { return !Sent(Server, QStringLiteral("/find.html")).isEmpty(); }, 10000));
    EXPECT_EQ(Sent(Server, QStringLiteral("/find.html")),
              QStringLiteral("GET /find.html?q=K%E4se+%80%26%23937%3B&b=x\t\t"));
    EXPECT_TRUE(WaitFor([form] { return form->PageDone(); }, 10000));
    EXPECT_EQ(form->CurrentUrl(), Server.Url(QStringLiteral("/find.html?q=K%E4se+%80%26%23937%3B&b=x#top")));
}

// What a hostile page may try with forms: an action that reaches into the
// disk, runs a script or installs a package, data sent to an action link
// by POST, and more controls than a window shows. Nothing is fetched or
// run; the status line says why.
TEST_F(FormHtmlTest, FormsGoNowhereALinkCouldNot)
{
    const QString notSent = LangText(QStringLiteral("Browser"), 53);
    const QString refused = LangText(QStringLiteral("Browser"), 41);
    struct Case {
        const char* name;
        const char* form;
        QString told; // in the status line or a notice; %s: the action as sent
        const char* action;
    } cases[] = {
        // As a link there: the link rules refuse it.
        {"file-get", "<form action=\"file:///etc/passwd\"><input name=q><input type=submit id=go></form>", refused,
         "file:///etc/passwd?q="},
        {"script", "<form action=\"javascript:alert(1)\"><input name=q><input type=submit id=go></form>", refused,
         "javascript:alert(1)?q="},
        // Data goes only to a web page the window loads.
        {"file-post", "<form action=\"file:///etc/passwd\" method=post><input name=q><input type=submit id=go></form>",
         notSent, "file:///etc/passwd"},
        {"package-post", "<form action=\"/x.tma\" method=post><input name=q><input type=submit id=go></form>", notSent,
         "/x.tma"},
        {"action-post",
         "<form action=\"/?ExecTALVOAction=Messenger\" method=post><input name=q><input type=submit id=go></form>",
         notSent, "/?ExecTALVOAction=Messenger"},
        {"new-window-post",
         "<form action=\"/find.html\" method=post target=_blank><input name=q><input type=submit id=go></form>",
         notSent, "/find.html"},
    };
    TFormHTML* form = Open(QStringLiteral("/plain.html"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QStringLiteral("/%1.html").arg(QLatin1String(c.name));
        ASSERT_TRUE(WriteFile(Server.Root() + path, QByteArray("<html><body>") + c.form + "</body></html>"));
        Go(form, path);
        Server.ClearRequests();
        Notices.clear();
        auto* go = Control<QPushButton>(form, "go");
        ASSERT_NE(go, nullptr);
        QTest::mouseClick(go, Qt::LeftButton);
        QTest::qWait(300);
        EXPECT_EQ(form->CurrentUrl(), Server.Url(path));
        EXPECT_TRUE(Server.Targets().isEmpty()) << qPrintable(Server.Targets().join(u'\n'));
        const QString action =
            QLatin1String(c.action).startsWith(u'/') ? Server.Url(QLatin1String(c.action)) : QLatin1String(c.action);
        EXPECT_TRUE((Notices + QStringList{form->StatusLabel->text()}).contains(DFormat(c.told, {action})))
            << qPrintable(Notices.join(u'|') + u'#' + form->StatusLabel->text());
        EXPECT_TRUE(Popups.isEmpty() && Downloads.isEmpty());
    }

    // More controls than the budget: the notice, not a thousand widgets.
    const QByteArray many = "<form>" + QByteArray("<input name=x>").repeated(int(kPageBudget.Controls) + 1) + "</form>";
    ASSERT_TRUE(WriteFile(Server.Root() + QStringLiteral("/many.html"), "<html><body>" + many + "</body></html>"));
    Go(form, QStringLiteral("/many.html"));
    EXPECT_TRUE(form->MainViewer()->TooLarge());
    EXPECT_TRUE(form->MainViewer()->viewport()->findChildren<QLineEdit*>().isEmpty());
    // Within it every one is there; hidden fields need no widget.
    const QByteArray enough = "<form>" + QByteArray("<input name=x>").repeated(int(kPageBudget.Controls)) +
                              QByteArray("<input type=hidden name=h value=1>").repeated(2000) + "</form>";
    ASSERT_TRUE(WriteFile(Server.Root() + QStringLiteral("/enough.html"), "<html><body>" + enough + "</body></html>"));
    Go(form, QStringLiteral("/enough.html"));
    EXPECT_FALSE(form->MainViewer()->TooLarge());
    const QList<QLineEdit*> edits = form->MainViewer()->viewport()->findChildren<QLineEdit*>();
    EXPECT_EQ(edits.size(), kPageBudget.Controls);
    // Tab to one far down the page: the page scrolls to show it.
    ASSERT_FALSE(edits.isEmpty());
    form->activateWindow();
    edits.last()->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->MainViewer()->viewport()->rect().contains(edits.last()->geometry()))
        << edits.last()->geometry().y();
    // An enormous option list (labels in attributes are no text of the
    // page): every option is there, each label shown cut.
    const QByteArray options =
        "<form><select id=big name=big>" +
        ("<option value=v label=\"" + QByteArray(500, 'o') + "\">").repeated(int(kPageBudget.Elements) - 20) +
        "</select></form>";
    ASSERT_TRUE(
        WriteFile(Server.Root() + QStringLiteral("/options.html"), "<html><body>" + options + "</body></html>"));
    Go(form, QStringLiteral("/options.html"));
    ASSERT_FALSE(form->MainViewer()->TooLarge());
    auto* big = Control<QComboBox>(form, "big");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->count(), kPageBudget.Elements - 20);
    EXPECT_LE(big->itemText(0).size(), 203);
}
