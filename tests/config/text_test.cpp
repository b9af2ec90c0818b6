// Windows-1252 codec, field helpers and the format strings of the language
// databases.
#include "config/codec.h"
#include "config/dformat.h"
#include "config/fields.h"

#include <gtest/gtest.h>

TEST(Codec, EveryByteRoundTrips)
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    const QString text = FromAnsi(all);
    // 256 characters for 256 bytes: each byte maps to exactly one character, and ToAnsi maps every
    // one back.
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(ToAnsi(text), all);
}

TEST(Codec, HighRangeIsWindows1252NotLatin1)
{
    // Bytes 0x80 to 0x9F carry Windows-1252 signs such as € and š rather than Latin-1 control
    // codes; 0xB6 and 0xE4 read the same in both.
    EXPECT_EQ(FromAnsi(QByteArray("\x80\x9a\xb6\xe4", 4)), QString::fromUtf8("€š¶ä"));
    EXPECT_EQ(ToAnsi(QString::fromUtf8("€ ‚ Ÿ")), QByteArray("\x80 \x82 \x9f"));
    // No Windows-1252 code: one '?' per character, also for a surrogate pair.
    EXPECT_EQ(ToAnsi(QString::fromUtf8("a\u4e2d\U0001F600b")), QByteArray("a??b"));
}

TEST(Codec, Utf8Detection)
{
    struct Case {
        QByteArray bytes;
        bool valid;
    } cases[] = {
        {"plain ascii", true},
        {"gr\xc3\xbc\xc3\x9f", true},
        {"gr\xfc\xdf", false},           // Windows-1252 umlauts
        {"\xc0\xaf", false},             // overlong '/'
        {"\xed\xa0\x80", false},         // surrogate
        {"\xe2\x82", false},             // truncated
        {"\xf0\x9f\x98\x80", true},      // emoji
        {"\xf4\x90\x80\x80", false},     // beyond U+10FFFF
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes.toHex().constData();
    // Valid UTF-8 is decoded as UTF-8 and other bytes fall back to Windows-1252, so both spellings
    // give grüß.
    EXPECT_EQ(FromUtf8OrAnsi("gr\xc3\xbc\xc3\x9f"), QString::fromUtf8("grüß"));
    EXPECT_EQ(FromUtf8OrAnsi("gr\xfc\xdf"), QString::fromUtf8("grüß"));
}

TEST(Codec, LeftUtf8CutsBetweenCharacters)
{
    const struct {
        const char* text;
        int max;
        const char* head;
    } cases[] = {
        {"abc", 5, "abc"},      {"abc", 2, "ab"},         {"\xc3\xa4x", 1, ""},          // ä takes 2
        {"a\xc3\xa4", 2, "a"}, {"a\xe2\x82\xac", 4, "a\xe2\x82\xac"}, // € takes 3
        {"a\xf0\x9f\x98\x80", 4, "a"},                                  // an emoji takes 4 (two UTF-16 units)
        {"a\xf0\x9f\x98\x80" "b", 5, "a\xf0\x9f\x98\x80"},             {"", 3, ""},
    };
    for (const auto& c : cases) {
        // max counts UTF-8 bytes; a character that would not fit whole is left out, so ä at max 1
        // gives an empty head.
        const QString head = LeftUtf8(QString::fromUtf8(c.text), c.max);
        EXPECT_EQ(head, QString::fromUtf8(c.head)) << c.text << ' ' << c.max;
        // Whatever the cut, the head's UTF-8 form never exceeds max bytes.
        EXPECT_LE(head.toUtf8().size(), c.max);
    }
}

TEST(Fields, FieldOfCountAndTail)
{
    // Fields are numbered from 1, separators with nothing between them count as empty fields, and
    // n of 0 or past the last field gives an empty result; with one @, field 2 is everything after
    // it.
    const QString rec = QStringLiteral("100123@10.0.0.5:N:Anna");
    struct Case {
        QString s;
        char c;
        int n;
        QString field;
    } cases[] = {
        {rec, '@', 1, QStringLiteral("100123")},
        {rec, '@', 2, QStringLiteral("10.0.0.5:N:Anna")},
        {rec, ':', 3, QStringLiteral("Anna")},
        {rec, ':', 4, QString()},
        {QStringLiteral("a||b"), '|', 2, QString()},  // empty fields count
        {QStringLiteral("a||b"), '|', 3, QStringLiteral("b")},
        {QStringLiteral("abc"), '|', 1, QStringLiteral("abc")},  // no separator: field 1
        {QStringLiteral("abc"), '|', 2, QString()},
        {QStringLiteral("abc"), '|', 0, QString()},
        {QStringLiteral("x|"), '|', 2, QString()},
        {QString(), '|', 1, QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FieldOf(c.s, QChar(c.c), c.n), c.field) << qPrintable(c.s) << " " << c.n;
        // The byte-array overload must give the same field as the QString one.
        EXPECT_EQ(FieldOf(c.s.toLatin1(), c.c, c.n), c.field.toLatin1()) << qPrintable(c.s) << " " << c.n;
    }
    // FieldCount is separators plus one: two \1 give 3, the last one empty; an empty string is one
    // field.
    EXPECT_EQ(FieldCount(QStringLiteral("a\1b\1"), QChar(1)), 3);
    EXPECT_EQ(FieldCount(QString(), QChar(1)), 1);
    EXPECT_EQ(FieldOf(FromAnsi("x\xb6y\xb6z"), QChar(0xB6), 3), QStringLiteral("z"));

    // TailAfter returns everything after the n-th separator, later separators included; a missing
    // or trailing n-th separator gives an empty result.
    EXPECT_EQ(TailAfter(QStringLiteral("LOG 1\1pw\1J"), QChar(1), 1), QStringLiteral("pw\1J"));
    EXPECT_EQ(TailAfter(QStringLiteral("a b c"), QChar(' '), 2), QStringLiteral("c"));
    EXPECT_EQ(TailAfter(QStringLiteral("a b c"), QChar(' '), 3), QString());
    EXPECT_EQ(TailAfter(QStringLiteral("a b "), QChar(' '), 2), QString());
    EXPECT_EQ(TailAfter(QByteArray("k=v=w"), '=', 1), QByteArray("v=w"));
}

TEST(DFormat, Directives)
{
    // Each row formats fmt with args; a directive whose argument is missing or of the wrong type
    // is copied as written, as is a lone trailing %.
    struct Case {
        // In %1.2x the 2 pads the hex to two upper-case digits, %x of -1 shows 32 bits, and %1:s
        // takes argument 1 by index.
        const char* fmt;
        QVariantList args;
        const char* out;
    } cases[] = {
        {"Version %d.%d.%d - build %d %s", {3, 2, 0, 17, "Linux"}, "Version 3.2.0 - build 17 Linux"},
        {"%1.2x", {5}, "05"},
        {"%1.2x", {255}, "FF"},
        {"%x", {-1}, "FFFFFFFF"},
        {"100%%", {}, "100%"},
        {"%5s|%-5s|", {"ab", "cd"}, "   ab|cd   |"},
        {"%.3d", {7}, "007"},
        {"%.3d", {-7}, "-007"},
        {"%1:s %0:s", {"a", "b"}, "b a"},
        {"%s and %s", {"one"}, "one and %s"},  // missing argument stays
        {"%d", {"nonsense"}, "%d"},            // wrong type stays
        {"%.2f", {2.5}, "2.50"},
        {"trailing %", {}, "trailing %"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DFormat(QString::fromUtf8(c.fmt), c.args), QString::fromUtf8(c.out)) << c.fmt;
}
