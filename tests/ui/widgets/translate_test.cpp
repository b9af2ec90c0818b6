// Window texts from the language database by tag.
#include "config/lang.h"
#include "testtree.h"
#include "ui/widgets/translate.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

TEST(Translate, FormByTags)
{
    TestTree t;
    // The file holds one [options] section where a tag's caption sits under the tag number and its
    // hint under the tag plus 1000, so button tag 4 reads key 4 for its text and key 1004 for its
    // tool tip.
    t.write(QStringLiteral("lang/english.tli"),
            "[options]\r\n1=Label\r\n2=Check\r\n3=Group\r\n4=Button\r\n1004=Button hint\r\n5=Tab\r\n6=Action\r\n"
            "1006=Action hint\r\n1010=Name\r\n1011=Address\r\n");
    ASSERT_TRUE(OpenLanguage(QStringLiteral("english")));

    QWidget w;
    auto* label = new QLabel(&w);
    auto* check = new QCheckBox(&w);
    auto* group = new QGroupBox(&w);
    auto* button = new QPushButton(&w);
    auto* untagged = new QPushButton(QStringLiteral("keep"), &w);
    auto* missing = new QLabel(&w);
    auto* tabs = new QTabWidget(&w);
    auto* page = new QWidget;
    tabs->addTab(page, QStringLiteral("x"));
    auto* action = new QAction(&w);
    w.addAction(action);
    auto* list = new QTreeWidget(&w);
    list->setColumnCount(3);
    // Tag 99 has no key in the file, and it is the page that is tagged rather than the tab widget;
    // the tree's tag 10 is the base for its column headers.
    SetTag(label, 1);
    SetTag(check, 2);
    SetTag(group, 3);
    SetTag(button, 4);
    SetTag(missing, 99);
    SetTag(page, 5);
    SetTag(action, 6);
    SetTag(list, 10);

    // The form name "Options" finds the lowercase [options] section, as "options" does in the menu
    // call below.
    TranslateForm(&w, QStringLiteral("Options"));
    EXPECT_EQ(label->text(), QStringLiteral("Label"));
    EXPECT_EQ(check->text(), QStringLiteral("Check"));
    EXPECT_EQ(group->title(), QStringLiteral("Group"));
    EXPECT_EQ(button->text(), QStringLiteral("Button"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Button hint"));
    EXPECT_EQ(untagged->text(), QStringLiteral("keep"));
    EXPECT_EQ(missing->text(), QStringLiteral("Kein String gefunden"));
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Tab"));
    EXPECT_EQ(tabs->tabToolTip(0), QStringLiteral("Tab")); // no hint key: the caption
    EXPECT_EQ(action->text(), QStringLiteral("Action"));
    EXPECT_EQ(action->toolTip(), QStringLiteral("Action hint"));
    // Column i reads key tag plus i: columns 0 and 1 take 1010 and 1011, and column 2 finds no key
    // 1012, so it gets the fallback title.
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Name"));
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Address"));
    EXPECT_EQ(list->headerItem()->text(2), QStringLiteral("No Title"));

    QMenu menu;
    QAction* a = menu.addAction(QStringLiteral("a"));
    QAction* b = menu.addAction(QStringLiteral("b"));
    QAction* c = menu.addAction(QStringLiteral("c"));
    SetTag(a, 4);
    SetTag(b, 77);
    // In a menu the hint goes to the status tip, a missing tag gets a different placeholder from
    // the form one, and an untagged action keeps its text.
    TranslatePopupMenu(&menu, QStringLiteral("options"));
    EXPECT_EQ(a->text(), QStringLiteral("Button"));
    EXPECT_EQ(a->statusTip(), QStringLiteral("Button hint"));
    EXPECT_EQ(b->text(), QStringLiteral("Kein Eintrag gefunden"));
    EXPECT_EQ(c->text(), QStringLiteral("c"));
    CloseLanguage();
}
