// Installing packages into a program tree: good packages replace what was
// there, bad ones leave it byte for byte; the dispatch of a file handed to
// the program and of a package link, with the user's answers.
#include "packagetest.h"
#include "testtree.h"
#include "zlbtestwriter.h"

#include "config/lang.h"
#include "config/settings.h"
#include "packages/packagedispatch.h"
#include "packages/packageimport.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include "testpaths.h"
#include <QTemporaryDir>

using namespace zlbtest;

namespace {
// Maps each entry name to its data, the form snapshot results are compared in, so an installed
// folder can be checked against its package.
QMap<QString, QByteArray> filesOf(const Archive& a)
{
    QMap<QString, QByteArray> m;
    // QMap::insert replaces an earlier entry of the same name.
    for (const Entry& e : a.entries)
        m.insert(QString::fromLatin1(e.name), e.data);
    return m;
}

// One entry per name and data pair, in the given order; every other archive field keeps its
// default.
Archive package(const QList<QPair<QByteArray, QByteArray>>& files)
{
    Archive a;
    for (const auto& f : files)
        a.entries.append({f.first, f.second});
    return a;
}

// A program tree with an installed skin, avatar and module set, and the
// English language texts.
class Import : public ::testing::Test {
protected:
    // The program tree the imports install into when given an empty root.
    TestTree tree;
    // Holds package files and whatever a test places outside the tree.
    QTemporaryDir tmp;

    void SetUp() override
    {
        // The messages compared below are the English texts, so the language file must be open
        // first.
        ASSERT_TRUE(OpenLanguageFile((TestSourceDir() + QStringLiteral("/data/lang/english.tli"))));
        // Ember is installed with a file in a subfolder, so a replacement can be checked to leave
        // none of the old files.
        tree.write(QStringLiteral("skins/Ember/Ember.tsi"), "[Info]\r\nold=1\r\n");
        tree.write(QStringLiteral("skins/Ember/old.bmp"), "old picture");
        tree.write(QStringLiteral("skins/Ember/sub/extra.wav"), "old sound");
        tree.write(QStringLiteral("skins/Talvo/Talvo.tsi"), "[Info]\r\n");
        tree.write(QStringLiteral("avatar/Sunny/Sunny.tai"), "[idle]\r\n");
        tree.write(QStringLiteral("avatar/Sunny/idle01.bmp"), "frame");
        // Foo.tpi and foo.diz differ in case from the names the module packages use, to check that
        // the installed spelling is kept.
        tree.write(QStringLiteral("modules/Foo.tpi"), "old module");
        tree.write(QStringLiteral("modules/foo.diz"), "old description");
        tree.write(QStringLiteral("modules/other.tpi"), "another module");
    }
    // Closed again so the next test opens its own.
    void TearDown() override { CloseLanguage(); }

    // Writes the archive into tmp under name and returns its path; a failed write is a test
    // failure.
    QString archive(const Archive& a, const QString& name)
    {
        const QString p = tmp.filePath(name);
        EXPECT_TRUE(a.write(p));
        return p;
    }
    // Lists a folder of the tree by name with hidden entries, so leftover dot-folders show up.
    QStringList entriesOf(const QString& rel) const
    {
        return QDir(tree.path(rel)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};
} // namespace

TEST_F(Import, SkinAndAvatarPackagesReplaceTheirFolderWhole)
{
    // Each case: the root folder, the import function, the package file and folder name, and the
    // folders expected under the root afterwards.
    struct Case {
        const char* root;
        bool (*import)(const QString&, const QString&, const QString&);
        QString archiveName, folder;
        QStringList siblings;
    } cases[] = {
        {"skins",
         ImportSkinArchive,
         QStringLiteral("Ember.tsa"),
         QStringLiteral("Ember"),
         {QStringLiteral("Ember"), QStringLiteral("Talvo")}},
        {"skins",
         ImportSkinArchive,
         QStringLiteral("Frost.tsa"),
         QStringLiteral("Frost"),
         {QStringLiteral("Ember"), QStringLiteral("Frost"), QStringLiteral("Talvo")}},
        {"avatar",
         ImportAvatarArchive,
         QStringLiteral("Sunny.taa"),
         QStringLiteral("Sunny"),
         {QStringLiteral("Sunny")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.archiveName));
        // The empty entry checks that a zero-length file is installed too.
        const Archive a = package({{"main.bmp", "new picture"}, {"Info.txt", "new"}, {"empty", ""}});
        // Taken before the import, so everything outside the package folder can be compared
        // afterwards.
        auto before = snapshot(tree.path());
        EXPECT_TRUE(c.import(QString(), archive(a, c.archiveName), QString()));
        const QString folder = QLatin1String(c.root) + u'/' + c.folder;
        // The folder holds exactly the package's files: Ember's old.bmp and sub/extra.wav are
        // gone.
        EXPECT_EQ(snapshot(tree.path(folder)), filesOf(a));
        EXPECT_EQ(entriesOf(QLatin1String(c.root)), c.siblings); // no scratch folders left
        // Everything outside the package's folder is as it was.
        auto after = snapshot(tree.path());
        // Keys that start with the folder are dropped from both snapshots, leaving only what lies
        // outside it.
        for (auto* m : {&after, &before})
            m->removeIf([&](QMap<QString, QByteArray>::iterator it) { return it.key().startsWith(folder); });
        EXPECT_EQ(after, before);
    }
    // A root of the caller's choice.
    const QString root = tmp.filePath(QStringLiteral("elsewhere"));
    // A root that does not exist yet is used, and the folder is named Mine after the package file.
    EXPECT_TRUE(ImportSkinArchive(root, archive(package({{"a.bmp", "a"}}), QStringLiteral("Mine.tsa"))));
    EXPECT_EQ(readFile(root + QStringLiteral("/Mine/a.bmp")), QByteArray("a"));
}

// A skin folder that is a link to the user's own folder: the link is
// replaced, the folder it points to is left alone.
TEST_F(Import, LinkedSkinFolderIsReplacedNotFollowed)
{
    const QString mine = tmp.filePath(QStringLiteral("my-skins/Ember"));
    writeFile(mine + QStringLiteral("/Ember.tsi"), "mine");
    // The installed Ember folder is replaced by a link to a folder outside the tree.
    QDir(tree.path(QStringLiteral("skins/Ember"))).removeRecursively();
    ASSERT_TRUE(QFile::link(mine, tree.path(QStringLiteral("skins/Ember"))));
    const Archive a = package({{"Ember.tsi", "new"}});
    EXPECT_TRUE(ImportSkinArchive(QString(), archive(a, QStringLiteral("Ember.tsa"))));
    // The link's target keeps its own file.
    EXPECT_EQ(readFile(mine + QStringLiteral("/Ember.tsi")), QByteArray("mine"));
    EXPECT_FALSE(QFileInfo(tree.path(QStringLiteral("skins/Ember"))).isSymLink());
    EXPECT_EQ(snapshot(tree.path(QStringLiteral("skins/Ember"))), filesOf(a));
}

// What an import killed halfway left behind goes with the next import;
// nothing else does.
TEST_F(Import, LeftoversOfAnInterruptedImportAreRemoved)
{
    // Of these four, the listing below keeps only .import-mine; the other leftovers are removed by
    // the imports.
    tree.write(QStringLiteral("skins/.import-a1B2c3/main.bmp"), "half");
    tree.write(QStringLiteral("skins/.replaced-Zz9yY8/old.bmp"), "old");
    tree.write(QStringLiteral("skins/.import-mine/keep.txt"), "a folder of the user's");
    // A leftover under modules is cleared by the module import.
    tree.write(QStringLiteral("modules/.import-q1w2e3/x.tpi"), "half");
    // A link of that name is not ours: what it points to stays.
    const QString mine = tmp.filePath(QStringLiteral("mine"));
    writeFile(mine + QStringLiteral("/keep.txt"), "the user's");
    ASSERT_TRUE(QFile::link(mine, tree.path(QStringLiteral("skins/.replaced-L1nk00"))));
    EXPECT_TRUE(ImportSkinArchive(QString(), archive(package({{"a.bmp", "a"}}), QStringLiteral("Frost.tsa"))));
    EXPECT_TRUE(ImportModuleArchive(QString(), archive(package({{"b.tpi", "b"}}), QStringLiteral("B.tma"))));
    // Frost is the new skin; the user's .import-mine folder and the link remain beside the
    // installed skins.
    EXPECT_EQ(entriesOf(QStringLiteral("skins")),
              (QStringList{QStringLiteral(".import-mine"), QStringLiteral(".replaced-L1nk00"), QStringLiteral("Ember"),
                           QStringLiteral("Frost"), QStringLiteral("Talvo")}));
    EXPECT_EQ(readFile(mine + QStringLiteral("/keep.txt")), QByteArray("the user's"));
    // b.tpi is added and the other modules kept; sorting by name puts upper case before lower
    // case.
    EXPECT_EQ(entriesOf(QStringLiteral("modules")),
              (QStringList{QStringLiteral("Foo.tpi"), QStringLiteral("b.tpi"), QStringLiteral("foo.diz"),
                           QStringLiteral("other.tpi")}));
}

// The shipped skin, packed by talvo-pack, installs as it is in the tree.
TEST_F(Import, ShippedSkinPackedByTalvoPackInstalls)
{
    const QString src = (TestSourceDir() + QStringLiteral("/data/skins/Ember"));
    const QString file = tmp.filePath(QStringLiteral("Ember.tsa"));
    // A nonzero exit code means packing failed and the test stops.
    ASSERT_EQ(runPack({src, file}).exitCode, 0);
    EXPECT_TRUE(ImportSkinArchive(QString(), file));
    // The installed folder matches the source folder file for file.
    EXPECT_EQ(snapshot(tree.path(QStringLiteral("skins/Ember"))), snapshot(src));
}

// Whatever is wrong with a package, the installed one stays byte for byte
// and no scratch folder is left behind.
TEST_F(Import, BadPackagesLeaveTheInstalledOneUntouched)
{
    // 200000 bytes computed from their index, so the main entry is large and the same on every
    // run.
    const QByteArray noise = [] {
        QByteArray b(200000, '\0');
        for (int i = 0; i < b.size(); ++i)
            b[i] = char((i * 2654435761u) >> 24);
        return b;
    }();
    struct Bad {
        const char* what;
        std::function<QByteArray()> bytes;
        QString message;
    };
    // Builds a fresh valid archive each time, so each bad case changes its own copy.
    const auto good = [&] { return package({{"Ember.tsi", "new"}, {"main.bmp", noise}, {"Foo.tpi", "new module"}}); };
    const Bad bads[] = {
        {"damaged checksum",
         [&] {
             // Flipping one bit at offset 5 of the built bytes must get the whole archive rejected
             // as damaged.
             QByteArray b = good().build();
             b[5] = char(b[5] ^ 1);
             return b;
         },
         QStringLiteral("The archive file appears to be corrupted")},
        {"wrong entry CRC",
         [&] {
             Archive a = good();
             // A wrong CRC on entry 1 is reported with that entry's index.
             a.entries[1].crc = 12345;
             return a.build();
         },
         QStringLiteral("File (1) is corrupt")},
        {"cut stream",
         [&] {
             Archive a = good();
             a.compressDir = false;
             a.directoryFirst = true;
             // Entry 2's payload is only the first 6 bytes of its zlib stream, so it cannot
             // inflate to its data.
             a.entries[2].payload = zlibStream(a.entries[2].data).left(6);
             return a.build();
         },
         QStringLiteral("File (2) is corrupt")},
        {"name leaving the folder",
         [&] {
             Archive a = good();
             // Appended as entry 3: a name with parent steps and backslashes that would put a file
             // outside the package folder.
             a.entries.append(Entry("..\\..\\talvo.ini", "pwned"));
             return a.build();
         },
         QStringLiteral("File (3) is corrupt")},
        {"gigabytes declared",
         [&] {
             Archive a = good();
             // Entry 2 declares 2000000000 bytes and is reported as corrupt.
             a.entries[2].size = 2000000000u;
             return a.build();
         },
         QStringLiteral("File (2) is corrupt")},
        {"directory that does not fit",
         [&] {
             Archive a = good();
             // A count of 500 entries that the directory does not hold, so the file list cannot be
             // read.
             a.count = 500;
             return a.build();
         },
         QStringLiteral("Unable to read archive file list")},
        {"not an archive", [] { return QByteArray("PK\3\4 some zip file"); },
         QStringLiteral("The archive file appears to be corrupted")},
    };
    // The three import functions, so every bad package is tried against each kind.
    struct Kind {
        const char* name;
        std::function<void(const QString&)> import;
    } kinds[] = {
        {"skin", [](const QString& p) { ImportSkinArchive(QString(), p); }},
        {"avatar", [](const QString& p) { ImportAvatarArchive(QString(), p); }},
        {"module", [](const QString& p) { ImportModuleArchive(QString(), p); }},
    };
    // One snapshot for the whole loop: no failed import may change anything in the tree.
    const auto before = snapshot(tree.path());
    for (const Kind& k : kinds) {
        for (const Bad& b : bads) {
            SCOPED_TRACE(testing::Message() << k.name << ": " << b.what);
            // Named after an installed package, so a failure halfway would show as a change to
            // Sunny or Ember.
            const QString name = QLatin1String(k.name) == QLatin1String("avatar") ? QStringLiteral("Sunny.taa")
                                                                                  : QStringLiteral("Ember.tsa");
            const QString file = tmp.filePath(name);
            writeFile(file, b.bytes());
            // catchZLB runs the call and returns what it threw, whose message is compared below.
            const Thrown e = catchZLB([&] { k.import(file); });
            EXPECT_EQ(e.message, b.message);
            EXPECT_EQ(snapshot(tree.path()), before);
        }
        // A missing archive file has a message of its own and also leaves the tree unchanged.
        const Thrown missing = catchZLB([&] { k.import(tmp.filePath(QStringLiteral("Gone.tsa"))); });
        EXPECT_EQ(missing.message, QStringLiteral("Archive file not found"));
        EXPECT_EQ(snapshot(tree.path()), before);
    }
    // A package name that is no folder name.
    for (const QString& name : {QStringLiteral(".tsa"), QStringLiteral("...tsa")}) {
        // .tsa and ...tsa give no usable folder name and are refused with the destination error.
        const Thrown e = catchZLB([&] { ImportSkinArchive(QString(), archive(good(), name)); });
        EXPECT_EQ(e.message, QStringLiteral("Unable to create destination path")) << qPrintable(name);
    }
    // The third argument ../up is refused with the same message.
    EXPECT_EQ(catchZLB([&] {
                  ImportSkinArchive(QString(), archive(good(), QStringLiteral("x.tsa")), QStringLiteral("../up"));
              }).message,
              QStringLiteral("Unable to create destination path"));
    EXPECT_EQ(snapshot(tree.path()), before);
}

TEST_F(Import, ModulePackagesReplaceFilesOfTheSameNameAndKeepTheRest)
{
    // Names in another case than the installed Foo.tpi and foo.diz, plus a new readme.txt.
    const Archive a = package({{"foo.tpi", "new module"}, {"FOO.DIZ", "new description"}, {"readme.txt", "read me"}});
    QStringList asked;
    // Stands in for the running-module check: logs each path asked about, relative to the tree,
    // and answers no.
    const auto running = [&](const QString& p) {
        asked << QDir(tree.path()).relativeFilePath(p);
        return false;
    };
    EXPECT_TRUE(ImportModuleArchive(QString(), archive(a, QStringLiteral("Foo.tma")), running));
    // The installed spelling stays; the predicate heard of the replaced files only.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("modules/foo.diz"), QStringLiteral("modules/Foo.tpi")}));
    // other.tpi is kept, readme.txt added, and the replaced files keep their installed spelling
    // with the new contents.
    const QMap<QString, QByteArray> expected = {{QStringLiteral("Foo.tpi"), "new module"},
                                                {QStringLiteral("foo.diz"), "new description"},
                                                {QStringLiteral("other.tpi"), "another module"},
                                                {QStringLiteral("readme.txt"), "read me"}};
    EXPECT_EQ(snapshot(tree.path(QStringLiteral("modules"))), expected);
}

TEST_F(Import, RunningModuleOrAFolderInTheWayIsNotReplaced)
{
    const auto before = snapshot(tree.path());
    const Archive a = package({{"FOO.DIZ", "new description"}, {"foo.tpi", "new module"}});
    const QString file = archive(a, QStringLiteral("Foo.tma"));
    const Thrown e = catchZLB([&] {
        // Only Foo.tpi counts as running.
        ImportModuleArchive(QString(), file, [](const QString& p) { return p.endsWith(QLatin1String("/Foo.tpi")); });
    });
    // zeModuleRunning sets this case apart from the other archive errors; the message names the
    // module without its extension.
    EXPECT_EQ(e.kind, EZLBArchive::zeModuleRunning);
    EXPECT_EQ(e.message, QStringLiteral("The module Foo is running. Close it and install the package again."));
    // Not even the description that came first was replaced.
    EXPECT_EQ(snapshot(tree.path()), before);

    // A folder named like a file of the next package, holding the user's data.
    tree.write(QStringLiteral("modules/data.bin/keep.txt"), "user data");
    const auto withFolder = snapshot(tree.path());
    const Thrown f = catchZLB([&] {
        ImportModuleArchive(QString(),
                            archive(package({{"a.tpi", "a"}, {"data.bin", "file"}}), QStringLiteral("D.tma")));
    });
    // A folder in the way is not replaced by a file; the whole import fails and even a.tpi is not
    // installed.
    EXPECT_EQ(f.message, QStringLiteral("Unable to create destination path"));
    EXPECT_EQ(snapshot(tree.path()), withFolder);
}

namespace {
// The user's side of the dispatch: answers and what was shown.
struct User {
    // The answer every question gets.
    bool answer = true;
    // Each hook call as one line, in call order, so a test can compare the whole dialogue.
    QStringList log;
    // The hooks capture this, so the User must outlive them.
    TPackageHooks hooks()
    {
        TPackageHooks h;
        // Logged as "ask caption | upper | lower".
        h.ask = [this](const QString& caption, const QString& upper, const QString& lower) {
            log << QStringLiteral("ask %1 | %2 | %3").arg(caption, upper, lower);
            return answer;
        };
        h.notify = [this](const QString& text) { log << QStringLiteral("notify ") + text; };
        // busy and idle bracket the installation in the logs compared below.
        h.busy = [this](bool on) { log << (on ? QStringLiteral("busy") : QStringLiteral("idle")); };
        // Logs the file and the name of the target it is started as, and always reports success.
        h.startModule = [this](const QString& p, const QString& target) {
            log << QStringLiteral("start ") + p + QStringLiteral(" as ") + QFileInfo(target).fileName();
            return true;
        };
        // The kind is logged as its integer value.
        h.refresh = [this](TPackageKind k) { log << QStringLiteral("refresh %1").arg(int(k)); };
        return h;
    }
};
} // namespace

// A module file is a program: handed to the program (file manager, command
// line, a second start) it runs only after the user said yes to that file,
// named with where it came from and what it replaces, and never over a
// module that runs.
TEST_F(Import, AModuleFileRunsOnlyAfterTheQuestion)
{
    QTemporaryDir downloads;
    const QString file = downloads.filePath(QStringLiteral("Chess.TPI"));
    // Opening for writing creates an empty module file.
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    // With no recorded origin, the question names the file's folder in native separators.
    const QString folder = QDir::toNativeSeparators(downloads.path());

    User no;
    no.answer = false;
    const auto before = snapshot(tree.path());
    // Declined: the user said no, and nothing in the tree changed.
    EXPECT_EQ(OpenPackageFile(file, no.hooks()).result, TPackageResult::Declined);
    EXPECT_EQ(no.log, QStringList{QStringLiteral("ask Module Start | Start module | Do you want to start the module "
                                                 "file Chess.TPI? A module is a program: it runs with your rights. "
                                                 "Start it only if you trust where it came from.\nThe file comes "
                                                 "from %1.")
                                      .arg(folder)});
    EXPECT_EQ(snapshot(tree.path()), before);

    User yes;
    EXPECT_EQ(OpenPackageFile(file, yes.hooks()).result, TPackageResult::Started);
    EXPECT_EQ(yes.log.value(1), QStringLiteral("start ") + file + QStringLiteral(" as Chess.TPI"));

    // One of that name is installed: the question says it is replaced; while
    // it runs nothing is asked and nothing starts.
    tree.write(QStringLiteral("modules/chess.tpi"), "installed");
    User replace;
    EXPECT_EQ(OpenPackageFile(file, replace.hooks()).result, TPackageResult::Started);
    // The question names the module without its extension, Chess, and says it replaces the
    // installed one.
    EXPECT_TRUE(replace.log.value(0).endsWith(QStringLiteral("\nIt replaces the installed module Chess.")))
        << qPrintable(replace.log.value(0));
    // ...and that installed file is the one replaced, whatever the case.
    EXPECT_EQ(replace.log.value(1), QStringLiteral("start ") + file + QStringLiteral(" as chess.tpi"));
    User running;
    TPackageHooks h = running.hooks();
    // Running is judged by the installed file's name, chess.tpi.
    h.moduleRunning = [&](const QString& path) { return QFileInfo(path).fileName() == QLatin1String("chess.tpi"); };
    EXPECT_EQ(OpenPackageFile(file, h).result, TPackageResult::Failed);
    // While it runs, the only line is the notice: no question is asked and nothing starts.
    EXPECT_EQ(running.log,
              QStringList{QStringLiteral("notify The module Chess is running. Close it and open the file again.")});
    // Started while the question was open, or refused by the start itself:
    // told, and reported as not started.
    struct Late {
        const char* what;
        bool runsAfterQuestion;
        bool startTakes;
        QString told;
    } lates[] = {
        {"runs once asked", true, true,
         QStringLiteral("notify The module Chess is running. Close it and open the file again.")},
        {"the start refuses", false, false,
         QStringLiteral("notify The module file Chess.TPI could not be put into the modules folder and started.")},
    };
    for (const Late& l : lates) {
        SCOPED_TRACE(l.what);
        User late;
        bool asked = false;
        TPackageHooks lh = late.hooks();
        // Keeps the User's ask hook so the wrapper still logs and answers, only noting that it
        // ran.
        const auto ask = lh.ask;
        lh.ask = [&](const QString& c, const QString& u, const QString& w) {
            asked = true;
            return ask(c, u, w);
        };
        // Running only after the question shows whether the dispatch checks again after the
        // answer.
        lh.moduleRunning = [&](const QString&) { return asked && l.runsAfterQuestion; };
        lh.startModule = [&](const QString& p, const QString&) {
            late.log << QStringLiteral("start ") + p;
            return l.startTakes;
        };
        EXPECT_EQ(OpenPackageFile(file, lh).result, TPackageResult::Failed);
        // Two lines when the second check stops it (question, notice); three when the start was
        // tried and refused (question, start, notice).
        ASSERT_EQ(late.log.size(), l.runsAfterQuestion ? 2 : 3) << qPrintable(late.log.join(u'|'));
        EXPECT_TRUE(late.log[0].startsWith(QStringLiteral("ask ")));
        EXPECT_EQ(late.log.last(), l.told);
    }

    // Without a question box, or for what is no file, nothing runs.
    EXPECT_EQ(OpenPackageFile(file, TPackageHooks()).result, TPackageResult::Declined);
    // A file that does not exist fails without any hook being called.
    User gone;
    EXPECT_EQ(OpenPackageFile(downloads.filePath(QStringLiteral("gone.tpi")), gone.hooks()).result,
              TPackageResult::Failed);
    EXPECT_TRUE(gone.log.isEmpty());

    // A browser noted where the download came from: the question names it.
    const QByteArray origin = "https://downloads.example.org/mods/chess.tpi?session=1";
    // Where the attribute can be set, FileOrigin returns the recorded address without its query;
    // otherwise it falls back to the folder.
    if (::setxattr(QFile::encodeName(file).constData(), "user.xdg.origin.url", origin.constData(),
                   size_t(origin.size()), 0) == 0)
        EXPECT_EQ(FileOrigin(file), QStringLiteral("https://downloads.example.org/mods/chess.tpi"));
    else
        EXPECT_EQ(FileOrigin(file), folder); // a file system without user attributes
}

TEST_F(Import, OpenPackageFileAsksImportsAndTells)
{
    const Archive a = package({{"main.bmp", "picture"}});
    // The file name as given, the kind it maps to, the expected question and where the picture
    // must land.
    struct Case {
        QString file;
        TPackageKind kind;
        QString question, installedAt;
    } cases[] = {
        {QStringLiteral("CoolSkin.tsa"), TPackageKind::Skin,
         QStringLiteral("ask Skin Import | Install skin | Do you want to install the skin Coolskin?"),
         QStringLiteral("skins/coolskin/main.bmp")},
        {QStringLiteral("HAPPY.TAA"), TPackageKind::Avatar,
         QStringLiteral("ask Avatar Import | Install avatar | Do you want to install the avatar Happy?"),
         QStringLiteral("avatar/happy/main.bmp")},
        {QStringLiteral("Tools.Tma"), TPackageKind::Module,
         QStringLiteral("ask Module Import | Install module | Do you want to install the module Tools?"),
         QStringLiteral("modules/main.bmp")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.file));
        const QString file = archive(a, c.file);
        User no;
        no.answer = false;
        const auto before = snapshot(tree.path());
        TPackageOutcome out = OpenPackageFile(file, no.hooks());
        // The kind follows the extension whatever its case.
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.result, TPackageResult::Declined);
        EXPECT_EQ(no.log, QStringList{c.question});
        EXPECT_EQ(snapshot(tree.path()), before);

        User yes;
        out = OpenPackageFile(file, yes.hooks());
        EXPECT_EQ(out.result, TPackageResult::Installed);
        // The display name is the question's last word without its question mark: Coolskin from
        // "...the skin Coolskin?".
        const QString display = c.question.section(u' ', -1).chopped(1);
        // An accepted install logs the question, busy, idle and the notice, in that order.
        EXPECT_EQ(yes.log, (QStringList{c.question, QStringLiteral("busy"), QStringLiteral("idle"),
                                        QStringLiteral("notify %1 has been installed.").arg(display)}));
        // Skins and avatars go into a folder named after the package in lower case; a module
        // package's files go straight into modules.
        EXPECT_EQ(tree.read(c.installedAt), QByteArray("picture"));
    }

    // The lower-cased name finds an installed folder in another case.
    User yes;
    // EMBER.TSA installs into the existing Ember folder instead of adding a lower-case one.
    EXPECT_EQ(OpenPackageFile(archive(a, QStringLiteral("EMBER.TSA")), yes.hooks()).result, TPackageResult::Installed);
    EXPECT_EQ(entriesOf(QStringLiteral("skins")),
              (QStringList{QStringLiteral("Ember"), QStringLiteral("Talvo"), QStringLiteral("coolskin")}));
    EXPECT_EQ(snapshot(tree.path(QStringLiteral("skins/Ember"))), filesOf(a));

    // Other files are none of ours, a failure is told.
    User u;
    // A file of no package kind is ignored, and no hook is called for it.
    EXPECT_EQ(OpenPackageFile(QStringLiteral("/x/readme.txt"), u.hooks()).result, TPackageResult::Ignored);
    Archive bad = a;
    // A wrong CRC on entry 0 fails after the question, and the error text becomes the notice.
    bad.entries[0].crc = 1;
    EXPECT_EQ(OpenPackageFile(archive(bad, QStringLiteral("Broken.tsa")), u.hooks()).result, TPackageResult::Failed);
    EXPECT_EQ(
        u.log,
        (QStringList{QStringLiteral("ask Skin Import | Install skin | Do you want to install the skin Broken?"),
                     QStringLiteral("busy"), QStringLiteral("idle"), QStringLiteral("notify File (0) is corrupt")}));
    // No folder is left behind for the failed package.
    EXPECT_FALSE(tree.exists(QStringLiteral("skins/broken")));

    // From a file dialog the folder keeps the file's spelling; the list of
    // the kind is refreshed.
    User dialog;
    // ImportPackageFile returns the result itself, names the folder NightSky as the file is
    // spelled, and ends with a refresh of the skin list.
    EXPECT_EQ(ImportPackageFile(TPackageKind::Skin, archive(a, QStringLiteral("NightSky.tsa")), dialog.hooks()),
              TPackageResult::Installed);
    EXPECT_EQ(tree.read(QStringLiteral("skins/NightSky/main.bmp")), QByteArray("picture"));
    EXPECT_EQ(dialog.log,
              (QStringList{QStringLiteral("ask Skin Import | Install skin | Do you want to install the skin Nightsky?"),
                           QStringLiteral("busy"), QStringLiteral("idle"),
                           QStringLiteral("notify Nightsky has been installed."),
                           QStringLiteral("refresh %1").arg(int(TPackageKind::Skin))}));

    // Without a question box nothing is installed.
    EXPECT_EQ(OpenPackageFile(archive(a, QStringLiteral("Quiet.tsa")), TPackageHooks()).result,
              TPackageResult::Declined);
    // Default hooks have no question box, so nothing is installed.
    EXPECT_FALSE(tree.exists(QStringLiteral("skins/quiet")));
}

namespace {
// The lines the web import's question ends with for a package from a host
// that is not the program's site.
QString fromElsewhere(const QString& host)
{
    // Both %1 become the host, including the port when the address has one.
    return QStringLiteral("The package comes from %1.\nWarning: %1 is not the Talvo web site. A package from elsewhere "
                          "may harm this computer (a module is a program): install it only if you trust that site.")
        .arg(host);
}
} // namespace

TEST_F(Import, PackageLinksDownloadIntoAPrivateFolderAndImport)
{
    // The file the fake download copies to wherever it is told to write.
    const QString served = archive(package({{"main.bmp", "picture"}}), QStringLiteral("served.tsa"));
    QStringList downloads;
    QString downloadedTo;
    qint64 limit = 0;
    bool reachable = true;
    User user;
    TPackageHooks hooks = user.hooks();
    // Records each address, target file and size limit, and succeeds only while reachable is set
    // and the copy works.
    hooks.download = [&](const QUrl& url, const QString& file, qint64 maxSize) {
        downloads << url.toString();
        downloadedTo = file;
        limit = maxSize;
        return reachable && QFile::copy(served, file);
    };

    // No server answers on this port; the download hook stands in for the transfer.
    EXPECT_TRUE(ImportSkinFromUrl(QUrl(QStringLiteral("http://127.0.0.1:1/bin/skins/frost.tsa")), hooks));
    EXPECT_EQ(tree.read(QStringLiteral("skins/frost/main.bmp")), QByteArray("picture"));
    // The downloaded file keeps the name from the address.
    EXPECT_EQ(QFileInfo(downloadedTo).fileName(), QStringLiteral("frost.tsa"));
    // A download that grows past what a package can be is given up.
    EXPECT_GT(limit, kZLBDefaultMaxTotalSize);
    // The limit lies strictly between the default total maximum and 1.25 times it.
    EXPECT_LT(limit, kZLBDefaultMaxTotalSize + kZLBDefaultMaxTotalSize / 4);
    // The download folder is not the temp folder itself, and both the file and its folder are gone
    // afterwards.
    EXPECT_NE(QFileInfo(downloadedTo).absolutePath(), QDir(QDir::tempPath()).absolutePath());
    EXPECT_FALSE(QFileInfo::exists(downloadedTo));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(downloadedTo).absolutePath()));
    EXPECT_EQ(
        user.log,
        (QStringList{QStringLiteral("ask Skin Import | Install skin | Do you want to install the skin Frost?\n") +
                         fromElsewhere(QStringLiteral("127.0.0.1:1")),
                     QStringLiteral("busy"), QStringLiteral("idle"), QStringLiteral("notify Frost has been installed."),
                     QStringLiteral("refresh %1").arg(int(TPackageKind::Skin))}));

    // There already: the question says so. Declining downloads nothing.
    user.log.clear();
    user.answer = false;
    // frost is installed now, so the question asks about downloading it again; declining returns
    // false.
    EXPECT_FALSE(ImportSkinFromUrl(QUrl(QStringLiteral("http://127.0.0.1:1/bin/skins/frost.tsa")), hooks));
    EXPECT_EQ(user.log,
              QStringList{QStringLiteral("ask Skin Import | Skin archive | Frost is already installed. Do you want to "
                                         "download it and install it again?\n") +
                          fromElsewhere(QStringLiteral("127.0.0.1:1"))});
    user.log.clear();
    // Foo and Sunny are installed by SetUp; declining both leaves the first frost download as the
    // only one.
    EXPECT_FALSE(ImportModuleFromUrl(QUrl(QStringLiteral("http://h/bin/Foo.tma")), hooks));
    EXPECT_FALSE(ImportAvatarFromUrl(QUrl(QStringLiteral("http://h/bin/avatars/sunny.taa")), hooks));
    EXPECT_EQ(user.log,
              (QStringList{QStringLiteral("ask Module Import | Module already installed | The module Foo is already "
                                          "installed. Do you want to download it and install it again?\n") +
                               fromElsewhere(QStringLiteral("h")),
                           QStringLiteral("ask Avatar Import | Avatar archive | Sunny is already installed. Do you "
                                          "want to download it and install it again?\n") +
                               fromElsewhere(QStringLiteral("h"))}));
    EXPECT_EQ(downloads.size(), 1);

    // A failed download is told; nothing changes.
    user.log.clear();
    user.answer = true;
    // From here on the download hook fails.
    reachable = false;
    const auto before = snapshot(tree.path());
    EXPECT_FALSE(ImportAvatarFromUrl(QUrl(QStringLiteral("http://h/bin/avatars/kitty.taa")), hooks));
    EXPECT_EQ(user.log.last(), QStringLiteral("notify The avatar Kitty could not be downloaded."));
    EXPECT_EQ(snapshot(tree.path()), before);

    // Names from a page that are no plain file names never reach the disk.
    downloads.clear();
    // Encoded dots and backslash, an empty name, an encoded slash and a bare extension: each gets
    // one notice and is never downloaded.
    for (const char* url :
         {"http://h/bin/%2E%2E%5Cevil.tsa", "http://h/bin/", "http://h/bin/a%2Fb.tsa", "http://h/.tsa"}) {
        user.log.clear();
        EXPECT_FALSE(ImportSkinFromUrl(QUrl(QString::fromLatin1(url)), hooks)) << url;
        ASSERT_EQ(user.log.size(), 1) << url;
        EXPECT_TRUE(user.log[0].startsWith(QLatin1String("notify The skin "))) << qPrintable(user.log[0]);
    }
    EXPECT_TRUE(downloads.isEmpty());
    EXPECT_EQ(snapshot(tree.path()), before);
}

TEST(PackageNames, DisplayNamesAndKinds)
{
    // The base name without extension, its first letter upper case and the rest lower case; an
    // empty base name gives an empty name.
    EXPECT_EQ(PackageDisplayName(QStringLiteral("CoolSkin.tsa")), QStringLiteral("Coolskin"));
    EXPECT_EQ(PackageDisplayName(QStringLiteral("/some/Dir/aVATAR.TAA")), QStringLiteral("Avatar"));
    EXPECT_EQ(PackageDisplayName(QStringLiteral("x.tsa")), QStringLiteral("X"));
    EXPECT_EQ(PackageDisplayName(QStringLiteral(".tsa")), QString());
    EXPECT_EQ(PackageKindOf(QStringLiteral("a.TSA")), TPackageKind::Skin);
    EXPECT_EQ(PackageKindOf(QStringLiteral("a.tma")), TPackageKind::Module);
    EXPECT_EQ(PackageKindOf(QStringLiteral("a.Taa")), TPackageKind::Avatar);
    EXPECT_EQ(PackageKindOf(QStringLiteral("a.tpi")), TPackageKind::PlugIn);
    // Only the last extension counts, so .tsa.zip is no package.
    EXPECT_EQ(PackageKindOf(QStringLiteral("a.tsa.zip")), TPackageKind::None);
}

// The web import's question names the host the package comes from, and
// warns when that is not one of the program's site hosts (Web/Host,
// Web/HostDE).
TEST_F(Import, WebPackageQuestionNamesTheHostAndWarnsOfStrangers)
{
    // The site hosts are stored in mixed case, with a scheme, port or trailing slash; the cases
    // show matching ignores case and scheme but not the port.
    ASSERT_TRUE(Settings::SiteHost.WriteString(QStringLiteral("http://Talvo.Example")));
    ASSERT_TRUE(Settings::SiteHostDE.WriteString(QStringLiteral("http://de.talvo.example:8081/")));
    const QString question = QStringLiteral("ask Module Import | Install module | Do you want to install the module "
                                            "Clock?\nThe package comes from %1.");
    const struct {
        const char* url;
        const char* host;
        bool stranger;
    } cases[] = {
        {"http://talvo.example/bin/modules/clock.tma", "talvo.example", false},
        {"https://TALVO.example/bin/modules/clock.tma", "talvo.example", false},
        {"http://de.talvo.example:8081/bin/clock.tma", "de.talvo.example:8081", false},
        // Another port, another server.
        {"http://de.talvo.example:8082/bin/clock.tma", "de.talvo.example:8082", true},
        {"http://talvo.example:8080/bin/clock.tma", "talvo.example:8080", true},
        {"http://evil.example/bin/clock.tma", "evil.example", true},
        {"http://talvo.example.evil.example/clock.tma", "talvo.example.evil.example", true},
        // A host in another script is named in ASCII.
        {"http://t\xc3\xa1lvo.example/clock.tma", "xn--tlvo-5na.example", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        User no;
        no.answer = false;
        EXPECT_FALSE(ImportModuleFromUrl(QUrl(QString::fromUtf8(c.url)), no.hooks()));
        const QString host = QLatin1String(c.host);
        // For a stranger the expected text is the question cut before its second line, followed by
        // the warning lines.
        const QString expected =
            c.stranger ? question.arg(host).section(QStringLiteral("\nThe package"), 0, 0) + u'\n' + fromElsewhere(host)
                       : question.arg(host);
        EXPECT_EQ(no.log, QStringList{expected});
    }
}
