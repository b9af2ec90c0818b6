// The window list behind the console's window menus: numbering of equal
// captions, removal, caption look-up, the menus and their placeholder, the
// console's five buttons, the errors for missing menus and unknown kinds,
// and the cascade and tile geometry with real template windows.
#include "chatuitest.h"
#include "ui/peer/fpriv.h"
#include "ui/widgets/appstate.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/talvobox.h"
#include "ui/widgets/vorlage.h"
#include "ui/widgets/windowmenus.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <memory>

namespace {
// A tree whose language file has the texts of the window list.
struct MenuTree : UiTree {
    MenuTree()
    {
        QByteArray lang = read(QStringLiteral("lang/english.tli"));
        lang += "[Menu]\r\n1=(no windows)\r\n"
                "[console]\r\n74=one-to-one missing\r\n75=channel missing\r\n76=other missing\r\n";
        lang.replace("[errors]\r\n", "[errors]\r\n212001=Menus missing\r\n212003=Bad kind\r\n202001=Arrange failed\r\n"
                                     "202002=Bad arrangement\r\n");
        write(QStringLiteral("lang/english.tli"), lang);
        OpenLanguage(QStringLiteral("english"));
    }
};

// A console shown at a known size; its inner panel holds the windows.
struct Console {
    TForm_Maximized form;
    Console()
    {
        form.setGeometry(0, 0, 1000, 740);
        form.show();
    }
    QWidget* panel() const { return form.Panel_inner; }
};

std::unique_ptr<Tvorlage> Window(const QString& caption = QString())
{
    auto w = std::make_unique<Tvorlage>();
    w->PlacementMemory = false;
    if (!caption.isEmpty())
        SetWindowCaption(w.get(), caption);
    w->show();
    return w;
}

QStringList Names(int kind)
{
    QStringList out;
    for (QAction* a : WindowMenus()->Menu(kind)->actions())
        out << a->objectName();
    return out;
}

// The first error box that shows: its upper and lower text, answered OK.
struct ErrorBoxes {
    QStringList seen;
    void expectOne()
    {
        WhenShown<TTalvoBox>([this](TTalvoBox& box) {
            seen << box.UpperText->text() + u'|' + box.LowerText->text();
            box.setModalResult(Tvorlage::mrOk);
        });
    }
};
} // namespace

TEST(WindowMenus, EqualCaptionsAreNumberedPerKind)
{
    MenuTree t;
    Console c;
    for (int kind : {wk_OneToOne, wk_Channel}) {
        SCOPED_TRACE(kind);
        auto a = Window(), b = Window(), d = Window();
        EXPECT_EQ(menu_add(kind, QStringLiteral("Bob"), a->Handle()), 0);
        EXPECT_EQ(menu_add(kind, QStringLiteral("Bob"), b->Handle()), 0);
        EXPECT_EQ(menu_add(kind, QStringLiteral("Bob"), d->Handle()), 0);
        EXPECT_EQ(menu_getitems(kind), (QStringList{"Bob", "Bob (1)", "Bob (2)"}));
        const QString name = kind == wk_Channel ? QStringLiteral("channel") : QStringLiteral("onetoone");
        EXPECT_EQ(Names(kind), (QStringList{name + QString::number(a->Handle()), name + QString::number(b->Handle()),
                                            name + QString::number(d->Handle())}));

        // The same window under the same caption is there already.
        EXPECT_EQ(menu_add(kind, QStringLiteral("Bob"), a->Handle()), 1);
        EXPECT_EQ(menu_add(kind, QStringLiteral("Bob"), d->Handle()), 1); // listed as "Bob (2)"
        EXPECT_EQ(menu_getitems(kind).size(), 3);

        EXPECT_EQ(menu_caption2Handle(kind, QStringLiteral("Bob (2)")), d->Handle());
        EXPECT_EQ(menu_caption2Handle(kind, QStringLiteral("bob")), 0); // captions compare exactly
        EXPECT_EQ(menu_caption2Handle(kind == wk_Channel ? wk_OneToOne : wk_Channel, QStringLiteral("Bob")), 0);

        // Deleting the middle one frees its number for the next Bob.
        EXPECT_EQ(menu_delete(kind, b->Handle()), 0);
        EXPECT_EQ(menu_delete(kind, b->Handle()), 4);
        EXPECT_EQ(menu_getitems(kind), (QStringList{"Bob", "Bob (2)"}));
        auto e = Window();
        EXPECT_EQ(menu_add(kind, QStringLiteral("Bob"), e->Handle()), 0);
        EXPECT_EQ(menu_getitems(kind), (QStringList{"Bob", "Bob (2)", "Bob (1)"}));

        // A caption that merely looks numbered is taken as it is.
        auto f = Window();
        EXPECT_EQ(menu_add(kind, QStringLiteral("Bob (1)"), f->Handle()), 0);
        EXPECT_EQ(menu_getitems(kind).last(), QStringLiteral("Bob (1) (1)"));

        // Windows that go leave their menu, whichever way they go.
        e.reset();
        QTest::mouseClick(f->x2, Qt::LeftButton);
        EXPECT_EQ(menu_getitems(kind), (QStringList{"Bob", "Bob (2)"}));
    }
}

TEST(WindowMenus, OtherWindowsFollowTheirTitle)
{
    MenuTree t;
    Console c;
    auto web = Window(), second = Window(), third = Window();
    EXPECT_EQ(menu_add(wk_Other, QStringLiteral("Web"), web->Handle()), 0);
    // Registered again under its new page title: one entry, new caption.
    EXPECT_EQ(menu_add(wk_Other, QStringLiteral("News"), web->Handle()), 1);
    EXPECT_EQ(menu_getitems(wk_Other), QStringList{"News"});
    // An equal caption of another window is numbered by the position of the
    // entry it equals.
    EXPECT_EQ(menu_add(wk_Other, QStringLiteral("News"), second->Handle()), 0);
    EXPECT_EQ(menu_add(wk_Other, QStringLiteral("News"), third->Handle()), 0);
    EXPECT_EQ(menu_getitems(wk_Other), (QStringList{"News", "News (1)", "News (2)"}));
    EXPECT_EQ(menu_add(wk_Other, QStringLiteral("News"), web->Handle()), 1);
    EXPECT_EQ(menu_getitems(wk_Other).size(), 3);

    // Every handle, other windows first, then one-to-one, then channels.
    auto chat = Window(), room = Window();
    menu_add(wk_Channel, QStringLiteral("#talk"), room->Handle());
    menu_add(wk_OneToOne, QStringLiteral("Anna"), chat->Handle());
    EXPECT_EQ(menu_allHandles(), (QStringList{QString::number(web->Handle()), QString::number(second->Handle()),
                                              QString::number(third->Handle()), QString::number(chat->Handle()),
                                              QString::number(room->Handle())}));
    // Removal from all menus takes the first entry of the window.
    EXPECT_EQ(menu_deleteAll(room->Handle()), 0);
    EXPECT_EQ(menu_deleteAll(room->Handle()), 4);
    EXPECT_TRUE(menu_getitems(wk_Channel).isEmpty());
}

TEST(WindowMenus, ErrorsForUnknownKindsAndMissingMenus)
{
    MenuTree t;
    UiState().ShowLocations = true;
    ErrorBoxes boxes;
    // Without a console there are no menus.
    ASSERT_FALSE(menus_exist());
    boxes.expectOne();
    EXPECT_EQ(menu_add(wk_Channel, QStringLiteral("#talk"), 5), 3);
    boxes.expectOne();
    EXPECT_EQ(menu_add(wk_Other, QStringLiteral("Web"), 5), 3);
    EXPECT_EQ(menu_delete(wk_Channel, 5), 4); // nothing to remove, nothing to report
    EXPECT_EQ(menu_deleteAll(5), 4);
    EXPECT_TRUE(menu_allHandles().isEmpty());
    // A window registering itself without a console stays quiet.
    {
        auto w = Window();
        EXPECT_EQ(w->AddToWindowMenu(wk_OneToOne, QStringLiteral("Anna")), 3);
    }
    {
        Console c;
        boxes.expectOne();
        EXPECT_EQ(menu_add(4, QStringLiteral("x"), 5), 2);
        boxes.expectOne();
        EXPECT_EQ(menu_delete(0, 5), 4);
        boxes.expectOne();
        EXPECT_TRUE(menu_getitems(-1).isEmpty());
        boxes.expectOne();
        EXPECT_EQ(menu_caption2Handle(7, QStringLiteral("x")), 0);
    }
    UiState().ShowLocations = false;
    EXPECT_EQ(boxes.seen, (QStringList{
                              "Menus missing|add_channel : \r\n\r\nchannel missing",
                              "Menus missing|add_modul : \r\n\r\nother missing",
                              "Bad kind|menu_add : \r\n\r\n",
                              "Bad kind|menu_delete : \r\n\r\n",
                              "Bad kind|menu_getitems : \r\n\r\n",
                              "Bad kind|menu_caption2Handle : \r\n\r\n",
                          }));
    EXPECT_FALSE(menus_exist()); // gone with the console
}

TEST(WindowMenus, MenusPlaceholderAndChoosingAnEntry)
{
    MenuTree t;
    Console c;
    // An empty kind shows the placeholder: one disabled entry.
    c.form.ShowWindowMenu(wk_Channel);
    QMenu* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown, WindowMenus()->Placeholder());
    ASSERT_EQ(shown->actions().size(), 1);
    EXPECT_EQ(shown->actions()[0]->objectName(), QStringLiteral("empty"));
    EXPECT_EQ(shown->actions()[0]->text(), QStringLiteral("(no windows)"));
    EXPECT_FALSE(shown->actions()[0]->isEnabled());
    shown->close();

    // The console's button pops its kind's menu up below itself, with hot keys.
    auto anna = Window(QStringLiteral("Anna")), andy = Window(QStringLiteral("Andy & Co")),
         room = Window(QStringLiteral("#talk"));
    anna->AddToWindowMenu(wk_OneToOne, QStringLiteral("Anna"));
    andy->AddToWindowMenu(wk_OneToOne, QStringLiteral("Andy & Co"));
    room->AddToWindowMenu(wk_Channel, QStringLiteral("#talk"));
    QTest::mouseClick(c.form.flat_onetoone, Qt::LeftButton);
    shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_EQ(shown, WindowMenus()->Menu(wk_OneToOne));
    EXPECT_EQ(shown->actions()[0]->text(), QStringLiteral("&Anna"));
    EXPECT_EQ(shown->actions()[1]->text(), QStringLiteral("A&ndy && Co"));
    EXPECT_EQ(menu_getitems(wk_OneToOne), (QStringList{"Anna", "Andy & Co"})); // captions as given
    const QPoint below = c.form.tb_img->mapToGlobal(QPoint(c.form.flat_onetoone->x(), c.form.tb_img->height()));
    EXPECT_LE((shown->pos() - below).manhattanLength(), 2);
    shown->close();
    QTest::mouseClick(c.form.flat_channels, Qt::LeftButton);
    EXPECT_EQ(qobject_cast<QMenu*>(QApplication::activePopupWidget()), WindowMenus()->Menu(wk_Channel));
    QApplication::activePopupWidget()->close();
    QTest::mouseClick(c.form.flat_modules, Qt::LeftButton);
    EXPECT_EQ(qobject_cast<QMenu*>(QApplication::activePopupWidget()), WindowMenus()->Placeholder());
    QApplication::activePopupWidget()->close();

    // Choosing an entry restores a minimised window and brings it up.
    anna->MinimizeWindow();
    anna->lower();
    WindowMenus()->Menu(wk_OneToOne)->actions()[0]->trigger();
    EXPECT_FALSE(anna->IsMinimizedWindow());
    EXPECT_TRUE(anna->IsActiveTemplate());
    EXPECT_EQ(c.panel()->children().last(), anna.get());
}

TEST(WindowMenus, RegisteredWindowsOfThePeerChat)
{
    MenuTree t;
    Console c;
    QPointer<TfPriv> chat = new TfPriv();
    chat->PlacementMemory = false;
    chat->SetTitle(QStringLiteral("Chat with Anna (100002)"));
    EXPECT_EQ(chat->AddToWindowMenu(wk_OneToOne, chat->windowTitle()), 0);
    chat->show();
    EXPECT_EQ(menu_getitems(wk_OneToOne), QStringList{"Chat with Anna (100002)"});
    QTest::mouseClick(chat->x2, Qt::LeftButton);
    EXPECT_TRUE(menu_getitems(wk_OneToOne).isEmpty());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(chat.isNull()); // freed on close
}

TEST(WindowArrangement, CascadeColumnsAndMinimisedWindows)
{
    MenuTree t;
    Console c;
    struct Case {
        QSize area;
        int windows;
        QList<int> minimised;
        QList<QRect> expected; // for the windows not minimised, in order
    };
    const Case cases[] = {
        // One column: steps of 6 and 16; width W/2 (at least 320), height
        // H/3 (at least 232).
        {{900, 600}, 3, {}, {{0, 0, 450, 232}, {6, 16, 450, 232}, {12, 32, 450, 232}}},
        // A minimised window leaves no gap.
        {{900, 600}, 3, {1}, {{0, 0, 450, 232}, {6, 16, 450, 232}}},
        // Ten per column in 240 pixels, so twelve windows take two columns
        // 300 pixels apart (2W/3 div 2).
        {{900, 240},
         12,
         {},
         {{0, 0, 450, 232},
          {6, 16, 450, 232},
          {12, 32, 450, 232},
          {18, 48, 450, 232},
          {24, 64, 450, 232},
          {30, 80, 450, 232},
          {36, 96, 450, 232},
          {42, 112, 450, 232},
          {48, 128, 450, 232},
          {54, 144, 450, 232},
          {300, 0, 450, 232},
          {306, 16, 450, 232}}},
        // Small areas: the least size holds, one window per column when not
        // even a step fits.
        {{400, 20}, 2, {}, {{0, 0, 320, 232}, {133, 0, 320, 232}}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.area.width() * 1000 + cs.windows);
        std::vector<std::unique_ptr<Tvorlage>> windows;
        QStringList handles;
        for (int i = 0; i < cs.windows; ++i) {
            windows.push_back(Window());
            handles << QString::number(windows.back()->Handle());
            if (cs.minimised.contains(i))
                windows.back()->MinimizeWindow();
        }
        windows[0]->MaximizeWindow(); // arranged in its normal state
        EXPECT_EQ(ArrangeWindows(handles, cs.area.width(), cs.area.height(), am_Cascade), 1);
        QList<QRect> placed;
        for (size_t i = 0; i < windows.size(); ++i)
            if (!cs.minimised.contains(int(i)))
                placed << windows[i]->geometry();
        EXPECT_EQ(placed, cs.expected);
        EXPECT_FALSE(windows[0]->IsMaximizedWindow());
        for (int m : cs.minimised)
            EXPECT_TRUE(windows[size_t(m)]->IsMinimizedWindow());
    }
    EXPECT_EQ(StdCascade({}, 900, 600), -1);
}

TEST(WindowArrangement, TileColumnsAndRows)
{
    MenuTree t;
    Console c;
    struct Case {
        int windows;
        QList<int> minimised;
        QList<QRect> expected;
    };
    const QSize area(800, 600);
    const Case cases[] = {
        {1, {}, {{0, 0, 800, 600}}},
        {3, {}, {{0, 0, 800, 200}, {0, 200, 800, 200}, {0, 400, 800, 200}}},
        {4, {}, {{0, 0, 400, 300}, {0, 300, 400, 300}, {400, 0, 400, 300}, {400, 300, 400, 300}}},
        // Five: two columns, two windows in the first and three in the second.
        {5, {}, {{0, 0, 400, 300}, {0, 300, 400, 300}, {400, 0, 400, 200}, {400, 200, 400, 200}, {400, 400, 400, 200}}},
        // Minimised windows are left out: six windows, two minimised, tile
        // like four.
        {6, {0, 3}, {{0, 0, 400, 300}, {0, 300, 400, 300}, {400, 0, 400, 300}, {400, 300, 400, 300}}},
        // Ten: three columns of three, three and four.
        {10,
         {},
         {{0, 0, 266, 200},
          {0, 200, 266, 200},
          {0, 400, 266, 200},
          {266, 0, 266, 200},
          {266, 200, 266, 200},
          {266, 400, 266, 200},
          {532, 0, 266, 150},
          {532, 150, 266, 150},
          {532, 300, 266, 150},
          {532, 450, 266, 150}}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.windows);
        std::vector<std::unique_ptr<Tvorlage>> windows;
        QStringList handles;
        for (int i = 0; i < cs.windows; ++i) {
            windows.push_back(Window());
            handles << QString::number(windows.back()->Handle());
            if (cs.minimised.contains(i))
                windows.back()->MinimizeWindow();
        }
        EXPECT_EQ(ArrangeWindows(handles, area.width(), area.height(), am_Tile), 1);
        QList<QRect> placed;
        for (size_t i = 0; i < windows.size(); ++i)
            if (!cs.minimised.contains(int(i)))
                placed << windows[i]->geometry();
        EXPECT_EQ(placed, cs.expected);
    }
    // Nothing to place.
    {
        auto w = Window();
        w->MinimizeWindow();
        EXPECT_EQ(KachelCascade({QString::number(w->Handle())}, 800, 600), -1);
        EXPECT_EQ(KachelCascade({}, 800, 600), -1);
    }
    // An unknown mode is reported.
    ErrorBoxes boxes;
    boxes.expectOne();
    auto w = Window();
    EXPECT_EQ(ArrangeWindows({QString::number(w->Handle())}, 800, 600, 1), -1);
    EXPECT_EQ(boxes.seen, QStringList{"Bad arrangement|"});
}

TEST(WindowArrangement, ConsoleButtonsArrangeRegisteredWindows)
{
    MenuTree t;
    Console c;
    auto a = Window(), b = Window(), loose = Window();
    a->AddToWindowMenu(wk_OneToOne, QStringLiteral("Anna"));
    b->AddToWindowMenu(wk_Other, QStringLiteral("Messenger"));
    loose->move(77, 55); // not registered: not arranged
    const int W = c.panel()->width(), H = c.panel()->height();
    QTest::mouseClick(c.form.flat_tile, Qt::LeftButton);
    // One column (floor of the square root of two), other windows first.
    EXPECT_EQ(b->geometry(), QRect(0, 0, W, H / 2));
    EXPECT_EQ(a->geometry(), QRect(0, H / 2, W, H / 2));
    EXPECT_EQ(loose->pos(), QPoint(77, 55));
    QTest::mouseClick(c.form.flat_cascade, Qt::LeftButton);
    EXPECT_EQ(b->geometry(), QRect(0, 0, std::max(W / 2, 320), std::max(H / 3, 232)));
    EXPECT_EQ(a->pos(), QPoint(6, 16));
    EXPECT_EQ(c.panel()->children().last(), a.get()); // the last one placed is on top
}
