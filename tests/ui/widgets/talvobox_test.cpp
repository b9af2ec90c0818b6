// Message boxes, error boxes and popups.
#include "config/ini.h"
#include "config/notify.h"
#include "config/skinconfig.h"
#include "ui/widgets/appstate.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/talvobox.h"
#include "uitest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {
QStringList captions(const TTalvoBox& box)
{
    QStringList out;
    for (const TFlatButtonTalvo* b : box.Buttons)
        out << b->text();
    return out;
}

template <typename T>
T* visibleTopLevel()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            return t;
    return nullptr;
}

// Runs `answer` on the first visible window of type T once it shows.
template <typename T>
void whenShown(std::function<void(T&)> answer)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (T* w = visibleTopLevel<T>()) {
            timer->stop();
            timer->deleteLater();
            answer(*w);
        }
    });
    timer->start();
}
// Types keys into the window's focused control, as a user at the keyboard.
void typeKeys(QWidget& window, std::initializer_list<Qt::Key> keys)
{
    for (Qt::Key k : keys)
        QTest::keyClick(window.focusWidget() ? window.focusWidget() : &window, k);
}
} // namespace

TEST(TalvoBox, ButtonSets)
{
    UiTree t;
    struct Case {
        int set;
        QStringList captions;
        QList<int> results;
        QList<int> lefts;
    };
    const Case cases[] = {
        {0, {"OK"}, {1}, {135}},
        {1, {"Yes", "No"}, {6, 7}, {55, 225}},
        {2, {"OK", "Cancel"}, {1, 2}, {55, 225}},
        {3, {"Retry", "Cancel"}, {4, 2}, {64, 225}},
        {5, {"Abort", "Retry", "Cancel"}, {3, 4, 2}, {30, 150, 270}},
        {4, {"OK"}, {1}, {135}},
        {17, {"OK"}, {1}, {135}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TTalvoBox> box(
            CreateTalvoBox(QStringLiteral("up"), QStringLiteral("low"), c.set, QStringLiteral("Title"), biInfo));
        EXPECT_EQ(captions(*box), c.captions) << c.set;
        EXPECT_EQ(box->ButtonResults, c.results) << c.set;
        QList<int> lefts;
        for (const TFlatButtonTalvo* b : box->Buttons) {
            lefts << b->mapTo(box.get(), QPoint(0, 0)).x();
            EXPECT_EQ(b->mapTo(box.get(), QPoint(0, 0)).y(), 190);
            EXPECT_EQ(b->height(), 22);
        }
        EXPECT_EQ(lefts, c.lefts) << c.set;
        EXPECT_EQ(box->size(), QSize(390, 260));
        EXPECT_EQ(box->formcaption->text(), QStringLiteral("Title"));
        EXPECT_FALSE(box->PlacementMemory);
        if (c.set == 4 || c.set == 17) {
            // Unknown sets say so, with the number.
            EXPECT_EQ(box->UpperText->text(), QStringLiteral("Unknown buttons\r\nPlease report %1").arg(c.set));
            EXPECT_EQ(box->LowerText->text(), QStringLiteral("Please report"));
        } else {
            EXPECT_EQ(box->UpperText->text(), QStringLiteral("up"));
        }
    }
}

TEST(TalvoBox, ErrorNumbersChooseTheBox)
{
    UiTree t;
    struct Case {
        int number;
        int icon;
        int set;
        const char* title;
        const char* upper;
    };
    const Case cases[] = {
        {104001, biFehlerKritisch, 0, "Error", "Critical thing"},
        {221101, biFrage2, 1, "Question", "Ask thing"},
        {100201, biFrage, 2, "Problem", "Confirm thing"},
        {107001, biFehlerKritisch, 0, "Error", "Seven"},          // thousands digit 7 counts as 4
        {100901, biFrage, 5, "Failure", "Nine"},                  // hundreds digit 9 counts as 5
        {103301, biFehler, 2, "Problem", "Unknown error 103301"}, // no text: T1 + number, OK/Cancel
    };
    for (const Case& c : cases) {
        const TErrorBoxChoice choice = ErrorBoxChoice(c.number);
        std::unique_ptr<TTalvoBox> box(CreateErrorBox(c.number, QStringLiteral("details"), QStringLiteral("Here")));
        EXPECT_EQ(box->IconIndex(), c.icon) << c.number;
        EXPECT_EQ(box->ButtonSet(), c.set) << c.number;
        EXPECT_EQ(box->formcaption->text(), QLatin1String(c.title)) << c.number;
        EXPECT_EQ(box->UpperText->text(), QLatin1String(c.upper)) << c.number;
        EXPECT_EQ(box->LowerText->text(), QStringLiteral("details")) << c.number;
        EXPECT_EQ(choice.Icon, c.icon) << c.number;
        if (c.number != 103301) {
            EXPECT_EQ(choice.ButtonSet, c.set) << c.number;
        }
    }
    EXPECT_EQ(BoxIconName(ErrorBoxChoice(104001).Icon), QStringLiteral("FEHLER_KRITISCH"));
    EXPECT_EQ(BoxIconName(ErrorBoxChoice(221101).Icon), QStringLiteral("FRAGE"));
    EXPECT_EQ(BoxIconName(ErrorBoxChoice(100201).Icon), QStringLiteral("FRAGE"));
    for (int i = 0; i <= 6; ++i)
        EXPECT_EQ(BoxIcon(i).size(), QSize(57, 57));

    // With the location switch on, the lower text names where it happened.
    UiState().ShowLocations = true;
    std::unique_ptr<TTalvoBox> box(CreateErrorBox(104001, QStringLiteral("details"), QStringLiteral("Here")));
    EXPECT_EQ(box->LowerText->text(), QStringLiteral("Here : \r\n\r\ndetails"));
    UiState().ShowLocations = false;
}

// A report without a number (some come before any language is read) is an
// error with OK, its text on top, not an unknown error to be answered.
TEST(TalvoBox, AReportWithoutANumberIsAnErrorWithOK)
{
    UiTree t;
    std::unique_ptr<TTalvoBox> box(CreateErrorBox(0, QStringLiteral("No language database found."), QString()));
    EXPECT_EQ(box->ButtonSet(), 0);
    EXPECT_EQ(box->Buttons.size(), 1);
    EXPECT_EQ(box->IconIndex(), biFehler);
    EXPECT_EQ(box->UpperText->text(), QStringLiteral("No language database found."));
    EXPECT_FALSE(box->UpperText->text().contains(QLatin1String("Unknown")));
}

// A box shown before any skin is read draws light with dark text, as a box
// with the default skin does, not black on black.
TEST(TalvoBox, BeforeASkinIsReadTheBoxIsReadable)
{
    UiTree t;
    const TSkinColors saved = SkinColors();
    SkinColors() = TSkinColors{};
    std::unique_ptr<TTalvoBox> box(
        CreateTalvoBox(QStringLiteral("Upper"), QStringLiteral("Lower text"), 0, QStringLiteral("TALVO"), biInfo));
    SkinColors() = saved;
    const QColor back = box->LowerText->palette().color(box->LowerText->backgroundRole());
    const QColor text = box->LowerText->palette().color(box->LowerText->foregroundRole());
    EXPECT_GT(back.lightness(), 160) << back.name().toStdString();
    EXPECT_GT(back.lightness() - text.lightness(), 120)
        << back.name().toStdString() << " " << text.name().toStdString();
    // What reaches the screen: the box's middle is not black.
    box->resize(box->sizeHint().expandedTo(QSize(300, 150)));
    const QImage shot = box->grab().toImage();
    const QPoint mid = box->LowerText->mapTo(box.get(), QPoint(box->LowerText->width() - 2, 1));
    EXPECT_GT(QColor(shot.pixel(mid)).lightness(), 160);
}

TEST(TalvoBox, KeysAndButtonsAnswerModally)
{
    UiTree t;
    const auto key = [](int k) { return [k](TTalvoBox& box) { QTest::keyClick(&box, Qt::Key(k)); }; };
    struct Case {
        int set;
        std::function<void(TTalvoBox&)> answer;
        int result;
    };
    const Case cases[] = {
        {1, key(Qt::Key_Escape), Tvorlage::mrCancel}, // Cancel, not No
        // Enter presses the default (first) button: Yes in a Yes/No box.
        {1, key(Qt::Key_Return), Tvorlage::mrYes},
        {0, key(Qt::Key_Enter), Tvorlage::mrOk},
        // Tab moves to the next button; Space presses the focused one, and
        // so does Enter.
        {1,
         [](TTalvoBox& b) {
             typeKeys(b, {Qt::Key_Tab, Qt::Key_Space});
         },
         Tvorlage::mrNo},
        {5,
         [](TTalvoBox& b) {
             typeKeys(b, {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return});
         },
         Tvorlage::mrCancel},
        {2,
         [](TTalvoBox& b) {
             EXPECT_EQ(b.focusWidget(), b.Buttons[0]);
             typeKeys(b, {Qt::Key_Space});
         },
         Tvorlage::mrOk},
        {1, [](TTalvoBox& b) { QTest::mouseClick(b.Buttons[1], Qt::LeftButton); }, Tvorlage::mrNo},
        {5, [](TTalvoBox& b) { QTest::mouseClick(b.Buttons[1], Qt::LeftButton); }, Tvorlage::mrRetry},
        {2, [](TTalvoBox& b) { QTest::mouseClick(b.x2, Qt::LeftButton); }, Tvorlage::mrCancel},
    };
    for (const Case& c : cases) {
        whenShown<TTalvoBox>(c.answer);
        EXPECT_EQ(ShowTalvoBox(QStringLiteral("u"), QStringLiteral("l"), c.set, QStringLiteral("T"), biFrage), c.result)
            << c.set;
        EXPECT_EQ(visibleTopLevel<TTalvoBox>(), nullptr);
    }
    // Through the notification hooks, as core code reaches it.
    InstallNotifyHooks();
    int seenIcon = -1;
    whenShown<TTalvoBox>([&](TTalvoBox& b) {
        seenIcon = b.IconIndex();
        QTest::keyClick(&b, Qt::Key_Escape);
    });
    NotifyError(221101, QStringLiteral("x"), QStringLiteral("test"));
    EXPECT_EQ(seenIcon, biFrage2);
    SetNotifyHooks({});
    // No box stores a placement.
    EXPECT_TRUE(IniReadSection(QStringLiteral("Position")).isEmpty());
}

TEST(Popup, AskAndNotify)
{
    UiTree t;
    struct Case {
        int key;
        int result;
    };
    // Tab to Cancel, then Space or Enter: Cancel.
    for (int k : {int(Qt::Key_Space), int(Qt::Key_Return)}) {
        whenShown<TMessagePopup>([k](TMessagePopup& p) { typeKeys(p, {Qt::Key_Tab, Qt::Key(k)}); });
        EXPECT_EQ(AskPopup(QStringLiteral("Sure?"), QStringLiteral("Ask")), 2) << k;
    }
    for (const Case c : {Case{Qt::Key_Return, 1}, Case{Qt::Key_Space, 1}, Case{Qt::Key_Escape, 2}}) {
        QString text;
        bool cancelVisible = false;
        whenShown<TMessagePopup>([&](TMessagePopup& p) {
            text = p.TextLabel->text();
            cancelVisible = p.CancelButton->isVisible();
            QTest::keyClick(&p, Qt::Key(c.key));
        });
        EXPECT_EQ(AskPopup(QStringLiteral("Sure?"), QStringLiteral("Ask")), c.result);
        EXPECT_EQ(text, QStringLiteral("\r\nSure?")); // one empty line above the text
        EXPECT_TRUE(cancelVisible);
    }
    QString title;
    bool cancelVisible = true;
    int height = 0;
    whenShown<TMessagePopup>([&](TMessagePopup& p) {
        title = p.formcaption->text();
        cancelVisible = p.CancelButton->isVisible();
        height = p.height();
        QTest::mouseClick(p.OkButton, Qt::LeftButton);
    });
    ShowNotification(QStringLiteral("Done"));
    EXPECT_EQ(title, QStringLiteral("Message"));
    EXPECT_FALSE(cancelVisible);
    EXPECT_EQ(height, 160);
    EXPECT_TRUE(TMessagePopup::OpenPopups().isEmpty());
}

TEST(Popup, TimedPopup)
{
    UiTree t;
    // 0 ms (or less): nothing at all.
    EXPECT_EQ(ShowTimedPopup(QStringLiteral("x"), QString(), QStringLiteral("42"), 0, QString()), nullptr);
    EXPECT_EQ(ShowTimedPopup(QStringLiteral("x"), QString(), QStringLiteral("42"), -5, QString()), nullptr);
    EXPECT_TRUE(TMessagePopup::OpenPopups().isEmpty());

    // Inside the visible console, 100 high, found by its TID, closed after
    // its time, then the follow-up notification.
    TForm_Maximized console;
    console.setGeometry(0, 0, 700, 500);
    console.show();
    QElapsedTimer clock;
    clock.start();
    QPointer<TMessagePopup> p = ShowTimedPopup(QStringLiteral("Waiting"), QStringLiteral("Chat"),
                                               QStringLiteral("4711"), 150, QStringLiteral("No answer"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->parentWidget(), console.Panel_inner);
    EXPECT_EQ(p->height(), 100);
    EXPECT_EQ(p->formcaption->text(), QStringLiteral("Chat"));
    EXPECT_EQ(FindPopupByTid(QStringLiteral("4711")), p.data());
    EXPECT_EQ(FindPopupByTid(QStringLiteral("1")), nullptr);

    QString follow;
    qint64 followAt = 0;
    whenShown<TMessagePopup>([&](TMessagePopup& n) {
        if (n.isWindow()) { // the modal follow-up, not the timed popup itself
            follow = n.Text();
            followAt = clock.elapsed();
            QTest::keyClick(&n, Qt::Key_Return);
        }
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return p.isNull(); }, 3000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !follow.isEmpty(); }, 3000));
    EXPECT_EQ(follow, QStringLiteral("No answer"));
    EXPECT_GE(followAt, 140); // the timer started at the first paint
    EXPECT_EQ(FindPopupByTid(QStringLiteral("4711")), nullptr);

    // Closed by the user before its time: freed, no follow-up.
    QPointer<TMessagePopup> q =
        ShowTimedPopup(QStringLiteral("Waiting"), QString(), QStringLiteral("7"), 5000, QStringLiteral("never"));
    ASSERT_TRUE(q);
    QTest::mouseClick(q->CancelButton, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return q.isNull(); }, 2000));
}
