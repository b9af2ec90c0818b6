// The language database, and the shipped language files against the keys the
// code asks for.
#include "config/appdir.h"
#include "config/inifile.h"
#include "config/lang.h"
#include "testtree.h"

#include <gtest/gtest.h>

#include "testpaths.h"
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

TEST(Lang, TextsBySectionAndNumber)
{
    TestTree t;
    // The "\xdf" "e" split keeps the compiler from reading \xdfe as one hex escape; the single
    // bytes after Gr must read back as ü and ß, so a file that is not valid UTF-8 still loads.
    t.write(QStringLiteral("lang/deutsch.tli"), "[Console]\r\n46=Verbinden\r\n7=Gr\xfc\xdf" "e\r\nname=Wert\r\n");
    EXPECT_EQ(LangText(QStringLiteral("console"), 46), QString());  // nothing open yet
    // The lower-case file lang/deutsch.tli must be found from the upper-case name DEUTSCH; from
    // here on, section names match in any case (console, CONSOLE).
    ASSERT_TRUE(OpenLanguage(QStringLiteral("DEUTSCH")));
    EXPECT_EQ(LangText(QStringLiteral("console"), 46), QStringLiteral("Verbinden"));
    EXPECT_EQ(LangText(QStringLiteral("CONSOLE"), 7), QString::fromUtf8("Grüße"));
    EXPECT_EQ(LangText(QStringLiteral("console"), 47), QString());
    // Keys by name match regardless of case too, so NAME finds name=Wert; an absent key returns
    // the third argument when one is given.
    EXPECT_EQ(LangTextByKey(QStringLiteral("console"), QStringLiteral("NAME")), QStringLiteral("Wert"));
    EXPECT_EQ(LangTextByKey(QStringLiteral("console"), QStringLiteral("x"), QStringLiteral("def")), QStringLiteral("def"));
    EXPECT_FALSE(OpenLanguage(QStringLiteral("klingon")));
    EXPECT_TRUE(LanguageOpen());  // a failed open keeps the database that was open
    CloseLanguage();
    EXPECT_FALSE(LanguageOpen());
}

namespace {
// Sections compare without case, so LangText("Console", 3) and LangText("console", 3) count as one
// use; key text must match exactly.
struct Key {
    QString section, key;
    bool operator==(const Key& o) const { return section.compare(o.section, Qt::CaseInsensitive) == 0 && key == o.key; }
};
// The section is lowered before hashing so that two Keys that compare equal also hash equal, which
// QSet relies on.
size_t qHash(const Key& k, size_t seed = 0) { return ::qHash(k.section.toLower(), seed) ^ ::qHash(k.key, seed); }

// Literal uses: LangText("sec", 12), LangText(QStringLiteral("sec"), 12),
// LangTextByKey("sec", "key") and the same with QStringLiteral/QLatin1String;
// also a section held in a constant of the same file
// (const QString kConsole = QStringLiteral("console"); LangText(kConsole, 3))
// and one-section helpers (QString LT(int n) { return LangText(kConsole, n); }
// or with the section written out … LT(12)), including helpers a header
// shares with the files that include it.
QSet<Key> keysUsedInSources()
{
    // Matches one string argument in any of the shown spellings and captures its text; the
    // optional ) swallows the wrapper's close. Each inclusion of str adds one capture group, so in
    // byKey group 1 is the section and group 2 the key.
    const QString str = QStringLiteral(R"re((?:QStringLiteral\(|QLatin1String\(|u)?"([^"]+)"\)?)re");
    const QRegularExpression byNumber(QStringLiteral(R"(\bLangText\(\s*)") + str + QStringLiteral(R"(\s*,\s*(\d+)\s*\))"));
    const QRegularExpression byKey(QStringLiteral(R"(\bLangTextByKey\(\s*)") + str + QStringLiteral(R"(\s*,\s*)") + str);
    const QRegularExpression constant(QStringLiteral(R"re(\bconst QString (\w+)\s*=\s*)re") + str + QStringLiteral(";"));
    const QRegularExpression byConstant(QStringLiteral(R"(\bLangText\(\s*(\w+)\s*,\s*(\d+)\s*\))"));
    // Group 1 is the helper's name, group 2 its int parameter, group 3 the section argument and
    // group 4 its text when written as a literal; \2 requires the helper to pass its own parameter
    // on. QString LT(int n) { return LangText(kConsole, n); } gives LT, n, kConsole and an empty
    // group 4.
    const QRegularExpression helper(QStringLiteral(R"(QString\s+(\w+)\(int\s+(\w+)\)\s*\{\s*return\s+LangText\(\s*()") +
                                    str.mid(0, str.size()) + QStringLiteral(R"(|\w+)\s*,\s*\2\s*\);)"));
    // Include paths are looked up as keys of sources, so only includes written relative to src,
    // server or tools resolve.
    const QRegularExpression include(QStringLiteral(R"re(#include "([^"]+)")re"));

    struct Source {
        QString path, text;
        QHash<QString, QString> constants; // name -> section
        QHash<QString, QString> helpers;   // helper name -> section
    };
    QHash<QString, Source> sources; // by path below its top folder ("ui/x.h")
    for (const char* dir : {"src", "server", "tools"}) {
        const QString root = (TestSourceDir() + QStringLiteral("/")) + QLatin1String(dir) + u'/';
        QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            Source s;
            s.path = path;
            s.text = QString::fromUtf8(f.readAll());
            for (auto m = constant.globalMatch(s.text); m.hasNext();) {
                const auto hit = m.next();
                s.constants.insert(hit.captured(1), hit.captured(2));
            }
            for (auto m = helper.globalMatch(s.text); m.hasNext();) {
                const auto hit = m.next();
                const QString literal = hit.captured(4);
                // An empty group 4 means the section was an identifier, resolved against this
                // file's own constants only; a helper naming no known constant is dropped.
                const QString section = literal.isEmpty() ? s.constants.value(hit.captured(3)) : literal;
                if (!section.isEmpty())
                    s.helpers.insert(hit.captured(1), section);
            }
            // Strips the root, so …/src/ui/x.h is stored as ui/x.h, the form #include "ui/x.h"
            // uses.
            sources.insert(path.mid(root.size()), s);
        }
    }

    // This pass starts only after every file is read, so an included header is found whatever
    // order the iterator gave.
    QSet<Key> keys;
    for (const Source& s : sources) {
        for (const QRegularExpression* re : {&byNumber, &byKey}) {
            auto m = re->globalMatch(s.text);
            while (m.hasNext()) {
                const auto hit = m.next();
                keys.insert({hit.captured(1), hit.captured(2)});
            }
        }
        // Copies, so a header's merged entries do not leak into other files' lookups; only direct
        // includes are merged, not includes of includes.
        QHash<QString, QString> constants = s.constants, helpers = s.helpers;
        for (auto m = include.globalMatch(s.text); m.hasNext();) {
            const auto it = sources.constFind(m.next().captured(1));
            if (it == sources.constEnd())
                continue;
            constants.insert(it->constants);
            helpers.insert(it->helpers);
        }
        for (auto m = byConstant.globalMatch(s.text); m.hasNext();) {
            const auto hit = m.next();
            if (constants.contains(hit.captured(1)))
                keys.insert({constants.value(hit.captured(1)), hit.captured(2)});
        }
        for (auto h = helpers.cbegin(); h != helpers.cend(); ++h) {
            // The lookbehind rejects member calls such as obj.LT(3) or p->LT(3) and names that
            // merely end in the helper's; one qualifier such as Ns::LT(3) is allowed. Only digit
            // arguments match, so the definition LT(int n) adds nothing.
            const QRegularExpression call(QStringLiteral(R"((?<![\w.>:])(?:\w+::)?)") + h.key() +
                                          QStringLiteral(R"(\((\d+)\))"));
            for (auto c = call.globalMatch(s.text); c.hasNext();)
                keys.insert({h.value(), c.next().captured(1)});
        }
    }
    return keys;
}
}  // namespace

TEST(Lang, ShippedLanguagesHoldEveryKeyTheCodeUses)
{
    const QSet<Key> keys = keysUsedInSources();
    // The scanner itself works: the skin bitmap check asks for checks/1, the
    // main window for console/16 through its helper.
    ASSERT_TRUE(keys.contains(Key{QStringLiteral("checks"), QStringLiteral("1")}));
    ASSERT_TRUE(keys.contains(Key{QStringLiteral("console"), QStringLiteral("16")}));
    ASSERT_TRUE(keys.contains(Key{QStringLiteral("Messenger"), QStringLiteral("61")}));
    // A helper with the section written out, and one shared by a header.
    ASSERT_TRUE(keys.contains(Key{QStringLiteral("console"), QStringLiteral("46")}));
    ASSERT_TRUE(keys.contains(Key{QStringLiteral("channels"), QStringLiteral("194")}));
    for (const char* lang : {"english", "deutsch"}) {
        TMemIniFile db((TestSourceDir() + QStringLiteral("/data/lang/")) + QLatin1String(lang) +
                       QStringLiteral(".tli"));
        ASSERT_TRUE(db.Loaded()) << lang;
        // trimmed() makes a value of spaces only count as missing.
        for (const Key& k : keys)
            EXPECT_FALSE(db.ReadString(k.section, k.key).trimmed().isEmpty())
                << lang << ".tli lacks [" << qPrintable(k.section) << "] " << qPrintable(k.key);
    }
}

TEST(Lang, BothLanguagesHaveTheSameKeys)
{
    TMemIniFile en((TestSourceDir() + QStringLiteral("/data/lang/english.tli")));
    TMemIniFile de((TestSourceDir() + QStringLiteral("/data/lang/deutsch.tli")));
    // Sorting only aligns the order: the list comparison stays case-sensitive, so names must be
    // spelled alike in both files. Keys are compared per section of the English file.
    QStringList enSections = en.ReadSections(), deSections = de.ReadSections();
    enSections.sort(Qt::CaseInsensitive);
    deSections.sort(Qt::CaseInsensitive);
    EXPECT_EQ(enSections, deSections);
    for (const QString& s : enSections) {
        QStringList a = en.ReadSection(s), b = de.ReadSection(s);
        a.sort();
        b.sort();
        EXPECT_EQ(a, b) << "section " << qPrintable(s);
    }
}
