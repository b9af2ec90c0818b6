// What web pages may make the program do: the action links of the sample
// site's news page against the site served by a real HTTP server (packages
// installed for real), links a hostile page might try, file and "_blank"
// links, and the main window's web wiring (News, Help, news at start, chat
// links, the catalogue pages of the module and options dialogs).
#include "config/dformat.h"
#include "config/fileutil.h"
#include "config/ini.h"
#include "config/lang.h"
#include "httpserver.h"
#include "packages/packagedispatch.h"
#include "ui/main/form_main.h"
#include "ui/main/packagehooks.h"
#include "ui/modules/modules_dlg.h"
#include "ui/peer/fpriv.h"
#include "ui/peer/messenger_dlg.h"
#include "ui/settings/options_dlg.h"
#include "ui/settings/options_pages.h"
#include "ui/web/browsercheck.h"
#include "ui/web/formhtml.h"
#include "ui/web/frameviewer.h"
#include "ui/web/htmlviewer.h"
#include "ui/web/talvowebprofile.h"
#include "ui/web/webactions.h"
#include "ui/web/webwindows.h"
#include "ui/widgets/chatlinks.h"
#include "ui/widgets/talvoanimbutton.h"
#include "uitest.h"
#include "waitfor.h"
#include "web/downloadtofile.h"
#include "web/sitepaths.h"
#include "web/weblinks.h"

#include <gtest/gtest.h>

#include "testpaths.h"
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

namespace {
QString BT(int n)
{
    return LangText(QStringLiteral("Browser"), n);
}

// The program tree with the shipped language files and help pages.
class WebTree : public UiTree {
public:
    WebTree()
    {
        for (const char* rel :
             {"lang/english.tli", "lang/deutsch.tli", "html/english/help.html", "html/deutsch/help.html"}) {
            QFile f(TestSourceDir() + QStringLiteral("/data/") + QLatin1String(rel));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << rel;
            write(QLatin1String(rel), f.readAll());
        }
        OpenLanguage(QStringLiteral("english"));
        for (const char* d : {"skins", "modules", "avatar"})
            mkdir(QLatin1String(d));
    }
};

// Every hook of WebActionHooks() writes what it was asked into calls; the
// package hook runs the real import (question answered by askAnswer, the
// download over HTTP) and the module start is only recorded.
struct Recorder {
    QStringList calls;
    QStringList asked;
    QStringList started;
    bool online = false;
    bool askAnswer = true;

    Recorder()
    {
        TWebActionHooks& h = WebActionHooks();
        h = TWebActionHooks();
        h.openMessenger = [this] { calls << QStringLiteral("messenger"); };
        h.joinRoom = [this](const QString& room, QWidget*) { calls << QStringLiteral("join ") + room; };
        h.isOnline = [this] { return online; };
        h.connect = [this] { calls << QStringLiteral("connect"); };
        h.openChannels = [this] { calls << QStringLiteral("channels"); };
        h.openOptions = [this] { calls << QStringLiteral("options"); };
        h.openHelp = [this] { calls << QStringLiteral("help"); };
        h.openModules = [this] { calls << QStringLiteral("modules"); };
        h.openSearch = [this] { calls << QStringLiteral("search"); };
        h.openMessengerSend = [this](const QString& tid, const QString& name) {
            calls << QStringLiteral("send ") + tid + u' ' + name;
        };
        h.importPackage = [this](TPackageKind kind, const QUrl& url) {
            calls << QStringLiteral("import %1 %2").arg(int(kind)).arg(url.toString());
            TPackageHooks p;
            p.ask = [this](const QString&, const QString&, const QString& lower) {
                asked << lower;
                return askAnswer;
            };
            p.notify = [this](const QString& text) { calls << QStringLiteral("notify ") + text; };
            p.startModule = [this](const QString& path) { started << path; };
            p.moduleRunning = [](const QString&) { return false; };
            p.download = [](const QUrl& u, const QString& file, qint64 max) {
                return DownloadToFile(nullptr, u.toString(), file, nullptr, max);
            };
            return ImportPackageFromUrl(kind, url, p);
        };
        h.notify = [this](const QString& text) { calls << QStringLiteral("notify ") + text; };
        h.timedPopup = [this](const QString& text, const QString& title, int ms) {
            calls << QStringLiteral("popup %1|%2|%3").arg(text, title).arg(ms);
        };
        h.openUrl = [this](const QUrl& url) {
            calls << QStringLiteral("open ") + url.toString();
            return true;
        };
        h.playSound = [this](const QString& file) { calls << QStringLiteral("play ") + file; };
        h.ask = [this](const QString& text, const QString& title) {
            asked << text + u'|' + title;
            return askAnswer;
        };
    }
    ~Recorder() { WebActionHooks() = TWebActionHooks(); }
    QStringList take() { return std::exchange(calls, {}); }
};

// The href of every <a id=...> of a page.
QMap<QString, QString> linksOf(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(path);
    const QString text = QString::fromLatin1(f.readAll());
    QMap<QString, QString> links;
    static const QRegularExpression a(QStringLiteral(R"re(<a id="([^"]+)" href="([^"]+)"(?: target="([^"]+)")?)re"));
    for (auto m = a.globalMatch(text); m.hasNext();) {
        const auto hit = m.next();
        links.insert(hit.captured(1), hit.captured(2) + u'\n' + hit.captured(3));
    }
    return links;
}

// Follows a link of a page the way both web windows do: resolved against
// the page, classified, then handled. True when the window would not
// follow it itself.
bool follow(const QString& pageUrl, const QString& hrefAndTarget)
{
    const QString href = hrefAndTarget.section(u'\n', 0, 0);
    const QString target = hrefAndTarget.section(u'\n', 1);
    const QString url = QUrl(pageUrl).resolved(QUrl(href)).toString();
    return RunSharedLink(ClassifyLink(url, target, pageUrl), pageUrl, nullptr);
}

class WebActions : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(Site.Start(TestBinaryDir() + QStringLiteral("/site/www"), &error)) << qPrintable(error);
        IniWriteString(QStringLiteral("Web"), QStringLiteral("Host"), Site.Url());
        News = Site.Url(QStringLiteral("/inline/"));
    }
    WebTree Tree;
    TestHttpServer Site;
    QString News;
};
} // namespace

// Downloads a page starts: while one save dialog is open (the hook runs
// an event loop of its own, as a modal dialog does) the next ones are
// dropped, not stacked; once it is closed the next one gets its dialog.
TEST(BrowserDownloads, OneSaveDialogAtATime)
{
    const TBrowserDownload saved = BrowserDownloadHook();
    QStringList shown;
    BrowserDownloadHook() = [&](QWidget*, const QString& url) {
        shown << url;
        if (shown.size() == 1) {
            EXPECT_TRUE(StartBrowserDownload(nullptr, QUrl(QStringLiteral("http://127.0.0.1/b.zip"))));
            QTest::qWait(300);
        }
    };
    EXPECT_TRUE(StartBrowserDownload(nullptr, QUrl(QStringLiteral("http://127.0.0.1/a.zip"))));
    EXPECT_TRUE(StartBrowserDownload(nullptr, QUrl(QStringLiteral("http://127.0.0.1/a2.zip"))));
    QTest::qWait(600);
    EXPECT_EQ(shown, QStringList{QStringLiteral("http://127.0.0.1/a.zip")});
    EXPECT_TRUE(StartBrowserDownload(nullptr, QUrl(QStringLiteral("http://127.0.0.1/c.zip"))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.size() == 2; }, 2000));
    EXPECT_EQ(shown.value(1), QStringLiteral("http://127.0.0.1/c.zip"));
    BrowserDownloadHook() = saved;
}

TEST_F(WebActions, EveryActionLinkOfTheNewsPageDoesItsThing)
{
    const QMap<QString, QString> links = linksOf(TestBinaryDir() + QStringLiteral("/site/www/inline/index.html"));
    struct Row {
        const char* id;
        QString expected;
    } rows[] = {
        {"act-messenger", QStringLiteral("messenger")},
        {"act-autochat", QStringLiteral("join #TALVO")},
        {"act-channels", QStringLiteral("channels")},
        {"act-connect", QStringLiteral("connect")},
        {"act-search", QStringLiteral("search")},
        {"act-options", QStringLiteral("options")},
        {"act-modules", QStringLiteral("modules")},
        {"act-help", QStringLiteral("help")},
        {"act-bugreport", QStringLiteral("send 13 Bugreport")},
        {"act-support", QStringLiteral("send 69 Support")},
    };
    Recorder r;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        ASSERT_TRUE(links.contains(QLatin1String(row.id)));
        EXPECT_TRUE(follow(News, links.value(QLatin1String(row.id))));
        EXPECT_EQ(r.take(), QStringList{row.expected});
    }
    // Connect while on-line: the notice, no second login.
    r.online = true;
    EXPECT_TRUE(follow(News, links.value(QStringLiteral("act-connect"))));
    EXPECT_EQ(r.take(), QStringList{QStringLiteral("notify You are already online.")});
    // The tour opens in a new HTML window: the window's own business.
    EXPECT_FALSE(follow(News, links.value(QStringLiteral("tour"))));
    EXPECT_EQ(ClassifyLink(links.value(QStringLiteral("tour")).section(u'\n', 0, 0),
                           links.value(QStringLiteral("tour")).section(u'\n', 1))
                  .kind,
              TLinkKind::TalvoWindow);
    EXPECT_TRUE(r.calls.isEmpty());
}

TEST_F(WebActions, PackageLinksInstallAfterTheQuestionAndModulesWaitForTheUser)
{
    const QMap<QString, QString> links = linksOf(TestBinaryDir() + QStringLiteral("/site/www/inline/index.html"));
    QDir(Tree.path(QStringLiteral("skins/Ember"))).removeRecursively();
    Recorder r;
    // The Download action's relative URL is taken against the page and
    // keeps its case.
    EXPECT_TRUE(follow(News, links.value(QStringLiteral("act-skin"))));
    EXPECT_EQ(r.calls.value(0), QStringLiteral("import %1 %2")
                                    .arg(int(TPackageKind::Skin))
                                    .arg(Site.Url(QStringLiteral("/bin/skins/ember.tsa"))));
    EXPECT_TRUE(QFileInfo(FindFileCI(Tree.path(), QStringLiteral("skins/ember/ember.tsi"))).isFile())
        << qPrintable(r.calls.join(u'\n'));
    r.take();
    // A plain package link: asked, installed, never started.
    EXPECT_TRUE(follow(News, links.value(QStringLiteral("pkg-module"))));
    EXPECT_EQ(r.calls.value(0), QStringLiteral("import %1 %2")
                                    .arg(int(TPackageKind::Module))
                                    .arg(Site.Url(QStringLiteral("/bin/modules/clock.tma"))));
    EXPECT_EQ(r.asked.size(), 2);
    // The question names the program's own site, and warns of nothing.
    EXPECT_EQ(r.asked.value(1).section(u'\n', 1),
              QStringLiteral("The package comes from %1.").arg(QUrl(Site.Url()).authority()));
    EXPECT_TRUE(Tree.exists(QStringLiteral("modules/clock.tpi"))) << qPrintable(r.calls.join(u'\n'));
    EXPECT_TRUE(r.started.isEmpty());
    // No: nothing fetched, nothing replaced.
    r.askAnswer = false;
    Site.ClearRequests();
    QFile::remove(Tree.path(QStringLiteral("modules/clock.tpi")));
    EXPECT_TRUE(follow(News, links.value(QStringLiteral("pkg-module"))));
    EXPECT_FALSE(Tree.exists(QStringLiteral("modules/clock.tpi")));
    EXPECT_TRUE(Site.Requests().filter(QStringLiteral("clock.tma")).isEmpty());
}

TEST_F(WebActions, WhatAHostilePageTriesIsRefusedAndNothingIsJoinedOrInstalled)
{
    const QMap<QString, QString> links =
        linksOf(TestSourceDir() + QStringLiteral("/tests/ui/fixtures/web/links/hostile.html"));
    const QString badRoom = BT(42).section(QStringLiteral("%s"), 0, 0);
    const QString notWeb = BT(41).section(QStringLiteral("%s"), 0, 0);
    struct Row {
        const char* id;
        QString expected; // the start of the one call made
    } rows[] = {
        {"room-long", QStringLiteral("notify ") + badRoom},
        {"room-crlf", QStringLiteral("notify ") + badRoom},
        {"room-key", QStringLiteral("notify ") + badRoom},
        {"skin-file", QStringLiteral("notify ") + notWeb},
        {"avatar-data", QStringLiteral("notify ") + notWeb},
        {"module-script", QStringLiteral("notify ") + notWeb},
        {"package-file", QStringLiteral("notify ") + notWeb},
        // The import itself refuses a name that is no plain file name.
        {"module-escape", QStringLiteral("import %1 ").arg(int(TPackageKind::Module))},
        // Shown as text, upper-cased, without its line break.
        {"unknown", QStringLiteral("popup Action \"FORMAT C:<B>X</B>\" not found!|TALVO|1500")},
    };
    auto installed = [&] {
        QStringList all;
        for (const char* d : {"skins", "modules", "avatar"})
            all << QDir(Tree.path(QLatin1String(d))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        return all;
    };
    const QStringList before = installed();
    Recorder r;
    Site.ClearRequests();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        ASSERT_TRUE(links.contains(QLatin1String(row.id)));
        EXPECT_TRUE(follow(News, links.value(QLatin1String(row.id))));
        const QStringList calls = r.take();
        ASSERT_FALSE(calls.isEmpty());
        EXPECT_TRUE(calls.first().startsWith(row.expected)) << qPrintable(calls.join(u'\n'));
        for (const QString& c : calls)
            EXPECT_FALSE(c.startsWith(QLatin1String("join"))) << qPrintable(c);
    }
    EXPECT_TRUE(r.asked.isEmpty());
    EXPECT_TRUE(r.started.isEmpty());
    EXPECT_TRUE(Site.Requests().isEmpty()) << qPrintable(Site.Requests().join(u'\n'));
    EXPECT_EQ(installed(), before);
    EXPECT_FALSE(QFile::exists(Tree.path(QStringLiteral("evil.tma"))));

    // An unknown name of any length: the popup shows 64 characters of it.
    EXPECT_FALSE(RunWebAction(QString(5000, u'Z'), QString(), News, nullptr));
    EXPECT_EQ(r.take(),
              QStringList{QStringLiteral("popup Action \"%1\" not found!|TALVO|1500").arg(QString(64, u'Z'))});
    // A room name at the limit still goes to the chat-room dialog.
    const QString longest = u'#' + QString(kMaxWebRoomName - 1, u'R');
    EXPECT_TRUE(RunWebAction(QStringLiteral("autochat"), longest, News, nullptr));
    EXPECT_EQ(r.take(), QStringList{QStringLiteral("join ") + longest});
}

TEST_F(WebActions, FileAndNewWindowLinksNeverStartAProgram)
{
    QTemporaryDir dir;
    auto make = [&](const QString& name, const QByteArray& data, bool exec) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        f.close();
        if (exec)
            f.setPermissions(f.permissions() | QFile::ExeOwner);
        return QUrl::fromLocalFile(f.fileName()).toString();
    };
    const QString wav = make(QStringLiteral("ding.wav"), "RIFF", false);
    const QString tool = make(QStringLiteral("tool"), "#!/bin/sh\ntouch pwned\n", true);
    const QString clip = make(QStringLiteral("clip.avi"), "RIFF....AVI ", false);
    const QString page = make(QStringLiteral("page.html"), "<p>x</p>", false);
    Recorder r;
    const QString localPage = QUrl::fromLocalFile(dir.filePath(QStringLiteral("index.html"))).toString();
    auto runOn = [&](const QString& pageUrl, const QString& url, const QString& target = QString()) {
        return RunSharedLink(ClassifyLink(url, target, pageUrl), pageUrl, nullptr);
    };
    auto run = [&](const QString& url, const QString& target = QString()) { return runOn(News, url, target); };

    // A page from the network gets nothing of the local disk: every file
    // link is refused with the notice, nothing plays, shows or opens.
    r.askAnswer = true;
    for (const QString& url : {wav, tool + QStringLiteral("?--force"), clip, page}) {
        SCOPED_TRACE(qPrintable(url));
        EXPECT_TRUE(run(url));
        EXPECT_EQ(r.take(), QStringList{QStringLiteral("notify ") +
                                        DFormat(BT(41), {url.left(64) + (url.size() > 64 ? "..." : "")})});
        EXPECT_TRUE(r.asked.isEmpty());
    }

    // A local page may use local files.
    EXPECT_TRUE(runOn(localPage, wav));
    EXPECT_EQ(r.take(), QStringList{QStringLiteral("play ") + dir.filePath(QStringLiteral("ding.wav"))});
    // A program: refused, its folder shown, and its parameters go nowhere.
    EXPECT_TRUE(runOn(localPage, tool + QStringLiteral("?--force")));
    EXPECT_EQ(r.take(), (QStringList{QStringLiteral("notify ") + DFormat(BT(27), {QStringLiteral("tool")}),
                                     QStringLiteral("open ") + QUrl::fromLocalFile(dir.path()).toString()}));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("pwned"))));
    // Anything else: asked first; No leaves it.
    r.askAnswer = false;
    EXPECT_TRUE(runOn(localPage, clip));
    EXPECT_TRUE(r.take().isEmpty());
    EXPECT_EQ(r.asked, QStringList{DFormat(BT(28), {QStringLiteral("clip.avi")}) + u'|' + BT(29)});
    r.askAnswer = true;
    EXPECT_TRUE(runOn(localPage, clip));
    EXPECT_EQ(r.take(), QStringList{QStringLiteral("open ") + clip});
    // Pages are the window's to show.
    EXPECT_FALSE(runOn(localPage, page));
    EXPECT_TRUE(r.take().isEmpty());
    // A symbolic link is taken for the file it leads to: a sound named like
    // a program plays that sound, a program named like a sound is refused.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("ding.wav")), dir.filePath(QStringLiteral("chime.exe"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("tool")), dir.filePath(QStringLiteral("tune.wav"))));
    EXPECT_TRUE(runOn(localPage, QUrl::fromLocalFile(dir.filePath(QStringLiteral("chime.exe"))).toString()));
    EXPECT_EQ(r.take(), QStringList{QStringLiteral("play ") + dir.filePath(QStringLiteral("ding.wav"))});
    EXPECT_TRUE(runOn(localPage, QUrl::fromLocalFile(dir.filePath(QStringLiteral("tune.wav"))).toString()));
    EXPECT_EQ(r.take(), (QStringList{QStringLiteral("notify ") + DFormat(BT(27), {QStringLiteral("tool")}),
                                     QStringLiteral("open ") + QUrl::fromLocalFile(dir.path()).toString()}));

    // "_blank" hands web and mail addresses to the desktop, nothing else.
    EXPECT_TRUE(run(QStringLiteral("http://example.org/a.html"), QStringLiteral("_BLANK")));
    EXPECT_EQ(r.take(), QStringList{QStringLiteral("open http://example.org/a.html")});
    for (const QString& url : {tool, QStringLiteral("javascript:alert(1)"), QStringLiteral("smb://host/share")}) {
        SCOPED_TRACE(qPrintable(url));
        EXPECT_TRUE(run(url, QStringLiteral("_blank")));
        const QStringList calls = r.take();
        ASSERT_EQ(calls.size(), 1);
        EXPECT_TRUE(calls.first().startsWith(QStringLiteral("notify ") + BT(30).section(QStringLiteral("%s"), 0, 0)));
    }
    EXPECT_TRUE(run(QStringLiteral("mailto:support@example.org")));
    EXPECT_EQ(r.take(), QStringList{QStringLiteral("open mailto:support@example.org")});
    // A mail link never has the mail program attach a local file.
    for (const QString& target : {QString(), QStringLiteral("_blank")}) {
        SCOPED_TRACE(qPrintable(target));
        EXPECT_TRUE(run(QStringLiteral("mailto:a@example.org?subject=Hi&attach=/etc/passwd"), target));
        EXPECT_EQ(r.take(), QStringList{QStringLiteral("open mailto:a@example.org?subject=Hi")});
    }
}

TEST_F(WebActions, TheNewsPageInTheHTMLWindowActsOnClicksAndOpensTheFramedTour)
{
    // No web engine here: the news page opens in the HTML window, and what
    // its links do comes from real clicks.
    SetBrowserUsableForTesting(0);
    WebPageOpeners() = TWebPageOpeners();
    TFormHTML::Hooks() = {};
    TFormHTML::Hooks().InternetUp = [] { return true; };
    Recorder r;
    OpenWebPage(NewsUrl(), QStringLiteral("News"));
    ASSERT_EQ(TFormHTML::Windows().size(), 1);
    TFormHTML* form = TFormHTML::Windows().first();
    ASSERT_TRUE(WaitFor([form] { return form->PageDone(); }, 15000));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("News"));
    EXPECT_EQ(form->CurrentUrl(), News);
    // The same caption reuses the window.
    OpenWebPage(NewsUrl(), QStringLiteral("News"));
    EXPECT_EQ(TFormHTML::Windows().size(), 1);
    ASSERT_TRUE(WaitFor([form] { return form->PageDone(); }, 15000));

    THTMLViewer* v = form->MainViewer();
    ASSERT_NE(v, nullptr);
    auto click = [&](const char* id) {
        const QPoint at = v->ElementPoint(QLatin1Char('#') + QLatin1String(id));
        ASSERT_GE(at.y(), 0) << id;
        // Scrolled so the link is in view (the window is small).
        v->verticalScrollBar()->setValue(std::max(0, at.y() + v->ScrollPosition().y() - 40));
        QCoreApplication::processEvents();
        const QPoint seen = v->ElementPoint(QLatin1Char('#') + QLatin1String(id));
        QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, seen);
    };
    struct Row {
        const char* id;
        const char* expected;
    } rows[] = {
        {"act-messenger", "messenger"}, {"act-autochat", "join #TALVO"},    {"act-options", "options"},
        {"act-help", "help"},           {"act-support", "send 69 Support"}, {"act-connect", "connect"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        click(row.id);
        EXPECT_TRUE(WaitFor([&] { return !r.calls.isEmpty(); }));
        EXPECT_EQ(r.take(), QStringList{QLatin1String(row.expected)});
        EXPECT_EQ(form->CurrentUrl(), News) << "an action link does not navigate";
    }
    // Joining a room and connecting were asked about first, naming the
    // action and the page's host.
    const QString host = QUrl(News).host();
    EXPECT_EQ(r.asked, (QStringList{DFormat(BT(50), {host, QStringLiteral("AUTOCHAT #TALVO")}) + u'|' + BT(51),
                                    DFormat(BT(50), {host, QStringLiteral("CONNECT")}) + u'|' + BT(51)}));
    r.asked.clear();
    // A module package link: installed after the question, not started.
    QFile::remove(Tree.path(QStringLiteral("modules/clock.tpi")));
    click("pkg-module");
    EXPECT_TRUE(WaitFor([&] { return Tree.exists(QStringLiteral("modules/clock.tpi")); }, 15000))
        << qPrintable(r.calls.join(u'\n'));
    EXPECT_TRUE(r.started.isEmpty());
    EXPECT_EQ(form->CurrentUrl(), News);

    // The tour opens in a new HTML window with the same caption, its frame
    // set laid out as two frames.
    click("tour");
    ASSERT_TRUE(WaitFor([] { return TFormHTML::Windows().size() == 2; }));
    TFormHTML* tour =
        TFormHTML::Windows().value(0) == form ? TFormHTML::Windows().value(1) : TFormHTML::Windows().value(0);
    ASSERT_TRUE(WaitFor([tour] { return tour->PageDone(); }, 15000));
    EXPECT_EQ(tour->CurrentUrl(), Site.Url(QStringLiteral("/inline/tour.html")));
    EXPECT_EQ(tour->windowTitle(), QStringLiteral("News"));
    EXPECT_EQ(tour->Viewer->Frames().size(), 2);
    TFrameViewer* main = tour->Viewer->FindFrame(QStringLiteral("main"));
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(
        WaitFor([main] { return main->Viewer()->Document().Text().contains(QStringLiteral("Web pages in Talvo")); }));

    for (TFormHTML* w : TFormHTML::Windows())
        delete w;
    TFormHTML::Hooks() = {};
    SetBrowserUsableForTesting(-1);
}

// The sample site's search page in the HTML window: its link on the news
// page leads there, and the form, filled in, comes back with its words in
// the address, as the site's server got them.
TEST_F(WebActions, TheSampleSearchPageSendsItsForm)
{
    TFormHTML::Hooks() = {};
    TFormHTML::Hooks().InternetUp = [] { return true; };
    auto* form = new TFormHTML();
    form->show();
    form->Navigate(News);
    ASSERT_TRUE(WaitFor([form] { return form->PageDone(); }, 15000));
    THTMLViewer* v = form->MainViewer();
    v->verticalScrollBar()->setValue(std::max(0, v->ElementPoint(QStringLiteral("#search")).y() - 40));
    QCoreApplication::processEvents();
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, v->ElementPoint(QStringLiteral("#search")));
    const QString search = Site.Url(QStringLiteral("/inline/search.html"));
    ASSERT_TRUE(WaitFor([&] { return form->CurrentUrl() == search && form->PageDone(); }, 15000));
    QWidget* page = form->MainViewer()->viewport();
    auto* q = page->findChild<QLineEdit*>(QStringLiteral("q"));
    ASSERT_NE(q, nullptr);
    QTest::keyClicks(q, QStringLiteral("blue skins"));
    auto* in = page->findChild<QComboBox*>(QStringLiteral("in"));
    ASSERT_NE(in, nullptr);
    in->setFocus();
    QTest::keyClick(in, Qt::Key_Down);
    QTest::mouseClick(page->findChild<QCheckBox*>(QStringLiteral("new")), Qt::LeftButton);
    QTest::mouseClick(page->findChild<QRadioButton*>(QStringLiteral("sort-date")), Qt::LeftButton);
    Site.ClearRequests();
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("go")), Qt::LeftButton);
    const QString query = QStringLiteral("q=blue+skins&in=skins&new=1&sort=date&note=What+are+you+looking+for%3F");
    ASSERT_TRUE(WaitFor([&] { return form->CurrentUrl() == search + u'?' + query && form->PageDone(); }, 15000))
        << qPrintable(form->CurrentUrl());
    EXPECT_EQ(Site.Targets().value(0), QStringLiteral("GET /inline/search.html?") + query + QStringLiteral("\t\t"));
    delete form;
    TFormHTML::Hooks() = {};
}

// --- the main window -------------------------------------------------------------------

namespace {
struct Opened {
    QStringList pages; // "browser|html url caption"
    Opened()
    {
        WebPageOpeners().browser = [this](const QString& url, const QString& caption) {
            pages << QStringLiteral("browser ") + url + u' ' + caption;
        };
        WebPageOpeners().html = [this](const QString& url, const QString& caption) {
            pages << QStringLiteral("html ") + url + u' ' + caption;
        };
    }
    ~Opened()
    {
        WebPageOpeners() = TWebPageOpeners();
        SetBrowserUsableForTesting(-1);
    }
    QStringList take() { return std::exchange(pages, {}); }
};

void resetWebHooks()
{
    ChatLinkOpener() = nullptr;
    Tmodules_dlg::OnImportWeb = nullptr;
    Toptions_dlg::Hooks().OpenWebArchive = nullptr;
    WebActionHooks() = TWebActionHooks();
}
} // namespace

TEST_F(WebActions, NewsAndHelpOpenInTheBrowserWindowOrElseTheHTMLWindow)
{
    resetWebHooks();
    Opened opened;
    const QString help = QUrl::fromLocalFile(Tree.path(QStringLiteral("html/english/help.html"))).toString();
    {
        Tform_main form;
        form.InstallWebHooks();
        for (int usable : {1, 0}) {
            SCOPED_TRACE(usable);
            SetBrowserUsableForTesting(usable);
            const QString kind = usable ? QStringLiteral("browser ") : QStringLiteral("html ");
            form.btn_news->OnClick(*form.btn_news);
            EXPECT_EQ(opened.take(), QStringList{kind + News + QStringLiteral(" News")});
            form.btn_help->OnClick(*form.btn_help);
            EXPECT_EQ(opened.take(), QStringList{kind + help + QStringLiteral(" Help")});
            // The news at start come through the window's message.
            form.HandleMainMessage(wmNews, 0);
            EXPECT_EQ(opened.take(), QStringList{kind + News + QStringLiteral(" News")});
            // The HELP action of a page opens the same help.
            EXPECT_TRUE(RunWebAction(QStringLiteral("help"), QString(), News, nullptr));
            EXPECT_EQ(opened.take(), QStringList{kind + help + QStringLiteral(" Help")});
        }
    }
    resetWebHooks();
}

TEST_F(WebActions, HelpFollowsTheLanguageAndNeverLeavesTheHelpFolder)
{
    resetWebHooks();
    Opened opened;
    SetBrowserUsableForTesting(0);
    struct Case {
        const char* language;
        const char* folder;
    } cases[] = {
        {"deutsch", "deutsch"},
        {"klingon", "english"}, // no help in that language
        {"../lang", "english"}, // a setting is no path
        {"/etc", "english"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        IniWriteString(QStringLiteral("Client"), QStringLiteral("Language"), QLatin1String(c.language));
        EXPECT_EQ(HelpPageUrl(),
                  QUrl::fromLocalFile(Tree.path(QStringLiteral("html/%1/help.html").arg(QLatin1String(c.folder)))));
    }
    // German pages come from the German host with the German caption.
    IniWriteString(QStringLiteral("Client"), QStringLiteral("Language"), QStringLiteral("deutsch"));
    IniWriteString(QStringLiteral("Web"), QStringLiteral("HostDE"), QStringLiteral("http://127.0.0.1:9"));
    OpenLanguage(QStringLiteral("deutsch"));
    {
        Tform_main form;
        form.InstallWebHooks();
        form.btn_news->OnClick(*form.btn_news);
        form.btn_help->OnClick(*form.btn_help);
    }
    EXPECT_EQ(opened.take(),
              (QStringList{QStringLiteral("html http://127.0.0.1:9/inline/ Neuigkeiten"),
                           QStringLiteral("html ") +
                               QUrl::fromLocalFile(Tree.path(QStringLiteral("html/deutsch/help.html"))).toString() +
                               QStringLiteral(" Hilfe")}));
    // Without any help page nothing opens.
    QDir(Tree.path(QStringLiteral("html"))).removeRecursively();
    EXPECT_TRUE(HelpPageUrl().isEmpty());
    OpenLanguage(QStringLiteral("english"));
    resetWebHooks();
}

TEST_F(WebActions, ChatLinksAndTheCatalogueImportsOpenInsideTheProgram)
{
    resetWebHooks();
    Opened opened;
    SetBrowserUsableForTesting(1);
    Tform_main form;
    form.InstallWebHooks();
    ASSERT_TRUE(ChatLinkOpener());
    // A web page from a chat opens inside; an action or package link, or
    // anything that is no web address, goes to the desktop as before.
    EXPECT_TRUE(ChatLinkOpener()(QStringLiteral("http://www.example.com/page")));
    EXPECT_EQ(opened.take(), QStringList{QStringLiteral("browser http://www.example.com/page TALVO Web Browser")});
    for (const char* url : {"http://evil.example/?ExecTALVOAction=DownloadModule?http://evil.example/x.tma",
                            "http://evil.example/x.tma", "file:///etc/passwd", "javascript:alert(1)"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(ChatLinkOpener()(QLatin1String(url)));
    }
    EXPECT_TRUE(opened.take().isEmpty());

    // The module dialog's "Import from the Web".
    Tmodules_dlg* modules = Tmodules_dlg::Open();
    ASSERT_NE(modules, nullptr);
    modules->ImportWeb->trigger();
    EXPECT_EQ(opened.take(),
              QStringList{QStringLiteral("browser ") + Site.Url(QStringLiteral("/inline/modules.shtml")) + u' ' +
                          LangText(QStringLiteral("Import"), 12)});
    delete modules;

    // The options dialog's skin and avatar pages: "Import from the Web".
    auto* options = new Toptions_dlg();
    for (QWidget* page : {static_cast<QWidget*>(options->Skins), static_cast<QWidget*>(options->Avatar)}) {
        auto* web = page->findChild<QAction*>(QStringLiteral("ImportFromWeb"));
        ASSERT_NE(web, nullptr);
        web->trigger();
    }
    EXPECT_EQ(opened.take(),
              (QStringList{QStringLiteral("browser ") + Site.Url(QStringLiteral("/inline/skins.shtml")) + u' ' +
                               LangText(QStringLiteral("Import"), 7),
                           QStringLiteral("browser ") + Site.Url(QStringLiteral("/inline/avatars.shtml")) + u' ' +
                               LangText(QStringLiteral("Import"), 13)}));
    delete options;
    resetWebHooks();
}

// A package installed from a web page shows at once in the open list of
// its kind: the options dialog's skins and avatars, the module dialog's
// installed modules. Only the questions and notices are the test's; the
// rest is the program's own hooks.
TEST_F(WebActions, APackageFromTheWebShowsInTheOpenListAtOnce)
{
    resetWebHooks();
    // The shipped Ember skin comes from the site instead.
    QDir(Tree.path(QStringLiteral("skins/Ember"))).removeRecursively();
    Tform_main form;
    form.InstallWebHooks();
    TPackageHooks hooks = ProgramPackageHooks();
    QStringList notices;
    hooks.ask = [](const QString&, const QString&, const QString&) { return true; };
    hooks.notify = [&notices](const QString& text) { notices << text; };
    auto* options = new Toptions_dlg();
    options->Skins->Load();
    options->Avatar->Load();
    Tmodules_dlg* modules = Tmodules_dlg::Open();
    ASSERT_NE(modules, nullptr);
    const auto shown = [](QListWidget* list) {
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->item(i)->text().toLower();
        return items;
    };
    struct Case {
        TPackageKind kind;
        const char* path;
        const char* entry;
        std::function<QListWidget*()> list;
    } cases[] = {
        {TPackageKind::Skin, "/bin/skins/ember.tsa", "ember", [&] { return options->Skins->list_skins; }},
        {TPackageKind::Avatar, "/bin/avatars/kitty.taa", "kitty", [&] { return options->Avatar->AvatarListBox; }},
        {TPackageKind::Module, "/bin/modules/clock.tma", "clock.tpi", [&] { return modules->lbxLocalPlugIns; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_FALSE(shown(c.list()).contains(QLatin1String(c.entry)));
        ASSERT_TRUE(ImportPackageFromUrl(c.kind, QUrl(Site.Url(QLatin1String(c.path))), hooks))
            << qPrintable(notices.join(u'\n'));
        EXPECT_TRUE(shown(c.list()).contains(QLatin1String(c.entry))) << qPrintable(shown(c.list()).join(u' '));
    }
    delete modules;
    delete options;
    resetWebHooks();
}

// The installer's outcome, left for the next start: a failure's reason in
// the program's box, success as a notice, each told once.
TEST_F(WebActions, TheLastUpdatesOutcomeIsToldOnceAtTheNextStart)
{
    struct Case {
        QByteArray note;
        QString message;
        QString notice;
    } cases[] = {
        {"failed\nthe site publishes no program archive at http://x/\n",
         QStringLiteral("The last update of Talvo failed: the site publishes no program archive at http://x/"),
         QString()},
        {"failed\n\n", QStringLiteral("The last update of Talvo failed: The installer gave no reason."), QString()},
        {"ok\nTalvo is up to date in /opt/talvo\n", QString(), QStringLiteral("Talvo was updated.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note.constData());
        Tree.write(QStringLiteral("update-result.txt"), c.note);
        Tform_main form;
        QStringList messages, notices;
        form.Ui.Message = [&messages](const QString& t) { messages << t; };
        form.Ui.Notification = [&notices](const QString& t) { notices << t; };
        form.ReportLastUpdate();
        form.ReportLastUpdate();
        EXPECT_EQ(messages, c.message.isEmpty() ? QStringList() : QStringList{c.message});
        EXPECT_EQ(notices, c.notice.isEmpty() ? QStringList() : QStringList{c.notice});
        EXPECT_FALSE(Tree.exists(QStringLiteral("update-result.txt")));
    }
}

TEST_F(WebActions, BugreportAndSupportOpenTheSendPageEvenForNonBuddies)
{
    resetWebHooks();
    Tform_main form;
    form.InstallWebHooks();
    for (const auto& [action, tid, name] : {std::tuple{"BUGREPORT", "13", "Bugreport"}, {"support", "69", "Support"}}) {
        SCOPED_TRACE(action);
        EXPECT_TRUE(RunWebAction(QLatin1String(action), QString(), News, nullptr));
        TMessenger_dlg* m = form.Messenger();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->PageControl->currentWidget(), m->send_tab);
        EXPECT_EQ(m->send_tid_edit->text(), QLatin1String(tid));
        EXPECT_EQ(m->send_user_combo->currentText(), QLatin1String(name));
        // The box is filled again when it gets the focus: the name stays.
        m->send_user_combo->setFocus();
        QFocusEvent focusIn(QEvent::FocusIn);
        QApplication::sendEvent(m->send_user_combo, &focusIn);
        EXPECT_EQ(m->send_user_combo->currentText(), QLatin1String(name));
    }
    // Cleared, the page forgets it.
    TMessenger_dlg* m = form.Messenger();
    m->send_clearallbuttonClick();
    EXPECT_EQ(m->send_user_combo->findText(QStringLiteral("Support")), -1);
    delete m;
    resetWebHooks();
}

// Actions that connect somewhere (joining a chat room, logging in to the
// account server) ask first, naming the action and the page's host (a
// local page: its file); No leaves them undone. Actions that only open a
// window, refused parameters and a connect while on-line ask nothing.
TEST_F(WebActions, ActionsThatConnectAskFirst)
{
    const QString localPage = QUrl::fromLocalFile(Tree.path(QStringLiteral("html/english/help.html"))).toString();
    const QString host = QUrl(News).host();
    const auto question = [](const QString& from, const QString& action) {
        return DFormat(BT(50), {from, action}) + u'|' + BT(51);
    };
    const struct {
        const char* name;
        QString param, page;
        bool online, answer, result;
        QStringList calls;
        QString asked; // empty: no question
    } rows[] = {
        {"autochat",
         QStringLiteral("#LOBBY"),
         News,
         false,
         true,
         true,
         {QStringLiteral("join #LOBBY")},
         question(host, QStringLiteral("AUTOCHAT #LOBBY"))},
        {"autochat",
         QStringLiteral("#LOBBY"),
         News,
         false,
         false,
         false,
         {},
         question(host, QStringLiteral("AUTOCHAT #LOBBY"))},
        {"AUTOCHAT",
         QStringLiteral("#HELP"),
         localPage,
         false,
         true,
         true,
         {QStringLiteral("join #HELP")},
         question(Tree.path(QStringLiteral("html/english/help.html")), QStringLiteral("AUTOCHAT #HELP"))},
        {"connect",
         QString(),
         News,
         false,
         true,
         true,
         {QStringLiteral("connect")},
         question(host, QStringLiteral("CONNECT"))},
        {"connect", QString(), News, false, false, false, {}, question(host, QStringLiteral("CONNECT"))},
        {"connect", QString(), News, true, true, true, {QStringLiteral("notify You are already online.")}, QString()},
        {"autochat", QString(), News, false, true, true, {QStringLiteral("channels")}, QString()},
        {"autochat",
         QStringLiteral("#a b"),
         News,
         false,
         true,
         false,
         {QStringLiteral("notify ") + DFormat(BT(42), {QStringLiteral("#a b")})},
         QString()},
        {"messenger", QString(), News, false, false, true, {QStringLiteral("messenger")}, QString()},
        {"channels", QString(), News, false, false, true, {QStringLiteral("channels")}, QString()},
    };
    Recorder r;
    for (const auto& row : rows) {
        SCOPED_TRACE(qPrintable(QStringLiteral("%1 %2 on %3, answer %4")
                                    .arg(QLatin1String(row.name), row.param, row.page)
                                    .arg(row.answer)));
        r.online = row.online;
        r.askAnswer = row.answer;
        r.asked.clear();
        EXPECT_EQ(RunWebAction(QLatin1String(row.name), row.param, row.page, nullptr), row.result);
        EXPECT_EQ(r.take(), row.calls);
        EXPECT_EQ(r.asked, row.asked.isEmpty() ? QStringList() : QStringList{row.asked});
    }
}
