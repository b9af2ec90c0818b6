// The INI structure checker: every kind of problem, its message, and the
// numbered series rules.
#include "config/inichecker.h"
#include "testtree.h"

#include <gtest/gtest.h>

namespace {
// Flat copy of a caught EIniChecker. A default value, with kind 0 and empty strings, stands for
// "nothing was thrown", and the tests compare against that.
struct Thrown {
    int kind = 0;
    QString section, key, file, message;
};

// Runs f and turns an EIniChecker thrown from it into a Thrown. Any other exception passes on to
// gtest, and a call that throws nothing yields the default Thrown with kind 0.
template <typename F>
Thrown catchChecker(F&& f)
{
    try {
        f();
    } catch (const EIniChecker& e) {
        return {e.Kind(), e.Section(), e.Key(), e.FileName(), e.Message()};
    }
    return {};
}
} // namespace

TEST(IniChecker, MissingFileIsKindOne)
{
    TestTree t;
    const QString path = t.path(QStringLiteral("gone.tsi"));
    // The constructor itself throws for a missing file, so the checker never exists and the lambda
    // only wraps its construction.
    const Thrown e = catchChecker([&] { TIniChecker c(path); });
    EXPECT_EQ(e.kind, 1);
    EXPECT_EQ(e.message, QStringLiteral("INI-Datei nicht gefunden!\r\nINI-Datei: %1\r\n").arg(path));
}

TEST(IniChecker, SectionsKeysIntegersFiles)
{
    TestTree t;
    // The values cover hexadecimal with $, a negative number, trailing letters, an empty value, a
    // file whose case differs on disk (pic.BMP against Pic.bmp), the special "0", a missing file,
    // and a backslash path whose folder and file also differ in case.
    t.write(QStringLiteral("d/a.tsi"),
            "[Main]\r\nNum=12\r\nHex=$1F\r\nNeg=-4\r\nBad=12a\r\nEmpty=\r\nPic=pic.BMP\r\nNone=0\r\nLost=lost.bmp\r\n"
            "Sub=Sub\\inner.bmp\r\n[other]\r\nx=1\r\n");
    t.write(QStringLiteral("d/Pic.bmp"), "x");
    t.write(QStringLiteral("d/sub/Inner.bmp"), "x");
    const QString path = t.path(QStringLiteral("d/a.tsi"));
    TIniChecker c(path);
    // Directory() is the folder of the INI file with a trailing slash.
    EXPECT_EQ(c.Directory(), t.path(QStringLiteral("d/")));

    // Passing checks, names compared without regard to case.
    EXPECT_NO_THROW(c.RequireSection(QStringLiteral("MAIN")));
    EXPECT_NO_THROW(c.RequireKey(QStringLiteral("main"), QStringLiteral("num")));
    EXPECT_NO_THROW(c.RequireInteger(QStringLiteral("Main"), QStringLiteral("Num")));
    EXPECT_NO_THROW(c.RequireInteger(QStringLiteral("Main"), QStringLiteral("Hex")));
    EXPECT_NO_THROW(c.RequireInteger(QStringLiteral("Main"), QStringLiteral("Neg")));
    EXPECT_NO_THROW(c.RequireFile(QStringLiteral("Main"), QStringLiteral("Pic")));  // found without case
    EXPECT_NO_THROW(c.RequireFile(QStringLiteral("Main"), QStringLiteral("None"))); // "0": no file needed
    EXPECT_NO_THROW(c.RequireFile(QStringLiteral("Main"), QStringLiteral("Sub")));  // backslash path

    // The lambdas below capture c and s by reference, so both must outlive the loop over cases;
    // they do, being in the same scope.
    const QString s = QStringLiteral("Main");
    struct Case {
        std::function<void()> check;
        int kind;
        const char* section;
        const char* key;
        const char* file;
        QString message;
    };
    // Second line shared by every expected message: the INI path, then CRLF.
    const QString ini = QStringLiteral("INI-Datei: ") + path + QStringLiteral("\r\n");
    // An empty expected message means only kind, section, key and file are compared. RequireKey on
    // a missing section reports the section (kind 2) with an empty key. RequireInteger on a
    // missing key reports kind 3, not 4. For RequireFile, "12" is taken as a file name, so only
    // the exact value "0" is spared.
    const Case cases[] = {
        {[&] { c.RequireSection(QStringLiteral("Nope")); }, 2, "Nope", "", "",
         QStringLiteral("Abschnitt nicht gefunden!\r\n") + ini + QStringLiteral("Abschnitt: Nope\r\n")},
        {[&] { c.RequireKey(QStringLiteral("Nope"), QStringLiteral("Num")); }, 2, "Nope", "", "", QString()},
        {[&] { c.RequireKey(s, QStringLiteral("Gone")); }, 3, "Main", "Gone", "",
         QStringLiteral("Eintrag nicht gefunden!\r\n") + ini + QStringLiteral("Abschnitt: Main\r\nEintrag: Gone\r\n")},
        {[&] { c.RequireInteger(s, QStringLiteral("Bad")); }, 4, "Main", "Bad", "",
         QString::fromUtf8("Ungültiger Eintrag!\r\n") + ini + QStringLiteral("Abschnitt: Main\r\nEintrag: Bad\r\n")},
        {[&] { c.RequireInteger(s, QStringLiteral("Empty")); }, 4, "Main", "Empty", "", QString()},
        {[&] { c.RequireInteger(s, QStringLiteral("Gone")); }, 3, "Main", "Gone", "", QString()},
        {[&] { c.RequireFile(s, QStringLiteral("Lost")); }, 6, "Main", "Lost", "lost.bmp",
         QStringLiteral("Datei nicht gefunden!\r\n") + ini +
             QStringLiteral("Abschnitt: Main\r\nEintrag: Lost\r\nDatei: lost.bmp\r\n")},
        {[&] { c.RequireFile(s, QStringLiteral("Empty")); }, 6, "Main", "Empty", "", QString()},
        {[&] { c.RequireFile(s, QStringLiteral("Num")); }, 6, "Main", "Num", "12", QString()},
    };
    for (const Case& k : cases) {
        const Thrown e = catchChecker(k.check);
        EXPECT_EQ(e.kind, k.kind) << k.section << "/" << k.key;
        EXPECT_EQ(e.section, QLatin1String(k.section));
        EXPECT_EQ(e.key, QLatin1String(k.key));
        EXPECT_EQ(e.file, QLatin1String(k.file));
        // Message checked only where the case spells one out.
        if (!k.message.isEmpty()) {
            EXPECT_EQ(e.message, k.message);
        }
    }
}

TEST(IniChecker, FilesStayInTheDescriptionsFolder)
{
    TestTree t;
    // Files that exist, but outside the skin's folder.
    t.write(QStringLiteral("outside.bmp"), "x");
    t.write(QStringLiteral("skins/other.bmp"), "x");
    t.write(QStringLiteral("skins/S/sub/in.bmp"), "x");
    // Up climbs one level, Up2 two with backslashes, Deep goes into sub and then out past the
    // folder, Abs is an absolute path and Drive a drive-letter path. In stays inside through "./",
    // and over1/over2 form a series for the end of the test.
    t.write(QStringLiteral("skins/S/S.tsi"),
            "[B]\r\nUp=../other.bmp\r\nUp2=..\\..\\outside.bmp\r\nDeep=sub/../../other.bmp\r\n"
            "Abs=" +
                t.path(QStringLiteral("outside.bmp")).toUtf8() +
                "\r\nDrive=C:\\outside.bmp\r\n"
                "In=sub/./in.bmp\r\nover1=in.bmp\r\nover2=../other.bmp\r\n");
    TIniChecker c(t.path(QStringLiteral("skins/S/S.tsi")));
    // Each escaping value is refused as ikInvalidValue even though the file exists. The reported
    // file is the raw value and FilePath gives an empty string.
    for (const char* key : {"Up", "Up2", "Deep", "Abs", "Drive"}) {
        const Thrown e = catchChecker([&] { c.RequireFile(QStringLiteral("B"), QLatin1String(key)); });
        EXPECT_EQ(e.kind, EIniChecker::ikInvalidValue) << key;
        EXPECT_EQ(e.key, QLatin1String(key));
        EXPECT_EQ(e.file, c.Value(QStringLiteral("B"), QLatin1String(key)));
        EXPECT_TRUE(e.message.contains(QStringLiteral("Datei: ") + e.file)) << qPrintable(e.message);
        EXPECT_EQ(c.FilePath(QStringLiteral("B"), QLatin1String(key)), QString()) << key;
    }
    EXPECT_NO_THROW(c.RequireFile(QStringLiteral("B"), QStringLiteral("In")));
    // A series is checked file by file in the same way.
    t.write(QStringLiteral("skins/S/in.bmp"), "x");
    const Thrown e = catchChecker([&] { c.RequireSeries(QStringLiteral("B"), QStringLiteral("over")); });
    EXPECT_EQ(e.kind, EIniChecker::ikInvalidValue);
    EXPECT_EQ(e.key, QStringLiteral("over2"));
}

TEST(IniChecker, NumberedSeries)
{
    struct Case {
        // Keys are separated by single spaces; each becomes key=f.bmp, so only the series rules
        // can fail.
        const char* keys; // the section's keys, every one naming f.bmp
        int length;       // 0: fails
        const char* failingKey;
    };
    const Case cases[] = {
        {"over1", 1, ""},
        {"over1 over2 over3", 3, ""},
        {"Over1 OVER2 over3 over1a overlay", 3, ""}, // other keys with the prefix are not part of it
        {"over1 over2 over3 over4 over5 over6 over7 over8 over9 over10", 10, ""},
        {"over1 over2 over4", 0, "over4"},              // a gap names the first key after it
        {"over2", 0, "over2"},                          // must start at 1
        {"", 0, "overx"},                               // empty series
        {"over1a", 0, "overx"},                         // nothing that counts
        {"over1 over2 over3 over12", 0, "overx"},       // a number beyond 10 is left over
        {"over0 over1", 0, "overx"},                    // so is 0
        {"over1 over01", 0, "overx"},                   // and a number spelt differently
        {"over1 over2 over3 over5 over11", 0, "over5"}, // the gap is found first
    };
    // A fresh tree per case, so no file or section leaks from one case into the next.
    for (const Case& k : cases) {
        TestTree t;
        QByteArray ini = "[B]\r\n";
        for (const QByteArray& key : QByteArray(k.keys).split(' '))
            if (!key.isEmpty())
                ini += key + "=f.bmp\r\n";
        t.write(QStringLiteral("s.tsi"), ini);
        t.write(QStringLiteral("f.bmp"), "x");
        TIniChecker c(t.path(QStringLiteral("s.tsi")));
        // Stays -1 if RequireSeries throws, since the assignment is never reached.
        int n = -1;
        const Thrown e = catchChecker([&] { n = c.RequireSeries(QStringLiteral("B"), QStringLiteral("over")); });
        if (k.length > 0) {
            EXPECT_EQ(e.kind, 0) << k.keys << ": " << qPrintable(e.message);
            EXPECT_EQ(n, k.length) << k.keys;
        } else {
            // Series errors are kind 5. When no valid series exists at all, the reported key is
            // the prefix followed by "x", e.g. "overx".
            EXPECT_EQ(e.kind, 5) << k.keys;
            EXPECT_EQ(e.key, QLatin1String(k.failingKey)) << k.keys;
            EXPECT_TRUE(e.message.startsWith(QString::fromUtf8("Ungültige Folge von Einträgen!\r\n"))) << k.keys;
        }
    }
}

TEST(IniChecker, SeriesFilesMustExist)
{
    TestTree t;
    t.write(QStringLiteral("s.tsi"), "[B]\r\nclick1=a.bmp\r\nclick2=b.bmp\r\n");
    t.write(QStringLiteral("a.bmp"), "x");
    TIniChecker c(t.path(QStringLiteral("s.tsi")));
    // click1's file exists and click2's does not, so the series fails at its second key with kind
    // 6, naming click2 and its value b.bmp.
    const Thrown e = catchChecker([&] { c.RequireSeries(QStringLiteral("B"), QStringLiteral("click")); });
    EXPECT_EQ(e.kind, 6);
    EXPECT_EQ(e.key, QStringLiteral("click2"));
    EXPECT_EQ(e.file, QStringLiteral("b.bmp"));
    // A missing section is reported as kind 2 before any key is looked at.
    const Thrown missing = catchChecker([&] { c.RequireSeries(QStringLiteral("Gone"), QStringLiteral("click")); });
    EXPECT_EQ(missing.kind, 2);
}
