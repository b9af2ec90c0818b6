// The scrambler and the scrambled settings built on it.
#include "config/accountserver.h"
#include "config/codec.h"
#include "config/ini.h"
#include "config/scrambler.h"
#include "testtree.h"

#include <gtest/gtest.h>

#include <QSet>

// The output is the seed as two upper-case hex digits, then two per character: the character is
// added to the previous output byte modulo 255 and XORed with the next key character.
TEST(Scrambler, FixedVectorsComputedByHand)
{
    // seed 16, key "ab": A: (16+65)%255=81, 81^'a'(97)=48=0x30; B: (48+66)=114,
    // 114^'b'(98)=16=0x10; C: key wraps to 'a': (16+67)=83, 83^97=50=0x32.
    EXPECT_EQ(ScrambleWithSeed(QStringLiteral("ABC"), QStringLiteral("ab"), 16), QStringLiteral("10301032"));
    // Character 255 with seed 240: (240+255)%255=240, 240^'q'(113)=129=0x81.
    EXPECT_EQ(ScrambleWithSeed(FromAnsi("\xff"), QLatin1String(kScrambleKey), 240), QStringLiteral("F081"));
    EXPECT_EQ(ScrambleValue(QStringLiteral("D"), QStringLiteral("10301032"), QStringLiteral("ab")), QStringLiteral("ABC"));
    // Lower-case hex decodes too; with no key given the result matches the kScrambleKey output
    // above, so that key is the default.
    EXPECT_EQ(ScrambleValue(QStringLiteral("d"), QStringLiteral("f081")), FromAnsi("\xff"));
    // Seed 0 prints as two digits.
    EXPECT_TRUE(ScrambleWithSeed(QStringLiteral("x"), QStringLiteral("k"), 0).startsWith(QStringLiteral("00")));
}

TEST(Scrambler, RoundTrips)
{
    QByteArray everyCode;
    // Codes 1 to 255, so each non-zero byte passes through FromAnsi once.
    for (int i = 1; i < 256; ++i)
        everyCode.append(char(i));
    const QString values[] = {
        QStringLiteral("20000"), QStringLiteral("127.0.0.1"), QStringLiteral("a"), FromAnsi(everyCode),
        QString(60, u'z'),  // much longer than the key: the key is reused from its first character
        FromAnsi("p\xe4\xdfw\xf6rd\x80\xff"),
    };
    const QString keys[] = {QLatin1String(kScrambleKey), QStringLiteral("k"), QStringLiteral("xy")};
    for (const QString& key : keys) {
        for (const QString& v : values) {
            // Seeds at both ends and in the middle of the range the format prints in two digits.
            for (int seed : {0, 1, 128, 254, 255}) {
                const QString s = ScrambleWithSeed(v, key, seed);
                // The length is 2 plus 2 per character, for the 60-character value as well.
                ASSERT_EQ(s.size(), 2 + 2 * v.size());
                EXPECT_EQ(s, s.toUpper());
                bool ok = false;
                EXPECT_EQ(ScrambleValue(QStringLiteral("D"), s, key, &ok), v) << qPrintable(key) << " seed " << seed;
                EXPECT_TRUE(ok);
            }
            // Mode E picks its own seed, which D reads back from the first two digits.
            EXPECT_EQ(ScrambleValue(QStringLiteral("D"), ScrambleValue(QStringLiteral("E"), v, key), key), v);
        }
    }
}

TEST(Scrambler, TwoScramblesOfOneValueDiffer)
{
    QSet<QString> seen;
    for (int i = 0; i < 16; ++i) {
        const QString s = ScrambleValue(QStringLiteral("E"), QStringLiteral("secret"));
        EXPECT_EQ(ScrambleValue(QStringLiteral("D"), s), QStringLiteral("secret"));
        seen.insert(s);
    }
    // 16 draws from 256 seeds: all equal only with probability 256^-15.
    EXPECT_GT(seen.size(), 1);
}

TEST(Scrambler, TextThatCannotBeUnscrambled)
{
    // Each fails a different way: empty text, a seed with no characters, odd lengths (7, 103),
    // non-hex digits and an embedded space.
    for (const char* bad : {"", "7F", "7", "XYZW", "1G30", "10 30", "103"}) {
        bool ok = true;
        // Failure gives an empty string and clears ok.
        EXPECT_EQ(ScrambleValue(QStringLiteral("D"), QLatin1String(bad), QLatin1String(kScrambleKey), &ok), QString()) << bad;
        EXPECT_FALSE(ok) << bad;
    }
}

TEST(ScrambledSettings, StoredScrambledAndBrokenValuesFallBack)
{
    TestTree t;
    ASSERT_TRUE(IniWriteScrambled(QStringLiteral("Profile"), QStringLiteral("Password"), QStringLiteral("pw")));
    const QString stored = IniReadString(QStringLiteral("Profile"), QStringLiteral("Password"));
    // pw scrambles to 2 seed digits plus 2 per character, 6 in all.
    EXPECT_EQ(stored.size(), 6);
    EXPECT_NE(stored, QStringLiteral("pw"));
    // The lookup ignores the case of section and key names.
    EXPECT_EQ(IniReadScrambled(QStringLiteral("profile"), QStringLiteral("password")), QStringLiteral("pw"));

    // An empty value is stored as an empty string, not scrambled.
    ASSERT_TRUE(IniWriteScrambled(QStringLiteral("Profile"), QStringLiteral("Password"), QString()));
    EXPECT_TRUE(IniValueExists(QStringLiteral("Profile"), QStringLiteral("Password")));
    EXPECT_EQ(IniReadString(QStringLiteral("Profile"), QStringLiteral("Password")), QString());

    // Broken stored values read as empty; the address falls back to the default.
    IniWriteString(QStringLiteral("Client"), QStringLiteral("IP"), QStringLiteral("not hex"));
    EXPECT_EQ(IniReadScrambled(QStringLiteral("Client"), QStringLiteral("IP")), QString());
    EXPECT_EQ(GetServerAddress(), QLatin1String(kDefaultServerAddress));
    // The read after GetServerAddress returns the default, so that call stored the default in
    // scrambled form.
    EXPECT_EQ(IniReadScrambled(QStringLiteral("Client"), QStringLiteral("IP")), QLatin1String(kDefaultServerAddress));
    // AB is valid hex but only a seed, so it cannot be unscrambled and the port takes its default.
    IniWriteString(QStringLiteral("Client"), QStringLiteral("Port"), QStringLiteral("AB"));
    EXPECT_EQ(GetServerPort(), QStringLiteral("20000"));
    IniWriteScrambled(QStringLiteral("Client"), QStringLiteral("Port"), QStringLiteral("20100"));
    EXPECT_EQ(GetServerPort(), QStringLiteral("20100"));
}
