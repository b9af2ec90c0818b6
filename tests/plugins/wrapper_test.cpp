// The module wrapper against a steerable module and a shared object that is
// no module: loading, refusals, the status protocol, checked records, and
// the panel's events forwarded as window messages.
#include "plugins/talvopluginwrapper.h"
#include "testmodulecontrol.h"
#include "testtree.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class WrapperTest : public ::testing::Test {
protected:
    // Each test begins with every export of the test module resolved. The TestModule constructor
    // resets the module's settings and log, so no earlier test's settings carry into this load.
    void SetUp() override { ASSERT_TRUE(M.ok()); }
    TestTree Tree; // no language database: the built-in texts
    TestModule M;
};

TEST_F(WrapperTest, LoadsReadsTheDescriptionAndUnloadsInOrder)
{
    {
        // The two numbers are passed into the module's Initialize, which shows up in the log below
        // as "Initialize 12 1 0".
        TTALVOPlugInWrapper w(TestModule::path(), 1, 0);
        ASSERT_TRUE(w.Loaded()) << w.LoadError().toStdString();
        EXPECT_EQ(w.Name(), "Test Module");
        EXPECT_EQ(w.ShortDescription(), "For the tests");
        EXPECT_EQ(w.Author(), "Author");
        EXPECT_EQ(w.Company(), "Company");
        EXPECT_EQ(w.Copyright(), "(c) Test");
        EXPECT_EQ(w.MajorVersion(), 1);
        EXPECT_EQ(w.MinorVersion(), 10);
        EXPECT_EQ(w.FileName(), TestModule::path());
        EXPECT_EQ(w.GetWidth(), 300);
        EXPECT_EQ(w.GetHeight(), 200);
        EXPECT_TRUE(w.GetSizeable());
        EXPECT_EQ(M.refs(), 2); // the object and the interface
    }
    // The wrapper's destruction at the end of scope adds SetActive 0, Finalize and one Release per
    // reference, in that order, after the calls made during loading.
    EXPECT_EQ(M.log(), (QStringList{"Create", "Initialize 12 1 0", "GetInfo 1292", "SetActive 0", "Finalize", "Release",
                                    "Release"}));
    EXPECT_EQ(M.refs(), 0);
}

TEST_F(WrapperTest, AMissingFileRaisesErrorTwo)
{
    try {
        // For a file that cannot be opened, the constructor throws instead of building an unloaded
        // wrapper. Error 2 carries no module error code or text, only the wrapper's own message.
        TTALVOPlugInWrapper w(Tree.path("modules/none.tpi"), 1, 0);
        FAIL() << "no exception";
    } catch (const ETALVOPlugInWrapper& e) {
        EXPECT_EQ(e.ErrorCode(), 2);
        EXPECT_EQ(e.ModuleErrorCode(), 0);
        EXPECT_TRUE(e.ModuleErrorText().isEmpty());
        EXPECT_FALSE(e.Message().isEmpty());
    }
    // A file that is not a shared object at all: the same.
    Tree.write("modules/text.tpi", "not a library");
    EXPECT_THROW(TTALVOPlugInWrapper(Tree.path("modules/text.tpi"), 1, 0), ETALVOPlugInWrapper);
}

TEST_F(WrapperTest, ASharedObjectWithoutTheExportIsReleasedAtOnce)
{
    // When the file opens but lacks the create export, construction does not throw. The wrapper
    // stays unloaded with an empty description, and LoadError names the missing export. Only later
    // calls raise error 2.
    TTALVOPlugInWrapper w(TestModule::noExportPath(), 1, 0);
    EXPECT_FALSE(w.Loaded());
    EXPECT_TRUE(w.Name().isEmpty());
    EXPECT_EQ(w.MajorVersion(), 0);
    EXPECT_EQ(w.MinorVersion(), 0);
    EXPECT_TRUE(w.FileName().isEmpty());
    EXPECT_TRUE(w.LoadError().contains("TALVOPlugInCreate")) << w.LoadError().toStdString();
    try {
        w.GetActive();
        FAIL() << "no exception";
    } catch (const ETALVOPlugInWrapper& e) {
        EXPECT_EQ(e.ErrorCode(), 2);
    }
}

// Modules that load but cannot be used: each is given back whole (every
// reference released, nothing left loaded) and the reason is kept.
struct BadModule {
    // Used by PrintTo and by the suite's name generator as the readable case name.
    const char* name;
    std::vector<std::pair<const char*, int>> settings;
    const char* reason; // part of LoadError
    // StatusFalseAfterInitialize has this false: an Initialize that reports failure expects no
    // Finalize. The failures that come after GetInfo expect one.
    bool initialized;   // Initialize was called (and Finalize must follow)
};

void PrintTo(const BadModule& m, std::ostream* os)
{
    *os << m.name;
}

class BadModuleTest : public WrapperTest, public ::testing::WithParamInterface<BadModule> {};

TEST_P(BadModuleTest, IsUnloadedWithItsReason)
{
    // The settings must be in place before the wrapper loads, because the checks run during
    // construction. The module keeps them across dlopen since the test holds it open.
    for (const auto& [k, v] : GetParam().settings)
        M.set(k, v);
    TTALVOPlugInWrapper w(TestModule::path(), 1, 0);
    EXPECT_FALSE(w.Loaded());
    EXPECT_TRUE(w.LoadError().contains(GetParam().reason)) << w.LoadError().toStdString();
    EXPECT_TRUE(w.LoadError().contains("steerable.tpi")) << w.LoadError().toStdString();
    // Every reference the module handed out must be given back, whichever step refused the module.
    EXPECT_EQ(M.refs(), 0) << M.log().join(" | ").toStdString();
    EXPECT_TRUE(w.Name().isEmpty());
    EXPECT_EQ(M.log().contains("Finalize"), GetParam().initialized) << M.log().join(" | ").toStdString();
    EXPECT_THROW(w.GetWidth(), ETALVOPlugInWrapper);
}

// The first five cases fail before or at Initialize. The remaining cases fail in the GetInfo
// answer, after Initialize has succeeded.
INSTANTIATE_TEST_SUITE_P(
    Modules, BadModuleTest,
    ::testing::Values(BadModule{"CreateReturnsZero", {{"create.result", 0}}, "refused", false},
                      BadModule{"CreateGivesNull", {{"create.null", 1}}, "refused", false},
                      BadModule{"WrongInterface", {{"qi.fail", 1}}, "interface", false},
                      BadModule{"MissingSlot", {{"slot.null", 9}}, "incomplete", false},
                      BadModule{"StatusFalseAfterInitialize", {{"fail.Initialize", 1}}, "started", false},
                      BadModule{"InfoSizeChanged", {{"info.size", 100}}, "size", true},
                      BadModule{"InfoSizeZero", {{"info.size", -1}}, "size", true},
                      BadModule{"InfoWithoutNul", {{"info.nonul", 1}}, "without its end", true},
                      BadModule{"InfoOverrun", {{"info.overrun", 1}}, "size", true},
                      BadModule{"InfoThrows", {{"throw.GetInfo", 1}}, "exception", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A GetInfo that merely reports failure does not unload the module, unlike InfoThrows or a bad
// size. The wrapper stays loaded with an empty description, and the module's error code is
// recorded.
TEST_F(WrapperTest, AFailedGetInfoLeavesTheDescriptionEmpty)
{
    M.set("fail.GetInfo", 1);
    M.set("error.code", 5);
    TTALVOPlugInWrapper w(TestModule::path(), 1, 0);
    ASSERT_TRUE(w.Loaded());
    EXPECT_TRUE(w.Name().isEmpty());
    EXPECT_EQ(w.MajorVersion(), 0);
    EXPECT_EQ(w.LastErrorCode, 5);
}

TEST_F(WrapperTest, StatusProtocol)
{
    TTALVOPlugInWrapper w(TestModule::path(), 1, 0);
    ASSERT_TRUE(w.Loaded());

    // An error is recorded; without RaiseModuleErrors nothing is raised.
    M.set("fail.GetWidth", 1);
    // The width is still returned when the status is false; only the Last* fields record the
    // failure.
    EXPECT_EQ(w.GetWidth(), 300);
    EXPECT_EQ(w.LastStatus, 0);
    EXPECT_EQ(w.LastErrorCode, 42);
    EXPECT_EQ(w.LastErrorText, "test failure");

    // GetLastError returning false keeps the previous code and text.
    M.set("error.fill", 0);
    w.GetWidth();
    EXPECT_EQ(w.LastStatus, 0);
    EXPECT_EQ(w.LastErrorCode, 42);
    EXPECT_EQ(w.LastErrorText, "test failure");

    // Status false with code 0 counts as success, even when raising.
    M.set("error.fill", 1);
    M.set("error.code", 0);
    w.RaiseModuleErrors = true;
    EXPECT_NO_THROW(w.GetWidth());
    EXPECT_EQ(w.LastStatus, 1);
    EXPECT_EQ(w.LastErrorCode, 0);

    // With RaiseModuleErrors a module error becomes error 1024.
    M.set("error.code", 77);
    try {
        w.GetWidth();
        FAIL() << "no exception";
    } catch (const ETALVOPlugInWrapper& e) {
        EXPECT_EQ(e.ErrorCode(), 1024);
        EXPECT_EQ(e.ModuleErrorCode(), 77);
        EXPECT_EQ(e.ModuleErrorText(), "test failure");
        EXPECT_TRUE(e.Message().contains("77"));
        EXPECT_TRUE(e.Message().contains("test failure"));
    }

    // A success clears code and text.
    M.set("fail.GetWidth", 0);
    w.GetWidth();
    EXPECT_EQ(w.LastStatus, 1);
    EXPECT_EQ(w.LastErrorCode, 0);
    EXPECT_TRUE(w.LastErrorText.isEmpty());
}

// Answers that cannot be right raise error 3 whatever RaiseModuleErrors says.
TEST_F(WrapperTest, BrokenAnswersRaiseErrorThree)
{
    // Each case gets a fresh wrapper whose load succeeds first. The settings are applied
    // afterwards, so only the GetWidth call meets the broken answer.
    const std::vector<std::vector<std::pair<const char*, int>>> cases = {
        {{"width", 0}},
        {{"width", -5}},
        {{"fail.GetWidth", 1}, {"error.size", 10}},
        {{"fail.GetWidth", 1}, {"error.size", 0}},
        {{"fail.GetWidth", 1}, {"error.nonul", 1}},
        {{"throw.GetWidth", 1}},
    };
    for (const auto& settings : cases) {
        TTALVOPlugInWrapper w(TestModule::path(), 1, 0);
        ASSERT_TRUE(w.Loaded());
        for (const auto& [k, v] : settings)
            M.set(k, v);
        try {
            w.GetWidth();
            ADD_FAILURE() << "no exception for " << settings.front().first;
        } catch (const ETALVOPlugInWrapper& e) {
            EXPECT_EQ(e.ErrorCode(), 3) << settings.front().first;
        }
        // Each key is set to 0 after its case, because the module keeps its settings into the next
        // case's load.
        for (const auto& [k, v] : settings)
            M.set(k, 0);
    }
    // -1 is "no preference", not an error.
    M.set("width", -1);
    TTALVOPlugInWrapper w(TestModule::path(), 1, 0);
    EXPECT_EQ(w.GetWidth(), -1);
}

// A stand-in panel that notes its own handling of an event in the module's
// log, so the order shows.
class Panel : public QObject {
public:
    explicit Panel(TestModule& m) : M(m) {}
    // Notes "panel" before the base handling, so the log shows where the wrapper's forwarding
    // falls relative to the panel's own handling.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::Resize || e->type() == QEvent::MouseButtonPress)
            M.note("panel");
        return QObject::event(e);
    }
    // A reference: the panel must not outlive the TestModule it logs to.
    TestModule& M;
};

TEST_F(WrapperTest, AttachSendsTheWindowRecordAndForwardsEventsOnlyWhileActive)
{
    TTALVOPlugInWrapper w(TestModule::path(), 1, 0);
    ASSERT_TRUE(w.Loaded());
    Panel panel(M);
    w.AttachToPanel(&panel, 1234, QRect(0, 0, 300, 200), QColor(0x10, 0x20, 0x30), Qt::black, Qt::white);
    EXPECT_TRUE(w.Hooked());
    // The background QColor(0x10, 0x20, 0x30) is recorded as 302010: red goes in the low byte, as
    // PlugInRgb shows at the end of this file.
    EXPECT_EQ(M.log().last(), "SetHostWindow 36 window 0 0 300 200 302010 000000 FFFFFF");

    // Inactive: the panel sees the event, the module does not.
    M.clearLog();
    QResizeEvent r1(QSize(320, 240), QSize(300, 200));
    QCoreApplication::sendEvent(&panel, &r1);
    EXPECT_EQ(M.logSinceMark(), QStringList{"panel"});

    w.SetActive(-1);
    M.clearLog();
    QResizeEvent r2(QSize(320, 240), QSize(300, 200));
    QCoreApplication::sendEvent(&panel, &r2);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 7), QPointF(5, 7), Qt::LeftButton, Qt::LeftButton,
                      Qt::ShiftModifier);
    QCoreApplication::sendEvent(&panel, &press);
    // The resize becomes message 0005 with lParam F00140, which is height 0xF0 (240) in the high
    // word and width 0x140 (320) in the low word. The Shift-left press becomes 0201 with wParam 5
    // (left 0x01 | Shift 0x04) and lParam 70005 (y 7, x 5).
    EXPECT_EQ(M.logSinceMark(),
              (QStringList{"panel", "HandleMessage 0005 0 F00140", "panel", "HandleMessage 0201 5 70005"}));

    // A module that stays inactive gets nothing.
    w.SetActive(0);
    M.clearLog();
    QCoreApplication::sendEvent(&panel, &r2);
    EXPECT_EQ(M.logSinceMark(), QStringList{"panel"});

    // A second attach (a resize of the window) sends the new rectangle and
    // does not hook twice.
    w.AttachToPanel(&panel, 1234, QRect(0, 0, 320, 240), Qt::gray, Qt::black, Qt::white);
    // Only the prefix is checked, because the background colour changed to gray.
    EXPECT_TRUE(M.log().last().startsWith("SetHostWindow 36 window 0 0 320 240"));
    w.SetActive(-1);
    M.clearLog();
    QCoreApplication::sendEvent(&panel, &r2);
    // Exactly one forwarded message per event shows that the second attach did not add a second
    // hook.
    EXPECT_EQ(M.logSinceMark().count("HandleMessage 0005 0 F00140"), 1);

    // Unloading unhooks: the panel's events no longer reach the module.
    w.Unload();
    M.clearLog();
    QCoreApplication::sendEvent(&panel, &r2);
    EXPECT_EQ(M.logSinceMark(), QStringList{"panel"});
}

TEST_F(WrapperTest, AFaultWhileForwardingIsReportedOnceAfterTheEvent)
{
    TTALVOPlugInWrapper w(TestModule::path(), 1, 0);
    ASSERT_TRUE(w.Loaded());
    w.RaiseModuleErrors = true;
    Panel panel(M);
    w.AttachToPanel(&panel, 1, QRect(0, 0, 10, 10), Qt::gray, Qt::black, Qt::white);
    w.SetActive(-1);
    M.set("fail.HandleMessage", 1);
    M.set("error.code", 9);
    int faults = 0;
    int code = 0;
    // The handler receives module faults raised while forwarding, since there is no caller to
    // throw to inside event delivery.
    w.OnModuleFault = [&](TTALVOPlugInWrapper&, const ETALVOPlugInWrapper& e) {
        ++faults;
        code = e.ErrorCode();
    };
    QResizeEvent r(QSize(20, 20), QSize(10, 10));
    QCoreApplication::sendEvent(&panel, &r);
    EXPECT_EQ(faults, 0); // not inside the event
    // A second failing event before the report is delivered must not produce a second report.
    QCoreApplication::sendEvent(&panel, &r);
    // The report is deferred to the event loop, so it arrives only here.
    QCoreApplication::processEvents();
    EXPECT_EQ(faults, 1);
    // The fault arrives as error 1024 because RaiseModuleErrors is on and the module reported
    // error code 9.
    EXPECT_EQ(code, 1024);
}

TEST(PlugInMessages, EventsBecomeWindowsMessages)
{
    QObject panel;
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    // A key press yields two messages: key down 0x0100 with the virtual key 0x41 for A, then a
    // character message 0x0102 with the typed 'a'.
    const auto km = PlugInMessagesFor(&panel, &key);
    ASSERT_EQ(km.size(), 2);
    EXPECT_EQ(km[0].Msg, 0x0100u);
    EXPECT_EQ(km[0].WParam, 0x41u);
    EXPECT_EQ(km[1].Msg, 0x0102u);
    EXPECT_EQ(km[1].WParam, quint32('a'));
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier);
    // A release of the Left key maps to virtual key 0x25.
    EXPECT_EQ(PlugInMessagesFor(&panel, &up).value(0).WParam, 0x25u);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(1, 2), QPointF(1, 2), Qt::RightButton, Qt::RightButton,
                    Qt::ControlModifier);
    const auto dm = PlugInMessagesFor(&panel, &dbl);
    ASSERT_EQ(dm.size(), 1);
    EXPECT_EQ(dm[0].Msg, 0x0206u);
    // A right-button double click with Control gives right button 0x02 | Control 0x08 as wParam.
    // lParam 0x20001 packs y 2 in the high word and x 1 in the low word.
    EXPECT_EQ(dm[0].WParam, 0x02u | 0x08u);
    EXPECT_EQ(dm[0].LParam, 0x20001);
    QEvent other(QEvent::ToolTip);
    // Events with no message mapping yield an empty list rather than an error.
    EXPECT_TRUE(PlugInMessagesFor(&panel, &other).isEmpty());
    // Colours pack as 0x00BBGGRR: QColor(1, 2, 3) becomes 0x030201.
    EXPECT_EQ(PlugInRgb(QColor(1, 2, 3)), 0x030201u);
}

} // namespace
