// The Linux installer the sample site publishes for the update check
// (site/www/bin/setup/talvo-setup.sh), run for real on temporary program
// directories, with archives made here and one served over HTTP. It
// installs only the archive whose SHA-256 it is given (the client passes the
// signed one).
#include "config/appdir.h"
#include "config/ini.h"
#include "config/settings.h"
#include "config/userfiles.h"
#include "updatetest.h"
#include "web/diskcache.h"
#include "web/downloadtofile.h"
#include "web/updateresult.h"
#include "web/updatesignature.h"
#include "web/webfileinfo.h"
#include "webtest.h"

#include <gtest/gtest.h>

#include "testpaths.h"
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {
const QString kScript = (TestSourceDir() + QStringLiteral("/site/www/bin/setup/talvo-setup.sh"));

struct Entry {
    const char* name;
    const char* content; // for files
    char type = 'f';     // f file, l symlink (content: target)
};

// A .tar.gz made with Python's tarfile, which writes any name it is given.
bool makeArchive(const QString& path, const QList<Entry>& entries)
{
    // Names and contents travel escaped, one entry a line.
    const auto escaped = [](const char* text) {
        return QString::fromLatin1(text).replace(u'\\', QLatin1String("\\\\")).replace(u'\n', QLatin1String("\\n"));
    };
    QString listing;
    for (const Entry& e : entries)
        listing += escaped(e.name) + u'\t' + QLatin1Char(e.type) + u'\t' + escaped(e.content) + u'\n';
    QProcess py;
    py.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w:gz") as t:
    for line in sys.stdin.read().splitlines():
        name, kind, content = line.split("\t")
        info = tarfile.TarInfo(name.encode().decode("unicode_escape"))
        if kind == "l":
            info.type = tarfile.SYMTYPE
            info.linkname = content
            t.addfile(info)
        else:
            data = content.encode().decode("unicode_escape").encode()
            info.size = len(data)
            info.mode = 0o755
            t.addfile(info, io.BytesIO(data))
)"),
                                         path});
    py.waitForStarted();
    py.write(listing.toUtf8());
    py.closeWriteChannel();
    py.waitForFinished();
    return py.exitCode() == 0;
}

struct Result {
    int code;
    QString output;
};

// Runs an installer script as the client starts it (/bin/sh and the switches).
Result runScript(const QString& script, const QStringList& args, int waitSeconds = 60)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALVO_SETUP_WAIT"), QString::number(waitSeconds));
    env.remove(QStringLiteral("http_proxy"));
    env.remove(QStringLiteral("HTTP_PROXY"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/bin/sh"), QStringList{script} + args);
    p.waitForFinished(120000);
    return {p.exitCode(), QString::fromLocal8Bit(p.readAll())};
}

Result runInstaller(const QStringList& args, int waitSeconds = 60)
{
    return runScript(kScript, args, waitSeconds);
}

// The switch with the archive's own SHA-256, as a signed page gives it.
QString hashOf(const QString& archive)
{
    return QStringLiteral("/SHA256=") + FileSha256(archive);
}

QString read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
}

void write(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(data);
}

// Every file under dir with its content, to see that nothing changed. The
// installer's note for the client's next start (update-result.txt) is its
// report, not part of the program; the tests read it where it matters.
QStringList snapshot(const QString& dir)
{
    QStringList all;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (QFileInfo(f).fileName() == QLatin1String(UserFiles::kUpdateResult))
            continue;
        all << f.mid(dir.size()) + u'=' + (QFileInfo(f).isDir() ? QStringLiteral("<dir>") : read(f));
    }
    all.sort();
    return all;
}

// The program tree's list of the user's files, as the build ships it.
const QByteArray kUserFileList = [] {
    QFile f(TestSourceDir() + QStringLiteral("/data/userfiles.txt"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}();

// An installed program directory.
struct ProgramDir {
    QTemporaryDir root;
    QString dir = root.filePath(QStringLiteral("my talvo"));
    ProgramDir()
    {
        write(dir + QStringLiteral("/talvo.ini"), "[Client]\nLanguage=deutsch\n");
        write(dir + QStringLiteral("/talvo"), "old program");
        write(dir + QStringLiteral("/db/userlist.dat"), "my buddies");
    }
};

const QList<Entry> kGoodArchive = {
    {"talvo", "new program"},           {"talvo.ini", "[Client]\nLanguage=english\n"},
    {"servers.ini", "shipped servers"}, {"db/userlist.dat", "shipped buddies"},
    {"lang/english.tli", "texts"},      {"userfiles.txt", kUserFileList.constData()},
};
} // namespace

TEST(Installer, InstallsOverTheProgramKeepingTheUsersFiles)
{
    ProgramDir p;
    const QString archive = p.root.filePath(QStringLiteral("talvo-linux.tar.gz"));
    ASSERT_TRUE(makeArchive(archive, kGoodArchive));
    // The switches exactly as the Update window passes them.
    const Result r = runInstaller({QStringLiteral("/SP-"), QStringLiteral("/DIR=") + p.dir + u'/',
                                   QStringLiteral("/ARCHIVE=") + archive, hashOf(archive)});
    ASSERT_EQ(r.code, 0) << qPrintable(r.output);
    EXPECT_EQ(read(p.dir + QStringLiteral("/talvo")), QStringLiteral("new program"));
    EXPECT_TRUE(QFileInfo(p.dir + QStringLiteral("/talvo")).isExecutable());
    EXPECT_EQ(read(p.dir + QStringLiteral("/talvo.ini")), QStringLiteral("[Client]\nLanguage=deutsch\n"));
    EXPECT_EQ(read(p.dir + QStringLiteral("/db/userlist.dat")), QStringLiteral("my buddies"));
    // What the user did not have yet arrives.
    EXPECT_EQ(read(p.dir + QStringLiteral("/servers.ini")), QStringLiteral("shipped servers"));
    EXPECT_EQ(read(p.dir + QStringLiteral("/lang/english.tli")), QStringLiteral("texts"));
    // Nothing of the work is left behind.
    EXPECT_TRUE(QDir(p.dir).entryList({QStringLiteral(".talvo-setup*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

// Everything the program writes in its directory is on the list the
// installer reads (the names the code uses, its settings files, the
// folders it saves into), and an update keeps each of them where it
// exists, with what the old program's list names besides; everything else
// is replaced.
TEST(Installer, KeepsEveryFileTheProgramWrites)
{
    QTemporaryDir listDir;
    const QString listPath = listDir.filePath(QStringLiteral("userfiles.txt"));
    write(listPath, kUserFileList);
    QStringList list = ReadUserFileList(listPath);
    QStringList names = UserFileNames();
    list.sort();
    names.sort();
    EXPECT_EQ(list, names);
    // Paths as the code makes them.
    const QString savedAppDir = AppDir();
    SetAppDir(listDir.path());
    const QString app = AppDir();
    QStringList written = {TalvoIniPath(), CacheDirectory() + QStringLiteral("Cookies.txt"),
                           Settings::IrcLogFiles.DefaultText() + QStringLiteral("/log.txt"),
                           Settings::DccDownloadDirectory.DefaultText() + QStringLiteral("/file.bin")};
    for (const TSetting* setting : Settings::All())
        written << setting->FileName();
    for (const QString& path : written) {
        ASSERT_TRUE(path.startsWith(app)) << qPrintable(path);
        EXPECT_TRUE(IsUserFile(path.mid(app.size()), list)) << qPrintable(path);
    }
    EXPECT_FALSE(IsUserFile(QStringLiteral("lang/english.tli"), list));
    EXPECT_FALSE(IsUserFile(QStringLiteral("talvo"), list));
    SetAppDir(savedAppDir);

    // The installer: every listed name (a file inside each folder) with the
    // user's own content before, the archive's after.
    ProgramDir p;
    write(p.dir + QStringLiteral("/userfiles.txt"), "# the old program's list\nmine.dat\n");
    QList<QByteArray> archived; // keeps the entries' text alive
    QList<Entry> entries = {{"talvo", "new program"},
                            {"lang/english.tli", "new texts"},
                            {"userfiles.txt", kUserFileList.constData()},
                            {"mine.dat", "shipped"}};
    write(p.dir + QStringLiteral("/lang/english.tli"), "old texts");
    write(p.dir + QStringLiteral("/mine.dat"), "the user's");
    QStringList files;
    for (const QString& name : list) {
        const QString file = name.endsWith(u'/') ? name + QStringLiteral("inside.dat") : name;
        files << file;
        if (file != QLatin1String(UserFiles::kTalvoIni))
            write(p.dir + u'/' + file, "the user's");
        archived << file.toUtf8();
    }
    for (const QByteArray& file : archived)
        entries.append(Entry{file.constData(), "shipped"});
    const QString archive = p.root.filePath(QStringLiteral("talvo-linux.tar.gz"));
    ASSERT_TRUE(makeArchive(archive, entries));
    const QString talvoIni = read(p.dir + QStringLiteral("/talvo.ini"));
    const Result r =
        runInstaller({QStringLiteral("/DIR=") + p.dir, QStringLiteral("/ARCHIVE=") + archive, hashOf(archive)});
    ASSERT_EQ(r.code, 0) << qPrintable(r.output);
    for (const QString& file : files) {
        // The installer's own result note is written after the copy.
        if (file == QLatin1String(UserFiles::kUpdateResult))
            continue;
        EXPECT_EQ(read(p.dir + u'/' + file),
                  file == QLatin1String(UserFiles::kTalvoIni) ? talvoIni : QStringLiteral("the user's"))
            << qPrintable(file);
    }
    EXPECT_EQ(read(p.dir + QStringLiteral("/mine.dat")), QStringLiteral("the user's"));
    EXPECT_EQ(read(p.dir + QStringLiteral("/lang/english.tli")), QStringLiteral("new texts"));
    EXPECT_EQ(read(p.dir + QStringLiteral("/userfiles.txt")), QString::fromUtf8(kUserFileList));
    EXPECT_EQ(read(p.dir + QStringLiteral("/talvo")), QStringLiteral("new program"));

    // An archive without the list would not know what to keep.
    ProgramDir q;
    const QString bare = q.root.filePath(QStringLiteral("bare.tar.gz"));
    ASSERT_TRUE(makeArchive(bare, {{"talvo", "new program"}, {"talvo.ini", "shipped"}}));
    const QStringList before = snapshot(q.dir);
    const Result refused =
        runInstaller({QStringLiteral("/DIR=") + q.dir, QStringLiteral("/ARCHIVE=") + bare, hashOf(bare)});
    EXPECT_NE(refused.code, 0);
    EXPECT_TRUE(refused.output.contains(QLatin1String("holds no list of the user's files")))
        << qPrintable(refused.output);
    EXPECT_EQ(snapshot(q.dir), before);
}

// The installer runs after the client has ended: it leaves its outcome in
// the program directory, and the client takes it at its next start, once.
TEST(Installer, LeavesItsOutcomeForTheClientsNextStart)
{
    const auto outcome = [](const ProgramDir& p) {
        return read(p.dir + u'/' + QLatin1String(UserFiles::kUpdateResult));
    };
    const QString savedAppDir = AppDir();
    QTemporaryDir other;
    const QString wrong = other.filePath(QStringLiteral("wrong.tar.gz"));
    ASSERT_TRUE(makeArchive(wrong, kGoodArchive));
    struct Case {
        const char* what;
        QList<Entry> entries;
        bool otherHash;
        int wait; // -1: the client does not run
        const char* first;
        const char* said;
    } cases[] = {
        {"installed", kGoodArchive, false, -1, "ok", "Talvo is up to date in "},
        {"another archive", kGoodArchive, true, -1, "failed", "is not the signed program archive"},
        {"a link inside", {{"talvo", "x"}, {"db", "/etc", 'l'}}, false, -1, "failed", "holds links or devices"},
        {"the client runs on", kGoodArchive, false, 0, "failed", "Talvo is still running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramDir p;
        const QString archive = p.root.filePath(QStringLiteral("talvo-linux.tar.gz"));
        ASSERT_TRUE(makeArchive(archive, c.entries));
        if (c.wait == 0)
            write(p.dir + QStringLiteral("/talvo.lock"), QByteArray::number(QCoreApplication::applicationPid()) + "\n");
        const Result r = runInstaller({QStringLiteral("/DIR=") + p.dir, QStringLiteral("/ARCHIVE=") + archive,
                                       c.otherHash ? hashOf(wrong) : hashOf(archive)},
                                      c.wait < 0 ? 60 : c.wait);
        EXPECT_EQ(r.code == 0, QLatin1String(c.first) == QLatin1String("ok")) << qPrintable(r.output);
        const QStringList lines = outcome(p).split(u'\n');
        EXPECT_EQ(lines.value(0), QLatin1String(c.first));
        EXPECT_TRUE(lines.value(1).contains(QLatin1String(c.said))) << qPrintable(lines.join(u'|'));
        // What the client shows at its next start, and only then.
        SetAppDir(p.dir);
        const TUpdateResult taken = TakeUpdateResult();
        EXPECT_TRUE(taken.Present);
        EXPECT_EQ(taken.Ok, QLatin1String(c.first) == QLatin1String("ok"));
        EXPECT_EQ(taken.Text, lines.value(1));
        EXPECT_FALSE(QFile::exists(UpdateResultPath()));
        EXPECT_FALSE(TakeUpdateResult().Present);
    }

    // What the client takes from that file is plain text of bounded size;
    // whatever stands there, it is gone afterwards and nothing else is.
    struct Note {
        const char* what;
        QByteArray content;
        bool ok;
        QString text;
    } notes[] = {
        {"control characters", "failed\nno \x1b[31mroom\x07 left\r\n", false, QStringLiteral("no [31mroom left")},
        {"long", "failed\n" + QByteArray(2000, 'x') + "\n", false, QString(500, u'x') + QStringLiteral("...")},
        {"not the installer's", "rm -rf /\n", false, QString()},
        {"too large", "ok\n" + QByteArray(100000, 'y'), false, QString()},
        {"Windows-1252", "failed\nkein Platz f\xfcr Talvo\n", false, QStringLiteral("kein Platz f\u00fcr Talvo")},
    };
    for (const Note& n : notes) {
        SCOPED_TRACE(n.what);
        QTemporaryDir dir;
        SetAppDir(dir.path());
        write(UpdateResultPath(), n.content);
        const TUpdateResult taken = TakeUpdateResult();
        EXPECT_TRUE(taken.Present);
        EXPECT_EQ(taken.Ok, n.ok);
        EXPECT_EQ(taken.Text, n.text);
        EXPECT_FALSE(QFile::exists(UpdateResultPath()));
    }
    // A link in its place is removed, not followed.
    QTemporaryDir dir;
    SetAppDir(dir.path());
    write(dir.filePath(QStringLiteral("precious.txt")), "ok\nkeep me\n");
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("precious.txt")), UpdateResultPath()));
    const TUpdateResult linked = TakeUpdateResult();
    EXPECT_TRUE(linked.Present);
    EXPECT_FALSE(linked.Ok);
    EXPECT_FALSE(QFileInfo(UpdateResultPath()).isSymLink());
    EXPECT_EQ(read(dir.filePath(QStringLiteral("precious.txt"))), QStringLiteral("ok\nkeep me\n"));
    SetAppDir(savedAppDir);
}

TEST(Installer, RefusesBadArchivesAndChangesNothing)
{
    struct Case {
        const char* what;
        QList<Entry> entries;
        const char* message;
    } cases[] = {
        {"leaving the directory", {{"talvo", "x"}, {"../evil.sh", "boom"}}, "outside the program directory"},
        {"leaving deeper down", {{"talvo", "x"}, {"lang/../../evil.sh", "boom"}}, "outside the program directory"},
        {"absolute", {{"talvo", "x"}, {"/tmp/talvo-evil.sh", "boom"}}, "outside the program directory"},
        // A line break in a name makes two names of it when the files are
        // copied: "../tree/evil.sh" would copy the archive's evil.sh beside
        // the program directory.
        {"a line break",
         {{"talvo", "x"}, {"evil.sh", "boom"}, {"talvo\n../tree/evil.sh", "x"}},
         "outside the program directory"},
        {"a control character", {{"talvo", "x"}, {"lang/a\x01b.tli", "x"}}, "outside the program directory"},
        {"a link", {{"talvo", "x"}, {"db", "/etc", 'l'}}, "links"},
        {"no program", {{"lang/english.tli", "x"}}, "holds no Talvo program"},
    };
    for (const Case& c : cases) {
        ProgramDir p;
        const QString archive = p.root.filePath(QStringLiteral("bad.tar.gz"));
        ASSERT_TRUE(makeArchive(archive, c.entries)) << c.what;
        const QStringList before = snapshot(p.root.path());
        const Result r =
            runInstaller({QStringLiteral("/DIR=") + p.dir, QStringLiteral("/ARCHIVE=") + archive, hashOf(archive)});
        EXPECT_NE(r.code, 0) << c.what;
        EXPECT_TRUE(r.output.contains(QLatin1String(c.message))) << c.what << ": " << qPrintable(r.output);
        EXPECT_EQ(snapshot(p.root.path()), before) << c.what;
        EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/talvo-evil.sh")));
    }
    // Not an archive, not a program directory, not a switch.
    ProgramDir p;
    const QString junk = p.root.filePath(QStringLiteral("junk.tar.gz"));
    write(junk, "not a tarball");
    EXPECT_TRUE(runInstaller({QStringLiteral("/DIR=") + p.dir, QStringLiteral("/ARCHIVE=") + junk, hashOf(junk)})
                    .output.contains(QStringLiteral("is not a program archive")));
    EXPECT_TRUE(runInstaller({QStringLiteral("/DIR=") + p.root.path(), hashOf(junk)})
                    .output.contains(QStringLiteral("not a Talvo program directory")));
    EXPECT_TRUE(runInstaller({QStringLiteral("/DIR=") + p.dir, QStringLiteral("--now; rm -rf /")})
                    .output.contains(QStringLiteral("unknown switch")));
    EXPECT_EQ(read(p.dir + QStringLiteral("/talvo")), QStringLiteral("old program"));
}

// A copy that fails half way (here a folder the new program needs is a file
// in the old one; a full disk fails the same way) leaves the old program
// whole: no file replaced, no copy left behind.
TEST(Installer, AFailedCopyChangesNothing)
{
    ProgramDir p;
    write(p.dir + QStringLiteral("/lang"), "a file where the new program has a folder");
    QList<Entry> entries = {
        {"talvo", "new program"}, {"lang/english.tli", "texts"}, {"userfiles.txt", kUserFileList.constData()}};
    static const char* const kNames[] = {"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp", "f.bmp", "g.bmp", "h.bmp"};
    for (const char* name : kNames) {
        write(p.dir + u'/' + QLatin1String(name), "old picture");
        entries.append(Entry{name, "new picture"});
    }
    const QString archive = p.root.filePath(QStringLiteral("talvo-linux.tar.gz"));
    ASSERT_TRUE(makeArchive(archive, entries));
    const QStringList before = snapshot(p.dir);
    const Result r =
        runInstaller({QStringLiteral("/DIR=") + p.dir, QStringLiteral("/ARCHIVE=") + archive, hashOf(archive)});
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.output.contains(QLatin1String("could not be copied"))) << qPrintable(r.output);
    EXPECT_TRUE(r.output.contains(QLatin1String("nothing was changed"))) << qPrintable(r.output);
    EXPECT_EQ(snapshot(p.dir), before);
}

TEST(Installer, WaitsForTheRunningClient)
{
    ProgramDir p;
    const QString archive = p.root.filePath(QStringLiteral("talvo-linux.tar.gz"));
    ASSERT_TRUE(makeArchive(archive, kGoodArchive));
    // A client that runs for two more seconds (not our child, so nothing
    // here has to reap it).
    qint64 client = 0;
    ASSERT_TRUE(QProcess::startDetached(QStringLiteral("sleep"), {QStringLiteral("2")}, QString(), &client));
    // The lock file as the client's lock writes it: its process id first.
    write(p.dir + QStringLiteral("/talvo.lock"), QByteArray::number(client) + "\ntalvo\nhost\n");

    // Not allowed to wait: refused, nothing changed.
    Result r =
        runInstaller({QStringLiteral("/DIR=") + p.dir, QStringLiteral("/ARCHIVE=") + archive, hashOf(archive)}, 0);
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.output.contains(QStringLiteral("still running"))) << qPrintable(r.output);
    EXPECT_EQ(read(p.dir + QStringLiteral("/talvo")), QStringLiteral("old program"));

    QElapsedTimer t;
    t.start();
    r = runInstaller({QStringLiteral("/DIR=") + p.dir, QStringLiteral("/ARCHIVE=") + archive, hashOf(archive)}, 30);
    ASSERT_EQ(r.code, 0) << qPrintable(r.output);
    EXPECT_GE(t.elapsed(), 1000);
    EXPECT_EQ(read(p.dir + QStringLiteral("/talvo")), QStringLiteral("new program"));
}

class InstallerServer : public WebServerTest {};

TEST_F(InstallerServer, FetchesTheArchiveFromTheProductSite)
{
    ProgramDir p;
    write(p.dir + QStringLiteral("/talvo.ini"),
          "[Client]\nLanguage=deutsch\n\n[Web]\nHost=" + Server.Url().toLatin1() + "/\n");
    // The site publishes no archive yet: a clear refusal.
    const QString anyHash = QStringLiteral("/SHA256=") + QString(64, u'0');
    Result r = runInstaller({QStringLiteral("/SP-"), QStringLiteral("/DIR=") + p.dir, anyHash});
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.output.contains(QStringLiteral("publishes no program archive at ") +
                                  Server.Url(QStringLiteral("/bin/setup/talvo-linux.tar.gz"))))
        << qPrintable(r.output);
    EXPECT_EQ(read(p.dir + QStringLiteral("/talvo")), QStringLiteral("old program"));

    QDir().mkpath(Server.Root() + QStringLiteral("/bin/setup"));
    const QString published = Server.Root() + QStringLiteral("/bin/setup/talvo-linux.tar.gz");
    ASSERT_TRUE(makeArchive(published, kGoodArchive));
    r = runInstaller({QStringLiteral("/SP-"), QStringLiteral("/DIR=") + p.dir, hashOf(published)});
    ASSERT_EQ(r.code, 0) << qPrintable(r.output);
    EXPECT_EQ(read(p.dir + QStringLiteral("/talvo")), QStringLiteral("new program"));
    EXPECT_TRUE(Server.Requests().last().startsWith(QStringLiteral("GET 127.0.0.1")));
}

// Someone on the path serves another archive (or the client's switch is
// missing or mangled): the installer refuses before unpacking anything, and
// the program directory stays exactly as it was.
TEST_F(InstallerServer, InstallsOnlyTheArchiveWithTheSignedHash)
{
    const QString published = Server.Root() + QStringLiteral("/bin/setup/talvo-linux.tar.gz");
    QDir().mkpath(QFileInfo(published).absolutePath());
    ASSERT_TRUE(makeArchive(published, kGoodArchive));
    const QString signedHash = FileSha256(published);
    QTemporaryDir elsewhere;
    const QString other = elsewhere.filePath(QStringLiteral("other.tar.gz"));
    ASSERT_TRUE(makeArchive(other, {{"talvo", "an attacker's program"}}));
    struct Case {
        const char* what;
        QStringList args;
        const char* message;
    } cases[] = {
        {"no hash", {}, "no SHA-256 of the program archive was given"},
        {"an empty hash", {QStringLiteral("/SHA256=")}, "no SHA-256 of the program archive was given"},
        {"another archive's hash", {hashOf(other)}, "is not the signed program archive"},
        {"a hash cut short", {QStringLiteral("/SHA256=") + signedHash.left(63)}, "is not a SHA-256"},
        {"a hash with more", {QStringLiteral("/SHA256=") + signedHash + u'0'}, "is not a SHA-256"},
        {"not hex", {QStringLiteral("/SHA256=") + signedHash.left(63) + u'g'}, "is not a SHA-256"},
        // The signed hash, but another archive named on the command line.
        {"another archive", {hashOf(published), QStringLiteral("/ARCHIVE=") + other}, "is not the signed"},
    };
    for (const Case& c : cases) {
        ProgramDir p;
        write(p.dir + QStringLiteral("/talvo.ini"), "[Web]\nHost=" + Server.Url().toLatin1() + "\n");
        const QStringList before = snapshot(p.root.path());
        const Result r = runInstaller(QStringList{QStringLiteral("/SP-"), QStringLiteral("/DIR=") + p.dir} + c.args);
        EXPECT_NE(r.code, 0) << c.what;
        EXPECT_TRUE(r.output.contains(QLatin1String(c.message))) << c.what << ": " << qPrintable(r.output);
        EXPECT_TRUE(r.output.contains(QLatin1String("nothing was changed"))) << c.what << ": " << qPrintable(r.output);
        EXPECT_EQ(snapshot(p.root.path()), before) << c.what;
    }
    // The signed hash (in either case) installs the published archive.
    for (const QString& hash : {signedHash, signedHash.toUpper()}) {
        ProgramDir p;
        write(p.dir + QStringLiteral("/talvo.ini"), "[Web]\nHost=" + Server.Url().toLatin1() + "\n");
        const Result r =
            runInstaller({QStringLiteral("/SP-"), QStringLiteral("/DIR=") + p.dir, QStringLiteral("/SHA256=") + hash});
        ASSERT_EQ(r.code, 0) << qPrintable(r.output);
        EXPECT_EQ(read(p.dir + QStringLiteral("/talvo")), QStringLiteral("new program"));
    }
}

namespace {
// A user who says yes to everything and saves where the test says; the
// installer is not started here but noted.
struct YesUI : IWebFileInfoUI {
    QString savePath, opened, openedParams;
    QStringList shown;
    void MessageBox(const QString& text, const QString& caption, TBoxKind) override { shown << caption + u':' + text; }
    bool Ask(const QString&, const QString&) override { return true; }
    void MessageDialog(const QString& text) override { shown << text; }
    void BeginWait(const QString&) override {}
    void EndWait() override {}
    QString SaveFileName(const QString&, const QStringList&, bool, int* filter) override
    {
        *filter = 1;
        return savePath;
    }
    std::unique_ptr<IDownloadProgress> ProgressWindow(const QString&) override { return nullptr; }
    bool OpenFile(const QString& path, const QString& params) override
    {
        opened = path;
        openedParams = params;
        return true;
    }
    void ExitProgram() override {}
    QString ApplicationTitle() const override { return QStringLiteral("Talvo"); }
};
} // namespace

// The whole chain: the client takes the signed page, downloads and checks
// the installer and hands it the signed archive hash; the installer, run
// with exactly those switches, installs the published archive, and refuses
// one an attacker put in its place.
TEST_F(InstallerServer, TheSignedUpdateInstallsThePublishedArchiveOnly)
{
    QFile script(kScript);
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    const QByteArray installer = script.readAll();
    Serve(QStringLiteral("bin/setup/talvo-setup.sh"), installer);
    const QString published = Server.Root() + QStringLiteral("/bin/setup/talvo-linux.tar.gz");
    ASSERT_TRUE(makeArchive(published, kGoodArchive));
    QFile archive(published);
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    const TUpdateDescription d = {QStringLiteral("Talvo"),      QStringLiteral("457"),
                                  QStringLiteral("12.12.2026"), Server.Url(QStringLiteral("/bin/setup/talvo-setup.sh")),
                                  Sha256Hex(installer),         Sha256Hex(archive.readAll())};
    UpdateKeys keys;
    Serve(QStringLiteral("check.html"), SignedUpdatePage(keys, d));
    QTemporaryDir keyDir;
    keys.WritePublic(keyDir.filePath(QStringLiteral("update-key.pem")));

    const auto update = [&](ProgramDir& p) {
        write(p.dir + QStringLiteral("/talvo.ini"), "[Web]\nHost=" + Server.Url().toLatin1() + "\n");
        YesUI ui;
        ui.savePath = p.root.filePath(QStringLiteral("talvo-setup.sh"));
        TWebFileInfo info;
        info.SetUI(&ui);
        info.SetHomeURL(Server.Url(QStringLiteral("/check.html")));
        info.CurrentVersion = QStringLiteral("456");
        info.InfoTags = UpdateCheckTags();
        info.UpdateKeyFile = keyDir.filePath(QStringLiteral("update-key.pem"));
        info.DownloadHosts = {Server.Url()};
        EXPECT_TRUE(info.CheckInfo());
        // As the Update window gives the switches.
        info.RunParams = QStringLiteral(" /SP- /DIR=\"") + p.dir + QStringLiteral("/\"");
        EXPECT_TRUE(info.RunUpdate()) << qPrintable(ui.shown.join(u'\n'));
        EXPECT_EQ(ui.opened, ui.savePath);
        return runScript(ui.opened, QProcess::splitCommand(ui.openedParams.trimmed()));
    };
    {
        ProgramDir p;
        const Result r = update(p);
        ASSERT_EQ(r.code, 0) << qPrintable(r.output);
        EXPECT_EQ(read(p.dir + QStringLiteral("/talvo")), QStringLiteral("new program"));
    }
    // Someone on the path now serves another archive for the same page.
    ASSERT_TRUE(makeArchive(published, {{"talvo", "an attacker's program"}}));
    ProgramDir p;
    write(p.dir + QStringLiteral("/talvo.ini"), "[Web]\nHost=" + Server.Url().toLatin1() + "\n");
    const QStringList before = snapshot(p.dir);
    const Result r = update(p);
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.output.contains(QLatin1String("is not the signed program archive"))) << qPrintable(r.output);
    EXPECT_EQ(snapshot(p.dir), before);
}

// The sample site's check page announces the running build and names this
// installer, which the site serves.
TEST(Installer, TheSampleCheckPageNamesTheShippedInstaller)
{
    QFile page((TestSourceDir() + QStringLiteral("/site/www/check.html")));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QByteArray text = page.readAll();
    EXPECT_TRUE(
        text.contains("<META HTTP-EQUIV=\"dfs-url\" CONTENT=\"http://127.0.0.1:20080/bin/setup/talvo-setup.sh\">"));
    EXPECT_TRUE(QFileInfo::exists(kScript));
}
