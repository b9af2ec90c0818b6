// The INI store: lookups, integer and boolean reading, writes that keep the
// rest of the file, and the atomic replacement of the file.
#include "config/codec.h"
#include "config/ini.h"
#include "config/inifile.h"
#include "testtree.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {
// Shared CRLF sample for the first tests. Each key tests one reading rule: hex with a dollar sign,
// values outside int range, quotes kept around inner blanks, a key that stands only in a comment,
// a second section whose name differs only by case, and names with non-ASCII bytes read through
// FromAnsi. The blank line after Date matters to the write test, which expects new keys to go
// before it.
const QByteArray kSample = "; comment line\r\n"
                           "[Client]\r\n"
                           "Language=english\r\n"
                           "  Spaced Key  =  spaced value  \r\n"
                           "Quoted=\"  keep inner  \"\r\n"
                           "Hex=$1F\r\n"
                           "NegHex=-$10\r\n"
                           "SysColor=$80000005\r\n"
                           "Bad=12abc\r\n"
                           "Big=2147483648\r\n"
                           "Min=-2147483648\r\n"
                           "MinHex=-$80000000\r\n"
                           "AllOnes=$FFFFFFFF\r\n"
                           "True=1\r\n"
                           "Two=2\r\n"
                           "Word=true\r\n"
                           "Empty=\r\n"
                           "Date=01.01.70\r\n"
                           "; Commented=1\r\n"
                           "\r\n"
                           "[client]\r\n"
                           "Language=ignored second section\r\n"
                           "[Umlaut\xc4]\r\n"
                           "Gr\xfc\xdf"
                           "e=\xe4\r\n";
} // namespace

TEST(IniFile, LookupIsCaseInsensitiveAndTrimmed)
{
    TestTree t;
    t.write(QStringLiteral("a.ini"), kSample);
    TIniFile ini(t.path(QStringLiteral("a.ini")));
    // "<missing>" is the default passed to ReadString, so it marks a lookup that must fail. Empty
    // yields "", not the default, so an empty value still counts as present.
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"Client", "Language", "english"},        {"CLIENT", "language", "english"}, // the first of two [client]
                                                                                     // sections counts
        {"client", "spaced key", "spaced value"}, {"Client", "Quoted", "  keep inner  "}, {"Client", "Empty", ""},
        {"Client", "Commented", "<missing>"},     {"Nowhere", "Language", "<missing>"},
    };
    // The section and key are streamed so that a failure names its case.
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(QLatin1String(c.section), QLatin1String(c.key), QStringLiteral("<missing>")),
                  QLatin1String(c.value))
            << c.section << "/" << c.key;
    // Case folding covers Windows-1252 letters too.
    EXPECT_EQ(ini.ReadString(FromAnsi("umlaut\xe4"), FromAnsi("GR\xdc\xdf"
                                                              "E")),
              FromAnsi("\xe4"));
    // An empty value still exists; a key that appears only inside a comment line does not.
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("client"), QStringLiteral("EMPTY")));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("client"), QStringLiteral("Commented")));
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("CLIENT")));
    // Sections come back once each, in file order, with their first spelling. The second [client]
    // folds to the same name as Client and adds no entry.
    EXPECT_EQ(ini.ReadSections(), (QStringList{QStringLiteral("Client"), FromAnsi("Umlaut\xc4")}));
}

TEST(IniFile, IntegersBooleansAndDates)
{
    TestTree t;
    t.write(QStringLiteral("a.ini"), kSample);
    TIniFile ini(t.path(QStringLiteral("a.ini")));
    const QString c = QStringLiteral("Client");
    // Hex uses a dollar sign: $1F gives 31 and -$10 gives -16. Eight hex digits are taken as a
    // 32-bit pattern, so $FFFFFFFF gives -1. Decimal 2147483648 is past INT_MAX and falls back to
    // the default, but -2147483648 and -$80000000 both give INT_MIN. That expected value is
    // written -2147483647 - 1 because the literal 2147483648 does not fit in int.
    struct Case {
        const char* key;
        int value;
    } cases[] = {
        {"Hex", 31},
        {"NegHex", -16},
        {"SysColor", int(0x80000005u)},
        {"Bad", -99},
        {"Big", -99},
        {"Min", -2147483647 - 1},
        {"MinHex", -2147483647 - 1},
        {"AllOnes", -1},
        {"Empty", -99},
        {"Missing", -99},
        {"Language", -99},
    };
    for (const Case& k : cases)
        EXPECT_EQ(ini.ReadInteger(c, QLatin1String(k.key), -99), k.value) << k.key;

    // ReadBool goes through the integer reading: any non-zero integer is true, and a value that is
    // not an integer gives the default either way.
    EXPECT_TRUE(ini.ReadBool(c, QStringLiteral("True"), false));
    EXPECT_TRUE(ini.ReadBool(c, QStringLiteral("Two"), false));   // any non-zero integer
    EXPECT_FALSE(ini.ReadBool(c, QStringLiteral("Word"), false)); // no integer: the default
    EXPECT_TRUE(ini.ReadBool(c, QStringLiteral("Word"), true));
    EXPECT_TRUE(ini.ReadBool(c, QStringLiteral("Missing"), true));
    // "01.01.70" is read as day.month.two-digit year and lands in 1970. A value that is not a date
    // gives the default date unchanged.
    EXPECT_EQ(ini.ReadDate(c, QStringLiteral("Date"), QDate()), QDate(1970, 1, 1));
    EXPECT_EQ(ini.ReadDate(c, QStringLiteral("Word"), QDate(2000, 2, 3)), QDate(2000, 2, 3));
}

TEST(IniFile, ValuesAreCutAt2047Characters)
{
    TestTree t;
    // No file is written first, so the first write creates it.
    TIniFile ini(t.path(QStringLiteral("a.ini")));
    const QString longValue(5000, u'x');
    ASSERT_TRUE(ini.WriteString(QStringLiteral("S"), QStringLiteral("K"), longValue));
    EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("K")).size(), 2047);
    // value(0) is the only pair of section S; its second member is the value, cut the same way as
    // ReadString cuts it.
    EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("S")).value(0).second.size(), 2047);
}

TEST(IniFile, WritesKeepTheRestOfTheFile)
{
    TestTree t;
    t.write(QStringLiteral("a.ini"), kSample);
    TIniFile ini(t.path(QStringLiteral("a.ini")));
    // Section and key spelled in another case match Client/Language, so the existing line is
    // rewritten in place and keeps its own spelling.
    ASSERT_TRUE(ini.WriteString(QStringLiteral("CLIENT"), QStringLiteral("LANGUAGE"), QStringLiteral("deutsch")));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("client"), QStringLiteral("NewKey"), QStringLiteral("n")));
    ASSERT_TRUE(ini.WriteInteger(QStringLiteral("Fresh"), QStringLiteral("Count"), -5));
    QByteArray expected = kSample;
    // The key keeps its spelling; a new key goes after the section's last
    // line, before the blank line; a new section is appended.
    expected.replace("Language=english", "Language=deutsch");
    // The commented line is the last non-blank line of the first [Client] section, so NewKey lands
    // there and not in the second [client].
    expected.replace("; Commented=1\r\n", "; Commented=1\r\nNewKey=n\r\n");
    // A new section is preceded by one blank CRLF line.
    expected += "\r\n[Fresh]\r\nCount=-5\r\n";
    EXPECT_EQ(t.read(QStringLiteral("a.ini")), expected);

    // Both removals match names case-insensitively. EraseSection drops the header together with
    // its keys.
    ASSERT_TRUE(ini.DeleteKey(QStringLiteral("client"), QStringLiteral("newkey")));
    ASSERT_TRUE(ini.EraseSection(QStringLiteral("fresh")));
    expected.replace("NewKey=n\r\n", "");
    // The blank line added before [Fresh] stays, so the file ends with one more CRLF than kSample.
    expected.replace("\r\n[Fresh]\r\nCount=-5\r\n", "\r\n");
    EXPECT_EQ(t.read(QStringLiteral("a.ini")), expected);
}

TEST(IniFile, ValuesReadBackAsWritten)
{
    // The reader trims blanks and takes off one pair of quotes; what a user
    // typed (a SOCKS password in quotes, a name with a blank at its end)
    // must still come back exactly.
    TestTree t;
    // Every write replaces the single key K of section S, so after each write the whole file is
    // just the header plus that one line.
    TIniFile ini(t.path(QStringLiteral("a.ini")));
    const struct {
        const char* value;
        // A value is written in double quotes when it has a blank or tab at either end, or starts
        // or ends with a single or double quote; the reader strips that one outer pair. For
        // example 'secret' is stored as "'secret'" and comes back with its single quotes. A quote
        // only in the middle, or an empty value, is written bare.
        const char* line; // as it stands in the file
    } cases[] = {
        {"plain", "K=plain"},
        {"inner blanks kept", "K=inner blanks kept"},
        {"'secret'", "K=\"'secret'\""},
        {"\"quoted\"", "K=\"\"quoted\"\""},
        {" lead", "K=\" lead\""},
        {"trail ", "K=\"trail \""},
        {"\ttab", "K=\"\ttab\""},
        {"'", "K=\"'\""},
        {"\"", "K=\"\"\""},
        {"\"open", "K=\"\"open\""},
        {"close'", "K=\"close'\""},
        {"mid\"dle", "K=mid\"dle"},
        {"", "K="},
    };
    for (const auto& c : cases) {
        const QString value = QString::fromUtf8(c.value);
        ASSERT_TRUE(ini.WriteString(QStringLiteral("S"), QStringLiteral("K"), value));
        EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("K")), value) << c.value;
        EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("S")).value(0).second, value) << c.value;
        // The whole file is compared, which proves no other line or section was left behind.
        EXPECT_EQ(t.read(QStringLiteral("a.ini")), QByteArray("[S]\r\n") + c.line + "\r\n") << c.value;
    }
    // A line break becomes a blank, and a blank at the end is kept as well.
    ASSERT_TRUE(ini.WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("two\r\n")));
    // CR and LF each become one blank, giving two trailing blanks that are kept.
    EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("K")), QStringLiteral("two  "));
}

TEST(IniFile, NewFileAndLineEndings)
{
    TestTree t;
    // Neither the sub directory nor the file exists yet. The read gives the default, and the first
    // write creates both.
    TIniFile fresh(t.path(QStringLiteral("sub/new.ini")));
    EXPECT_EQ(fresh.ReadString(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("d")), QStringLiteral("d"));
    ASSERT_TRUE(fresh.WriteBool(QStringLiteral("A"), QStringLiteral("B"), true));
    ASSERT_TRUE(fresh.WriteBool(QStringLiteral("A"), QStringLiteral("C"), false));
    // Booleans are written as 1 and 0, and a new file gets CRLF line ends.
    EXPECT_EQ(t.read(QStringLiteral("sub/new.ini")), QByteArray("[A]\r\nB=1\r\nC=0\r\n"));

    // A file with Unix line ends keeps them; an unterminated last line is
    // terminated before anything is added after it.
    t.write(QStringLiteral("lf.ini"), "[A]\nB=1");
    TIniFile lf(t.path(QStringLiteral("lf.ini")));
    // Section "a" matches [A]. B=1 first gets its missing LF, and the new line uses LF like the
    // rest of the file.
    ASSERT_TRUE(lf.WriteString(QStringLiteral("a"), QStringLiteral("C"), QStringLiteral("x")));
    EXPECT_EQ(t.read(QStringLiteral("lf.ini")), QByteArray("[A]\nB=1\nC=x\n"));

    // A value is one line: a line break cannot smuggle in another key.
    ASSERT_TRUE(lf.WriteString(QStringLiteral("A"), QStringLiteral("D"), QStringLiteral("x\r\n[Evil]\nK=1")));
    EXPECT_FALSE(lf.SectionExists(QStringLiteral("Evil")));
    // Each break character becomes one blank: x, two blanks, [Evil], one blank, K=1. All of it
    // stays in the value of D.
    EXPECT_EQ(lf.ReadString(QStringLiteral("A"), QStringLiteral("D")), QStringLiteral("x  [Evil] K=1"));
}

TEST(IniFile, EveryWriteIsSeenAtOnceAndLeavesNoTemporaryFiles)
{
    TestTree t;
    // Writer and reader are separate objects on one file. The reader sees each new value at once,
    // so no write is held back in memory between calls.
    TIniFile writer(t.path(QStringLiteral("talvo.ini")));
    TIniFile reader(t.path(QStringLiteral("talvo.ini")));
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(writer.WriteInteger(QStringLiteral("Client"), QStringLiteral("N"), i));
        EXPECT_EQ(reader.ReadInteger(QStringLiteral("client"), QStringLiteral("n"), -1), i);
    }
    // Hidden files are listed too, so no temporary file from the twenty replacements remains.
    EXPECT_EQ(QDir(t.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("talvo.ini")});
}

TEST(IniFile, FailedWriteLeavesTheFileAsItWas)
{
    TestTree t;
    t.write(QStringLiteral("ro.ini"), "[A]\r\nB=1\r\n");
    // With only owner read permission the write must fail.
    QFile::setPermissions(t.path(QStringLiteral("ro.ini")), QFile::ReadOwner);
    TIniFile ini(t.path(QStringLiteral("ro.ini")));
    EXPECT_FALSE(ini.WriteString(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("2")));
    EXPECT_EQ(t.read(QStringLiteral("ro.ini")), QByteArray("[A]\r\nB=1\r\n"));
    // A failed write leaves no extra file behind, only the original.
    EXPECT_EQ(QDir(t.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(IniFile, MemIniAnswersFromItsSnapshot)
{
    TestTree t;
    t.write(QStringLiteral("lang.tli"), "[s]\r\n1=one\r\n");
    // TMemIniFile reads the file once, when it is constructed.
    TMemIniFile mem(t.path(QStringLiteral("lang.tli")));
    ASSERT_TRUE(mem.Loaded());
    t.write(QStringLiteral("lang.tli"), "[s]\r\n1=changed\r\n");
    // The file on disk changed, but the answer still comes from the snapshot; "S" matches [s].
    EXPECT_EQ(mem.ReadString(QStringLiteral("S"), QStringLiteral("1")), QStringLiteral("one"));
    // Reload re-reads the file, so the new value shows up afterwards.
    mem.Reload();
    EXPECT_EQ(mem.ReadString(QStringLiteral("S"), QStringLiteral("1")), QStringLiteral("changed"));
    // A missing file leaves the object not loaded.
    EXPECT_FALSE(TMemIniFile(t.path(QStringLiteral("missing.tli"))).Loaded());
}

TEST(Ini, TalvoIniOperationsWorkOnTheProgramDirectory)
{
    TestTree t;
    // Without a file, IniReadString gives an empty string and IniReadStringDef gives its default.
    EXPECT_EQ(IniReadString(QStringLiteral("Client"), QStringLiteral("Language")), QString()); // no file yet
    EXPECT_EQ(IniReadStringDef(QStringLiteral("Client"), QStringLiteral("Language"), QStringLiteral("x")),
              QStringLiteral("x"));
    ASSERT_TRUE(IniWriteString(QStringLiteral("client"), QStringLiteral("language"), QStringLiteral("deutsch")));
    // The first write creates talvo.ini inside the test tree, so these free functions resolve
    // their file there.
    EXPECT_TRUE(t.exists(QStringLiteral("talvo.ini")));
    EXPECT_EQ(IniReadString(QStringLiteral("CLIENT"), QStringLiteral("Language")), QStringLiteral("deutsch"));
    EXPECT_TRUE(IniValueExists(QStringLiteral("Client"), QStringLiteral("LANGUAGE")));
    // "deutsch" is not an integer, so the default 7 comes back.
    EXPECT_EQ(IniReadInteger(QStringLiteral("Client"), QStringLiteral("Language"), 7), 7);
    EXPECT_TRUE(IniWriteBool(QStringLiteral("Sound"), QStringLiteral("Sound"), false));
    EXPECT_FALSE(IniReadBool(QStringLiteral("sound"), QStringLiteral("sound"), true));
    EXPECT_TRUE(IniDeleteKey(QStringLiteral("Sound"), QStringLiteral("Sound")));
    // Once the key is deleted, the default true comes back again.
    EXPECT_TRUE(IniReadBool(QStringLiteral("sound"), QStringLiteral("sound"), true));
}
