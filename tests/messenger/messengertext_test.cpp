// The messenger's text rules: reply subjects and quotes, search keywords
// and patterns with the German gender rewrite, and the profile and search
// displays with the shipped language files.
#include "config/lang.h"
#include "messenger/messengertext.h"
#include "testtree.h"

#include <gtest/gtest.h>

#include "testpaths.h"
#include <QFile>

namespace {
// A program tree with the shipped language file of a language.
struct LangTree : TestTree {
    // Copies the shipped language file from the source tree into this tree's lang directory.
    // OpenLanguage is called only once the file is in place there.
    explicit LangTree(const char* language)
    {
        QFile f((TestSourceDir() + QStringLiteral("/data/lang/")) + QLatin1String(language) + QStringLiteral(".tli"));
        f.open(QIODevice::ReadOnly);
        write(QStringLiteral("lang/") + QLatin1String(language) + QStringLiteral(".tli"), f.readAll());
        OpenLanguage(QLatin1String(language));
    }
    // Closing on destruction means the next test starts with no language open.
    ~LangTree() { CloseLanguage(); }
};

using Rows = QList<QPair<QString, QString>>;
} // namespace

TEST(MessengerText, ReplySubjectAndQuote)
{
    // Subjects that already start with "re:" in any case are kept as they are. A leading blank
    // defeats the check, so " re: x" gets a second prefix. An empty subject becomes just "RE:".
    EXPECT_EQ(ReplySubject(QStringLiteral("re: Hello")), QStringLiteral("re: Hello"));
    EXPECT_EQ(ReplySubject(QStringLiteral("RE:Hello")), QStringLiteral("RE:Hello"));
    EXPECT_EQ(ReplySubject(QStringLiteral("Hello")), QStringLiteral("RE:Hello"));
    EXPECT_EQ(ReplySubject(QStringLiteral(" re: x")), QStringLiteral("RE: re: x"));
    EXPECT_EQ(ReplySubject(QString()), QStringLiteral("RE:"));
    // One '>' goes in front of every line: an empty line becomes ">" and a quoted line becomes
    // ">>b".
    EXPECT_EQ(QuoteLines({QStringLiteral("a"), QString(), QStringLiteral(">b")}),
              (QStringList{QStringLiteral(">a"), QStringLiteral(">"), QStringLiteral(">>b")}));
    // The \1 and each of CR and LF become one space, so "\r\n" turns into two spaces.
    EXPECT_EQ(ProtocolValue(QStringLiteral("a\1b\r\nc")), QStringLiteral("a b  c"));
}

// A '*' at the start gives EndsWith, one at the end gives StartsWith, and one at both ends gives
// Contains with the stars removed. A lone "*" stays an EndsWith keyword whose pattern is just "%".
// Blanks around the keyword are trimmed.
TEST(MessengerText, KeywordsAndPatterns)
{
    struct Case {
        const char* typed;
        int type;
        const char* shown;
        bool onlyStars;
        const char* pattern; // of the keyword as shown
    } cases[] = {
        {"Berlin", mtContains, "Berlin", false, "%Berlin%"},
        {"Ber*", mtStartsWith, "Ber*", false, "Ber%"},
        {"*lin", mtEndsWith, "*lin", false, "%lin"},
        {"*erl*", mtContains, "erl", false, "%erl%"},
        {"**", mtContains, "", true, ""},
        {"*", mtEndsWith, "*", true, "%"},
        {" Bern ", mtContains, "Bern", false, "%Bern%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const TKeywordCheck k = CheckKeyword(QLatin1String(c.typed));
        EXPECT_EQ(k.Type, c.type);
        EXPECT_EQ(k.Keyword, QLatin1String(c.shown));
        EXPECT_EQ(k.OnlyStars, c.onlyStars);
        // The pattern is built from the keyword as shown: each '*' becomes '%', and a Contains
        // keyword is wrapped in '%' on both sides.
        EXPECT_EQ(SearchPattern(k.Keyword), QLatin1String(c.pattern));
    }
    // Choosing a type rewrites the keyword.
    EXPECT_EQ(KeywordForType(QStringLiteral("*Ber*"), mtEndsWith), QStringLiteral("*Ber"));
    // The type sets the stars: "*Ber*" becomes EndsWith "*Ber", and "*Ber" for Contains drops its
    // star.
    EXPECT_EQ(KeywordForType(QStringLiteral("Ber"), mtStartsWith), QStringLiteral("Ber*"));
    EXPECT_EQ(KeywordForType(QStringLiteral("*Ber"), mtContains), QStringLiteral("Ber"));
}

TEST(MessengerText, GermanGenderKeywords)
{
    const QString g = QStringLiteral("Geschlecht");
    const QString de = QStringLiteral("Deutsch");
    // The German words are changed to the English values "female" and "mal*". The match ignores
    // case and accepts "ae" for "ä" and a trailing '*'. The language name is also compared without
    // regard to case ("DEUTSCH").
    EXPECT_EQ(GenderKeyword(QStringLiteral("weiblich"), de, g), QStringLiteral("female"));
    EXPECT_EQ(GenderKeyword(QStringLiteral("Männlich"), de, g), QStringLiteral("mal*"));
    EXPECT_EQ(GenderKeyword(QStringLiteral("maennlich*"), QStringLiteral("DEUTSCH"), g), QStringLiteral("mal*"));
    // Only the gender field, only with the German language file.
    EXPECT_EQ(GenderKeyword(QStringLiteral("weiblich"), QStringLiteral("english"), g), QStringLiteral("weiblich"));
    EXPECT_EQ(GenderKeyword(QStringLiteral("weiblich"), de, QStringLiteral("Ort")), QStringLiteral("weiblich"));
    // "mal*" becomes the starts-with pattern "mal%".
    EXPECT_EQ(SearchPattern(GenderKeyword(QStringLiteral("männlich"), de, g)), QStringLiteral("mal%"));
}

// Each pair is a field name and the caption the language file gives it. PASSWORD and VERSION are
// left out.
TEST(MessengerText, SearchFieldsComeFromTheLanguageFile)
{
    LangTree t("deutsch");
    const QList<QPair<QString, QString>> fields = SearchFields();
    QStringList names, shown;
    for (const auto& [f, s] : fields) {
        names << f;
        shown << s;
    }
    EXPECT_FALSE(names.contains(QStringLiteral("PASSWORD")));
    EXPECT_FALSE(names.contains(QStringLiteral("VERSION")));
    EXPECT_TRUE(names.contains(QStringLiteral("CITY")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Geschlecht")));
    // The first two columns are TID and the nick. From the third column on, the caption comes from
    // the language file, so CITY shows as "Ort".
    EXPECT_EQ(SearchColumnCaption(QStringLiteral("TID"), 0), QStringLiteral("TID"));
    EXPECT_EQ(SearchColumnCaption(QStringLiteral("NICK"), 1), QStringLiteral("Nick"));
    EXPECT_EQ(SearchColumnCaption(QStringLiteral("CITY"), 2), QStringLiteral("Ort"));
    // From the third column on, a name with '_' loses its last two
    // characters.
    EXPECT_EQ(SearchColumnCaption(QStringLiteral("CITY_2"), 2), QStringLiteral("Ort"));
    // In column 1 the suffix rule does not apply, so the name is shown unchanged.
    EXPECT_EQ(SearchColumnCaption(QStringLiteral("CITY_2"), 1), QStringLiteral("CITY_2"));
}

TEST(MessengerText, ProfileRows)
{
    LangTree t("english");
    // U+00B6, the pilcrow, separates the entries of a multi-part value in these cases.
    const QChar p(0xB6);
    struct Case {
        QString field, value;
        // Field names are matched without regard to case. MKZ, VERSION, MSIE_VERSION and
        // TALVO_STARTS give no rows, and an unknown field is shown as it is. LIKES gives a heading
        // row and then "Entry n" by position, skipping empty entries (there is no "Entry 2").
        // INTERESTS turns each KEY:value into a captioned row and keeps empty values. PROCESSOR
        // maps code 3 to a name but shows 77 unchanged. VIDEODISPLAY splits into three rows. Sizes
        // get "MHz" or "Mb". In the description, the pilcrow gives two spaces here ("a  b").
        Rows rows;
    } cases[] = {
        {QStringLiteral("CITY"), QStringLiteral("Berlin"), {{QStringLiteral("City"), QStringLiteral("Berlin")}}},
        {QStringLiteral("city"), QStringLiteral("Bern"), {{QStringLiteral("City"), QStringLiteral("Bern")}}},
        {QStringLiteral("MKZ"), QStringLiteral("1"), {}},
        {QStringLiteral("VERSION"), QStringLiteral("1"), {}},
        {QStringLiteral("MSIE_VERSION"), QStringLiteral("6"), {}},
        {QStringLiteral("TALVO_STARTS"), QStringLiteral("3"), {}},
        {QStringLiteral("UNKNOWNFIELD"), QStringLiteral("v"), {{QStringLiteral("UNKNOWNFIELD"), QStringLiteral("v")}}},
        {QStringLiteral("LIKES"),
         QStringLiteral("Chess") + p + QString() + p + QStringLiteral("Jazz"),
         {{QStringLiteral("Likes"), QString()},
          {QStringLiteral("      Entry 1"), QStringLiteral("Chess")},
          {QStringLiteral("      Entry 3"), QStringLiteral("Jazz")}}},
        {QStringLiteral("INTERESTS"),
         QStringLiteral("MUSIC:Jazz") + p + QStringLiteral("SPORTS:") + p,
         {{QStringLiteral("Interests"), QString()},
          {QStringLiteral("      Music"), QStringLiteral("Jazz")},
          {QStringLiteral("      Sports"), QString()}}},
        {QStringLiteral("SEX"), QStringLiteral("female"), {{QStringLiteral("Gender"), QStringLiteral("female")}}},
        {QStringLiteral("SEX"), QStringLiteral("none"), {{QStringLiteral("Gender"), QStringLiteral("none")}}},
        {QStringLiteral("PROCESSOR"),
         QStringLiteral("3"),
         {{QStringLiteral("Processor"), QStringLiteral("Intel Pentium")}}},
        {QStringLiteral("PROCESSOR"), QStringLiteral("77"), {{QStringLiteral("Processor"), QStringLiteral("77")}}},
        {QStringLiteral("VIDEODISPLAY"),
         QStringLiteral("Voodoo") + p + QStringLiteral("1024 x 768") + p + QStringLiteral("16"),
         {{QStringLiteral("Graphics card"), QStringLiteral("Voodoo")},
          {QStringLiteral("Resolution"), QStringLiteral("1024 x 768")},
          {QStringLiteral("Video memory"), QStringLiteral("16 Mb")}}},
        {QStringLiteral("CPUSPEED"),
         QStringLiteral("450"),
         {{QStringLiteral("Processor speed"), QStringLiteral("450 MHz")}}},
        {QStringLiteral("MEMORYSIZE"), QStringLiteral("128"), {{QStringLiteral("Memory"), QStringLiteral("128 Mb")}}},
        {QStringLiteral("DESCRIPTION"),
         QStringLiteral("a") + p + QStringLiteral("b"),
         {{QStringLiteral("About me"), QStringLiteral("a  b")}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProfileRows(c.field, c.value), c.rows) << qPrintable(c.field) << " " << qPrintable(c.value);
    // The German file names the genders in German.
    LangTree de("deutsch");
    // A German tree opened on top makes "male" show as "männlich" under the caption "Geschlecht".
    EXPECT_EQ(ProfileRows(QStringLiteral("SEX"), QStringLiteral("male")),
              (Rows{{QStringLiteral("Geschlecht"), QStringLiteral("männlich")}}));
}
