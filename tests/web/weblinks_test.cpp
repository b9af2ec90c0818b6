// What a link clicked on a web page asks of the program, and what a file
// link may do.
#include "web/weblinks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

namespace {
const char* kindName(TLinkKind k)
{
    switch (k) {
    case TLinkKind::Action:
        return "Action";
    case TLinkKind::Skin:
        return "Skin";
    case TLinkKind::Module:
        return "Module";
    case TLinkKind::Avatar:
        return "Avatar";
    case TLinkKind::ShellBlank:
        return "ShellBlank";
    case TLinkKind::TalvoWindow:
        return "TalvoWindow";
    case TLinkKind::TalvoLite:
        return "TalvoLite";
    case TLinkKind::Mail:
        return "Mail";
    case TLinkKind::FileDownload:
        return "FileDownload";
    case TLinkKind::LocalFile:
        return "LocalFile";
    case TLinkKind::Fragment:
        return "Fragment";
    case TLinkKind::Navigate:
        return "Navigate";
    }
    return "?";
}
} // namespace

TEST(WebLinks, ClassificationTable)
{
    struct Case {
        const char* url;
        const char* target;
        const char* current;
        TLinkKind kind;
        const char* action; // Action: the name; nullptr: not checked
        const char* param;  // Action: the parameter; Fragment: the fragment; LocalFile: the path
    } cases[] = {
        // Action links: the room name is upper-cased with the action.
        {"http://site/inline/?ExecTALVOAction=autochat?#lobby", "", "", TLinkKind::Action, "AUTOCHAT", "#LOBBY"},
        {"http://site/x?exectalvoaction=messenger", "", "", TLinkKind::Action, "MESSENGER", ""},
        // An engine that drops the empty query still gives the room.
        {"file:///help/ExecTALVOAction=AUTOCHAT#talvo", "", "", TLinkKind::Action, "AUTOCHAT", "#TALVO"},
        {"http://site/?ExecTALVOAction=Options#top", "", "", TLinkKind::Action, "OPTIONS", "#top"},
        // A Download URL keeps its case (servers are case-sensitive), and
        // the action wins over the package extension in it.
        {"http://site/x?ExecTALVOAction=DownloadSkin?http://Host/Skins/Cool.TSA", "", "", TLinkKind::Action,
         "DOWNLOADSKIN", "http://Host/Skins/Cool.TSA"},
        // Decoded once, not twice: %2520 stays %20 in the URL.
        {"http://site/x?ExecTALVOAction=Download%53kin?http%3A%2F%2Fh%2Fa%2520b.tsa", "", "", TLinkKind::Action,
         "DOWNLOADSKIN", "http://h/a%20b.tsa"},
        // The marker anywhere counts, even in the fragment or the path; the
        // action text is what follows its "=" (none: an empty name).
        {"http://site/page.html#ExecTALVOAction=options", "", "", TLinkKind::Action, "OPTIONS", ""},
        {"http://site/a=1/ExecTALVOAction/page.html", "", "", TLinkKind::Action, "", ""},
        {"http://site/?a=b&ExecTALVOAction=Channels", "", "", TLinkKind::Action, "CHANNELS", ""},
        // An action link opened in a new window is still an action.
        {"http://site/?ExecTALVOAction=OPTIONS", "_blank", "", TLinkKind::Action, "OPTIONS", ""},
        {"javascript:void('ExecTALVOAction=help')", "", "", TLinkKind::Action, "HELP')", ""},
        // Package links: by the path's extension, any case.
        {"http://site/skins/Cool.TSA", "", "", TLinkKind::Skin, nullptr, nullptr},
        {"http://site/m/clock.tma?v=2", "", "", TLinkKind::Module, nullptr, nullptr},
        {"HTTP://SITE/A/ROBO.TAA", "_blank", "", TLinkKind::Avatar, nullptr, nullptr},
        // Targets, any case.
        {"http://site/a.html", "_BLANK", "", TLinkKind::ShellBlank, nullptr, nullptr},
        {"http://site/a.html", "_Blank", "", TLinkKind::ShellBlank, nullptr, nullptr},
        {"mailto:someone@example.org", "_blank", "", TLinkKind::ShellBlank, nullptr, nullptr},
        {"http://site/a.html", "_talvo", "", TLinkKind::TalvoWindow, nullptr, nullptr},
        {"http://site/a.html", "_TALVOLITE", "", TLinkKind::TalvoLite, nullptr, nullptr},
        {"http://site/a.html", "main", "", TLinkKind::Navigate, nullptr, nullptr},
        {"MAILTO:someone@example.org", "", "", TLinkKind::Mail, nullptr, nullptr},
        // Downloads: .zip and .exe by the path alone.
        {"http://h/a.zip?x=1", "", "", TLinkKind::FileDownload, nullptr, nullptr},
        {"https://h/setup.EXE#top", "", "", TLinkKind::FileDownload, nullptr, nullptr},
        {"http://h/get?file=a.zip", "", "", TLinkKind::Navigate, nullptr, nullptr},
        {"http://h.zip", "", "", TLinkKind::Navigate, nullptr, nullptr},
        {"ftp://h/a.zip", "", "", TLinkKind::Navigate, nullptr, nullptr},
        // Local files: the parameters are dropped.
        {"file:///x.exe?args", "", "", TLinkKind::LocalFile, nullptr, "/x.exe"},
        {"file:///tmp/a%20b.wav -loop", "", "", TLinkKind::LocalFile, nullptr, "/tmp/a b.wav"},
        {"FILE://localhost/etc/motd#x", "", "", TLinkKind::LocalFile, nullptr, "/etc/motd"},
        // Places on the page.
        {"#top", "", "", TLinkKind::Fragment, nullptr, "top"},
        {"http://site/a.html#sec%202", "", "http://site/a.html", TLinkKind::Fragment, nullptr, "sec 2"},
        {"http://site/a.html#sec", "", "http://site/a.html#other", TLinkKind::Fragment, nullptr, "sec"},
        {"http://site/b.html#sec", "", "http://site/a.html", TLinkKind::Navigate, nullptr, nullptr},
        // Everything else is the window's to follow (or refuse).
        {"javascript:alert(1)", "", "", TLinkKind::Navigate, nullptr, nullptr},
        {"data:text/html,<b>x</b>", "", "", TLinkKind::Navigate, nullptr, nullptr},
        {"http://site/news.html", "", "", TLinkKind::Navigate, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const TLinkDecision d =
            ClassifyLink(QString::fromUtf8(c.url), QString::fromUtf8(c.target), QString::fromUtf8(c.current));
        SCOPED_TRACE(std::string(c.url) + " target=" + c.target);
        EXPECT_STREQ(kindName(d.kind), kindName(c.kind));
        EXPECT_EQ(d.url, QString::fromUtf8(c.url));
        if (c.action) {
            EXPECT_EQ(d.action, QString::fromUtf8(c.action));
        }
        if (c.param && c.kind == TLinkKind::LocalFile) {
            EXPECT_EQ(d.path, QString::fromUtf8(c.param));
        } else if (c.param) {
            EXPECT_EQ(d.param, QString::fromUtf8(c.param));
        }
    }
}

// A file link names its file whole when that file exists, blanks and all
// (links come fully encoded, or decoded by some page); parameters are split
// off only where the whole path names no file.
TEST(WebLinks, FileLinksFindFilesWithBlanksInTheirNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"My Song.wav", "tool.sh", "100%.wav", "a b c.txt"}) {
        QFile f(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString base = QUrl::fromLocalFile(dir.path()).toString(QUrl::FullyEncoded);
    const struct {
        const char* link; // after the folder's URL
        const char* path; // after the folder
    } cases[] = {
        {"/My%20Song.wav", "/My Song.wav"},
        {"/My Song.wav", "/My Song.wav"},
        {"/My%20Song.wav?loop=1", "/My Song.wav"},
        {"/My%20Song.wav#start", "/My Song.wav"},
        {"/100%25.wav", "/100%.wav"},
        {"/a%20b%20c.txt", "/a b c.txt"},
        // Real parameters after the file.
        {"/My Song.wav -loop", "/My Song.wav"},
        {"/My%20Song.wav -loop -x", "/My Song.wav"},
        {"/tool.sh --force", "/tool.sh"},
        {"/tool.sh?--force", "/tool.sh"},
        // Nothing there: cut at the first blank as ever.
        {"/gone file.wav -x", "/gone"},
        {"/gone%20file.wav", "/gone file.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const TLinkDecision d = ClassifyLink(base + QString::fromUtf8(c.link), QString());
        EXPECT_STREQ(kindName(d.kind), "LocalFile");
        EXPECT_EQ(d.path, dir.path() + QString::fromUtf8(c.path));
    }
}

TEST(WebLinks, PackageLinksAreJudgedByTheFileTheyName)
{
    // The import names the package after the URL's path, so only a path
    // ending in a package's extension is a package; a host, query or
    // fragment that merely contains one is an ordinary page.
    const struct {
        const char* url;
        TLinkKind kind;
    } cases[] = {
        {"http://www.tsa.gov/", TLinkKind::Navigate},
        {"https://www.tmall.com/index.html", TLinkKind::Navigate},
        {"http://site/search?q=clock.tma", TLinkKind::Navigate},
        {"http://site/page.html#robo.taa", TLinkKind::Navigate},
        {"http://site/x.tsa/readme.html", TLinkKind::Navigate},
        {"http://site/skins/Cool.TSA", TLinkKind::Skin},
        {"http://site/m/clock.tma?v=2#top", TLinkKind::Module},
        {"https://site/a/robo.taa", TLinkKind::Avatar},
        // Still packages (the import refuses what is no web address).
        {"file:///tmp/none.tsa", TLinkKind::Skin},
        {"ftp://site/m/clock.tma", TLinkKind::Module},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_STREQ(kindName(ClassifyLink(QString::fromUtf8(c.url), QString()).kind), kindName(c.kind));
    }
}

TEST(WebLinks, MailLinksReachTheMailProgramWithoutFieldsThatActByThemselves)
{
    // Some mail programs attach a local file named in the link: a page
    // must not pick the user's files for a mail.
    const struct {
        const char* link;
        const char* expected; // empty: refused
    } cases[] = {
        {"mailto:support@example.org", "mailto:support@example.org"},
        {"MAILTO:a@example.org?subject=Hi%20there&body=x%26y", "MAILTO:a@example.org?subject=Hi%20there&body=x%26y"},
        {"mailto:a@example.org?attach=/home/u/.ssh/id_rsa", "mailto:a@example.org"},
        {"mailto:a@example.org?subject=x&Attach=file:///etc/passwd&cc=b@example.org",
         "mailto:a@example.org?subject=x&cc=b@example.org"},
        {"mailto:a@example.org?%61ttach=/etc/passwd&attachment=/etc/shadow", "mailto:a@example.org"},
        {"mailto:a@example.org?body=x#attach=/etc/passwd", "mailto:a@example.org?body=x"},
        {"http://example.org/?attach=/etc/passwd", ""},
        {"javascript:alert(1)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const QUrl url = DesktopMailUrl(QString::fromUtf8(c.link));
        if (*c.expected) {
            ASSERT_TRUE(url.isValid());
            EXPECT_EQ(url.toString(QUrl::FullyEncoded).toLower(), QString::fromUtf8(c.expected).toLower());
        } else {
            EXPECT_FALSE(url.isValid());
        }
    }
}

TEST(WebLinks, ActionNamesAreTextOnly)
{
    // A page may make up any name; what the popup shows of it is short and
    // printable.
    const QString longName = QString(5000, u'A');
    QString name, param;
    ASSERT_TRUE(
        ParseActionLink(QStringLiteral("http://h/?ExecTALVOAction=") + longName + QStringLiteral("?x"), &name, &param));
    EXPECT_EQ(name, longName);
    EXPECT_EQ(param, QStringLiteral("x"));
    EXPECT_EQ(PrintableActionName(name), QString(64, u'A'));
    ASSERT_TRUE(ParseActionLink(QStringLiteral("http://h/?ExecTALVOAction=Bad%0D%0AName%E2%80%AEtxt"), &name, &param));
    EXPECT_EQ(PrintableActionName(name), QStringLiteral("BADNAMETXT"));
    EXPECT_FALSE(ParseActionLink(QStringLiteral("http://h/?Action=OPTIONS"), &name, &param));
}

TEST(WebLinks, FileLinkPolicyNeverRunsPrograms)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto make = [&](const QString& name, const QByteArray& data, bool exec) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        f.close();
        if (exec)
            f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeUser);
        return f.fileName();
    };
    const QByteArray elf("\x7f"
                         "ELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x3e\x00",
                         20);
    QDir().mkpath(dir.filePath(QStringLiteral("folder")));
    QFile::link(QStringLiteral("/bin/sh"), dir.filePath(QStringLiteral("movie.avi")));
    // Links named like harmless files lead to a program, or the other way.
    QFile::link(QStringLiteral("/bin/sh"), dir.filePath(QStringLiteral("song.wav")));
    QFile::link(dir.filePath(QStringLiteral("tool")), dir.filePath(QStringLiteral("readme.html")));
    QFile::link(dir.filePath(QStringLiteral("letter.pdf")), dir.filePath(QStringLiteral("picture.png")));
    QFile::link(dir.filePath(QStringLiteral("ding.WAV")), dir.filePath(QStringLiteral("chime.exe")));
    struct Case {
        QString path;
        TFileLinkPolicy policy;
    } cases[] = {
        {make(QStringLiteral("ding.WAV"), "RIFF....WAVE", false), TFileLinkPolicy::Play},
        {make(QStringLiteral("page.html"), "<p>x</p>", false), TFileLinkPolicy::Show},
        {make(QStringLiteral("pic.PNG"), "\x89PNG", false), TFileLinkPolicy::Show},
        {make(QStringLiteral("notes.txt"), "text", false), TFileLinkPolicy::Show},
        // Programs and scripts by extension, by the executable bit, by
        // content; a link disguised as a film is judged by its target.
        {make(QStringLiteral("setup.exe"), "MZ", false), TFileLinkPolicy::Refuse},
        {make(QStringLiteral("install.SH"), "echo", false), TFileLinkPolicy::Refuse},
        {make(QStringLiteral("clock.tpi"), "x", false), TFileLinkPolicy::Refuse},
        {make(QStringLiteral("run.desktop"), "[Desktop Entry]\nExec=x\n", false), TFileLinkPolicy::Refuse},
        {make(QStringLiteral("app.jnlp"), "<jnlp/>", false), TFileLinkPolicy::Refuse},
        {make(QStringLiteral("app.flatpakref"), "[Flatpak Ref]", false), TFileLinkPolicy::Refuse},
        {make(QStringLiteral("tool"), "#!/bin/sh\necho hi\n", true), TFileLinkPolicy::Refuse},
        {make(QStringLiteral("song.mp3"), "ID3", true), TFileLinkPolicy::Refuse},
        {make(QStringLiteral("binary.dat"), elf, false), TFileLinkPolicy::Refuse},
        {make(QStringLiteral("script.dat"), "#!/bin/sh\nrm -rf x\n", false), TFileLinkPolicy::Refuse},
        {dir.filePath(QStringLiteral("movie.avi")), TFileLinkPolicy::Refuse},
        {dir.filePath(QStringLiteral("song.wav")), TFileLinkPolicy::Refuse},
        {dir.filePath(QStringLiteral("readme.html")), TFileLinkPolicy::Refuse},
        {dir.filePath(QStringLiteral("picture.png")), TFileLinkPolicy::Ask},
        {dir.filePath(QStringLiteral("chime.exe")), TFileLinkPolicy::Play},
        // Anything else: asked first.
        {make(QStringLiteral("tune.mid"), "MThd", false), TFileLinkPolicy::Ask},
        {make(QStringLiteral("letter.pdf"), "%PDF-1.4\n", false), TFileLinkPolicy::Ask},
        {dir.filePath(QStringLiteral("folder")), TFileLinkPolicy::Ask},
        // Nothing there, or no absolute path.
        {dir.filePath(QStringLiteral("gone.wav")), TFileLinkPolicy::Missing},
        {QStringLiteral("relative/ding.wav"), TFileLinkPolicy::Missing},
        {QString(), TFileLinkPolicy::Missing},
    };
    for (const Case& c : cases)
        EXPECT_EQ(int(FileLinkPolicy(c.path)), int(c.policy)) << qPrintable(c.path);
}
