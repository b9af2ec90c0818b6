// The module window with the sample modules and the steerable test module:
// the notepad keeps its text in the program directory, the clock window
// takes exactly its size, the host panel follows every resize, messages
// reach a module only while it is active, broken modules end in an error
// box with the window left empty, and the size limits.
#include "plugins/talvopluginwrapper.h"
#include "testmodulecontrol.h"
#include "ui/modules/pluginform.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/windowmenus.h"
#include "uitest.h"
#include "waitfor.h"

#include "testpaths.h"
#include <QApplication>
#include <QCalendarWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <climits>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

QString builtModule(const QString& name)
{
    return (TestBinDir() + QStringLiteral("/modules/")) + name;
}

class PlugInFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tree.mkdir("modules");
        TPlugInForm::ShowModuleError = [this](const QString& text) { Errors << text; };
    }
    void TearDown() override { TPlugInForm::ShowModuleError = nullptr; }
    // A sample module copied into the program tree's modules folder, as an
    // installed module is.
    QString install(const QString& name)
    {
        const QString to = Tree.path("modules/" + name);
        QFile::remove(to);
        EXPECT_TRUE(QFile::copy(builtModule(name), to)) << name.toStdString();
        return to;
    }
    std::unique_ptr<TPlugInForm> open(const QString& path, bool active = true)
    {
        auto f = std::make_unique<TPlugInForm>();
        f->PlacementMemory = false;
        f->setPlugInActive(active);
        f->setPlugInFileName(path);
        f->show();
        QApplication::processEvents();
        return f;
    }
    UiTree Tree;
    QStringList Errors;
};

TEST_F(PlugInFormTest, NotepadKeepsItsTextInTheProgramDirectory)
{
    const QString path = install("notepad.tpi");
    {
        auto f = open(path);
        ASSERT_TRUE(f->ModuleLoaded()) << Errors.join("; ").toStdString();
        EXPECT_EQ(f->Wrapper()->Name(), "Notepad");
        auto* edit = f->pnlClient->findChild<QPlainTextEdit*>("notepadText");
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->geometry(), f->pnlClient->contentsRect());
        edit->setPlainText("Buy milk\nCall Bob");
        f->close(); // frees itself
        QPointer<TPlugInForm> gone(f.release());
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(gone.isNull());
    }
    EXPECT_EQ(Tree.read("notepad.txt"), "Buy milk\nCall Bob");
    auto again = open(path);
    auto* edit = again->pnlClient->findChild<QPlainTextEdit*>("notepadText");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->toPlainText(), "Buy milk\nCall Bob");
    // The preferred size at the first show: 360 x 260 inside the frame.
    EXPECT_EQ(again->pnlClient->contentsRect().size(), QSize(360, 260));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

TEST_F(PlugInFormTest, TheClockIsAFixedSizeWindow)
{
    auto f = open(install("clock.tpi"));
    ASSERT_TRUE(f->ModuleLoaded()) << Errors.join("; ").toStdString();
    EXPECT_EQ(f->pnlClient->contentsRect().size(), QSize(460, 230));
    EXPECT_EQ(f->minimumSize(), f->size());
    EXPECT_EQ(f->maximumSize(), f->size());
    EXPECT_FALSE(f->UserResizable());
    EXPECT_NE(f->pnlClient->findChild<QCalendarWidget*>("clockCalendar"), nullptr);
    // Unloading takes the module's widgets with it.
    f->UnloadModule();
    EXPECT_EQ(f->pnlClient->findChild<QCalendarWidget*>("clockCalendar"), nullptr);
}

TEST_F(PlugInFormTest, EveryResizeSendsTheNewClientRectangle)
{
    TestModule m;
    ASSERT_TRUE(m.ok());
    auto f = open(TestModule::path());
    ASSERT_TRUE(f->ModuleLoaded()) << Errors.join("; ").toStdString();
    m.clearLog();
    f->resize(f->width() + 40, f->height() + 30);
    QApplication::processEvents();
    const QRect r = f->pnlClient->contentsRect();
    const QString expected = QStringLiteral("SetHostWindow 36 window %1 %2 %3 %4")
                                 .arg(r.left())
                                 .arg(r.top())
                                 .arg(r.left() + r.width())
                                 .arg(r.top() + r.height());
    const QStringList log = m.logSinceMark();
    ASSERT_FALSE(log.filter("SetHostWindow").isEmpty()) << log.join(" | ").toStdString();
    EXPECT_TRUE(log.filter("SetHostWindow").last().startsWith(expected)) << log.join(" | ").toStdString();
    // The module hears of the size after SetHostWindow told it.
    auto last = [&log](const char* prefix) {
        int at = -1;
        for (int i = 0; i < log.size(); ++i)
            if (log[i].startsWith(QLatin1String(prefix)))
                at = i;
        return at;
    };
    const int host = last("SetHostWindow");
    const int size = last("HandleMessage 0005");
    EXPECT_GT(size, host) << log.join(" | ").toStdString();
}

TEST_F(PlugInFormTest, AnInactiveModuleGetsNoMessages)
{
    TestModule m;
    ASSERT_TRUE(m.ok());
    auto f = open(TestModule::path(), false);
    ASSERT_TRUE(f->ModuleLoaded());
    EXPECT_FALSE(f->PlugInActive());
    f->resize(f->width() + 10, f->height() + 10);
    QTest::mouseClick(f->pnlClient, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(m.log().filter("HandleMessage").isEmpty()) << m.log().join(" | ").toStdString();
    f->setPlugInActive(true);
    EXPECT_TRUE(f->PlugInActive());
    QTest::mouseClick(f->pnlClient, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(m.log().filter("HandleMessage 0201").isEmpty()) << m.log().join(" | ").toStdString();
    // A module that will not switch on stays off in the window's property.
    m.set("stay.inactive", 1);
    f->setPlugInActive(false);
    f->setPlugInActive(true);
    EXPECT_FALSE(f->PlugInActive());
}

// Modules that fail: each ends in one error box that says why, and the
// window holds no module (its file name cleared).
TEST_F(PlugInFormTest, ABrokenModuleEndsInAnErrorBox)
{
    TestModule m;
    ASSERT_TRUE(m.ok());
    struct Case {
        const char* setting;
        int value;
        const char* reason;
    };
    const Case cases[] = {
        {"create.result", 0, "refused"},           {"qi.fail", 1, "interface"}, {"info.nonul", 1, "without its end"},
        {"fail.SetHostWindow", 1, "test failure"}, // an error status on the first attach
        {"height", -7, "impossible size"},
    };
    for (const Case& c : cases) {
        Errors.clear();
        m.set(c.setting, c.value);
        auto f = open(TestModule::path());
        EXPECT_FALSE(f->ModuleLoaded()) << c.setting;
        EXPECT_TRUE(f->PlugInFileName().isEmpty()) << c.setting;
        ASSERT_EQ(Errors.size(), 1) << c.setting;
        EXPECT_TRUE(Errors[0].startsWith("The module could not be started.")) << Errors[0].toStdString();
        EXPECT_TRUE(Errors[0].contains(c.reason)) << Errors[0].toStdString();
        // Resizing and showing leave the window alone now.
        f->resize(f->width() + 5, f->height() + 5);
        QApplication::processEvents();
        EXPECT_EQ(Errors.size(), 1) << c.setting;
        f.reset();
        m.set(c.setting, c.setting == std::string("create.result") ? 1 : 0);
        EXPECT_EQ(m.refs(), 0) << c.setting;
    }
    // A file that is no shared object: the same box.
    Errors.clear();
    Tree.write("modules/junk.tpi", "junk");
    auto f = open(Tree.path("modules/junk.tpi"));
    EXPECT_FALSE(f->ModuleLoaded());
    EXPECT_EQ(Errors.size(), 1);
}

TEST_F(PlugInFormTest, AnErrorWhileHandlingMessagesUnloadsTheModule)
{
    TestModule m;
    ASSERT_TRUE(m.ok());
    auto f = open(TestModule::path());
    ASSERT_TRUE(f->ModuleLoaded());
    m.set("fail.HandleMessage", 1);
    m.set("error.code", 12);
    QTest::mouseClick(f->pnlClient, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(f->ModuleLoaded()); // not inside the event
    EXPECT_TRUE(WaitFor([&] { return !f->ModuleLoaded(); }));
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].contains("12")) << Errors[0].toStdString();
    EXPECT_TRUE(m.log().contains("Finalize"));
    EXPECT_EQ(m.refs(), 0);
}

TPlugInForm* gClosedDuringACall = nullptr;

// The window closes while its module is inside a call (a module's modal
// dialog runs an event loop there): the module's code is still on the
// stack, so its library may go only once that call has returned.
TEST_F(PlugInFormTest, AWindowClosedWhileItsModuleIsInACallFreesTheLibraryAfterIt)
{
    // A copy that only the window loads: freeing it unmaps its code.
    const QString copy = Tree.path("modules/alone.tpi");
    ASSERT_TRUE(QFile::copy(TestModule::path(), copy));
    auto* f = new TPlugInForm();
    f->PlacementMemory = false;
    f->setPlugInFileName(copy);
    f->show();
    QApplication::processEvents();
    ASSERT_TRUE(f->ModuleLoaded());
    {
        void* h = dlopen(QFile::encodeName(copy).constData(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(h, nullptr);
        auto setHook = reinterpret_cast<void (*)(void (*)())>(dlsym(h, "talvo_test_message_hook"));
        ASSERT_NE(setHook, nullptr);
        setHook([] { delete gClosedDuringACall; });
        dlclose(h); // the window's load is the only one again
    }
    gClosedDuringACall = f;
    QPointer<TPlugInForm> form(f);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), f->pnlClient->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f->pnlClient, &press);
    EXPECT_TRUE(form.isNull());
    // Freed once the call had returned.
    EXPECT_EQ(dlopen(QFile::encodeName(copy).constData(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// The same, and the module's call then throws: nothing of the window or
// its wrapper is used after they have gone.
TEST_F(PlugInFormTest, AWindowGoneDuringACallThatThrowsIsLeftAlone)
{
    TestModule m;
    ASSERT_TRUE(m.ok());
    auto* f = open(TestModule::path()).release();
    ASSERT_TRUE(f->ModuleLoaded());
    void* h = dlopen(QFile::encodeName(TestModule::path()).constData(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    auto setHook = reinterpret_cast<void (*)(void (*)())>(dlsym(h, "talvo_test_message_hook"));
    dlclose(h);
    ASSERT_NE(setHook, nullptr);
    gClosedDuringACall = f;
    setHook([] { delete gClosedDuringACall; });
    m.set("throw.HandleMessage", 1);
    QPointer<TPlugInForm> form(f);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), f->pnlClient->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f->pnlClient, &press);
    EXPECT_TRUE(form.isNull());
    QApplication::processEvents();
    EXPECT_TRUE(Errors.isEmpty()); // nobody is left to be told
}

bool gStillThereDuringTheCall = false;
QPointer<TPlugInForm> gClosedByTheUser;

// The user closes the window while its module is inside a call (switching
// on, here, with a modal dialog of the module's own): the window goes once
// the call has returned, not under the code that made it.
TEST_F(PlugInFormTest, AWindowClosedDuringAModuleCallGoesAfterIt)
{
    TestModule m;
    ASSERT_TRUE(m.ok());
    auto* f = open(TestModule::path(), false).release();
    ASSERT_TRUE(f->ModuleLoaded());
    gClosedByTheUser = f;
    gStillThereDuringTheCall = false;
    void* h = dlopen(QFile::encodeName(TestModule::path()).constData(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    auto setHook = reinterpret_cast<void (*)(void (*)())>(dlsym(h, "talvo_test_message_hook"));
    dlclose(h);
    ASSERT_NE(setHook, nullptr);
    setHook([] {
        gClosedByTheUser->close();
        // What the module's event loop does with windows deleted meanwhile.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        gStillThereDuringTheCall = !gClosedByTheUser.isNull();
    });
    f->setPlugInActive(true);
    EXPECT_TRUE(gStillThereDuringTheCall);
    EXPECT_TRUE(menu_getitems(wk_Other).isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gClosedByTheUser.isNull());
    EXPECT_TRUE(m.log().contains("Finalize"));
}

TEST_F(PlugInFormTest, ClosingTakesTheWindowOutOfTheModuleMenu)
{
    TForm_Maximized console;
    console.setGeometry(0, 0, 1000, 740);
    console.show();
    auto* f = new TPlugInForm();
    f->setPlugInFileName(install("clock.tpi"));
    f->AddToWindowMenu(wk_Other, "Clock");
    f->show();
    EXPECT_EQ(menu_getitems(wk_Other), QStringList{"Clock"});
    QPointer<TPlugInForm> form(f);
    f->close();
    EXPECT_TRUE(menu_getitems(wk_Other).isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
}

TEST(PlugInSizeLimits, Table)
{
    const QSize frame(10, 30);
    const QSize screen(1024, 768);
    struct Row {
        int w, h;
        bool sizeable;
        bool set;
        QSize min, max;
    };
    const int M = QWIDGETSIZE_MAX;
    const Row rows[] = {
        {2000, 2000, true, true, {768, 576}, {M, M}}, // capped at three quarters of the screen
        {300, 200, true, true, {310, 230}, {M, M}},
        {-1, -1, true, false, {}, {}},
        {300, -1, true, true, {310, 576}, {M, M}}, // no preference: the cap
        {300, 200, false, true, {310, 230}, {310, 230}},
        {2000, 200, false, true, {768, 230}, {768, 230}},
        {300, -1, false, false, {}, {}},
        // Garbage from a module: the largest answers stay within the caps.
        {INT_MAX, INT_MAX, true, true, {768, 576}, {M, M}},
        {INT_MAX, 200, false, true, {768, 230}, {768, 230}},
    };
    for (const Row& r : rows) {
        const TPlugInSizeLimits l = PlugInSizeLimits(r.w, r.h, r.sizeable, frame, screen);
        EXPECT_EQ(l.Set, r.set) << r.w << "x" << r.h;
        if (r.set) {
            EXPECT_EQ(l.MinTrack, r.min) << r.w << "x" << r.h;
            EXPECT_EQ(l.MaxTrack, r.max) << r.w << "x" << r.h;
        }
    }
}

TEST_F(PlugInFormTest, ASizeableModuleAskingTooMuchIsCappedOnTheScreen)
{
    TestModule m;
    ASSERT_TRUE(m.ok());
    m.set("width", 2000);
    m.set("height", 2000);
    auto f = open(TestModule::path());
    ASSERT_TRUE(f->ModuleLoaded());
    EXPECT_EQ(f->minimumSize(), QSize(768, 576)); // a 1024 x 768 screen
}

// Sizes are the module's answers: the largest there are must neither
// overflow nor leave a window larger than the caps.
TEST_F(PlugInFormTest, AModuleAnsweringTheLargestSizesIsCapped)
{
    TestModule m;
    ASSERT_TRUE(m.ok());
    m.set("width", INT_MAX);
    m.set("height", INT_MAX);
    m.set("sizeable", 0);
    auto f = open(TestModule::path());
    ASSERT_TRUE(f->ModuleLoaded());
    EXPECT_EQ(f->minimumSize(), QSize(768, 576));
    EXPECT_EQ(f->maximumSize(), QSize(768, 576));
}

} // namespace

namespace {
// A fenced block of the SDK page: the lines after "```<info>" up to the
// closing fence.
QString DocBlock(const QString& page, const QString& info)
{
    const QString open = QStringLiteral("```") + info + u'\n';
    const qsizetype start = page.indexOf(open);
    if (start < 0)
        return QString();
    const qsizetype body = start + open.size();
    const qsizetype end = page.indexOf(QStringLiteral("\n```"), body - 1);
    return end < 0 ? QString() : page.mid(body, end - body + 1);
}
} // namespace

// The SDK page tried as a new module author would: its source and its build
// command alone, outside the project's build, give a module that loads.
TEST_F(PlugInFormTest, AModuleBuiltFromTheSdkPageAloneLoads)
{
    QFile f((TestSourceDir() + QStringLiteral("/docs/modules-sdk.md")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(f.readAll());
    const QString source = DocBlock(page, QStringLiteral("cpp notepad.cpp"));
    const QString build = DocBlock(page, QStringLiteral("sh build"));
    ASSERT_FALSE(source.isEmpty());
    ASSERT_FALSE(build.isEmpty());
    // The page shows the sample that ships, not a copy that drifts.
    QFile shipped((TestSourceDir() + QStringLiteral("/modules/notepad/notepad.cpp")));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    EXPECT_EQ(source, QString::fromUtf8(shipped.readAll()));

    QTemporaryDir work;
    {
        QFile out(work.filePath("notepad.cpp"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(source.toUtf8());
    }
    QProcess sh;
    sh.setWorkingDirectory(work.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TALVO_SDK", (TestSourceDir() + QStringLiteral("/sdk")));
    env.remove("ASAN_OPTIONS");
    sh.setProcessEnvironment(env);
    sh.setProcessChannelMode(QProcess::MergedChannels);
    sh.start("sh", {"-e", "-c", build});
    ASSERT_TRUE(sh.waitForFinished(240000));
    ASSERT_EQ(sh.exitCode(), 0) << sh.readAll().constData();
    ASSERT_TRUE(QFile::copy(work.filePath("notepad.tpi"), Tree.path("modules/notepad.tpi")));

    auto form = open(Tree.path("modules/notepad.tpi"));
    ASSERT_TRUE(form->ModuleLoaded()) << Errors.join("; ").toStdString();
    EXPECT_EQ(form->Wrapper()->Name(), "Notepad");
    auto* edit = form->pnlClient->findChild<QPlainTextEdit*>("notepadText");
    ASSERT_NE(edit, nullptr);
    edit->setPlainText("written by a module from the page");
    form.reset();
    EXPECT_EQ(Tree.read("notepad.txt"), "written by a module from the page");
}
