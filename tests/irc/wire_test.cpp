// What fits on the wire (measuring, splitting and cutting text between
// characters) and what a server's 005 reply tells the session (case mapping,
// member prefixes, channel modes).
#include "irc/ircsupport.h"
#include "irc/ircwire.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

const QString kCyr = QStringLiteral("\u0416");                // 2 bytes in UTF-8
const QString kEuro = QStringLiteral("\u20ac");               // 3 bytes
const QString kSmile = QString::fromUtf8("\xF0\x9F\x98\x80"); // a surrogate pair, 4 bytes

TEST(IrcWire, MeasuresTheBytesTextGoesOutAs)
{
    const struct {
        QString text;
        qsizetype utf8, ansi;
    } cases[] = {
        {QStringLiteral("abc"), 3, 3},         {kCyr + u'a', 3, 2}, {kEuro, 3, 1}, {kSmile, 4, 2},
        {QString(QChar(0xD800)) + u'x', 4, 2}, // a lone surrogate: room for a replacement
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IrcWire::WireSize(c.text, false), c.utf8) << c.text.toStdString();
        EXPECT_EQ(IrcWire::WireSize(c.text, true), c.ansi) << c.text.toStdString();
        // Never less than what the encoder makes of it.
        EXPECT_GE(IrcWire::WireSize(c.text, false), c.text.toUtf8().size()) << c.text.toStdString();
    }
}

TEST(IrcWire, SplitsBetweenCharactersAndLosesNothing)
{
    const struct {
        const char* name;
        QString text;
        qsizetype maxBytes;
        bool ansi;
        QStringList pieces;
    } cases[] = {
        {"fits", QStringLiteral("hello"), 10, false, {"hello"}},
        {"ascii without blanks", QStringLiteral("abcdefg"), 3, false, {"abc", "def", "g"}},
        {"a blank in the second half ends the piece", QStringLiteral("abc def ghi"), 6, false, {"abc ", "def ", "ghi"}},
        {"a blank early in the piece does not", QStringLiteral("a bcdefgh"), 6, false, {"a bcde", "fgh"}},
        {"two-byte letters never halved", kCyr.repeated(5), 5, false, {kCyr.repeated(2), kCyr.repeated(2), kCyr}},
        {"a surrogate pair stays whole",
         QStringLiteral("ab") + kSmile + QStringLiteral("cd"),
         5,
         false,
         {QStringLiteral("ab"), kSmile + u'c', QStringLiteral("d")}},
        {"a budget below one character still moves on", kSmile + kSmile, 2, false, {kSmile, kSmile}},
        {"windows-1252 counts one byte a unit", kCyr.repeated(5), 2, true, {kCyr.repeated(2), kCyr.repeated(2), kCyr}},
        {"empty text", QString(), 5, false, {}},
    };
    for (const auto& c : cases) {
        const QStringList got = IrcWire::SplitText(c.text, c.maxBytes, c.ansi);
        EXPECT_EQ(got, c.pieces) << c.name;
        EXPECT_EQ(got.join(QString()), c.text) << c.name;
        for (const QString& p : got) {
            EXPECT_FALSE(p.isEmpty()) << c.name;
            EXPECT_FALSE(p.back().isHighSurrogate()) << c.name;
            EXPECT_FALSE(p.front().isLowSurrogate()) << c.name;
        }
    }
}

TEST(IrcWire, LongTextSplitsIntoPiecesThatEachFit)
{
    // 600 Cyrillic letters with an emoji now and then, as a user might paste.
    QString text;
    for (int i = 0; i < 600; ++i)
        text += i % 97 == 0 ? kSmile : QString(QChar(0x0430 + i % 32));
    for (qsizetype budget : {7, 100, 416, 510}) {
        const QStringList pieces = IrcWire::SplitText(text, budget, false);
        EXPECT_EQ(pieces.join(QString()), text) << budget;
        for (const QString& p : pieces) {
            EXPECT_LE(p.toUtf8().size(), budget) << budget;
            EXPECT_EQ(QString::fromUtf8(p.toUtf8()), p) << "a piece is valid UTF-8 by itself";
        }
    }
}

TEST(IrcWire, CutsWholeLinesKeepingCtcpClosed)
{
    const struct {
        const char* name;
        QString line;
        qsizetype maxBytes;
        QString expected;
    } cases[] = {
        {"fits", QStringLiteral("TOPIC #a :hi"), 20, QStringLiteral("TOPIC #a :hi")},
        {"plain text", QStringLiteral("TOPIC #a :") + kCyr.repeated(10), 15,
         QStringLiteral("TOPIC #a :") + kCyr.repeated(2)},
        {"ctcp keeps its closing byte", QStringLiteral("NOTICE b :\001PING 1234567890\001"), 20,
         QStringLiteral("NOTICE b :\001PING 123\001")},
        {"ctcp that was never closed is closed", QStringLiteral("NOTICE b :\001PING 1234567890"), 20,
         QStringLiteral("NOTICE b :\001PING 123\001")},
        {"no pair is split", QStringLiteral("AWAY :") + kSmile + kSmile, 12, QStringLiteral("AWAY :") + kSmile},
    };
    for (const auto& c : cases) {
        const QString got = IrcWire::CutLine(c.line, c.maxBytes, false);
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_LE(got.toUtf8().size(), c.maxBytes) << c.name;
    }
}

TEST(IrcWire, QuotingAndPlainWords)
{
    EXPECT_EQ(IrcWire::QuoteCtcp(QStringLiteral("1\r\n\0012\0003\005/QUIT")),
              QStringLiteral("123\005/QUIT")); // only what would end the line or the CTCP text goes
    const std::pair<const char*, bool> words[] = {{"bob", true},   {"#room", true},  {"", false},
                                                  {"a b", false},  {":x", false},    {"a\r", false},
                                                  {"a\nb", false}, {"#a\005", true}, {"[x]", true}};
    for (const auto& [w, plain] : words)
        EXPECT_EQ(IrcWire::IsPlainWord(QString::fromUtf8(w)), plain) << w;
}

TEST(IrcSupport, CaseMappings)
{
    const struct {
        const char* tokens;
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"", "BOB", "bob", true}, // rfc1459 until the server says otherwise
        {"", "[a]\\~", "{A}|^", true},
        {"CASEMAPPING=ascii", "BOB", "bob", true},
        {"CASEMAPPING=ascii", "[a]", "{a}", false},
        {"CASEMAPPING=strict-rfc1459", "[a]\\", "{a}|", true},
        {"CASEMAPPING=strict-rfc1459", "a~", "a^", false},
        {"CASEMAPPING=rfc1459", "a~", "A^", true},
        {"CASEMAPPING=unknown", "a~", "A^", true},
        {"", "bob", "bo", false},
        {"", "\u00c4", "\u00e4", false}, // letters outside ASCII are not folded by servers
    };
    for (const auto& c : cases) {
        TIrcSupport s;
        s.Parse(QString::fromUtf8(c.tokens));
        EXPECT_EQ(s.Same(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.same) << c.tokens << " " << c.a;
        EXPECT_EQ(s.Fold(QString::fromUtf8(c.a)) == s.Fold(QString::fromUtf8(c.b)), c.same) << c.tokens << " " << c.a;
    }
}

TEST(IrcSupport, PrefixesAndChannelModes)
{
    const struct {
        const char* tokens;
        const char* modes;
        const char* symbols;
    } cases[] = {
        {"", "ov", "@+"},
        {"RFC2812 PREFIX=(qaohv)~&@%+ CHANTYPES=#&+ :are supported", "qaohv", "~&@%+"},
        {"PREFIX=(ohv)@%+", "ohv", "@%+"},
        {"PREFIX=", "", ""},
        {"PREFIX=(ov)@", "ov", "@+"},          // not one symbol per mode: ignored
        {"PREFIX=(oo)@@", "ov", "@+"},         // repeated: ignored
        {"PREFIX=(o1)@a", "ov", "@+"},         // letters as symbols: ignored
        {":PREFIX=(h)% trailing", "ov", "@+"}, // the trailing text is no token
        {"PREFIX=(ohv)@%+ -PREFIX", "ov", "@+"},
    };
    for (const auto& c : cases) {
        TIrcSupport s;
        s.Parse(QString::fromUtf8(c.tokens));
        EXPECT_EQ(s.PrefixModes(), QString::fromUtf8(c.modes)) << c.tokens;
        EXPECT_EQ(s.PrefixSymbols(), QString::fromUtf8(c.symbols)) << c.tokens;
    }
    TIrcSupport s;
    s.Parse(QStringLiteral("PREFIX=(qaohv)~&@%+ CHANMODES=beI,k,l,imnst"));
    EXPECT_EQ(s.ModeRank(u'h'), 3);
    EXPECT_EQ(s.SymbolRank(u'%'), 3);
    EXPECT_EQ(s.ModeRank(u'k'), -1);
    EXPECT_EQ(s.ArgOf(u'b'), TIrcSupport::ma_List);
    EXPECT_EQ(s.ArgOf(u'k'), TIrcSupport::ma_Always);
    EXPECT_EQ(s.ArgOf(u'l'), TIrcSupport::ma_WhenSet);
    EXPECT_EQ(s.ArgOf(u'n'), TIrcSupport::ma_None);
    s.Reset();
    EXPECT_EQ(s.PrefixSymbols(), QStringLiteral("@+"));
}

} // namespace

TEST(IrcWire, ServerRepliesReadAsPeopleReadThem)
{
    const struct {
        const char* params;
        const char* readable;
    } cases[] = {
        {"2 2 :Current local users: 2, Max: 2", "Current local users: 2, Max: 2"},
        {"1 :operator(s) online", "1 operator(s) online"},
        {"bob :No such nick/channel", "bob No such nick/channel"},
        // A name that is only part of a word of the text is still named.
        {"ann :No such nick/channel", "ann No such nick/channel"},
        {"ann :ann is away", "ann is away"},
        {"- Welcome to the server", "- Welcome to the server"},
        {"PREFIX=(ov)@+ CHANTYPES=# :are supported by this server",
         "PREFIX=(ov)@+ CHANTYPES=# are supported by this server"},
        {"#room  :Cannot send to channel", "#room Cannot send to channel"},
        {"srv.example 1.0 iow ov", "srv.example 1.0 iow ov"},
        {"", ""},
        {"x :", "x "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IrcWire::ReadableText(QString::fromUtf8(c.params)), QString::fromUtf8(c.readable)) << c.params;
}
