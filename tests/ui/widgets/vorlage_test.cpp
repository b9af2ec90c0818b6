// The window template, its placement memory, the console and the about
// dialog.
#include "config/diag.h"
#include "config/ini.h"
#include "config/inifile.h"
#include "ui/widgets/about_dlg.h"
#include "ui/widgets/appstate.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/placement.h"
#include "ui/widgets/talvobox.h"
#include "ui/widgets/vorlage.h"
#include "ui/widgets/windowmenus.h"
#include "uitest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

namespace {
// Reads a stored placement straight from the Position section of the ini, so the tests see the
// exact text that was stored.
QString position(const QString& key)
{
    return IniReadString(QStringLiteral("Position"), key);
}
} // namespace

TEST(Placement, KeysWordsAndShowRules)
{
    // A placement key is the window name joined to the screen size, so each resolution keeps its
    // own entry.
    EXPECT_EQ(PlacementKey(QStringLiteral("form_main"), QSize(1024, 768)), QStringLiteral("form_main_1024x768"));
    // PlacementWords yields four integers: commas and spaces both separate, a word that is not a
    // whole number (x, 7a, an empty word) becomes 0, and missing words are 0.
    EXPECT_EQ(PlacementWords(QStringLiteral("1,2,3,4")), (std::array<int, 4>{1, 2, 3, 4}));
    EXPECT_EQ(PlacementWords(QStringLiteral("10 20, 30")), (std::array<int, 4>{10, 20, 30, 0}));
    EXPECT_EQ(PlacementWords(QStringLiteral("x,-5,,7a")), (std::array<int, 4>{0, -5, 0, 0}));
    EXPECT_EQ(PlacementWords(QString()), (std::array<int, 4>{0, 0, 0, 0}));

    // TemplateShowGeometry takes the stored left, top, right and bottom, so {40, 50, 440, 350}
    // becomes a 400 by 300 rectangle at 40, 50.
    const QSize screen(1024, 768), console(800, 600);
    const QRect current(0, 0, 390, 250);
    struct Case {
        TPlacementRect stored;
        std::optional<QSize> console;
        QRect expected;
    };
    // A left past the console's width or a top past its height is moved to 5, while a value equal
    // to it stays; a negative coordinate is moved to 5 even with no console, and with no console a
    // large one stays.
    const Case cases[] = {
        {{40, 50, 440, 350}, console, QRect(40, 50, 400, 300)},
        {{801, 50, 1001, 150}, console, QRect(5, 50, 200, 100)},    // beyond the console's width
        {{800, 600, 900, 700}, console, QRect(800, 600, 100, 100)}, // on its edge: kept
        {{40, 601, 140, 701}, console, QRect(40, 5, 100, 100)},
        {{-3, -1, 97, 99}, console, QRect(5, 5, 100, 100)}, // negative
        {{-3, 10, 97, 110}, std::nullopt, QRect(5, 10, 100, 100)},
        {{2000, 10, 2100, 110}, std::nullopt, QRect(2000, 10, 100, 100)}, // no console to compare with
        {{0, 0, 1024, 767}, console, QRect(0, 0, 390, 767)},              // the screen's width is not applied
        {{0, 0, 1023, 768}, console, QRect(0, 0, 1023, 250)},             // one pixel less is
    };
    // The last two cases show the fallback: a stored width of 1024 on a 1024 wide screen gives the
    // current width 390 and keeps height 767, and a height of 768 gives the current 250 while
    // width 1023 is used.
    for (const Case& c : cases)
        EXPECT_EQ(TemplateShowGeometry(c.stored, current, c.console, screen), c.expected)
            << c.stored.Left << "," << c.stored.Top;

    // Console: stored size, glued to the main window's left edge.
    const QRect fit(0, 0, 800, 700);
    // Without a stored size the console takes the fitted rectangle as it is.
    EXPECT_EQ(ConsoleCreateGeometry(fit, std::nullopt, QRect(820, 30, 200, 500)), fit);
    // With a stored 600 by 500 (words three and four) the console's right edge overlaps the main
    // window by two pixels, x = 820 - 600 + 2 = 222, and it takes the main window's top, 30.
    EXPECT_EQ(ConsoleCreateGeometry(fit, std::array<int, 4>{9, 9, 600, 500}, QRect(820, 30, 200, 500)),
              QRect(222, 30, 600, 500));
    // With no main window the stored size is kept, but the off-screen fitted position (-4, 900) is
    // moved to 5, 5.
    EXPECT_EQ(ConsoleCreateGeometry(QRect(-4, 900, 1, 1), std::array<int, 4>{0, 0, 600, 500}, std::nullopt),
              QRect(5, 5, 600, 500));
    // A value of 200 narrows 1280 to 1081, one pixel more than 1280 - 200; no value leaves the
    // rectangle unchanged.
    EXPECT_EQ(FitInDesktop(QRect(0, 20, 1280, 1000), 200), QRect(0, 20, 1081, 1000));
    EXPECT_EQ(FitInDesktop(QRect(0, 20, 1280, 1000), std::nullopt), QRect(0, 20, 1280, 1000));
}

TEST(Placement, RememberedPerScreenSize)
{
    // The key suffix follows the fixture's screen info, so setting it here switches which Position
    // entry is read and written.
    UiTree t;
    t.Screen.Info.Width = 1024;
    t.Screen.Info.Height = 768;
    {
        // The name is set after construction, yet closing still stores under Messenger_1024x768,
        // in the form left, top, width, height.
        Tvorlage w;
        w.setObjectName(QStringLiteral("Messenger"));
        w.show();
        w.setGeometry(30, 40, 300, 200);
    }
    EXPECT_EQ(position(QStringLiteral("Messenger_1024x768")), QStringLiteral("30,40,300,200"));

    // Another resolution: the default place, and the old placement is kept.
    t.Screen.Info.Width = 800;
    t.Screen.Info.Height = 600;
    {
        // At 800 by 600 there is no entry yet, so the window gets the default 390 by 250 and
        // another place; the move before destruction is what gets written.
        Tvorlage w(nullptr, QStringLiteral("Messenger"));
        EXPECT_FALSE(HasStoredPlacement(&w));
        w.show();
        EXPECT_EQ(w.size(), QSize(390, 250));
        EXPECT_NE(w.pos(), QPoint(30, 40));
        w.move(7, 8);
    }
    EXPECT_EQ(position(QStringLiteral("Messenger_800x600")), QStringLiteral("7,8,390,250"));
    // The 1024 by 768 entry is untouched by the 800 by 600 session.
    EXPECT_EQ(position(QStringLiteral("Messenger_1024x768")), QStringLiteral("30,40,300,200"));

    // Back at 1024 x 768 the window comes back where it was.
    t.Screen.Info.Width = 1024;
    t.Screen.Info.Height = 768;
    {
        Tvorlage w(nullptr, QStringLiteral("Messenger"));
        EXPECT_TRUE(HasStoredPlacement(&w));
        w.show();
        EXPECT_EQ(w.geometry(), QRect(30, 40, 300, 200));
        // Every show puts it back at the place computed at creation.
        w.hide();
        w.move(100, 100);
        w.show();
        // The place was computed at construction, so the move to 100, 100 made while hidden is
        // undone by the next show.
        EXPECT_EQ(w.pos(), QPoint(30, 40));
        // Without placement memory nothing is written.
        w.PlacementMemory = false;
        w.move(1, 1);
    }
    // The move to 1, 1 was made with memory off, so the entry still holds the first geometry.
    EXPECT_EQ(position(QStringLiteral("Messenger_1024x768")), QStringLiteral("30,40,300,200"));
}

TEST(Placement, DamagedStoredRectanglesAreIgnoredAndNeverWritten)
{
    // Two screens side by side: the second spans x 1024 to 2303 and y 0 to 1023.
    const QList<QRect> screens{QRect(0, 0, 1024, 768), QRect(1024, 0, 1280, 1024)};
    struct Case {
        const char* value;
        bool usable;
    } cases[] = {
        {"30,40,300,200", true},
        {"1500,900,300,100", true},   // on the second screen
        {"2290,1010,300,200", false}, // only a corner of a few pixels would show
        {"30,40", false},             // left and top only
        {"30,40,300", false},
        {"30,40,0,200", false},
        {"30,40,300,0", false},
        {"30,40,-300,200", false},
        {"30,40,300,-1", false},
        {"-5000,40,300,200", false}, // off every screen
        {"30,5000,300,200", false},
        {"x,40,300,200", false},
        {"30,40,1,1", false}, // a dot nobody can see or grab
        {"30,40,31,200", false},
        {"30,40,32,32", true},
        {"2147483600,0,1000,1000", false}, // near the integer limit
        {"0,0,2147483647,2147483647", false},
        {"-2147483648,-2147483648,300,200", false},
        {"", false},
    };
    // A value is usable only with four numbers, positive width and height, enough area on some
    // screen and no overflow: 2290, 1010 leaves just 14 by 14 pixels on the second screen, 31 wide
    // is rejected while 32 by 32 passes, and coordinates near the int limits are refused.
    for (const Case& c : cases)
        EXPECT_EQ(UsablePlacement(QLatin1String(c.value), screens).has_value(), c.usable) << c.value;
    // Spaces around the numbers are accepted, and the result is left, top, width, height.
    EXPECT_EQ(*UsablePlacement(QStringLiteral("30, 40 ,300,200"), screens), (std::array<int, 4>{30, 40, 300, 200}));

    // A window created with such a value takes the default place and size,
    // and closing it writes a good value over the damaged one.
    UiTree t;
    // Each damaged value is written under the key the fixture's 1024 by 768 screen selects, before
    // the window is made.
    for (const char* damaged : {"30,40,0,0", "12,14", "-4000,-4000,300,200"}) {
        SCOPED_TRACE(damaged);
        IniWriteString(QStringLiteral("Position"), QStringLiteral("Messenger_1024x768"), QLatin1String(damaged));
        {
            Tvorlage w(nullptr, QStringLiteral("Messenger"));
            // The check allows a stored placement only if it does not leave the window with a zero
            // or negative width.
            EXPECT_FALSE(HasStoredPlacement(&w) && w.geometry().width() <= 0);
            w.show();
            EXPECT_EQ(w.size(), QSize(390, 250));
            // The default place lies on one of the screens PlacementScreens reports.
            EXPECT_TRUE(RectOnScreens(w.geometry(), PlacementScreens()));
        }
        // Destroying the window replaced the damaged text with a value that passes the same check.
        EXPECT_TRUE(UsablePlacement(position(QStringLiteral("Messenger_1024x768")), PlacementScreens()).has_value())
            << qPrintable(position(QStringLiteral("Messenger_1024x768")));
    }
    // A window that was made invisible is not remembered that way.
    IniWriteString(QStringLiteral("Position"), QStringLiteral("Messenger_1024x768"), QStringLiteral("30,40,300,200"));
    {
        Tvorlage w(nullptr, QStringLiteral("Messenger"));
        w.show();
        // A window moved to -9000, -9000 is off every screen, so its close keeps the previous good
        // entry.
        w.move(-9000, -9000);
    }
    EXPECT_EQ(position(QStringLiteral("Messenger_1024x768")), QStringLiteral("30,40,300,200"));
}

TEST(Placement, PendingWindowNameIsTakenOnce)
{
    UiTree t;
    // The pending name replaces the name given to the next constructor only, and is cleared once
    // taken.
    Tvorlage::SetPendingWindowName(QStringLiteral("Chess"));
    {
        Tvorlage chess(nullptr, QStringLiteral("ModuleWindow"));
        EXPECT_EQ(chess.objectName(), QStringLiteral("Chess"));
        EXPECT_TRUE(Tvorlage::PendingWindowName().isEmpty());
        Tvorlage next(nullptr, QStringLiteral("ModuleWindow"));
        EXPECT_EQ(next.objectName(), QStringLiteral("ModuleWindow"));
        // Turning memory off on the second window keeps a ModuleWindow entry from being written,
        // while the Chess window stores under its taken name.
        next.PlacementMemory = false;
    }
    EXPECT_FALSE(position(QStringLiteral("Chess_1024x768")).isEmpty());
    EXPECT_TRUE(position(QStringLiteral("ModuleWindow_1024x768")).isEmpty());
}

TEST(Placement, MainWindow)
{
    UiTree t;
    // The main window's placement goes through an explicit ini file object, and lands in the same
    // Position section that position reads.
    TIniFile config(TalvoIniPath());
    QWidget main;
    main.setObjectName(QStringLiteral("form_main"));
    // Nothing is stored yet, so restore reports false.
    EXPECT_FALSE(RestoreMainPosition(&main, config));
    main.move(300, 20);
    SaveMainPosition(&main, config);
    // The main window stores only left and top, no size.
    EXPECT_EQ(position(QStringLiteral("form_main_1024x768")), QStringLiteral("300,20"));
    IniWriteString(QStringLiteral("Position"), QStringLiteral("form_main_1024x768"), QStringLiteral("-7,44"));
    EXPECT_TRUE(RestoreMainPosition(&main, config));
    // A negative left of -7 is moved to 5; top 44 is kept.
    EXPECT_EQ(main.pos(), QPoint(5, 44));
    IniWriteString(QStringLiteral("Position"), QStringLiteral("form_main_1024x768"), QStringLiteral("2147483647,10"));
    main.move(100, 100);
    // Left 2147483647 is refused, and a refused restore leaves the window where it was.
    EXPECT_FALSE(RestoreMainPosition(&main, config));
    EXPECT_EQ(main.pos(), QPoint(100, 100));
    // A place off every screen is not taken, and not stored either.
    IniWriteString(QStringLiteral("Position"), QStringLiteral("form_main_1024x768"), QStringLiteral("9000,9000"));
    main.move(100, 100);
    EXPECT_FALSE(RestoreMainPosition(&main, config));
    EXPECT_EQ(main.pos(), QPoint(100, 100));
    IniWriteString(QStringLiteral("Position"), QStringLiteral("form_main_1024x768"), QStringLiteral("50,60"));
    // Saving from an off-screen place keeps the old entry 50,60; a save from an on-screen place
    // replaces it.
    main.move(9000, 9000);
    SaveMainPosition(&main, config);
    EXPECT_EQ(position(QStringLiteral("form_main_1024x768")), QStringLiteral("50,60"));
    main.move(200, 30);
    SaveMainPosition(&main, config);
    EXPECT_EQ(position(QStringLiteral("form_main_1024x768")), QStringLiteral("200,30"));
}

TEST(Template, LayoutCaptionButtonsAndStates)
{
    UiTree t;
    QWidget desk;
    desk.resize(800, 600);
    desk.show();
    // Given a parent, the template is a child inside it rather than a top-level window.
    Tvorlage w(&desk); // a child window of its owner
    EXPECT_EQ(w.parentWidget(), &desk);
    EXPECT_EQ(w.size(), QSize(390, 250));
    w.show();
    EXPECT_FALSE(w.EraseSuppressed());
    // The client panel is inset 6 on each side, 16 at the top and 8 at the bottom: 390 - 12 = 378
    // and 250 - 24 = 226.
    EXPECT_EQ(w.Panel->geometry(), QRect(6, 16, 378, 226));
    // x2, max and min sit 16 pixels apart from the right, at x 368, 352 and 336, all at y 5; the
    // caption label stops 66 pixels short of the right edge.
    EXPECT_EQ(w.x2->pos(), QPoint(390 - 22, 5));
    EXPECT_EQ(w.max->pos(), QPoint(390 - 38, 5));
    EXPECT_EQ(w.min->pos(), QPoint(390 - 54, 5));
    EXPECT_EQ(w.formcaption->geometry(), QRect(6, 1, 390 - 66, 15));
    // The resize corner is 10 by 10 at the bottom right; the side edges run between caption and
    // corner, so edge_left is 250 - 16 - 10 = 224 high and the bottom edge is 390 - 20 = 370 wide.
    EXPECT_EQ(w.corner_ur->geometry(), QRect(380, 240, 10, 10));
    EXPECT_EQ(w.edge_left->geometry(), QRect(0, 16, 6, 224));
    EXPECT_EQ(w.edge_bottom->geometry(), QRect(10, 242, 370, 6));
    // Button captions are single characters that switch with the state: max reads 1 normal and 2
    // maximised, min reads 0 normal and 2 minimised.
    EXPECT_EQ(w.min->text(), QStringLiteral("0"));
    EXPECT_EQ(w.x2->text(), QStringLiteral("r"));
    // SetWindowCaption sets both the caption label and the window title.
    SetWindowCaption(&w, QStringLiteral("Hello"));
    EXPECT_EQ(w.formcaption->text(), QStringLiteral("Hello"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Hello"));

    // Maximise by the button and restore by a double click, and back.
    const QRect normal = w.geometry();
    QTest::mouseClick(w.max, Qt::LeftButton);
    EXPECT_EQ(w.max->text(), QStringLiteral("2"));
    EXPECT_EQ(w.geometry(), desk.rect());
    // While maximised, the child keeps matching its parent's rect when the parent is resized.
    desk.resize(900, 650); // a maximised child follows its parent
    EXPECT_EQ(w.geometry(), desk.rect());
    // A double click on the caption toggles maximise as the max button does, and restoring returns
    // the geometry held before maximising.
    QTest::mouseDClick(w.formcaption, Qt::LeftButton);
    EXPECT_EQ(w.max->text(), QStringLiteral("1"));
    EXPECT_EQ(w.geometry(), normal);
    QTest::mouseDClick(w.formcaption, Qt::LeftButton);
    EXPECT_EQ(w.max->text(), QStringLiteral("2"));
    QTest::mouseClick(w.max, Qt::LeftButton);
    EXPECT_EQ(w.max->text(), QStringLiteral("1"));

    // Minimised inside the parent: the caption bar along its bottom edge.
    QTest::mouseClick(w.min, Qt::LeftButton);
    EXPECT_TRUE(w.IsMinimizedWindow());
    // bottom() is the last pixel row, so the 24 high bar rests on the parent's bottom edge; a
    // second click on min restores the normal geometry.
    EXPECT_EQ(w.geometry().bottom(), desk.height() - 1);
    EXPECT_EQ(w.height(), 24);
    EXPECT_EQ(w.min->text(), QStringLiteral("2"));
    QTest::mouseClick(w.min, Qt::LeftButton);
    EXPECT_FALSE(w.IsMinimizedWindow());
    EXPECT_EQ(w.geometry(), normal);

    // Hover colours of the caption buttons.
    const QColor off = w.x2->color();
    // Entering x2 changes its colour, and leaving brings back the first colour.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(w.x2, &enter);
    EXPECT_NE(w.x2->color(), off);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w.x2, &leave);
    EXPECT_EQ(w.x2->color(), off);

    // The online flag.
    EXPECT_FALSE(w.Online());
    // OnlineStateChanged(true) turns on the flag that Online reads.
    w.OnlineStateChanged(true);
    EXPECT_TRUE(w.Online());
    // Memory is turned off so that destroying the window writes no Position entry.
    w.PlacementMemory = false;
}

TEST(Template, ResizeByHandleAndActivation)
{
    UiTree t;
    QWidget desk;
    desk.resize(800, 600);
    desk.show();
    Tvorlage a(&desk), b(&desk);
    // Both windows skip placement memory; the one shown last is the active template.
    a.PlacementMemory = b.PlacementMemory = false;
    a.show();
    b.show();
    EXPECT_TRUE(b.IsActiveTemplate());
    EXPECT_FALSE(a.IsActiveTemplate());
    // A click into a window's client panel makes it the active one.
    QTest::mousePress(a.Panel, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseRelease(a.Panel, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(a.IsActiveTemplate());
    EXPECT_FALSE(b.IsActiveTemplate());

    // Drag the bottom-right corner by (40, 30).
    const QRect before = a.geometry();
    // The corner is pressed at 5, 5 and moved to 45, 35, a drag of 40 by 30; the move event
    // carries the held left button so it counts as a drag.
    QTest::mousePress(a.corner_ur, Qt::LeftButton, {}, QPoint(5, 5));
    QMouseEvent move(QEvent::MouseMove, QPointF(45, 35), a.corner_ur->mapToGlobal(QPointF(45, 35)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(a.corner_ur, &move);
    QTest::mouseRelease(a.corner_ur, Qt::LeftButton, {}, QPoint(45, 35));
    EXPECT_EQ(a.geometry(), before.adjusted(0, 0, 40, 30));
    // The panel grows by the same amount, since its insets stay 12 across and 24 down.
    EXPECT_EQ(a.Panel->size(), QSize(before.width() + 40 - 12, before.height() + 30 - 24));
}

namespace {
// A template whose activation hook throws on each call and counts its calls, to show that the
// template keeps such errors inside.
class ThrowingWindow : public Tvorlage {
public:
    using Tvorlage::Tvorlage;
    void FormActivate() override
    {
        ++Calls;
        throw std::runtime_error("activation failed");
    }
    int Calls = 0;
};
} // namespace

TEST(Template, ActivationErrorsAreSwallowedAndFieldsSwitch)
{
    UiTree t;
    ThrowingWindow w;
    w.PlacementMemory = false;
    // Showing runs FormActivate at least once, and the exception it throws must not leave show.
    EXPECT_NO_THROW(w.show());
    EXPECT_GE(w.Calls, 1);
    // Activation among the templates catches the error too and still marks the window active.
    EXPECT_NO_THROW(w.ActivateAmongTemplates());
    EXPECT_TRUE(w.IsActiveTemplate());

    auto* edit = new QLineEdit(w.Panel);
    // Disabling and enabling switch both the enabled state and the Base colour of the field.
    DisableField(edit);
    EXPECT_FALSE(edit->isEnabled());
    const QColor disabled = edit->palette().color(QPalette::Base);
    EnableField(edit);
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_NE(edit->palette().color(QPalette::Base), disabled);
}

TEST(Template, CloseTakesTheWindowOutOfTheWindowMenus)
{
    UiTree t;
    TForm_Maximized console;
    Tvorlage listed;
    listed.PlacementMemory = false;
    listed.show();
    // The test expects 0 back from adding this first entry, and the window menu then lists its
    // caption.
    EXPECT_EQ(listed.AddToWindowMenu(wk_OneToOne, QStringLiteral("Anna")), 0);
    EXPECT_EQ(menu_getitems(wk_OneToOne), QStringList{"Anna"});
    // A click on x2 hides the window, sets the modal result to cancel and removes its menu entry.
    QTest::mouseClick(listed.x2, Qt::LeftButton);
    EXPECT_FALSE(listed.isVisible()); // hidden: the template frees nothing itself
    EXPECT_EQ(listed.ModalResult(), Tvorlage::mrCancel);
    EXPECT_TRUE(menu_getitems(wk_OneToOne).isEmpty());

    Tvorlage unlisted; // in no menu: closes all the same
    unlisted.PlacementMemory = false;
    unlisted.show();
    QTest::mouseClick(unlisted.x2, Qt::LeftButton);
    EXPECT_FALSE(unlisted.isVisible());
}

TEST(Console, LayoutBeatAndChildren)
{
    UiTree t;
    // The console shows this text in Label1.
    UiState().VersionText = QStringLiteral("Version 9.9.9 - build 1 en");
    QWidget main;
    main.setObjectName(QStringLiteral("form_main"));
    // The main window's geometry sets the console's minimum height and, later, the place the
    // console is glued to.
    main.setGeometry(800, 10, 220, 520);
    UiState().MainWindow = &main;
    {
        TForm_Maximized console;
        // Constructing the console registers it as ConsoleWindow, and destroying it clears that.
        ASSERT_EQ(ConsoleWindow(), &console);
        EXPECT_TRUE(console.SkinReady());
        console.setGeometry(10, 10, 780, 700);
        console.show();
        EXPECT_FALSE(console.EraseSuppressed());
        // Edge sizes come from the skin's Maximized section, so the layout is checked against
        // them, not against fixed numbers.
        const int EW = SkinReadInteger(QStringLiteral("Maximized"), QStringLiteral("EdgeWidth"));
        const int EH = SkinReadInteger(QStringLiteral("Maximized"), QStringLiteral("EdgeHeight"));
        const int W = console.width(), H = console.height();
        // The inner panel sits under a 32 pixel top bar, between the side edges and above the
        // bottom edge.
        EXPECT_EQ(console.Panel_inner->geometry(), QRect(EW, 32, W - 2 * EW, H - EH - 32));
        // The top bar's buttons are packed from the right: tile and cascade are 32 wide at W - 32
        // and W - 64, then three 100 wide buttons at W - 164, W - 264 and W - 364, and the beat
        // label at W - 404.
        EXPECT_EQ(console.flat_onetoone->geometry(), QRect(W - 364, 0, 100, 32));
        EXPECT_EQ(console.flat_channels->x(), W - 264);
        EXPECT_EQ(console.flat_modules->x(), W - 164);
        EXPECT_EQ(console.flat_cascade->geometry(), QRect(W - 64, 0, 32, 32));
        EXPECT_EQ(console.flat_tile->geometry(), QRect(W - 32, 0, 32, 32));
        EXPECT_EQ(console.edge_right->geometry(), QRect(W - EW, 0, EW, H));
        EXPECT_EQ(console.edge_bottom->y(), H - EH);
        EXPECT_EQ(console.corner_right->geometry().bottom(), H - 1);
        EXPECT_EQ(console.label_beat->x(), W - 404);
        EXPECT_EQ(console.Label1->text(), UiState().VersionText);
        EXPECT_EQ(console.flat_channels->toolTip(), QStringLiteral("Rooms"));
        EXPECT_FALSE(console.flat_tile->Glyph().isNull());
        EXPECT_EQ(console.minimumWidth(), 448);
        EXPECT_EQ(console.minimumHeight(), main.height());

        // Beat display and timer period.
        EXPECT_EQ(console.beat_timer->interval(), 86400);
        // The timer period of 86400 ms is one thousandth of a day, the length of one beat, and the
        // label shows the counter after an @.
        EXPECT_EQ(console.label_beat->text(), QStringLiteral("@%1").arg(console.BeatCounter()));

        // The hidden debug list takes diagnostic lines.
        DebugOut(QStringLiteral("unknown command XYZ"));
        // DebugOut lines reach the console's hidden memo while a console exists.
        EXPECT_TRUE(console.debug_memo->toPlainText().contains(QStringLiteral("unknown command XYZ")));
        EXPECT_FALSE(console.debug_memo->isVisible());

        // Template windows live in the inner panel while the console is visible.
        Tvorlage w;
        w.PlacementMemory = false;
        // While the console is visible, a template made without a parent goes into the inner
        // panel, centred: its 390 by 250 size gives the offsets 195 and 125.
        EXPECT_EQ(w.parentWidget(), console.Panel_inner);
        EXPECT_EQ(w.pos(), QPoint(console.Panel_inner->width() / 2 - 195, console.Panel_inner->height() / 2 - 125));

        // The console holds the window menus: its buttons show them and
        // arrange the windows listed in them.
        EXPECT_TRUE(menus_exist());
        w.show();
        w.AddToWindowMenu(wk_Other, QStringLiteral("Messenger"));
        // The modules button pops up the wk_Other menu; the popup is closed before the next click.
        QTest::mouseClick(console.flat_modules, Qt::LeftButton);
        EXPECT_EQ(qobject_cast<QMenu*>(QApplication::activePopupWidget()), WindowMenus()->Menu(wk_Other));
        QApplication::activePopupWidget()->close();
        // Tile gives the one listed window the whole inner panel; cascade puts it at 0, 0 with
        // half the panel's width but at least 320.
        QTest::mouseClick(console.flat_tile, Qt::LeftButton);
        EXPECT_EQ(w.geometry(), console.Panel_inner->rect());
        QTest::mouseClick(console.flat_cascade, Qt::LeftButton);
        EXPECT_EQ(w.pos(), QPoint(0, 0));
        EXPECT_EQ(w.width(), std::max(console.Panel_inner->width() / 2, 320));
    }
    // Destroyed: the placement is stored, the debug sink and the menus gone.
    EXPECT_FALSE(menus_exist());
    // Destruction stores the console's own geometry under its name and the screen size.
    EXPECT_EQ(position(QStringLiteral("Form_Maximized_1024x768")), QStringLiteral("10,10,780,700"));
    EXPECT_EQ(ConsoleWindow(), nullptr);
    // With the console gone, DebugOut runs with no memo to take the line.
    DebugOut(QStringLiteral("after the console"));

    // Created again: stored size, glued to the main window.
    {
        TForm_Maximized console;
        EXPECT_EQ(console.size(), QSize(780, 700));
        // The stored 780 by 700 is reused, and x = 800 - 780 + 2 = 22 overlaps the main window's
        // left edge by two pixels, at its top, 10.
        EXPECT_EQ(console.pos(), QPoint(800 - 780 + 2, 10));
    }
    UiState().MainWindow = nullptr;
}

TEST(Console, BeatArithmetic)
{
    // Times are in UTC on a fixed day; beat 0 falls at 23:00 UTC and each beat lasts 86.4 seconds.
    const auto at = [](int h, int m, int s) { return QDateTime(QDate(2024, 5, 1), QTime(h, m, s), Qt::UTC); };
    // 23:30 is 1800 s after 23:00, and 1800 / 86.4 = 20.8, cut to 20; midnight is 3600 / 86.4 =
    // 41.7, so 41; 22:59:59 is 86399 s in, so 999.
    EXPECT_EQ(CurrentBeat(at(23, 30, 0)), 20);
    EXPECT_EQ(CurrentBeat(at(0, 0, 0)), 41);
    EXPECT_EQ(CurrentBeat(at(22, 59, 59)), 999);
    EXPECT_EQ(CurrentBeat(at(23, 0, 0)), 0);
    // NextBeat wraps from 999 to 0.
    EXPECT_EQ(NextBeat(999), 0);
    EXPECT_EQ(NextBeat(41), 42);
    // Without an argument the current time is used, and the result stays within 0 to 999.
    const int now = CurrentBeat();
    EXPECT_GE(now, 0);
    EXPECT_LE(now, 999);
}

TEST(Console, LogoOpensTheAboutDialog)
{
    // Only x from 6 to 36 counts as a hit on the logo; 5 and 37 do not.
    for (int x : {5, 37})
        EXPECT_FALSE(TForm_Maximized::IsLogoHit(x)) << x;
    for (int x : {6, 20, 36})
        EXPECT_TRUE(TForm_Maximized::IsLogoHit(x)) << x;

    UiTree t;
    TForm_Maximized console;
    console.setGeometry(0, 0, 800, 600);
    console.show();
    int seen = 0;
    QString firstLines;
    // The dialog runs modally; look at it and close it with its button.
    QTimer::singleShot(50, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* about = qobject_cast<TAbout_dlg*>(w); about && about->isVisible()) {
                ++seen;
                EXPECT_EQ(about->size(), QSize(330, 250));
                EXPECT_TRUE(about->isWindow());
                EXPECT_EQ(about->formcaption->text(), QStringLiteral("About Talvo"));
                // The about panel's lines are joined with | so they can be compared as one string.
                firstLines = about->SecretPanel1->Lines.join(u'|');
                EXPECT_TRUE(about->SecretPanel1->Active());
                QTest::mouseClick(about->OkayButton, Qt::LeftButton);
            }
    });
    QTest::mousePress(console.tb_img, Qt::LeftButton, {}, QPoint(6, 10));
    // The 300 ms wait leaves time for the timer to fire and the dialog to close.
    QTest::qWait(300);
    EXPECT_EQ(seen, 1);
    // Keys L0, L1, L3: the text stops at the first gap.
    EXPECT_EQ(firstLines, QStringLiteral("first|second"));
    // The about dialog stores no placement; neither do boxes.
    EXPECT_TRUE(IniReadSection(QStringLiteral("Position")).filter(QStringLiteral("About")).isEmpty());

    // A click at x = 5 opens nothing.
    QTimer::singleShot(50, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TAbout_dlg*>(w) && w->isVisible())
                ++seen;
    });
    // The same check after a press at x = 5 must find no dialog, so seen stays at 1.
    QTest::mousePress(console.tb_img, Qt::LeftButton, {}, QPoint(5, 10));
    QTest::qWait(150);
    EXPECT_EQ(seen, 1);
}

TEST(About, CreditsThenAboutTextAgain)
{
    UiTree t;
    TAbout_dlg about;
    about.PlacementMemory = false;
    // MakeTopLevel makes the dialog its own window before it is shown.
    about.MakeTopLevel();
    about.show();
    EXPECT_TRUE(about.SecretPanel1->Cycle);
    // Showing the credits loads 7 lines and stops the panel from cycling.
    about.ShowCredits();
    EXPECT_TRUE(about.CreditsShowing());
    EXPECT_FALSE(about.SecretPanel1->Cycle);
    EXPECT_EQ(about.SecretPanel1->Lines.size(), 7);
    // Scroll through once: the about text comes back and cycles again.
    for (int i = 0; i < 2000 && about.CreditsShowing(); ++i)
        about.SecretPanel1->Step();
    // Stepping up to 2000 times ends the credits; the about lines then come back and cycling
    // resumes.
    EXPECT_FALSE(about.CreditsShowing());
    EXPECT_TRUE(about.SecretPanel1->Cycle);
    EXPECT_EQ(about.SecretPanel1->Lines, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_TRUE(about.SecretPanel1->Active());
    // Hiding the dialog makes the panel inactive.
    about.hide();
    EXPECT_FALSE(about.SecretPanel1->Active());
}
