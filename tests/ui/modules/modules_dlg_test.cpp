// The module dialog: the local page with the sample modules, starting a
// module into a window of the module menu, module files handed to the
// program, and the server page against a real FTP server (pyftpdlib):
// listing, descriptions, the version questions, numbered names and Esc
// cancelling a download.
#include "config/ini.h"
#include "ftpserver.h"
#include "plugins/talvopluginloader.h"
#include "testmodulecontrol.h"
#include "ui/modules/modules_dlg.h"
#include "ui/modules/pluginform.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/windowmenus.h"
#include "uitest.h"

#include "testpaths.h"
#include "waitfor.h"
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

QString builtModule(const QString& name)
{
    return (TestBinDir() + QStringLiteral("/modules/")) + name;
}

class ModulesDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tree.mkdir("modules");
        auto& ui = Tmodules_dlg::Ui();
        ui.Error = [this](int number, const QString&, const QString& location) {
            Errors << number;
            EXPECT_EQ(location, "Tmodules_dlg.DownloadPlugIn");
            return Answer;
        };
        ui.Notify = [this](const QString& text) { Notes << text; };
        ui.AskUpdate = [this](bool& deleteOld) {
            ++UpdateQuestions;
            deleteOld = DeleteOld;
            return UpdateAnswer;
        };
        TPlugInForm::ShowModuleError = [this](const QString& text) { Notes << text; };
        Console.setGeometry(0, 0, 1000, 740);
        Console.show();
    }
    void TearDown() override
    {
        delete Tmodules_dlg::Instance();
        for (Tvorlage* t : Tvorlage::AllTemplates())
            if (qobject_cast<TPlugInForm*>(t))
                delete t;
        Tmodules_dlg::Ui() = {};
        TPlugInForm::ShowModuleError = nullptr;
        TTALVOPlugInLoader::OnReport = nullptr;
    }
    void install(const QString& name, const QString& as = QString())
    {
        ASSERT_TRUE(QFile::copy(builtModule(name), Tree.path("modules/" + (as.isEmpty() ? name : as))));
    }
    static QStringList items(QListWidget* list)
    {
        QStringList r;
        for (int i = 0; i < list->count(); ++i)
            r << list->item(i)->text();
        r.sort();
        return r;
    }
    static void select(QListWidget* list, const QString& name)
    {
        const auto found = list->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << name.toStdString();
        list->setCurrentItem(found[0]);
    }
    QList<TPlugInForm*> moduleWindows() const
    {
        QList<TPlugInForm*> r;
        for (Tvorlage* t : Tvorlage::AllTemplates())
            if (auto* f = qobject_cast<TPlugInForm*>(t))
                r << f;
        return r;
    }
    UiTree Tree;
    TForm_Maximized Console;
    QList<int> Errors;
    QStringList Notes;
    int Answer = Tvorlage::mrYes;
    int UpdateQuestions = 0;
    bool UpdateAnswer = true;
    bool DeleteOld = false;
};

TEST_F(ModulesDlgTest, AnEmptyModulesFolderGivesAnEmptyListAndNoStart)
{
    Tmodules_dlg* d = Tmodules_dlg::Open();
    EXPECT_EQ(d->lbxLocalPlugIns->count(), 0);
    EXPECT_FALSE(d->tbtnLocalStart->isEnabled());
    EXPECT_EQ(d->pcPages->currentWidget(), d->tsLocal);
    // The server page stays out of sight unless the setting turns it on.
    EXPECT_FALSE(d->pcPages->isTabVisible(d->pcPages->indexOf(d->tsFTP)));
    // One dialog, in the module menu.
    EXPECT_EQ(Tmodules_dlg::Open(), d);
    EXPECT_EQ(menu_getitems(wk_Other), QStringList{"Modules"});
}

TEST_F(ModulesDlgTest, TheLocalPageShowsDescriptionsAndStartsModules)
{
    install("notepad.tpi");
    install("notepad.diz");
    install("clock.tpi");
    Tmodules_dlg* d = Tmodules_dlg::Open();
    EXPECT_EQ(items(d->lbxLocalPlugIns), (QStringList{"clock.tpi", "notepad.tpi"}));
    select(d->lbxLocalPlugIns, "notepad.tpi");
    EXPECT_TRUE(d->tbtnLocalStart->isEnabled());
    EXPECT_EQ(d->edLocalName->text(), "Notepad");
    EXPECT_EQ(d->edLocalAuthor->text(), "The Talvo team");
    EXPECT_EQ(d->edLocalVersion->text(), "1.0");
    EXPECT_TRUE(d->mmLocalDescription->toPlainText().startsWith("Notepad keeps a page of notes"));

    d->StartLocal();
    const auto windows = moduleWindows();
    ASSERT_EQ(windows.size(), 1);
    EXPECT_TRUE(windows[0]->ModuleLoaded());
    EXPECT_EQ(windows[0]->objectName(), "notepad"); // the placement key: the name before the dot
    EXPECT_EQ(windows[0]->windowTitle(), "Notepad");
    EXPECT_TRUE(menu_getitems(wk_Other).contains("Notepad"));
    EXPECT_TRUE(ModuleFileRunning(Tree.path("modules/notepad.tpi")));
    EXPECT_FALSE(ModuleFileRunning(Tree.path("modules/clock.tpi")));

    // A refresh after a module was removed.
    delete windows[0];
    QFile::remove(Tree.path("modules/clock.tpi"));
    d->RefreshLocal();
    EXPECT_EQ(items(d->lbxLocalPlugIns), QStringList{"notepad.tpi"});
    EXPECT_TRUE(d->edLocalName->text().isEmpty());
}

// Opening the dialog runs no module: the list taking the focus makes its
// first row current, but a module is loaded only for the row the user picks.
TEST_F(ModulesDlgTest, NoModuleIsLoadedBeforeTheUserPicksIt)
{
    TestModule module;
    ASSERT_TRUE(module.ok());
    // The very module the test steers (a copy would be a module of its own).
    ASSERT_TRUE(QFile::link(TestModule::path(), Tree.path("modules/a-test.tpi")));
    install("clock.tpi");
    Tmodules_dlg* d = Tmodules_dlg::Open();
    QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(d->lbxLocalPlugIns, &focus);
    QApplication::processEvents();
    EXPECT_EQ(d->lbxLocalPlugIns->currentRow(), 0);
    EXPECT_TRUE(module.log().isEmpty()) << module.log().join(",").toStdString();
    EXPECT_TRUE(d->edLocalName->text().isEmpty());
    EXPECT_FALSE(d->tbtnLocalStart->isEnabled());
    d->StartLocal(); // nothing picked: nothing starts
    EXPECT_TRUE(moduleWindows().isEmpty());
    // The user picks it: now it is read.
    select(d->lbxLocalPlugIns, "a-test.tpi");
    EXPECT_TRUE(module.log().contains("Create"));
    EXPECT_EQ(d->edLocalName->text(), "Test Module");
    EXPECT_TRUE(d->tbtnLocalStart->isEnabled());
}

// A module call under way (the module runs the event loop inside it, as a
// modal box of its own would): closing the dialog waits until the call has
// returned, and the other rows cannot start another call meanwhile.
TEST_F(ModulesDlgTest, ClosingDuringAModuleCallWaitsForTheCall)
{
    TestModule module;
    ASSERT_TRUE(module.ok());
    // The very module the test steers (a copy would be a module of its own).
    ASSERT_TRUE(QFile::link(TestModule::path(), Tree.path("modules/a-test.tpi")));
    install("clock.tpi");
    QPointer<Tmodules_dlg> d = Tmodules_dlg::Open();
    static QPointer<Tmodules_dlg> dialog;
    static bool closedInside = false, stillThere = false;
    dialog = d;
    closedInside = stillThere = false;
    auto setHook = reinterpret_cast<void (*)(void (*)())>(
        dlsym(dlopen(TestModule::path().toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD), "talvo_test_message_hook"));
    ASSERT_NE(setHook, nullptr);
    setHook([] {
        // Inside the module's call: the user clicks another row and closes.
        QListWidget* list = dialog->lbxLocalPlugIns;
        const QList<QListWidgetItem*> clock = list->findItems("clock.tpi", Qt::MatchExactly);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(clock.value(0)).center());
        closedInside = dialog->close();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        stillThere = !dialog.isNull();
    });
    select(d->lbxLocalPlugIns, "a-test.tpi");
    EXPECT_FALSE(closedInside);
    EXPECT_TRUE(stillThere);
    EXPECT_EQ(d->edLocalName->text(), "Test Module"); // the call finished with its own row
    EXPECT_EQ(d->lbxLocalPlugIns->currentItem()->text(), "a-test.tpi");
    // Once the call is back, the dialog closes as asked.
    ASSERT_TRUE(WaitFor([&] { return d.isNull(); }));
}

TEST_F(ModulesDlgTest, NegativeVersionsShowAnEmptyVersionField)
{
    qputenv("TALVO_TEST_MODULE_SETTINGS", "major=-1,minor=-1");
    ASSERT_TRUE(QFile::copy(TestModule::path(), Tree.path("modules/odd.tpi")));
    Tmodules_dlg* d = Tmodules_dlg::Open();
    select(d->lbxLocalPlugIns, "odd.tpi");
    qunsetenv("TALVO_TEST_MODULE_SETTINGS");
    EXPECT_EQ(d->edLocalName->text(), "Test Module");
    EXPECT_TRUE(d->edLocalVersion->text().isEmpty());
}

TEST_F(ModulesDlgTest, AModuleFileHandedToTheProgramIsCopiedInAndStarted)
{
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath("CLOCK.tpi");
    ASSERT_TRUE(QFile::copy(builtModule("clock.tpi"), outside));
    TPlugInForm* f = StartModuleFile(outside);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(Tree.exists("modules/CLOCK.tpi"));
    EXPECT_TRUE(f->ModuleLoaded());
    EXPECT_EQ(f->objectName(), "Clock");
    EXPECT_EQ(f->windowTitle(), "Clock");
    EXPECT_EQ(menu_getitems(wk_Other), QStringList{"Clock"});
    EXPECT_EQ(QFileInfo(f->PlugInFileName()).absoluteFilePath(),
              QFileInfo(Tree.path("modules/CLOCK.tpi")).absoluteFilePath());
    // A read-only copy already there is replaced.
    delete f;
    QFile::setPermissions(Tree.path("modules/CLOCK.tpi"), QFile::ReadOwner);
    f = StartModuleFile(outside);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->ModuleLoaded());
    // One inside the modules folder starts as it is.
    delete f;
    f = StartModuleFile(Tree.path("modules/CLOCK.tpi"));
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->ModuleLoaded());
    // Something that is no file is refused.
    EXPECT_EQ(StartModuleFile(elsewhere.path()), nullptr);
}

// A module file handed in under another case than the installed module of
// that name replaces that module (the one the question named) rather than
// landing beside it; a module started while the question was open is not
// replaced under it, and the user is told.
TEST_F(ModulesDlgTest, AModuleFileReplacesTheInstalledOneOfItsNameInAnyCase)
{
    QTemporaryDir elsewhere;
    QFile built(builtModule("clock.tpi"));
    ASSERT_TRUE(built.open(QIODevice::ReadOnly));
    const QByteArray module = built.readAll();
    struct Case {
        const char* what;
        const char* installed; // nullptr: none
        const char* handed;
        bool startedDuringQuestion;
        TPackageResult result;
        const char* kept; // the one file of the modules folder afterwards
        bool replaced;
    } cases[] = {
        {"nothing installed", nullptr, "clock.tpi", false, TPackageResult::Started, "clock.tpi", true},
        {"another case", "Clock.tpi", "clock.tpi", false, TPackageResult::Started, "Clock.tpi", true},
        {"another case, started meanwhile", "Clock.tpi", "clock.tpi", true, TPackageResult::Failed, "Clock.tpi", false},
        {"the same case, started meanwhile", "Clock.tpi", "Clock.tpi", true, TPackageResult::Failed, "Clock.tpi",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& f : QDir(Tree.path("modules")).entryList(QDir::Files))
            QFile::remove(Tree.path("modules/" + f));
        if (c.installed)
            install("clock.tpi", c.installed);
        const QString handed = elsewhere.filePath(c.handed);
        QFile::remove(handed);
        {
            QFile f(handed);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(module + "new"); // still a module, told apart by its tail
        }
        QStringList told, questions;
        QList<QPointer<TPlugInForm>> windows;
        TPackageHooks h;
        h.ask = [&](const QString&, const QString&, const QString& question) {
            questions << question;
            if (c.startedDuringQuestion)
                windows << StartModuleFile(Tree.path(QStringLiteral("modules/") + c.installed));
            return true;
        };
        h.notify = [&](const QString& text) { told << text; };
        h.moduleRunning = [](const QString& path) { return ModuleFileRunning(path); };
        h.startModule = [&](const QString& path, const QString& target) {
            TPlugInForm* f = StartModuleFile(path, target);
            windows << f;
            return f != nullptr;
        };
        EXPECT_EQ(OpenPackageFile(handed, h).result, c.result);
        ASSERT_EQ(questions.size(), 1);
        EXPECT_EQ(QDir(Tree.path("modules")).entryList(QDir::Files), QStringList{c.kept});
        EXPECT_EQ(Tree.read(QStringLiteral("modules/") + c.kept).endsWith("new"), c.replaced);
        if (c.result == TPackageResult::Started) {
            ASSERT_EQ(windows.size(), 1);
            ASSERT_FALSE(windows[0].isNull());
            EXPECT_TRUE(windows[0]->ModuleLoaded());
            EXPECT_EQ(QFileInfo(windows[0]->PlugInFileName()).absoluteFilePath(),
                      QFileInfo(Tree.path(QStringLiteral("modules/") + c.kept)).absoluteFilePath());
            EXPECT_TRUE(told.isEmpty()) << qPrintable(told.join(u'|'));
        } else {
            // Only the module started meanwhile runs; the user learns why.
            ASSERT_EQ(windows.size(), 1);
            EXPECT_EQ(told.size(), 1);
        }
        for (const QPointer<TPlugInForm>& w : windows)
            delete w.data();
    }
}

// Folders are told apart as the file system tells them: one whose name
// differs from the modules folder in case only is another folder, and a
// link to the modules folder is that folder (the installed module must not
// be removed to be copied onto itself).
TEST_F(ModulesDlgTest, AModuleFileIsTakenFromTheFolderItWasHandedIn)
{
    Tree.mkdir("Modules");
    install("clock.tpi", "../Modules/Clock.tpi");
    TPlugInForm* f = StartModuleFile(Tree.path("Modules/Clock.tpi"));
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->ModuleLoaded());
    EXPECT_TRUE(Tree.exists("modules/Clock.tpi"));
    delete f;

    QTemporaryDir elsewhere;
    const QString link = elsewhere.filePath("link");
    ASSERT_TRUE(QFile::link(Tree.path("modules"), link));
    f = StartModuleFile(link + "/Clock.tpi");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->ModuleLoaded());
    EXPECT_TRUE(Tree.exists("modules/Clock.tpi")); // not removed to copy it onto itself
    delete f;
}

// A module's window keeps its place under its name, whatever characters the
// file name (from a module server, say) holds.
TEST_F(ModulesDlgTest, AModuleWindowKeepsItsPlaceWhateverItsFileIsCalled)
{
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath("Tick=tock [x];.tpi");
    ASSERT_TRUE(QFile::copy(builtModule("clock.tpi"), outside));
    TPlugInForm* f = StartModuleFile(outside);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->ModuleLoaded());
    EXPECT_FALSE(HasStoredPlacement(f));
    f->move(40, 30);
    const QPoint place = f->pos();
    delete f; // its place is stored
    f = StartModuleFile(outside);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(HasStoredPlacement(f)) << f->objectName().toStdString();
    EXPECT_EQ(f->pos(), place);
    delete f;
}

TEST(ModuleNames, UniqueNameAndVersionComparison)
{
    TestTree tree;
    tree.write("modules/Chat.tpi", "x");
    tree.write("modules/Chat (1).tpi", "x");
    tree.write("modules/Plain.tpi", "x");
    const QString dir = tree.path("modules");
    EXPECT_EQ(UniqueModuleName(dir, "Chat.tpi"), "Chat (2).tpi");
    EXPECT_EQ(UniqueModuleName(dir, "New.tpi"), "New.tpi");
    EXPECT_EQ(UniqueModuleName(dir, "Plain"), "Plain (1).tpi");
    EXPECT_EQ(UniqueModuleName(dir, "my.mod.tpi"), "my.mod.tpi");

    struct Row {
        const char* local;
        int lmaj, lmin;
        const char* remote;
        int rmaj, rmin;
        TModuleVersionCompare expected;
    };
    const Row rows[] = {
        {"Chat", 1, 10, "CHAT", 1, 9, mvcLocalNewer}, // 1.10 is later than 1.9
        {"Chat", 1, 9, "Chat", 1, 10, mvcRemoteNewer}, {"Chat", 1, 9, "Chat", 2, 0, mvcRemoteNewer},
        {"Chat", 3, 0, "Chat", 2, 9, mvcLocalNewer},   {"Chat", 2, 0, "chat", 2, 0, mvcSame},
        {"Chat", 1, 0, "Talk", 9, 0, mvcDifferent},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CompareModuleVersions(r.local, r.lmaj, r.lmin, r.remote, r.rmaj, r.rmin), r.expected)
            << r.local << r.lmaj << "." << r.lmin << " " << r.remote << r.rmaj << "." << r.rmin;
}

class ModulesFtpTest : public ModulesDlgTest {
protected:
    void startServer(int rate = 0)
    {
        QString error;
        ASSERT_TRUE(Server.Start(QString(), rate, &error)) << error.toStdString();
        const QString dir = Server.Root() + "/modules/";
        QDir().mkpath(dir);
        // Chat: another module than the Chat.tpi installed here.
        QFile::copy(builtModule("notepad.tpi"), dir + "Chat.tpi");
        write(dir + "Chat.ini",
              "[PlugInInfo]\r\nName=Chat\r\nAuthor=Chat people\r\nMajorVersion=1\r\nMinorVersion=0\r\n");
        write(dir + "Chat.diz", "Talk to everyone.");
        // Notepad: the same module, newer.
        QFile::copy(builtModule("notepad.tpi"), dir + "notepad.tpi");
        write(dir + "notepad.ini", "[PlugInInfo]\r\nName=Notepad\r\nMajorVersion=1\r\nMinorVersion=5\r\n");
        write(dir + "notepad.diz", "Newer notes.");
        // Clock: the same module, older than the installed 1.2.
        QFile::copy(builtModule("clock.tpi"), dir + "clock.tpi");
        write(dir + "clock.ini", "[PlugInInfo]\r\nName=Clock\r\nMajorVersion=1\r\nMinorVersion=1\r\n");
        write(dir + "clock.diz", "Older clock.");
        IniWriteBool("Modules", "ShowFTP", true);
        IniWriteString("Modules", "FTPHost", "127.0.0.1");
        IniWriteInteger("Modules", "FTPPort", Server.Port());
    }
    static void write(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    Tmodules_dlg* connected()
    {
        Tmodules_dlg* d = Tmodules_dlg::Open();
        EXPECT_TRUE(d->pcPages->isTabVisible(d->pcPages->indexOf(d->tsFTP)));
        d->pcPages->setCurrentWidget(d->tsFTP);
        d->ConnectFTP();
        EXPECT_TRUE(d->FTPConnected());
        return d;
    }
    QStringList modulesFolder() const
    {
        QStringList l = QDir(Tree.path("modules")).entryList(QDir::Files | QDir::Hidden);
        l.sort();
        return l;
    }
    TestFtpServer Server;
};

TEST_F(ModulesFtpTest, ListsTheServerAndShowsDescriptions)
{
    startServer();
    Tmodules_dlg* d = connected();
    EXPECT_EQ(items(d->lbxFTPPlugIns), (QStringList{"Chat.tpi", "clock.tpi", "notepad.tpi"}));
    select(d->lbxFTPPlugIns, "Chat.tpi");
    EXPECT_EQ(d->edFTPName->text(), "Chat");
    EXPECT_EQ(d->edFTPAuthor->text(), "Chat people");
    EXPECT_EQ(d->edFTPVersion->text(), "1.0");
    EXPECT_EQ(d->mmFTPDescription->toPlainText(), "Talk to everyone.");
    EXPECT_TRUE(d->tbtnFTPDownload->isEnabled());
    EXPECT_FALSE(d->Busy());
    EXPECT_TRUE(modulesFolder().isEmpty()) << modulesFolder().join(",").toStdString(); // no temporary file stays
    // Leaving the page ends the connection.
    d->pcPages->setCurrentWidget(d->tsLocal);
    EXPECT_FALSE(d->FTPConnected());
}

TEST_F(ModulesFtpTest, ADownloadTakesTheNextFreeNumberedName)
{
    startServer();
    install("clock.tpi", "Chat.tpi");
    install("clock.tpi", "Chat (1).tpi");
    Tmodules_dlg* d = connected();
    select(d->lbxFTPPlugIns, "Chat.tpi");
    const QString installed = d->DownloadPlugIn();
    EXPECT_EQ(installed, "Chat (2).tpi");
    EXPECT_TRUE(Errors.isEmpty()); // another module of that file name: no question
    EXPECT_EQ(UpdateQuestions, 0);
    EXPECT_EQ(QFileInfo(Tree.path("modules/Chat (2).tpi")).size(), QFileInfo(builtModule("notepad.tpi")).size());
    EXPECT_EQ(Tree.read("modules/Chat (2).diz"), "Talk to everyone.");
    ASSERT_EQ(Notes.size(), 1);
    EXPECT_TRUE(Notes[0].contains("Chat (2).tpi")) << Notes[0].toStdString();
    EXPECT_EQ(modulesFolder(), (QStringList{"Chat (1).tpi", "Chat (2).diz", "Chat (2).tpi", "Chat.tpi"}));
    EXPECT_FALSE(d->Busy());
}

TEST_F(ModulesFtpTest, TheVersionDecidesWhatIsAsked)
{
    startServer();
    install("notepad.tpi");
    install("clock.tpi");
    Tmodules_dlg* d = connected();

    // Older on the server: asked (221101); No downloads nothing.
    select(d->lbxFTPPlugIns, "clock.tpi");
    Answer = Tvorlage::mrNo;
    EXPECT_TRUE(d->DownloadPlugIn().isEmpty());
    EXPECT_EQ(Errors, QList<int>{221101});
    EXPECT_EQ(modulesFolder(), (QStringList{"clock.tpi", "notepad.tpi"}));

    // Newer on the server: the update question; with "delete the old
    // version" the file itself is replaced.
    Errors.clear();
    select(d->lbxFTPPlugIns, "notepad.tpi");
    DeleteOld = true;
    EXPECT_EQ(d->DownloadPlugIn(), "notepad.tpi");
    EXPECT_EQ(UpdateQuestions, 1);
    EXPECT_TRUE(Errors.isEmpty());
    EXPECT_EQ(modulesFolder(), (QStringList{"clock.tpi", "notepad.diz", "notepad.tpi"}));

    // Without deleting, the newer one goes beside it.
    DeleteOld = false;
    EXPECT_EQ(d->DownloadPlugIn(), "notepad (1).tpi");
    // Declined: nothing.
    UpdateAnswer = false;
    EXPECT_TRUE(d->DownloadPlugIn().isEmpty());
    EXPECT_EQ(UpdateQuestions, 3);

    // Starting a server module of which an older copy is here downloads
    // first; one whose local copy is newer starts the local one.
    UpdateAnswer = true;
    select(d->lbxFTPPlugIns, "clock.tpi");
    const int before = moduleWindows().size();
    d->StartFTP();
    EXPECT_EQ(moduleWindows().size(), before + 1);
    EXPECT_EQ(QFileInfo(moduleWindows().last()->PlugInFileName()).fileName(), "clock.tpi");
}

TEST_F(ModulesFtpTest, EscCancelsARunningDownload)
{
    startServer(64 * 1024); // the module takes seconds to arrive
    Tmodules_dlg* d = connected();
    select(d->lbxFTPPlugIns, "Chat.tpi");
    int steps = 0;
    QString statusWhileRunning;
    Tmodules_dlg::Ui().Progress = [&](qint64 bytes) {
        if (++steps == 1 || bytes == 0)
            return;
        if (statusWhileRunning.isEmpty()) {
            statusWhileRunning = d->StatusText();
            // While busy the dialog stays.
            EXPECT_FALSE(d->close());
            EXPECT_TRUE(d->isVisible());
            QTest::keyRelease(d, Qt::Key_Escape);
        }
    };
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(d->DownloadPlugIn().isEmpty());
    EXPECT_LT(t.elapsed(), 8000); // long before the whole file
    EXPECT_EQ(Errors, QList<int>{224001});
    EXPECT_TRUE(statusWhileRunning.contains("bytes received")) << statusWhileRunning.toStdString();
    EXPECT_TRUE(statusWhileRunning.contains("Esc")) << statusWhileRunning.toStdString();
    EXPECT_TRUE(modulesFolder().isEmpty()) << modulesFolder().join(",").toStdString();
    EXPECT_FALSE(d->Busy());
    EXPECT_TRUE(d->StatusText().isEmpty());
}

// During a transfer the event loop runs: what the user does meanwhile
// (another row, the other page, closing) starts no second transfer on the
// connection and pulls nothing away under it; closing cancels the transfer
// first and the dialog goes once it has ended.
TEST_F(ModulesFtpTest, WhatTheUserDoesDuringATransferWaitsForIt)
{
    startServer(64 * 1024);
    install("notepad.tpi"); // installed: starting from the server compares versions first
    QPointer<Tmodules_dlg> d = connected();
    select(d->lbxFTPPlugIns, "Chat.tpi");
    const auto clickRow = [&](const QString& name) {
        QListWidget* list = d->lbxFTPPlugIns;
        const QList<QListWidgetItem*> found = list->findItems(name, Qt::MatchExactly);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.value(0)).center());
    };
    const auto clickTab = [&](QWidget* page) {
        QTabBar* bar = d->pcPages->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(d->pcPages->indexOf(page)).center());
    };
    // While the module comes down.
    bool acted = false;
    Tmodules_dlg::Ui().Progress = [&](qint64 bytes) {
        if (acted || bytes == 0)
            return;
        acted = true;
        clickRow("clock.tpi");
        clickTab(d->tsLocal);
        EXPECT_EQ(d->pcPages->currentWidget(), d->tsFTP);
        EXPECT_TRUE(d->FTPConnected());
        EXPECT_FALSE(d->close()); // not now: the transfer is cancelled first
    };
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(d->DownloadPlugIn().isEmpty());
    EXPECT_TRUE(acted);
    EXPECT_LT(t.elapsed(), 8000); // cancelled, long before the whole file
    EXPECT_EQ(Errors, QList<int>{224001});
    EXPECT_TRUE(modulesFolder() == QStringList{"notepad.tpi"}) << modulesFolder().join(",").toStdString();
    ASSERT_TRUE(WaitFor([&] { return d.isNull(); }));

    // While the version check reads the server's description (no progress
    // of its own: the event loop runs inside it all the same). A long
    // description takes a while at the server's rate.
    write(Server.Root() + "/modules/notepad.diz", QByteArray(40 * 1024, 'n'));
    d = connected();
    select(d->lbxFTPPlugIns, "notepad.tpi");
    Errors.clear();
    UpdateAnswer = false;
    bool duringCheck = false;
    QTimer during;
    during.setInterval(5);
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (!d || !d->Busy() || duringCheck)
            return;
        duringCheck = true;
        clickRow("Chat.tpi");
        clickTab(d->tsLocal);
        EXPECT_EQ(d->pcPages->currentWidget(), d->tsFTP);
        EXPECT_TRUE(d->FTPConnected());
    });
    during.start();
    d->StartFTP();
    during.stop();
    EXPECT_TRUE(duringCheck);
    ASSERT_FALSE(d.isNull());
    EXPECT_EQ(d->lbxFTPPlugIns->currentItem()->text(), "notepad.tpi");
    EXPECT_TRUE(d->FTPConnected());
    EXPECT_FALSE(d->Busy());
}

TEST_F(ModulesFtpTest, AServerThatIsGoneIsReported)
{
    startServer();
    Server.Stop();
    Tmodules_dlg* d = Tmodules_dlg::Open();
    d->pcPages->setCurrentWidget(d->tsFTP);
    d->ConnectFTP();
    EXPECT_FALSE(d->FTPConnected());
    EXPECT_EQ(Notes, (QStringList{"FTP-Fehler!", "The module server could not be reached."}));
    EXPECT_FALSE(d->Busy());
}

} // namespace
