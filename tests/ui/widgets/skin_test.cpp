// Skins: the shipped skins pass the structure check, broken files give the
// checker's message, and a skin applied at start and at run time reaches the
// main window, the flat buttons and the template windows.
#include "config/checks.h"
#include "config/ini.h"
#include "config/inichecker.h"
#include "config/inifile.h"
#include "ui/widgets/coolform.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/listboxwsb.h"
#include "ui/widgets/skin.h"
#include "ui/widgets/skincolor.h"
#include "ui/widgets/talvoanimbutton.h"
#include "ui/widgets/vorlage.h"
#include "uitest.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPalette>

namespace {
EIniChecker checkFails(const QString& dir, const QString& skin)
{
    // Returns the exception the check throws. If the check passes, it records a failure and
    // returns kind 0 with an empty message, which matches no case.
    try {
        CheckSkinStructure(dir, skin);
    } catch (const EIniChecker& e) {
        return e;
    }
    ADD_FAILURE() << "the check passed";
    return EIniChecker(0, QString());
}

// Replaces one key's value in a skin description.
void setKey(UiTree& t, const QString& skin, const QByteArray& section, const QByteArray& key, const QByteArray& value)
{
    // A skin's description is skins/<name>/<name>.tsi inside the tree.
    const QString rel = QStringLiteral("skins/%1/%1.tsi").arg(skin);
    QByteArray d = t.read(rel);
    const qsizetype s = d.indexOf("[" + section + "]");
    ASSERT_GE(s, 0);
    // Searches from the section header for the first line starting with key=, so the key must
    // appear after its section. The leading "\n" keeps a key whose name merely ends with key from
    // matching.
    const qsizetype k = d.indexOf("\n" + key + "=", s);
    ASSERT_GE(k, 0);
    const qsizetype e = d.indexOf("\r\n", k + 1);
    // Replaces everything from the key up to the next CRLF, keeping the newline before it. The
    // description must therefore use CRLF line ends.
    d.replace(k + 1, e - k - 1, key + "=" + value);
    t.write(rel, d);
}
} // namespace

TEST(Skin, ShippedSkinsPassTheStructureCheck)
{
    UiTree t;
    for (const char* skin : {"Talvo", "Ember"}) {
        EXPECT_NO_THROW(CheckSkinStructure(t.path(), QLatin1String(skin))) << skin;
        // CheckSkinBitmaps must count zero problems for either shipped skin.
        EXPECT_EQ(CheckSkinBitmaps(QLatin1String(skin), true), 0) << skin;
    }
    // The default skin's folder is the one the start check falls back to.
    IniWriteString(QStringLiteral("Skin"), QStringLiteral("Skin"), QStringLiteral("Removed"));
    // For an unknown skin, CheckSkin returns 1 and writes Talvo back as the current skin.
    EXPECT_EQ(CheckSkin(), 1);
    EXPECT_EQ(IniReadString(QStringLiteral("Skin"), QStringLiteral("Skin")), QStringLiteral("Talvo"));
    EXPECT_TRUE(t.exists(QStringLiteral("skins/Talvo/Talvo.tsi")));
}

TEST(Skin, ShippedMainWindowIsShaped)
{
    UiTree t;
    for (const char* skin : {"Talvo", "Ember"}) {
        QRegion r;
        ASSERT_TRUE(ReadRegionFile(t.path(QStringLiteral("skins/%1/main.rgn").arg(QLatin1String(skin))), r));
        const QImage main(t.path(QStringLiteral("skins/%1/main.bmp").arg(QLatin1String(skin))));
        ASSERT_FALSE(main.isNull());
        // The region must cover exactly the main picture, with the corner cut away and a rectangle
        // count in a plausible range.
        EXPECT_EQ(r.boundingRect(), main.rect()) << skin;
        EXPECT_FALSE(r.contains(QPoint(0, 0))) << skin; // corners cut away
        EXPECT_LT(r.rectCount(), 2000) << skin;
        EXPECT_GT(r.rectCount(), 4) << skin;
    }
}

TEST(Skin, BrokenFilesGiveTheCheckersMessage)
{
    struct Case {
        const char* what;
        const char* section;
        const char* key;
        std::function<void(UiTree&)> breakIt;
        int kind;
    };
    // overwrite, truncate and remove each return a function that breaks one file of the Talvo skin
    // in the tree passed to it.
    const auto overwrite = [](const char* file, QByteArray data) {
        return [file, data](UiTree& t) { t.write(QStringLiteral("skins/Talvo/") + QLatin1String(file), data); };
    };
    const auto truncate = [](const char* file, int keep) {
        return [file, keep](UiTree& t) {
            const QString rel = QStringLiteral("skins/Talvo/") + QLatin1String(file);
            t.write(rel, t.read(rel).left(keep));
        };
    };
    const auto remove = [](const char* file) {
        return [file](UiTree& t) { QFile::remove(t.path(QStringLiteral("skins/Talvo/") + QLatin1String(file))); };
    };
    // The bytes used as the file for the "absurd bitmap size" case.
    QByteArray absurd = "BM" + QByteArray(8, '\0') + QByteArray("\x36\0\0\0\x28\0\0\0", 8);
    absurd += QByteArray("\xff\xff\xff\x7f", 4) + QByteArray("\x01\0\0\0\x01\0\x18\0", 8) + QByteArray(24, '\0');
    // In these cases, a missing file gives kind 6 and an unreadable one kind 4. Section and key
    // name the description entry that refers to the broken file.
    const Case cases[] = {
        {"missing resting picture", "Minimize", "off1", remove("minimize_off.bmp"), 6},
        {"truncated over frame", "Close", "over2", truncate("close_over2.bmp", 300), 4},
        {"bitmap header only", "Help", "click1", truncate("help_click1.bmp", 20), 4},
        {"absurd bitmap size", "News", "over1", overwrite("news_over1.bmp", absurd), 4},
        {"not a picture", "Messenger", "off1", overwrite("messenger_off.bmp", "hello"), 4},
        {"missing main picture", "Client", "BMP", remove("main.bmp"), 6},
        {"truncated region", "Client", "Mask", truncate("main.rgn", 100), 4},
        {"region with a negative count", "Client", "Mask", overwrite("main.rgn", QByteArray("\xf0\xff\xff\xff", 4)), 4},
        {"missing console tile", "Maximized", "BgTile", remove("max_bg.bmp"), 6},
        {"broken console glyph", "Maximized", "Beat", truncate("max_beat.bmp", 60), 4},
        {"missing sound", "Minimize", "clicksound", remove("click.wav"), 6}, // the first section using it
    };
    for (const Case& c : cases) {
        // A fresh tree for every case, so one broken file cannot affect the next case.
        UiTree t;
        c.breakIt(t);
        const EIniChecker e = checkFails(t.path(), QStringLiteral("Talvo"));
        EXPECT_EQ(e.Kind(), c.kind) << c.what << "\n" << e.what();
        EXPECT_EQ(e.Section(), QLatin1String(c.section)) << c.what;
        EXPECT_EQ(e.Key(), QLatin1String(c.key)) << c.what;
        // The message must name the file involved.
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Datei: "))) << c.what;
    }
}

TEST(Skin, DescriptionProblemsInCheckOrder)
{
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        int kind;
        const char* failingKey;
    };
    // Each case breaks a single value. The error must carry the changed key with kind 6 for a
    // missing file and kind 4 for a malformed value.
    const Case cases[] = {
        {"Maximize", "over2", "nothing.bmp", 6, "over2"},
        {"UserlistDown", "Interval", "fast", 4, "Interval"},
        {"Client", "TransparentColor", "$GG", 4, "TransparentColor"},
        {"TID", "Left", "", 4, "Left"},
        {"Userlist", "HighlightTextColor", "white", 4, "HighlightTextColor"},
        {"Maximized", "EdgeWidth", "6px", 4, "EdgeWidth"},
        {"Windows", "CloseOn", "x", 4, "CloseOn"},
        {"Close", "oversound", "gone.wav", 6, "oversound"},
    };
    for (const Case& c : cases) {
        UiTree t;
        setKey(t, QStringLiteral("Talvo"), c.section, c.key, c.value);
        const EIniChecker e = checkFails(t.path(), QStringLiteral("Talvo"));
        EXPECT_EQ(e.Kind(), c.kind) << c.section << "/" << c.key;
        EXPECT_EQ(e.Key(), QLatin1String(c.failingKey)) << c.section;
    }
    UiTree t;
    // A skin with no description at all fails with kind 1.
    EXPECT_EQ(checkFails(t.path(), QStringLiteral("Nothing")).Kind(), 1);
}

TEST(Skin, ColoursIncludingSystemColours)
{
    QPalette pal;
    pal.setColor(QPalette::Button, QColor(10, 20, 30));
    pal.setColor(QPalette::Highlight, QColor(1, 2, 3));
    // The value is read as 0x00BBGGRR, so 0x00332211 gives red 0x11, green 0x22, blue 0x33. Values
    // with the top bit set take their colour from the palette.
    EXPECT_EQ(TColorToQColor(0x00332211, pal), QColor(0x11, 0x22, 0x33));
    EXPECT_EQ(TColorToQColor(0x0000FF, pal), QColor(255, 0, 0));
    EXPECT_EQ(TColorToQColor(int(0x8000000F), pal), QColor(10, 20, 30));    // button face
    EXPECT_EQ(TColorToQColor(int(0x8000000D), pal), QColor(1, 2, 3));       // highlight
    EXPECT_EQ(TColorToQColor(int(0x80000001), pal), QColor(0, 0x80, 0x80)); // desktop: classic value
    EXPECT_EQ(QColorToTColor(QColor(0x11, 0x22, 0x33)), 0x332211);
}

TEST(Skin, AppliedToTheMainWindowAndChangedAtRunTime)
{
    UiTree t;
    QWidget form;
    form.setObjectName(QStringLiteral("form_main"));
    // The widgets ApplySkinToMainWindow is to place and decorate; the form must exist before the
    // parts made as its children.
    TMainSkinParts parts;
    parts.Form = &form;
    parts.CoolForm = new TCoolForm(&form);
    parts.TidLabel = new QLabel(QStringLiteral("TID: 1"), &form);
    parts.UserList = new TListBoxWSB(&form);
    parts.Buttons = MainWindowButtons();
    // MainWindowButtons supplies the 12 entries with their description sections; each gets a
    // button here before the skin is applied.
    ASSERT_EQ(parts.Buttons.size(), 12);
    for (auto& b : parts.Buttons)
        b.Button = new TTALVOAnimButton(&form);

    // SelectCurrentSkin has to succeed before ApplySkinToMainWindow can use the chosen skin.
    ASSERT_TRUE(SelectCurrentSkin());
    ApplySkinToMainWindow(parts);
    const QImage talvo(t.path(QStringLiteral("skins/Talvo/main.bmp")));
    EXPECT_EQ(form.size(), talvo.size());
    EXPECT_FALSE(form.mask().isEmpty());
    EXPECT_FALSE(form.mask().contains(QPoint(0, 0)));
    EXPECT_EQ(parts.CoolForm->Picture().size(), talvo.size());
    const TMemIniFile talvoTsi(t.path(QStringLiteral("skins/Talvo/Talvo.tsi")));
    EXPECT_EQ(parts.UserList->geometry().x(),
              talvoTsi.ReadInteger(QStringLiteral("Userlist"), QStringLiteral("Left"), -1));
    EXPECT_EQ(parts.TidLabel->geometry().y(), talvoTsi.ReadInteger(QStringLiteral("TID"), QStringLiteral("Top"), -1));
    for (const auto& b : parts.Buttons) {
        EXPECT_EQ(b.Button->SkinName(), QStringLiteral("Talvo"));
        EXPECT_TRUE(b.Button->HasRestingPicture()) << qPrintable(b.Section);
        EXPECT_GT(b.Button->OverFrameCount(), 0) << qPrintable(b.Section);
        EXPECT_EQ(b.Button->x(), talvoTsi.ReadInteger(b.Section, QStringLiteral("Left"), -1)) << qPrintable(b.Section);
    }

    // Made after Talvo is applied, so they hold Talvo's colours for comparison after the change.
    TFlatButtonTalvo flat;
    const QColor talvoWindow = flat.FaceColor;
    Tvorlage window;
    const QColor talvoCaption = window.formcaption->palette().color(QPalette::WindowText);

    // Run-time change: every part follows, nothing of the first skin stays.
    ASSERT_TRUE(ChangeSkin(QStringLiteral("Ember"), &parts));
    EXPECT_EQ(IniReadString(QStringLiteral("Skin"), QStringLiteral("Skin")), QStringLiteral("Ember"));
    const QImage ember(t.path(QStringLiteral("skins/Ember/main.bmp")));
    EXPECT_NE(ember.size(), talvo.size());
    EXPECT_EQ(form.size(), ember.size());
    EXPECT_EQ(parts.CoolForm->Mask().Region().boundingRect(), ember.rect());
    const TMemIniFile emberTsi(t.path(QStringLiteral("skins/Ember/Ember.tsi")));
    for (const auto& b : parts.Buttons) {
        EXPECT_EQ(b.Button->SkinName(), QStringLiteral("Ember"));
        EXPECT_EQ(b.Button->geometry().width(), emberTsi.ReadInteger(b.Section, QStringLiteral("Width"), -1));
    }
    // The flat button picks up the new colours only when RefreshSkinColors runs.
    flat.RefreshSkinColors(); // what every paint does
    EXPECT_NE(flat.FaceColor, talvoWindow);
    EXPECT_EQ(flat.FaceColor,
              TColorToQColor(emberTsi.ReadInteger(QStringLiteral("Windows"), QStringLiteral("WindowColor"), 0)));
    EXPECT_NE(window.formcaption->palette().color(QPalette::WindowText), talvoCaption);

    // A skin without a description changes nothing.
    EXPECT_FALSE(ChangeSkin(QStringLiteral("Nothing"), &parts));
    EXPECT_EQ(IniReadString(QStringLiteral("Skin"), QStringLiteral("Skin")), QStringLiteral("Ember"));

    // A skin without region file makes the window rectangular.
    setKey(t, QStringLiteral("Talvo"), "Client", "Mask", "0");
    ASSERT_TRUE(ChangeSkin(QStringLiteral("Talvo"), &parts));
    EXPECT_TRUE(form.mask().isEmpty());
}
