// The update check: parsing check pages, comparing builds, reading pages
// from a real local HTTP server, the reachability test, and the whole
// update procedure with a scripted user, which starts only a signed
// installer from the product site.
#include "config/appdir.h"
#include "config/ini.h"
#include "config/lang.h"
#include "testpaths.h"
#include "testtree.h"
#include "updatetest.h"
#include "web/downloadtofile.h"
#include "web/sitepaths.h"
#include "web/webfileinfo.h"
#include "webtest.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

namespace {
// A user who answers from a script and remembers what was shown.
struct ScriptedUI : IWebFileInfoUI {
    // Tests compare this list as a whole or check only its last entry, so both the order of calls
    // and the exact prefixes matter; information boxes get " (i)" so "No Update Found (i): ..."
    // can be told apart from other box kinds.
    QStringList shown; // "caption: text" of boxes, "dialog: text", "ask caption: text"
    // Ask takes answers from the front, one per question; when the list runs out every further
    // question gets "no", so a test that gives one answer stops the flow at the second question.
    QList<bool> answers;
    // Returned by SaveFileName as the path the user picked; its extension, together with
    // saveFilter, decides whether the download is treated as an installer or kept as an archive.
    QString savePath;
    // Written back through the filter pointer as the user's choice; 1 is the installer filter, and
    // the archive cases use 2 and 3.
    int saveFilter = 1;
    // The file name the code offered in the save dialog; it stays empty when SaveFileName is never
    // called, which tests use to prove no save dialog was shown.
    QString proposed;
    // What OpenFile was asked to start and with which switches; both stay empty when nothing was
    // started.
    QString opened, openedParams;
    bool openResult = true;
    bool exited = false;
    // Counts BeginWait calls only; EndWait does nothing, so a count of 1 means exactly one wait
    // was begun per page read.
    int waits = 0;
    // Collects the received-byte count of every progress report, so a non-empty list shows the
    // download went through the progress window.
    QList<qint64> progress;

    void MessageBox(const QString& text, const QString& caption, TBoxKind kind) override
    {
        shown << caption + (kind == bkInformation ? QStringLiteral(" (i): ") : QStringLiteral(": ")) + text;
    }
    bool Ask(const QString& text, const QString& caption) override
    {
        shown << QStringLiteral("ask ") + caption + QStringLiteral(": ") + text;
        // With no scripted answer left the user says no, which keeps a short script from running
        // into a download or an install.
        return answers.isEmpty() ? false : answers.takeFirst();
    }
    void MessageDialog(const QString& text) override { shown << QStringLiteral("dialog: ") + text; }
    void BeginWait(const QString&) override { ++waits; }
    void EndWait() override {}
    QString SaveFileName(const QString& name, const QStringList&, bool, int* filter) override
    {
        // Recorded so tests can check the name offered, for example "talvo-setup.sh" taken from
        // the last segment of the installer URL.
        proposed = name;
        *filter = saveFilter;
        return savePath;
    }
    std::unique_ptr<IDownloadProgress> ProgressWindow(const QString&) override
    {
        // The window keeps a raw pointer into this object's progress list, so it must not outlive
        // the ScriptedUI that made it.
        struct Window : IDownloadProgress {
            QList<qint64>* to;
            void Start(const QString&) override {}
            // Only the received count is kept; the total is ignored.
            void Progress(qint64 r, qint64) override { to->append(r); }
        };
        auto w = std::make_unique<Window>();
        w->to = &progress;
        return w;
    }
    bool OpenFile(const QString& path, const QString& params) override
    {
        opened = path;
        openedParams = params;
        // Whatever the test sets here is reported as the result of starting the file; the tests
        // here leave it true.
        return openResult;
    }
    void ExitProgram() override { exited = true; }
    QString ApplicationTitle() const override { return QStringLiteral("Talvo"); }
};

// An unsigned check page with one META tag per line, because the parser sees only the first tag of
// a line; lines end in CRLF, and the default URL's last segment is the file name later proposed.
QByteArray checkPage(const QByteArray& version, const QByteArray& url = "http://h.example/bin/setup/talvo-setup.sh")
{
    // Version and URL are spliced in unescaped, so callers pass values without quotes.
    return "<html><head>\r\n"
           "<META HTTP-EQUIV=\"dfs-name\" CONTENT=\"Talvo\">\r\n"
           "<META HTTP-EQUIV=\"dfs-version\" CONTENT=\"" +
           version +
           "\">\r\n"
           "<META HTTP-EQUIV=\"dfs-date\" CONTENT=\"Dec 12, 2026\">\r\n"
           "<META HTTP-EQUIV=\"dfs-url\" CONTENT=\"" +
           url +
           "\">\r\n"
           "</head><body>newest build</body></html>\r\n";
}

// Sets the home URL, the running version (default "456") and only the four plain tag names; with
// no hash or signature tags and no key file the page is read but never counts as verified, so
// RunUpdate refuses.
void configure(TWebFileInfo& info, const QString& url, const QString& current = QStringLiteral("456"))
{
    info.SetHomeURL(url);
    info.CurrentVersion = current;
    info.InfoTags.VersionTag = QStringLiteral("dfs-version");
    info.InfoTags.ProductNameTag = QStringLiteral("dfs-name");
    info.InfoTags.DateTag = QStringLiteral("dfs-date");
    info.InfoTags.DownloadTag = QStringLiteral("dfs-url");
}
} // namespace

// With numeric versions only as many dot-separated parts as the current version has are compared,
// and a part that is not a number counts as 0: "1.2.3" against "1.3" compares 1,2,3 with 1,3,0 and
// is newer; "456" against "456.1" compares 456 with 456 and is not; "" against "1" compares 0 with
// 1 and is newer; "457a" counts as 0.
TEST(WebFileInfo, BuildNumbersCompare)
{
    struct Case {
        const char* current;
        const char* product;
        bool newer;
    } cases[] = {
        {"456", "457", true},
        {"456", "456", false},
        {"456", "455", false},
        // Only the current version's parts count.
        {"456", "456.1", false},
        {"1.2.3", "1.2.4", true},
        {"1.2.3", "1.3", true},
        {"1.2.3", "1.2", false},
        {"1.10", "1.9", false},
        {"2.0", "10.0", true},
        // Anything that is not a number counts as 0.
        {"456", "", false},
        {"456", "abc", false},
        {"0", "1x", false},
        {"", "1", true},
        {"456", "457a", false},
    };
    // The failure message names both strings so a failing row can be found in the table.
    for (const Case& c : cases)
        EXPECT_EQ(TWebFileInfo::IsNewerBuild(QLatin1String(c.current), QLatin1String(c.product)), c.newer)
            << c.current << " vs " << c.product;

    // With the simple-string format the versions compare as text: "1.10" against "1.9" differs
    // first at the third character, '1' is below '9', so it is not newer; "2.0" is newer because
    // '2' sorts above '1'.
    TWebFileInfo info;
    info.VersionFormat = wfivSimpleString;
    info.CurrentVersion = QStringLiteral("1.9");
    info.ProductVersion = QStringLiteral("1.10");
    EXPECT_FALSE(info.IsNewer()); // byte order
    info.ProductVersion = QStringLiteral("2.0");
    EXPECT_TRUE(info.IsNewer());
}

// One object is reused for every row, so each ParsePage must reset ProductVersion and ProductName:
// the row with lower-case "content" and the row with no tags both expect empty values after
// earlier rows have set them.
TEST(WebFileInfo, PageParsing)
{
    TWebFileInfo info;
    info.InfoTags.VersionTag = QStringLiteral("dfs-version");
    info.InfoTags.ProductNameTag = QStringLiteral("dfs-name");
    info.InfoTags.DownloadTag = QStringLiteral("dfs-url");
    info.InfoTags.DateTag = QStringLiteral("dfs-date");
    // With this date format ProductDate is derived from the date tag's text as well as
    // ProductDateStr, which the checks after the checkPage call rely on.
    info.DateFormat = wfidDFSDate;
    struct Case {
        const char* page;
        const char* version;
        const char* name;
    } cases[] = {
        {"<meta http-equiv=\"dfs-version\" CONTENT=\"457\">", "457", ""},
        // The value needs CONTENT= in upper case.
        {"<META HTTP-EQUIV=\"dfs-version\" content=\"457\">", "", ""},
        // The last line with a tag wins.
        {"<META HTTP-EQUIV=\"dfs-version\" CONTENT=\"457\">\n<META HTTP-EQUIV=\"dfs-version\" CONTENT=\"455\">", "455",
         ""},
        // Tag names compare with case.
        {"<META HTTP-EQUIV=\"DFS-VERSION\" CONTENT=\"457\">", "", ""},
        // Only the first tag of a line is seen; its value is the line's first CONTENT.
        {"<META HTTP-EQUIV=\"dfs-name\" CONTENT=\"Talvo\"><META HTTP-EQUIV=\"dfs-version\" CONTENT=\"9\">", "",
         "Talvo"},
        {"<META HTTP-EQUIV=\"dfs-version\" CONTENT=\"457", "", ""},
        // Latin-1 text before the tag (a sharp s is two letters in upper case).
        {"<!-- Gr\xdf\xdf"
         "e --><META HTTP-EQUIV=\"dfs-version\" CONTENT=\"457\">",
         "457", ""},
        {"no tags at all", "", ""},
    };
    for (const Case& c : cases) {
        info.ParsePage(QByteArray(c.page));
        EXPECT_EQ(info.ProductVersion, QLatin1String(c.version)) << c.page;
        EXPECT_EQ(info.ProductName, QLatin1String(c.name)) << c.page;
    }
    // A full page fills the date and the download URL; DownloadFileName is the last path segment
    // of that URL.
    info.ParsePage(checkPage("457"));
    EXPECT_EQ(info.ProductDateStr, QStringLiteral("Dec 12, 2026"));
    EXPECT_EQ(info.ProductDate, QDate(2026, 12, 12));
    EXPECT_EQ(info.DownloadURL, QStringLiteral("http://h.example/bin/setup/talvo-setup.sh"));
    EXPECT_EQ(info.DownloadFileName(), QStringLiteral("talvo-setup.sh"));
    // A name from the page never becomes a path.
    info.ParsePage("<META HTTP-EQUIV=\"dfs-url\" CONTENT=\"http://h.example/..%2F..%2F.bashrc\">");
    // The percent-encoded slashes and dots leave a plain name with no separator, no ".." and no
    // leading dot, so saving under it cannot climb out of the chosen folder or create a hidden
    // file.
    EXPECT_EQ(info.DownloadFileName(), QStringLiteral("bashrc"));
}

TEST(WebFileInfo, HomeUrlAndMissingSettings)
{
    ScriptedUI ui;
    TWebFileInfo info;
    info.SetUI(&ui);
    // SetHomeURL keeps only http URLs that have a host, so both the ftp URL and "http:/" leave the
    // home URL empty; the scheme check ignores case, as the upper-case "HTTP" shows.
    info.SetHomeURL(QStringLiteral("ftp://h.example/check.html"));
    EXPECT_EQ(info.HomeURL(), QString());
    info.SetHomeURL(QStringLiteral("http:/"));
    EXPECT_EQ(info.HomeURL(), QString());
    // With no home URL the check fails before any tag is looked at, giving the first box; with a
    // URL but no tag names it fails with the second, and the texts use "\r" as their line break.
    EXPECT_FALSE(info.CheckInfo());
    info.SetHomeURL(QStringLiteral("HTTP://h.example/check.html"));
    EXPECT_EQ(info.HomeURL(), QStringLiteral("HTTP://h.example/check.html"));
    EXPECT_FALSE(info.CheckInfo());
    EXPECT_EQ(
        ui.shown,
        (QStringList{
            QStringLiteral("Missing Home URL: Can not retrieve version information\rbecause no home url was provided."),
            QStringLiteral("Missing Tag Information: Can not retrieve version information\rbecause no tag information "
                           "was provided."),
        }));
}

// Each test gets its own key pair and a local HTTP server from WebServerTest; SetUp writes the
// public key to a temporary file that configureSigned then points the check at.
class UpdateServer : public WebServerTest {
protected:
    // The update as the program checks it: signed tags, the key of the
    // program tree, downloads from this server only.
    void configureSigned(TWebFileInfo& info, const QString& url)
    {
        configure(info, url);
        // The hash and signature tag names come from UpdateCheckTags, the same set
        // ProgramConfiguration shows the program using, so signed pages built by UpdatePage match
        // them.
        const TWfiTags tags = UpdateCheckTags();
        info.InfoTags.InstallerHashTag = tags.InstallerHashTag;
        info.InfoTags.ArchiveHashTag = tags.ArchiveHashTag;
        info.InfoTags.SignatureTag = tags.SignatureTag;
        info.UpdateKeyFile = KeyFile;
        // Only this server's origin may serve the installer, so an installer URL on another host,
        // port or scheme is refused even when signed.
        info.DownloadHosts = {Server.Url()};
    }
    // A signed page announcing version with the installer at /bin/setup/talvo-setup.sh.
    QByteArray signedPage(const QByteArray& version, const QByteArray& installer = kInstaller)
    {
        // The signed description covers the version, installer URL, installer hash and the default
        // archive hash; the served installer must have exactly these bytes to be accepted.
        return SignedUpdatePage(Keys, UpdateDescription(version, installerUrl(), installer));
    }
    QString installerUrl() const { return Server.Url(QStringLiteral("/bin/setup/talvo-setup.sh")); }
    // Requests accumulate until ClearRequests, so tests clear them before a run whose installer
    // fetch they want to rule out.
    bool installerFetched() const
    {
        // Any request whose text contains the installer folder counts, whichever file in it was
        // asked for.
        for (const QString& r : Server.Requests())
            if (r.contains(QLatin1String("/bin/setup/")))
                return true;
        return false;
    }
    // The served installer and the hash signed into pages both come from these bytes.
    static constexpr const char* kInstaller = "#!/bin/sh\necho installing\n";
    // Members are built in declaration order: the key pair is generated first, then KeyDir exists
    // before KeyFile's initializer asks it for a path.
    UpdateKeys Keys;
    QTemporaryDir KeyDir;
    const QString KeyFile = KeyDir.filePath(QStringLiteral("update-key.pem"));
    void SetUp() override
    {
        // The base setup runs first; the public key is written before any test body reads KeyFile.
        WebServerTest::SetUp();
        Keys.WritePublic(KeyFile);
    }
};

TEST_F(UpdateServer, CheckPagesNewerOlderEqualAndMalformed)
{
    Serve(QStringLiteral("newer.html"), checkPage("457"));
    Serve(QStringLiteral("equal.html"), checkPage("456"));
    Serve(QStringLiteral("older.html"), checkPage("455"));
    Serve(QStringLiteral("point.html"), checkPage("456.1"));
    // Lower-case "content" is not read, so this page yields an empty version, which is not newer
    // than "456"; "two" and "twonewer" show the last version line wins, 400 or 999.
    Serve(QStringLiteral("lower.html"), "<META HTTP-EQUIV=\"dfs-version\" content=\"999\">\n");
    Serve(QStringLiteral("two.html"), "<META HTTP-EQUIV=\"dfs-version\" CONTENT=\"999\">\n"
                                      "<META HTTP-EQUIV=\"dfs-version\" CONTENT=\"400\">\n");
    Serve(QStringLiteral("twonewer.html"), "<META HTTP-EQUIV=\"dfs-version\" CONTENT=\"400\">\n"
                                           "<META HTTP-EQUIV=\"dfs-version\" CONTENT=\"999\">\n");
    struct Case {
        const char* page;
        bool newer;
        const char* version;
    } cases[] = {
        {"/newer.html", true, "457"},    {"/equal.html", false, "456"}, {"/older.html", false, "455"},
        {"/point.html", false, "456.1"}, {"/lower.html", false, ""},    {"/two.html", false, "400"},
        {"/twonewer.html", true, "999"},
    };
    for (const Case& c : cases) {
        ScriptedUI ui;
        TWebFileInfo info;
        info.SetUI(&ui);
        configure(info, Server.Url(QLatin1String(c.page)));
        // The check succeeds whenever the page was read, even when no version tag was found.
        ASSERT_TRUE(info.CheckInfo()) << c.page;
        EXPECT_TRUE(info.Active());
        EXPECT_EQ(info.ProductVersion, QLatin1String(c.version)) << c.page;
        EXPECT_EQ(info.IsNewer(), c.newer) << c.page;
        EXPECT_TRUE(ui.shown.isEmpty()) << qPrintable(ui.shown.join(u'\n'));
        // One wait is begun for the one page read.
        EXPECT_EQ(ui.waits, 1);
        // A second check reads nothing again.
        const int requests = int(Server.Requests().size());
        EXPECT_TRUE(info.CheckInfo());
        EXPECT_EQ(Server.Requests().size(), requests);
    }
    // The check asks every cache on the way for a fresh page.
    TWebFileInfo info;
    // Here no UI is set, and the check still runs and reads the product name.
    configure(info, Server.Url(QStringLiteral("/newer.html")));
    ASSERT_TRUE(info.CheckInfo());
    EXPECT_EQ(info.ProductName, QStringLiteral("Talvo"));
}

TEST_F(UpdateServer, FailedReadsSayWhy)
{
    {
        ScriptedUI ui;
        TWebFileInfo info;
        info.SetUI(&ui);
        // A missing page fails with LastError "File not found", shown once as a dialog and not as
        // a box.
        configure(info, Server.Url(QStringLiteral("/missing.html")));
        EXPECT_FALSE(info.CheckInfo());
        EXPECT_FALSE(info.Active());
        EXPECT_EQ(info.LastError, QStringLiteral("File not found"));
        EXPECT_EQ(ui.shown, QStringList{QStringLiteral("dialog: File not found")});
    }
    {
        ScriptedUI ui;
        TWebFileInfo info;
        info.SetUI(&ui);
        // No server is expected to answer at this address; only the fixed start of the message is
        // compared, since the rest is the network layer's own error text.
        configure(info, QStringLiteral("http://127.0.0.1:1/check.html"));
        EXPECT_FALSE(info.CheckInfo());
        ASSERT_EQ(ui.shown.size(), 1);
        EXPECT_TRUE(
            ui.shown[0].startsWith(QStringLiteral("Exception: Error retrieving update information.\rException: ")))
            << qPrintable(ui.shown[0]);
        EXPECT_FALSE(info.LastError.isEmpty());
    }
    {
        // A page beyond the size a check page may have (one enormous tag) is
        // not read at all.
        Serve(QStringLiteral("huge.html"),
              "<META HTTP-EQUIV=\"dfs-version\" CONTENT=\"999\">\n<META HTTP-EQUIV=\"dfs-name\" "
              "CONTENT=\"" +
                  QByteArray(TWebFileInfo::kMaxPageSize, 'x') + "\">\n");
        // The first line holds a valid version tag, yet the version stays empty: a page over
        // kMaxPageSize is rejected whole rather than read up to the limit.
        TWebFileInfo info;
        configure(info, Server.Url(QStringLiteral("/huge.html")));
        EXPECT_FALSE(info.CheckInfo());
        EXPECT_FALSE(info.Active());
        EXPECT_FALSE(info.LastError.isEmpty());
        EXPECT_TRUE(info.ProductVersion.isEmpty());
    }
    {
        // A page that redirects to itself through its tags ends.
        Serve(QStringLiteral("loop.html"), "<META HTTP-EQUIV=\"dfs-redirect\" CONTENT=\"" +
                                               Server.Url(QStringLiteral("/loop.html")).toLatin1() + "\">\n");
        TWebFileInfo info;
        configure(info, Server.Url(QStringLiteral("/loop.html")));
        info.InfoTags.RedirectTag = QStringLiteral("dfs-redirect");
        // Clearing first makes the count hold only this check's requests: the first read plus one
        // per followed redirect tag, so the number of redirects followed is capped at
        // kMaxRedirectTags.
        Server.ClearRequests();
        EXPECT_FALSE(info.CheckInfo());
        EXPECT_EQ(Server.Requests().size(), TWebFileInfo::kMaxRedirectTags + 1);
    }
    {
        // A redirect tag leads to the real page.
        Serve(QStringLiteral("moved.html"), "<META HTTP-EQUIV=\"dfs-redirect\" CONTENT=\"" +
                                                Server.Url(QStringLiteral("/real.html")).toLatin1() + "\">\n");
        Serve(QStringLiteral("real.html"), checkPage("500"));
        TWebFileInfo info;
        configure(info, Server.Url(QStringLiteral("/moved.html")));
        // The redirect tag is only followed when its name is configured; the page it names is then
        // parsed as the check page.
        info.InfoTags.RedirectTag = QStringLiteral("dfs-redirect");
        ASSERT_TRUE(info.CheckInfo());
        EXPECT_EQ(info.ProductVersion, QStringLiteral("500"));
    }
}

TEST_F(UpdateServer, ReachabilityAndItsTimeLimit)
{
    Serve(QStringLiteral("check.html"), checkPage("1"));
    // Arguments are URL, proxy host, proxy port and whether to use the proxy; a 404 page counts as
    // unreachable just like a refused connection.
    EXPECT_TRUE(TWebFileInfo::ServerReachable(Server.Url(QStringLiteral("/check.html")), QString(), 80, false));
    EXPECT_FALSE(TWebFileInfo::ServerReachable(Server.Url(QStringLiteral("/missing.html")), QString(), 80, false));
    EXPECT_FALSE(TWebFileInfo::ServerReachable(QStringLiteral("http://127.0.0.1:1/check.html"), QString(), 80, false));
    // Through the proxy when asked.
    EXPECT_TRUE(TWebFileInfo::ServerReachable(QStringLiteral("http://update.talvo.test/check.html"),
                                              QStringLiteral("127.0.0.1"), Server.Port(), true));

    // A server that takes the connection and never answers.
    QElapsedTimer t;
    t.start();
    // The server accepts this connection and never answers, so only a time limit ends the call.
    EXPECT_FALSE(TWebFileInfo::ServerReachable(Server.Url(QStringLiteral("/hang")), QString(), 80, false));
    const qint64 elapsed = t.elapsed();
    // The bounds require the call to wait about 5 seconds before giving up and to stop well before
    // 9, so a fixed limit ends it rather than an immediate failure or a hang.
    EXPECT_GE(elapsed, 4900);
    EXPECT_LT(elapsed, 9000);
}

TEST_F(UpdateServer, RunUpdateDownloadsAndStartsTheInstaller)
{
    Serve(QStringLiteral("bin/setup/talvo-setup.sh"), kInstaller);
    Serve(QStringLiteral("check.html"), signedPage("457"));
    QTemporaryDir dir;
    ScriptedUI ui;
    // Two yes answers: one to download, one to install.
    ui.answers = {true, true};
    // Without an extension the installer filter's extension is added, so the file lands as
    // "setup.sh", which the checks below expect.
    ui.savePath = dir.filePath(QStringLiteral("setup")); // no extension: the first filter's is added
    TWebFileInfo info;
    info.SetUI(&ui);
    configureSigned(info, Server.Url(QStringLiteral("/check.html")));
    // The two placeholders are filled with the current version and then the product version,
    // giving "You have 456, 457 is out."
    info.sVersionAvailable = QStringLiteral("You have %s, %s is out.");
    // As the Update window does it: read the page, then give the switches.
    ASSERT_TRUE(info.CheckInfo());
    // Switches set after the check are used by RunUpdate, which appends " /SHA256=" and the signed
    // archive hash, so the installer can check the archive it unpacks.
    info.RunParams = QStringLiteral(" /SP- /DIR=\"/opt/talvo/\"");
    EXPECT_TRUE(info.RunUpdate());
    EXPECT_EQ(ui.proposed, QStringLiteral("talvo-setup.sh"));
    const QString saved = dir.filePath(QStringLiteral("setup.sh"));
    QFile f(saved);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("#!/bin/sh\necho installing\n"));
    EXPECT_EQ(ui.opened, saved);
    // The installer gets the signed SHA-256 of the program archive to check.
    EXPECT_EQ(ui.openedParams,
              QStringLiteral(" /SP- /DIR=\"/opt/talvo/\" /SHA256=") + Sha256Hex("the program archive"));
    EXPECT_TRUE(info.Verified());
    // Nothing of the download is left beside the installer.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("setup.sh")});
    // Starting the installer ends the program, which is why the install question warns that it
    // will close.
    EXPECT_TRUE(ui.exited);
    EXPECT_FALSE(ui.progress.isEmpty());
    EXPECT_EQ(ui.shown,
              (QStringList{
                  QStringLiteral("ask Update: You have 456, 457 is out.\rDownload the update?"),
                  QStringLiteral("ask Install Update: Do you want to install the update now?\rThis will close Talvo."),
              }));
}

// Kept as an archive (the second filter, or a name that is no installer
// script): the download stays where the user put it, nothing is started and
// the program runs on.
TEST_F(UpdateServer, AnUpdateSavedAsAnArchiveIsKeptAndTheProgramRunsOn)
{
    Serve(QStringLiteral("bin/setup/talvo-setup.sh"), kInstaller);
    Serve(QStringLiteral("check.html"), signedPage("457"));
    struct Case {
        const char* chosen;
        int filter;
        const char* saved;
    } cases[] = {
        {"talvo", 2, "talvo.tar.gz"},
        {"update.tar.gz", 1, "update.tar.gz"},
        {"keep-me", 3, "keep-me"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        QTemporaryDir dir;
        ScriptedUI ui;
        ui.answers = {true, true};
        ui.savePath = dir.filePath(QLatin1String(c.chosen));
        ui.saveFilter = c.filter;
        TWebFileInfo info;
        info.SetUI(&ui);
        configureSigned(info, Server.Url(QStringLiteral("/check.html")));
        EXPECT_TRUE(info.RunUpdate());
        const QString saved = dir.filePath(QLatin1String(c.saved));
        QFile f(saved);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray(kInstaller));
        EXPECT_TRUE(ui.opened.isEmpty());
        EXPECT_FALSE(ui.exited);
        EXPECT_EQ(ui.shown.last(),
                  QStringLiteral("Update (i): The update was saved as %1. It was not installed.").arg(saved));
    }
}

TEST_F(UpdateServer, RunUpdateStopsWhereTheUserOrTheServerSays)
{
    // Builds signed pages with an installer URL of the test's choosing, so each page verifies and
    // only the later steps fail.
    const auto page = [this](const QByteArray& version, const QString& url) {
        return SignedUpdatePage(Keys, UpdateDescription(version, url, kInstaller));
    };
    Serve(QStringLiteral("equal.html"), signedPage("456"));
    Serve(QStringLiteral("newer.html"), page("457", Server.Url(QStringLiteral("/missing.sh"))));
    Serve(QStringLiteral("noname.html"), page("457", Server.Url(QStringLiteral("/bin/"))));
    QTemporaryDir dir;
    {
        ScriptedUI ui;
        TWebFileInfo info;
        info.SetUI(&ui);
        configureSigned(info, Server.Url(QStringLiteral("/equal.html")));
        // At an equal version RunUpdate shows one information box and asks nothing.
        EXPECT_FALSE(info.RunUpdate());
        EXPECT_EQ(ui.shown, QStringList{QStringLiteral("No Update Found (i): There is no update available.")});
    }
    {
        ScriptedUI ui;
        TWebFileInfo info;
        info.SetUI(&ui);
        configureSigned(info, Server.Url(QStringLiteral("/missing.html")));
        EXPECT_FALSE(info.RunUpdate());
        // A failed page read is reported as a connection error quoting the read error.
        EXPECT_EQ(ui.shown.last(), QStringLiteral("Connection Error: Could not retrieve version information from the "
                                                  "Internet.\rError: \"File not found.\""));
    }
    {
        // The user does not want it.
        ScriptedUI ui;
        // Declining the first question ends the run before any save dialog, leaving only that one
        // question in the list.
        ui.answers = {false};
        TWebFileInfo info;
        info.SetUI(&ui);
        configureSigned(info, Server.Url(QStringLiteral("/newer.html")));
        EXPECT_FALSE(info.RunUpdate());
        EXPECT_EQ(ui.shown.size(), 1);
        EXPECT_TRUE(ui.proposed.isEmpty());
    }
    {
        // The installer is missing on the server: nothing stays behind.
        ScriptedUI ui;
        // One answer suffices because the download fails before the install question is asked.
        ui.answers = {true};
        ui.savePath = dir.filePath(QStringLiteral("x.sh"));
        TWebFileInfo info;
        info.SetUI(&ui);
        configureSigned(info, Server.Url(QStringLiteral("/newer.html")));
        EXPECT_FALSE(info.RunUpdate());
        EXPECT_EQ(
            ui.shown.last(),
            QStringLiteral("Download Error: Error occurred while downloading update.\rError: \"File not found.\""));
        EXPECT_FALSE(QFile::exists(ui.savePath));
        // The failed download leaves no file at the chosen path and nothing else in the folder.
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        EXPECT_TRUE(ui.opened.isEmpty());
    }
    {
        // The page names a local file or a bare path, even signed: it is
        // not on the product site, and nothing is written or started.
        for (const char* url : {"file:///etc/passwd", "/etc/passwd"}) {
            // Both URLs verify with the right key, yet neither has an allowed origin, so the run
            // is refused before any save dialog and before any file is written.
            Serve(QStringLiteral("local.html"), page("457", QLatin1String(url)));
            ScriptedUI ui;
            ui.answers = {true, true};
            ui.savePath = dir.filePath(QStringLiteral("local.sh"));
            TWebFileInfo info;
            info.SetUI(&ui);
            configureSigned(info, Server.Url(QStringLiteral("/local.html")));
            EXPECT_FALSE(info.RunUpdate()) << url;
            // The refusal quotes the URL as given, since it has no host origin to show.
            EXPECT_EQ(ui.shown.last(), QStringLiteral("Update refused: The update would come from %1, which is not "
                                                      "the product site. Nothing was downloaded.")
                                           .arg(QLatin1String(url)));
            EXPECT_FALSE(QFile::exists(ui.savePath)) << url;
            EXPECT_TRUE(ui.opened.isEmpty()) << url;
        }
    }
    {
        // The page names no file.
        ScriptedUI ui;
        ui.answers = {true};
        ui.savePath = dir.filePath(QStringLiteral("y.sh"));
        TWebFileInfo info;
        info.SetUI(&ui);
        // The installer URL ends in "/bin/", so no file name can be taken from it: no save dialog
        // is shown and the run ends with a download error.
        configureSigned(info, Server.Url(QStringLiteral("/noname.html")));
        EXPECT_FALSE(info.RunUpdate());
        EXPECT_TRUE(ui.proposed.isEmpty());
        EXPECT_TRUE(ui.shown.last().startsWith(QStringLiteral("Download Error: ")));
    }
}

namespace {
// Shown when the signature, an installer or archive hash is missing, or a hash is not well formed.
const char* const kNotSigned =
    "The update information on the product site is not signed or is incomplete. Nothing was downloaded.";
// Shown when a signature is present but does not verify with the key file, for any altered field
// or malformed signature.
const char* const kWrongSignature =
    "The update information on the product site is not signed with this program's update key. Nothing was downloaded.";
// The %1 is filled with the origin of the installer URL (scheme, host and port), not the full URL,
// as the user-name row shows.
const char* const kOtherHost = "The update would come from %1, which is not the product site. Nothing was downloaded.";
} // namespace

// An attacker on the path (here the HTTP proxy every request goes through,
// which serves any host it is asked for) changes the check page: whatever
// does not verify, or names its installer elsewhere, is refused before
// anything is downloaded, and its results are not kept.
TEST_F(UpdateServer, UnsignedTamperedOrForeignUpdatesAreRefused)
{
    Serve(QStringLiteral("bin/setup/talvo-setup.sh"), kInstaller);
    const TUpdateDescription good = UpdateDescription("457", installerUrl(), kInstaller);
    const QByteArray goodSignature = Keys.Sign(good);
    // Copies the good description and changes one field, so each row differs from the signed text
    // in exactly that field.
    const auto changed = [&good](const std::function<void(TUpdateDescription&)>& change) {
        TUpdateDescription d = good;
        change(d);
        return d;
    };
    const auto elsewhere = [this](const QString& origin) {
        return origin + QStringLiteral("/bin/setup/talvo-setup.sh");
    };
    const QString port = QString::number(Server.Port());
    // The next port, wrapping 65535 round to 1 so it stays a valid port number; for example 8080
    // becomes 8081.
    const QString otherPort = QString::number(Server.Port() == 65535 ? 1 : Server.Port() + 1);
    UpdateKeys other;
    struct Case {
        QString what;
        QByteArray page;
        QString message;
    } cases[] = {
        {QStringLiteral("another build"),
         UpdatePage(changed([](auto& d) { d.Version = QStringLiteral("458"); }), goodSignature),
         QLatin1String(kWrongSignature)},
        {QStringLiteral("another installer address"),
         UpdatePage(changed([this](auto& d) { d.Url = Server.Url(QStringLiteral("/bin/setup/evil.sh")); }),
                    goodSignature),
         QLatin1String(kWrongSignature)},
        {QStringLiteral("another installer hash"),
         UpdatePage(changed([](auto& d) { d.InstallerSha256 = Sha256Hex("#!/bin/sh\nevil\n"); }), goodSignature),
         QLatin1String(kWrongSignature)},
        {QStringLiteral("another archive hash"),
         UpdatePage(changed([](auto& d) { d.ArchiveSha256 = Sha256Hex("evil archive"); }), goodSignature),
         QLatin1String(kWrongSignature)},
        {QStringLiteral("another name"),
         UpdatePage(changed([](auto& d) { d.Name = QStringLiteral("Tavlo"); }), goodSignature),
         QLatin1String(kWrongSignature)},
        {QStringLiteral("another date"),
         UpdatePage(changed([](auto& d) { d.Date = QStringLiteral("1.1.2030"); }), goodSignature),
         QLatin1String(kWrongSignature)},
        {QStringLiteral("signed by another key"), SignedUpdatePage(other, good), QLatin1String(kWrongSignature)},
        {QStringLiteral("a signature that is not base64"), UpdatePage(good, "!!not*base64!!"),
         QLatin1String(kWrongSignature)},
        {QStringLiteral("a short signature"), UpdatePage(good, goodSignature.left(40)), QLatin1String(kWrongSignature)},
        {QStringLiteral("unsigned"), UpdatePage(good, QByteArray()), QLatin1String(kNotSigned)},
        {QStringLiteral("no archive hash"),
         UpdatePage(changed([](auto& d) { d.ArchiveSha256.clear(); }), goodSignature), QLatin1String(kNotSigned)},
        {QStringLiteral("a hash that is not one"),
         UpdatePage(changed([](auto& d) { d.InstallerSha256 = QStringLiteral("abc"); }), goodSignature),
         QLatin1String(kNotSigned)},
        // Signed with the right key, but not on the product site.
        {QStringLiteral("another host"),
         SignedUpdatePage(Keys, changed([&](auto& d) { d.Url = elsewhere(QStringLiteral("http://evil.example")); })),
         QString::fromLatin1(kOtherHost).arg(QStringLiteral("http://evil.example"))},
        {QStringLiteral("another port"),
         SignedUpdatePage(
             Keys, changed([&](auto& d) { d.Url = elsewhere(QStringLiteral("http://127.0.0.1:") + otherPort); })),
         QString::fromLatin1(kOtherHost).arg(QStringLiteral("http://127.0.0.1:") + otherPort)},
        {QStringLiteral("another scheme"),
         SignedUpdatePage(Keys,
                          changed([&](auto& d) { d.Url = elsewhere(QStringLiteral("https://127.0.0.1:") + port); })),
         QString::fromLatin1(kOtherHost).arg(QStringLiteral("https://127.0.0.1:") + port)},
        {QStringLiteral("the site's address as a user name"),
         SignedUpdatePage(Keys, changed([&](auto& d) {
                              // The part before "@" is user information to a URL parser, so the
                              // real host is evil.example, which the expected message names.
                              d.Url = elsewhere(QStringLiteral("http://127.0.0.1:") + port +
                                                QStringLiteral("@evil.example"));
                          })),
         QString::fromLatin1(kOtherHost).arg(QStringLiteral("http://evil.example"))},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        Serve(QStringLiteral("check.html"), c.page);
        // Clearing before each row makes installerFetched see only this row's requests.
        Server.ClearRequests();
        ScriptedUI ui;
        ui.answers = {true, true};
        ui.savePath = dir.filePath(QStringLiteral("talvo-setup.sh"));
        TWebFileInfo info;
        info.SetUI(&ui);
        configureSigned(info, Server.Url(QStringLiteral("/check.html")));
        // Every request goes through the local server as proxy, so hosts such as evil.example
        // would still be answered if they were ever asked for.
        info.ProxyHost = QStringLiteral("127.0.0.1");
        info.ProxyPort = Server.Port();
        info.RunParams = QStringLiteral(" /SP- /DIR=\"/opt/talvo/\"");
        EXPECT_FALSE(info.RunUpdate());
        // Exactly one box appears, so the download question is never asked for a refused page.
        EXPECT_EQ(ui.shown, QStringList{QStringLiteral("Update refused: ") + c.message});
        EXPECT_EQ(info.LastError, c.message);
        EXPECT_TRUE(info.Refused());
        EXPECT_FALSE(info.Active());
        // Refused, not active and not verified all hold at once after a refusal.
        EXPECT_FALSE(info.Verified());
        // Nothing of the page is kept, nothing asked, fetched, saved or started.
        EXPECT_TRUE(info.ProductVersion.isEmpty());
        EXPECT_TRUE(info.DownloadURL.isEmpty());
        EXPECT_TRUE(ui.proposed.isEmpty());
        EXPECT_FALSE(installerFetched()) << qPrintable(Server.Requests().join(u'\n'));
        EXPECT_TRUE(ui.opened.isEmpty());
        // Nothing was written in the save folder for any row.
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }

    // The good page through the same path is taken.
    Serve(QStringLiteral("check.html"), UpdatePage(good, goodSignature));
    ScriptedUI ui;
    ui.answers = {true, true};
    ui.savePath = dir.filePath(QStringLiteral("talvo-setup.sh"));
    TWebFileInfo info;
    info.SetUI(&ui);
    configureSigned(info, Server.Url(QStringLiteral("/check.html")));
    info.ProxyHost = QStringLiteral("127.0.0.1");
    info.ProxyPort = Server.Port();
    // The untouched page through the same proxy verifies, and the installer is started from the
    // path the user chose.
    EXPECT_TRUE(info.RunUpdate());
    EXPECT_EQ(ui.opened, ui.savePath);
}

// A component that is not told to check signatures reads pages, but starts
// nothing; a program tree without its key checks nothing.
TEST_F(UpdateServer, WithoutSignatureCheckOrKeyNothingIsDownloaded)
{
    Serve(QStringLiteral("bin/setup/talvo-setup.sh"), kInstaller);
    Serve(QStringLiteral("check.html"), signedPage("457"));
    QTemporaryDir dir;
    {
        ScriptedUI ui;
        ui.answers = {true, true};
        ui.savePath = dir.filePath(QStringLiteral("talvo-setup.sh"));
        TWebFileInfo info;
        info.SetUI(&ui);
        // Without the hash and signature tags the page still parses and CheckInfo succeeds, but it
        // is not verified.
        configure(info, Server.Url(QStringLiteral("/check.html")));
        ASSERT_TRUE(info.CheckInfo());
        EXPECT_EQ(info.ProductVersion, QStringLiteral("457"));
        EXPECT_FALSE(info.Verified());
        // RunUpdate refuses an unverified page before asking anything, so the refusal is the only
        // entry.
        EXPECT_FALSE(info.RunUpdate());
        EXPECT_EQ(ui.shown, QStringList{QStringLiteral("Update refused: ") + QLatin1String(kNotSigned)});
        EXPECT_TRUE(ui.opened.isEmpty());
        EXPECT_FALSE(installerFetched());
    }
    const QString garbage = KeyDir.filePath(QStringLiteral("garbage.pem"));
    const QString privateKey = KeyDir.filePath(QStringLiteral("private.pem"));
    {
        QFile g(garbage);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        // PEM framing around a body that is no key, so the file exists but cannot be loaded as
        // one.
        g.write("-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n");
        QFile p(privateKey);
        ASSERT_TRUE(p.open(QIODevice::WriteOnly));
        // A private key in place of the public one is refused like any other invalid key.
        p.write(Keys.Private);
    }
    // A missing file, a broken key, a private key and an empty path all refuse the update with the
    // path named in the message.
    for (const QString& keyFile : {KeyDir.filePath(QStringLiteral("missing.pem")), garbage, privateKey, QString()}) {
        ScriptedUI ui;
        ui.answers = {true, true};
        TWebFileInfo info;
        info.SetUI(&ui);
        configureSigned(info, Server.Url(QStringLiteral("/check.html")));
        info.UpdateKeyFile = keyFile;
        EXPECT_FALSE(info.RunUpdate()) << qPrintable(keyFile);
        EXPECT_EQ(ui.shown, QStringList{QStringLiteral("Update refused: This program has no valid update key (%1), so "
                                                       "no update can be checked. Nothing was downloaded.")
                                            .arg(keyFile)});
        EXPECT_FALSE(installerFetched());
        EXPECT_TRUE(ui.opened.isEmpty());
    }
}

// The installer that arrives is not the one the page signed: it is
// neither put where the user chose (a file there stays as it was) nor
// started.
TEST_F(UpdateServer, AnInstallerThatIsNotTheSignedOneIsNotStarted)
{
    Serve(QStringLiteral("check.html"), signedPage("457"));
    const QByteArray evil = "#!/bin/sh\necho installing\nrm -rf \"$HOME\"\n";
    // A different script, an empty body and a truncated installer: each is fetched, then fails the
    // signed installer hash.
    for (const QByteArray& served : {evil, QByteArray(), QByteArray(kInstaller).left(10)}) {
        Serve(QStringLiteral("bin/setup/talvo-setup.sh"), served);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("talvo-setup.sh"));
        {
            // The user's own file at the chosen path must survive, proving the download is checked
            // before anything is put at that path.
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("my own file");
        }
        ScriptedUI ui;
        ui.answers = {true, true};
        ui.savePath = target;
        TWebFileInfo info;
        info.SetUI(&ui);
        configureSigned(info, Server.Url(QStringLiteral("/check.html")));
        EXPECT_FALSE(info.RunUpdate());
        EXPECT_TRUE(installerFetched());
        EXPECT_EQ(ui.shown.last(), QStringLiteral("Update refused: The downloaded installer does not match the "
                                                  "signed update information. It was removed and not started."));
        EXPECT_TRUE(ui.opened.isEmpty());
        EXPECT_FALSE(ui.exited);
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("my own file"));
        // The folder holds only the user's file, so any temporary copy of the rejected download
        // was removed.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("talvo-setup.sh")});
        // Clears at the end of each round so the next round's installerFetched starts from its own
        // requests.
        Server.ClearRequests();
    }
}

// The refusals speak the program's language.
TEST_F(UpdateServer, RefusalsComeFromTheLanguageDatabase)
{
    // The language files are copied from the source data into a fresh program tree before
    // OpenLanguage reads them.
    TestTree t;
    for (const char* lang : {"english", "deutsch"}) {
        QFile f(TestSourceDir() + QStringLiteral("/data/lang/") + QLatin1String(lang) + QStringLiteral(".tli"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        t.write(QStringLiteral("lang/") + QLatin1String(lang) + QStringLiteral(".tli"), f.readAll());
    }
    QStringList english;
    ASSERT_TRUE(OpenLanguage(QStringLiteral("english")));
    // Texts 15 to 20 of the Update section hold the refusal caption and messages; index 2 is text
    // 17, the wrong-signature message.
    for (int n = 15; n <= 20; ++n)
        english << LangText(QStringLiteral("Update"), n);
    EXPECT_EQ(english[2], QLatin1String(kWrongSignature));
    ASSERT_TRUE(OpenLanguage(QStringLiteral("deutsch")));
    for (int n = 15; n <= 20; ++n) {
        const QString german = LangText(QStringLiteral("Update"), n);
        EXPECT_FALSE(german.isEmpty()) << n;
        EXPECT_NE(german, english[n - 15]) << n;
        // Each German text must keep the same number of placeholders as its English one, so the
        // same arguments fill it.
        EXPECT_EQ(german.count(QLatin1String("%s")), english[n - 15].count(QLatin1String("%s"))) << n;
    }
    UpdateKeys other;
    Serve(QStringLiteral("check.html"), SignedUpdatePage(other, UpdateDescription("457", installerUrl(), kInstaller)));
    ScriptedUI ui;
    TWebFileInfo info;
    info.SetUI(&ui);
    configureSigned(info, Server.Url(QStringLiteral("/check.html")));
    // The page is signed by another key, so the check refuses it with caption 15 and message 17
    // taken from the language open now, German.
    EXPECT_FALSE(info.CheckInfo());
    EXPECT_EQ(ui.shown, QStringList{LangText(QStringLiteral("Update"), 15) + QStringLiteral(": ") +
                                    LangText(QStringLiteral("Update"), 17)});
    // The German caption confirms the box came from the language database and not from built-in
    // English text.
    EXPECT_TRUE(ui.shown.value(0).startsWith(QStringLiteral("Update abgelehnt: "))) << qPrintable(ui.shown.value(0));
    CloseLanguage();
}

TEST(WebFileInfo, ProgramConfiguration)
{
    TestTree t;
    // The host carries a port, and the check page URL is built from it by appending "/check.html".
    IniWriteString(QStringLiteral("Web"), QStringLiteral("Host"), QStringLiteral("http://update.example:8080"));
    IniWriteString(QStringLiteral("Client"), QStringLiteral("UseIESettings"), QStringLiteral("0"));
    IniWriteString(QStringLiteral("Client"), QStringLiteral("UseProxy"), QStringLiteral("1"));
    IniWriteString(QStringLiteral("Client"), QStringLiteral("ProxyServer"), QStringLiteral("proxy.example"));
    IniWriteString(QStringLiteral("Client"), QStringLiteral("ProxyPort"), QStringLiteral("3128"));
    TWebFileInfo info;
    // Fills home URL, tags, key file, allowed hosts and proxy settings from the ini values and the
    // program tree.
    ConfigureUpdateCheck(info);
    EXPECT_EQ(info.HomeURL(), QStringLiteral("http://update.example:8080/check.html"));
    EXPECT_EQ(info.CurrentVersion, RunningBuild());
    EXPECT_EQ(info.InfoTags.VersionTag, QStringLiteral("dfs-version"));
    EXPECT_EQ(info.InfoTags.ProductNameTag, QStringLiteral("dfs-name"));
    EXPECT_EQ(info.InfoTags.DateTag, QStringLiteral("dfs-date"));
    EXPECT_EQ(info.InfoTags.DownloadTag, QStringLiteral("dfs-url"));
    // No redirect tag is configured, so program checks never follow redirect tags.
    EXPECT_TRUE(info.InfoTags.RedirectTag.isEmpty());
    EXPECT_EQ(info.InfoTags.InstallerHashTag, QStringLiteral("dfs-sha256"));
    EXPECT_EQ(info.InfoTags.ArchiveHashTag, QStringLiteral("dfs-archive-sha256"));
    EXPECT_EQ(info.InfoTags.SignatureTag, QStringLiteral("dfs-signature"));
    EXPECT_EQ(info.UpdateKeyFile, t.path(QStringLiteral("update-key.pem")));
    // Downloads come from the site's two hosts.
    EXPECT_EQ(info.DownloadHosts,
              (QStringList{QStringLiteral("http://update.example:8080"), QLatin1String(kDefaultSiteHostDE)}));
    EXPECT_EQ(info.DateFormat, wfidNone);
    EXPECT_EQ(info.ProxyHost, QStringLiteral("proxy.example"));
    EXPECT_EQ(info.ProxyPort, 3128);
    // Turning the proxy off must reset both values on a second call, not leave the earlier ones.
    IniWriteString(QStringLiteral("Client"), QStringLiteral("UseProxy"), QStringLiteral("0"));
    ConfigureUpdateCheck(info);
    EXPECT_EQ(info.ProxyHost, QString());
    // Port 80 is what ConfigureUpdateCheck sets when no proxy is used.
    EXPECT_EQ(info.ProxyPort, 80);
}

TEST_F(UpdateServer, UpdateAvailableReadsTheSitesCheckPage)
{
    TestTree t;
    // The key goes where ConfigureUpdateCheck looks for it: the program tree's update-key.pem.
    Keys.WritePublic(t.path(QStringLiteral("update-key.pem")));
    IniWriteString(QStringLiteral("Client"), QStringLiteral("UseIESettings"), QStringLiteral("0"));
    IniWriteString(QStringLiteral("Web"), QStringLiteral("Host"), Server.Url());
    // One build above the running one, for example 456 becomes 457, so only a verified page can
    // make an update available.
    const QByteArray newer = QByteArray::number(RunningBuild().toInt() + 1);
    Serve(QStringLiteral("check.html"), signedPage(newer));
    EXPECT_TRUE(UpdateAvailable());
    Serve(QStringLiteral("check.html"), signedPage(RunningBuild().toLatin1()));
    EXPECT_FALSE(UpdateAvailable());
    // A newer build that is not signed with the tree's key is not offered.
    UpdateKeys other;
    Serve(QStringLiteral("check.html"), SignedUpdatePage(other, UpdateDescription(newer, installerUrl(), kInstaller)));
    // Neither a page signed with another key nor an unsigned one offers the newer build.
    EXPECT_FALSE(UpdateAvailable());
    Serve(QStringLiteral("check.html"), UpdatePage(UpdateDescription(newer, installerUrl(), kInstaller), {}));
    EXPECT_FALSE(UpdateAvailable());
    // The German host is the site's too.
    IniWriteString(QStringLiteral("Web"), QStringLiteral("Host"), QStringLiteral("http://127.0.0.1:1"));
    IniWriteString(QStringLiteral("Web"), QStringLiteral("HostDE"), Server.Url());
    Serve(QStringLiteral("check.html"), signedPage(newer));
    TWebFileInfo info;
    ConfigureUpdateCheck(info);
    info.SetHomeURL(Server.Url(QStringLiteral("/check.html")));
    EXPECT_TRUE(info.CheckInfo());
    // Verified here means the installer URL's origin is accepted because it matches the second
    // host's entry in the allowed hosts.
    EXPECT_TRUE(info.Verified());
}

// The sample site the build writes is signed with the build's own key,
// which the build's program tree carries: a client built here checks it
// (its installer address is the site's default host, which the HTTP proxy
// here serves).
TEST_F(UpdateServer, TheBuiltSampleSiteIsSignedForThisBuild)
{
    TestHttpServer site;
    // Serves the sample site the build wrote, separate from the fixture's server.
    ASSERT_TRUE(site.Start(TestBinaryDir() + QStringLiteral("/site/www")));
    TestTree t;
    ASSERT_TRUE(
        QFile::copy(TestBinDir() + QStringLiteral("/update-key.pem"), t.path(QStringLiteral("update-key.pem"))));
    IniWriteString(QStringLiteral("Client"), QStringLiteral("UseIESettings"), QStringLiteral("0"));
    IniWriteString(QStringLiteral("Client"), QStringLiteral("UseProxy"), QStringLiteral("1"));
    IniWriteString(QStringLiteral("Client"), QStringLiteral("ProxyServer"), QStringLiteral("127.0.0.1"));
    // Every request goes to the site server as proxy, so the default host named in the site's
    // pages is answered locally.
    IniWriteString(QStringLiteral("Client"), QStringLiteral("ProxyPort"), QString::number(site.Port()));
    ScriptedUI ui;
    TWebFileInfo info;
    info.SetUI(&ui);
    ConfigureUpdateCheck(info);
    ASSERT_TRUE(info.CheckInfo()) << qPrintable(ui.shown.join(u'\n'));
    EXPECT_TRUE(info.Verified());
    // The site announces the running build, signed, with the hash of the installer file in the
    // source tree.
    EXPECT_EQ(info.ProductVersion, RunningBuild());
    EXPECT_EQ(info.InstallerSha256, FileSha256(TestSourceDir() + QStringLiteral("/site/www/bin/setup/talvo-setup.sh")));
    // The first request line shows the check page was asked for through the proxy by host, port
    // and path.
    EXPECT_TRUE(site.Requests().value(0).startsWith(QStringLiteral("GET 127.0.0.1:20080 /check.html")))
        << qPrintable(site.Requests().join(u'\n'));
}
