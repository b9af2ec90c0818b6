// The loaders: the local one over the modules folder with the sample
// modules, and the FTP one against a real FTP server (pyftpdlib) on
// loopback: listing, descriptions, sizes, downloads, and the errors.
#include "config/ini.h"
#include "ftpserver.h"
#include "net/ftpclient.h"
#include "plugins/talvopluginloader.h"
#include "testmodulecontrol.h"
#include "testtree.h"

#include "testpaths.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

namespace {

QString builtModule(const QString& name)
{
    return (TestBinDir() + QStringLiteral("/modules/")) + name;
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tree.mkdir("modules");
        TTALVOPlugInLoader::OnReport = [this](const ETALVOPlugInLoader& e) {
            Reports << e.ErrorCode();
            if (qEnvironmentVariableIsSet("TEST_VERBOSE"))
                fprintf(stderr, "report %d\n", e.ErrorCode());
        };
    }
    void TearDown() override { TTALVOPlugInLoader::OnReport = nullptr; }
    void install(const QString& name, const QString& as = QString())
    {
        ASSERT_TRUE(QFile::copy(builtModule(name), Tree.path("modules/" + (as.isEmpty() ? name : as))));
    }
    TestTree Tree;
    QList<int> Reports;
};

TEST_F(LoaderTest, LocalListsModulesAndReadsTheirDescriptions)
{
    TTALVOPlugInLoaderLocal local;
    QStringList list{"stale"};
    EXPECT_FALSE(local.ListModules(list));
    EXPECT_TRUE(list.isEmpty());

    install("notepad.tpi");
    install("clock.tpi", "Clock.TPI");
    install("notepad.diz");
    Tree.write("modules/readme.txt", "not a module");
    Tree.mkdir("modules/folder.tpi");
    Tree.write("modules/.hidden.tpi", "hidden");
    ASSERT_TRUE(local.ListModules(list));
    list.sort();
    EXPECT_EQ(list, (QStringList{"Clock.TPI", "notepad.tpi"}));

    local.OpenModule("notepad.tpi");
    EXPECT_TRUE(local.IsOpen());
    EXPECT_EQ(local.GetName(), "Notepad");
    EXPECT_EQ(local.GetAuthor(), "The Talvo team");
    EXPECT_EQ(local.GetMajorVersion(), 1);
    EXPECT_EQ(local.GetMinorVersion(), 0);
    EXPECT_TRUE(local.GetDescription().startsWith("Notepad keeps a page of notes"));
    local.OpenModule("Clock.TPI");
    EXPECT_EQ(local.GetName(), "Clock");
    EXPECT_EQ(local.GetMinorVersion(), 2);
    EXPECT_TRUE(local.GetDescription().isEmpty()); // no Clock.diz
    local.CloseModule();
    EXPECT_TRUE(Reports.isEmpty());
}

TEST_F(LoaderTest, LocalErrors)
{
    TTALVOPlugInLoaderLocal local;
    struct Case {
        QString name;
        int code;
    };
    Tree.write("modules/junk.tpi", "junk");
    for (const Case& c : {Case{"missing.tpi", 1024}, Case{"../talvo.ini", 1024}, Case{"junk.tpi", 1025}}) {
        Reports.clear();
        try {
            local.OpenModule(c.name);
            ADD_FAILURE() << "no abort for " << c.name.toStdString();
        } catch (const EPlugInLoaderAbort& a) {
            EXPECT_EQ(a.ErrorCode, c.code);
        }
        EXPECT_EQ(Reports, QList<int>{c.code}) << c.name.toStdString();
        EXPECT_FALSE(local.IsOpen());
    }
    // Reading with nothing open: error 1.
    Reports.clear();
    EXPECT_THROW(local.GetName(), EPlugInLoaderAbort);
    EXPECT_EQ(Reports, QList<int>{1});
    // A shared object that is no module opens with an empty description.
    ASSERT_TRUE(QFile::copy(TestModule::noExportPath(), Tree.path("modules/noexport.tpi")));
    local.OpenModule("noexport.tpi");
    EXPECT_TRUE(local.GetName().isEmpty());
    EXPECT_EQ(local.GetMajorVersion(), 0);
}

TEST_F(LoaderTest, FtpWithoutALocalLoaderIsRefused)
{
    try {
        TTALVOPlugInLoaderFTP ftp(nullptr);
        FAIL() << "no abort";
    } catch (const EPlugInLoaderAbort& a) {
        EXPECT_EQ(a.ErrorCode, 2048);
    }
    EXPECT_EQ(Reports, QList<int>{2048});
}

class FtpLoaderTest : public LoaderTest {
protected:
    void SetUp() override
    {
        LoaderTest::SetUp();
        QString error;
        ASSERT_TRUE(Server.Start(QString(), 0, &error)) << error.toStdString();
        const QString dir = Server.Root() + "/modules/";
        QDir().mkpath(dir);
        QFile::copy(builtModule("notepad.tpi"), dir + "Notepad.tpi");
        write(dir + "Notepad.ini", "[PlugInInfo]\r\nName=Notepad\r\nShortDescription=Notes\r\nAuthor=Someone\r\n"
                                   "MajorVersion=2\r\nMinorVersion=5\r\n");
        write(dir + "Notepad.diz", "Notes that stay.\r\n");
        QFile::copy(builtModule("clock.tpi"), dir + "clock.tpi"); // no .ini or .diz
        write(dir + "readme.txt", "not listed");
        IniWriteString("Modules", "FTPHost", "127.0.0.1");
        IniWriteInteger("Modules", "FTPPort", Server.Port());
    }
    static void write(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    QStringList tempFiles() const
    {
        return QDir(Tree.path("modules")).entryList({"*.TMP"}, QDir::Files | QDir::Hidden);
    }
    TestFtpServer Server;
};

TEST_F(FtpLoaderTest, ListsReadsDescriptionsAndDownloads)
{
    TTALVOPlugInLoaderLocal local;
    TTALVOPlugInLoaderFTP ftp(&local);
    ftp.Connect();
    EXPECT_TRUE(ftp.Connected());
    QStringList list;
    ASSERT_TRUE(ftp.ListModules(list));
    list.sort();
    EXPECT_EQ(list, (QStringList{"Notepad.tpi", "clock.tpi"}));

    ftp.OpenModule("Notepad.tpi");
    EXPECT_EQ(ftp.GetName(), "Notepad");
    EXPECT_EQ(ftp.GetShortDescription(), "Notes");
    EXPECT_EQ(ftp.GetAuthor(), "Someone");
    EXPECT_TRUE(ftp.GetCompany().isEmpty());
    EXPECT_EQ(ftp.GetMajorVersion(), 2);
    EXPECT_EQ(ftp.GetMinorVersion(), 5);
    EXPECT_EQ(ftp.GetDescription(), "Notes that stay.\r\n");
    EXPECT_EQ(tempFiles().size(), 2);
    ftp.CloseModule();
    EXPECT_TRUE(tempFiles().isEmpty());

    const qint64 size = QFileInfo(builtModule("notepad.tpi")).size();
    EXPECT_EQ(ftp.GetRemoteSize("Notepad.tpi"), size);
    qint64 last = 0;
    int calls = 0;
    ftp.Download("Notepad.tpi", Tree.path("modules/_PI_FILE.TMP"), [&](qint64 bytes, bool&) {
        last = bytes;
        ++calls;
    });
    EXPECT_GT(calls, 0);
    EXPECT_EQ(last, size);
    EXPECT_EQ(QFileInfo(Tree.path("modules/_PI_FILE.TMP")).size(), size);
    EXPECT_TRUE(Reports.isEmpty());

    // A module without its .ini and .diz: error 2049, no temporary file left.
    EXPECT_THROW(ftp.OpenModule("clock.tpi"), EPlugInLoaderAbort);
    EXPECT_EQ(Reports, QList<int>{2049});
    EXPECT_FALSE(ftp.IsOpen());
    QFile::remove(Tree.path("modules/_PI_FILE.TMP"));
    EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(",").toStdString();

    // A file that is not there: the local file goes, 2049.
    Reports.clear();
    EXPECT_THROW(ftp.Download("none.tpi", Tree.path("modules/x.tmp"), nullptr), EPlugInLoaderAbort);
    EXPECT_FALSE(QFile::exists(Tree.path("modules/x.tmp")));
    EXPECT_THROW(ftp.GetRemoteSize("none.tpi"), EPlugInLoaderAbort);
    EXPECT_EQ(Reports, (QList<int>{2049, 2049}));

    ftp.Disconnect();
    EXPECT_FALSE(ftp.Connected());
}

TEST_F(FtpLoaderTest, ConnectFailsOnceWithErrorTwoThousandFortyNine)
{
    TTALVOPlugInLoaderLocal local;
    // A server without a modules directory.
    QDir(Server.Root() + "/modules").removeRecursively();
    {
        TTALVOPlugInLoaderFTP ftp(&local);
        EXPECT_THROW(ftp.Connect(), EPlugInLoaderAbort);
        EXPECT_FALSE(ftp.Connected());
        EXPECT_EQ(Reports, QList<int>{2049});
    }
    // Nobody listening.
    Server.Stop();
    Reports.clear();
    TTALVOPlugInLoaderFTP ftp(&local);
    EXPECT_THROW(ftp.Connect(), EPlugInLoaderAbort);
    EXPECT_EQ(Reports, QList<int>{2049});
}

// Names a server lists that would lead elsewhere are not taken.
TEST_F(FtpLoaderTest, ListingKeepsOnlyPlainModuleNames)
{
    const QString dir = Server.Root() + "/modules/";
    write(dir + "sp ace.tpi", "fine");
    write(dir + "ctl\x01.tpi", "control character");
    TTALVOPlugInLoaderLocal local;
    TTALVOPlugInLoaderFTP ftp(&local);
    ftp.Connect();
    QStringList list;
    ASSERT_TRUE(ftp.ListModules(list));
    list.sort();
    EXPECT_EQ(list, (QStringList{"Notepad.tpi", "clock.tpi", "sp ace.tpi"}));
    EXPECT_TRUE(tempFiles().isEmpty());
}

} // namespace

namespace {
// What a server sends is capped: a description far larger than any is given
// up while it arrives, and nothing of it stays on the disk.
TEST_F(FtpLoaderTest, AnOversizedDescriptionIsGivenUp)
{
    const QString dir = Server.Root() + "/modules/";
    QFile::copy(builtModule("clock.tpi"), dir + "Big.tpi");
    write(dir + "Big.ini", "[PlugInInfo]\r\nName=Big\r\n" + QByteArray(4 * 1024 * 1024, ';'));
    write(dir + "Big.diz", "fine");
    TTALVOPlugInLoaderLocal local;
    TTALVOPlugInLoaderFTP ftp(&local);
    ftp.Connect();
    EXPECT_THROW(ftp.OpenModule("Big.tpi"), EPlugInLoaderAbort);
    EXPECT_EQ(Reports, QList<int>{2049});
    EXPECT_FALSE(ftp.IsOpen());
    EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(",").toStdString();
    EXPECT_TRUE(ftp.Client().LastError().contains("larger")) << ftp.Client().LastError().toStdString();
    // The connection is still good for the next module.
    Reports.clear();
    ftp.OpenModule("Notepad.tpi");
    EXPECT_EQ(ftp.GetName(), "Notepad");
    EXPECT_TRUE(Reports.isEmpty());
}
} // namespace

namespace {
// A server that sends a description just fast enough never to stall: the
// description is given up after the client's time-out as a whole, not when
// the server is done (the dialog waits on it and cannot be closed).
class SlowFtpLoaderTest : public LoaderTest {};

TEST_F(SlowFtpLoaderTest, ADescriptionThatTricklesInEndsAfterTheTimeOut)
{
    TestFtpServer server;
    QString error;
    ASSERT_TRUE(server.Start(QString(), 32, &error)) << error.toStdString(); // 32 bytes a second
    const QString dir = server.Root() + "/modules/";
    QDir().mkpath(dir);
    for (const auto& [name, data] : {std::pair<const char*, QByteArray>{"Slow.tpi", "module"},
                                     {"Slow.ini", "[PlugInInfo]\r\nName=Slow\r\n"},
                                     {"Slow.diz", QByteArray(3200, 'x')}}) { // 100 seconds
        QFile f(dir + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    IniWriteString("Modules", "FTPHost", "127.0.0.1");
    IniWriteInteger("Modules", "FTPPort", server.Port());
    TTALVOPlugInLoaderLocal local;
    TTALVOPlugInLoaderFTP ftp(&local);
    ftp.Client().TimeoutSeconds = 3;
    ftp.Connect();
    QElapsedTimer t;
    t.start();
    EXPECT_THROW(ftp.OpenModule("Slow.tpi"), EPlugInLoaderAbort);
    EXPECT_LT(t.elapsed(), 20000);
    EXPECT_EQ(Reports, QList<int>{2049});
    EXPECT_FALSE(ftp.IsOpen());
    EXPECT_TRUE(QDir(Tree.path("modules")).entryList({"*.TMP"}, QDir::Files | QDir::Hidden).isEmpty());
}
} // namespace

namespace {
// The event loop runs inside a transfer, so whatever it runs may reach the
// loader again: a second transfer on the one connection is refused, and
// ending the connection cancels the transfer and ends it afterwards,
// rather than pulling the connection from under it.
TEST_F(FtpLoaderTest, WhatRunsDuringATransferCannotPullTheConnectionAway)
{
    TestFtpServer slow;
    QString error;
    ASSERT_TRUE(slow.Start(Server.Root(), 64 * 1024, &error)) << error.toStdString();
    IniWriteInteger("Modules", "FTPPort", slow.Port());
    TTALVOPlugInLoaderLocal local;
    TTALVOPlugInLoaderFTP ftp(&local);
    ftp.Connect();
    ASSERT_TRUE(ftp.Connected());
    int calls = 0;
    bool nestedRefused = false;
    EXPECT_THROW(ftp.Download("Notepad.tpi", Tree.path("modules/_PI_FILE.TMP"),
                              [&](qint64 bytes, bool&) {
                                  if (bytes == 0 || ++calls != 1)
                                      return;
                                  // A description asked for meanwhile, then the connection ended.
                                  try {
                                      ftp.OpenModule("Notepad.tpi");
                                  } catch (const EPlugInLoaderAbort&) {
                                      nestedRefused = true;
                                  }
                                  ftp.Disconnect();
                              }),
                 EPlugInLoaderAbort);
    EXPECT_TRUE(nestedRefused);
    EXPECT_FALSE(ftp.Connected());
    EXPECT_FALSE(ftp.Client().InTransfer());
    // A new connection works as ever.
    ftp.Connect();
    EXPECT_TRUE(ftp.Connected());
    QStringList list;
    EXPECT_TRUE(ftp.ListModules(list));
}
} // namespace
