// What fits on the wire (measuring, splitting and cutting text between
// characters) and what a server's 005 reply tells the session (case mapping,
// member prefixes, channel modes).
#include "config/lang.h"
#include "irc/ircsupport.h"
#include "irc/ircwire.h"
#include "testpaths.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// The three letters give one character each of two, three and four UTF-8 bytes, so a byte budget
// can be made to fall inside each kind; only the last takes two UTF-16 units.
const QString kCyr = QStringLiteral("\u0416");                // 2 bytes in UTF-8
const QString kEuro = QStringLiteral("\u20ac");               // 3 bytes
const QString kSmile = QString::fromUtf8("\xF0\x9F\x98\x80"); // a surrogate pair, 4 bytes

// In these cases the windows-1252 size is one byte per UTF-16 unit: kSmile counts 2 there against
// 4 in UTF-8, and kEuro 1 against 3. A lone high surrogate counts 3 in UTF-8, the size of a
// replacement character, so with the x it comes to 4.
TEST(IrcWire, MeasuresTheBytesTextGoesOutAs)
{
    // utf8 and ansi hold the sizes expected from WireSize with its second argument false and true.
    const struct {
        QString text;
        qsizetype utf8, ansi;
    } cases[] = {
        {QStringLiteral("abc"), 3, 3},         {kCyr + u'a', 3, 2}, {kEuro, 3, 1}, {kSmile, 4, 2},
        {QString(QChar(0xD800)) + u'x', 4, 2}, // a lone surrogate: room for a replacement
    };
    // The comparison with toUtf8 keeps the measure from falling below the real encoded size, since
    // a piece sized by WireSize must still fit once it is encoded.
    for (const auto& c : cases) {
        EXPECT_EQ(IrcWire::WireSize(c.text, false), c.utf8) << c.text.toStdString();
        EXPECT_EQ(IrcWire::WireSize(c.text, true), c.ansi) << c.text.toStdString();
        // Never less than what the encoder makes of it.
        EXPECT_GE(IrcWire::WireSize(c.text, false), c.text.toUtf8().size()) << c.text.toStdString();
    }
}

// The blank rule, traced: with "abc def ghi" and 6 bytes the first six bytes are "abc de", and the
// blank at index 3 lies in the second half, so the piece ends after it as "abc ". In "a bcdefgh"
// the blank at index 1 lies in the first half, so the piece is cut hard at six bytes as "a bcde".
TEST(IrcWire, SplitsBetweenCharactersAndLosesNothing)
{
    // pieces is the exact split expected for text under maxBytes, with sizes counted in
    // windows-1252 when ansi is set.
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
    // Besides matching the expected pieces, each split must join back to the text, have no empty
    // piece, and never end on a high or begin on a low surrogate. In the pair case "ab" plus
    // kSmile is 6 bytes, over the budget of 5, so "ab" goes alone and kSmile with "c" fills
    // exactly 5.
    for (const auto& c : cases) {
        // With a 2-byte budget a 4-byte kSmile still makes a piece of its own, so the split keeps
        // advancing instead of stalling or yielding empty pieces.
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
    // Every 97th position from 0 is an emoji, seven in all (0 to 582); the rest cycle through 32
    // two-byte Cyrillic letters starting at U+0430.
    for (int i = 0; i < 600; ++i)
        text += i % 97 == 0 ? kSmile : QString(QChar(0x0430 + i % 32));
    // With 7 bytes, three letters fill 6 and leave a byte no letter fits, and a 4-byte emoji fits
    // beside at most one letter; the larger budgets cut through longer runs.
    for (qsizetype budget : {7, 100, 416, 510}) {
        const QStringList pieces = IrcWire::SplitText(text, budget, false);
        EXPECT_EQ(pieces.join(QString()), text) << budget;
        for (const QString& p : pieces) {
            // The byte limit is checked with toUtf8 rather than WireSize, so it holds for the
            // bytes actually encoded.
            EXPECT_LE(p.toUtf8().size(), budget) << budget;
            // Decoding and comparing fails if a piece ends between the two units of kSmile, since
            // half a pair does not survive the round trip.
            EXPECT_EQ(QString::fromUtf8(p.toUtf8()), p) << "a piece is valid UTF-8 by itself";
        }
    }
}

// In the plain case "TOPIC #a :" is 10 bytes, so 15 leaves 5: two 2-byte letters use 4 and a third
// would reach 16. In the CTCP cases the 10-byte prefix, \001 and "PING " take 16, one byte is kept
// for the closing \001, and three digits fill the rest to 20; an unclosed CTCP gets that byte too.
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
    // In the last case "AWAY :" and two kSmile make 14 bytes; one kSmile gives 10, and the cut
    // stops there rather than keep half of the second pair within 12.
    for (const auto& c : cases) {
        const QString got = IrcWire::CutLine(c.line, c.maxBytes, false);
        EXPECT_EQ(got, c.expected) << c.name;
        // The cut line is checked against its real UTF-8 size as well as against the exact text.
        EXPECT_LE(got.toUtf8().size(), c.maxBytes) << c.name;
    }
}

TEST(IrcWire, QuotingAndPlainWords)
{
    // The input holds CR, LF, a \001 before "2", a NUL before "3" and a \005. The result keeps the
    // \005 and drops the other four, so QuoteCtcp removes these characters rather than escaping
    // them.
    EXPECT_EQ(IrcWire::QuoteCtcp(QStringLiteral("1\r\n\0012\0003\005/QUIT")),
              QStringLiteral("123\005/QUIT")); // only what would end the line or the CTCP text goes
    // By these cases a plain word is non-empty, has no blank, CR or LF, and does not start with
    // ':'; other control characters such as \005 and signs such as '#' or '[' are allowed.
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
        // A fresh object per case keeps one case's tokens from carrying into the next; parsing an
        // empty string leaves the defaults.
        TIrcSupport s;
        s.Parse(QString::fromUtf8(c.tokens));
        EXPECT_EQ(s.Same(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.same) << c.tokens << " " << c.a;
        // Fold must agree with Same, so a map keyed by folded names matches names exactly as Same
        // compares them.
        EXPECT_EQ(s.Fold(QString::fromUtf8(c.a)) == s.Fold(QString::fromUtf8(c.b)), c.same) << c.tokens << " " << c.a;
    }
}

// A PREFIX value is taken only when it has one symbol per mode, no repeats and no letters as
// symbols; otherwise the previous value stays, here the default (ov)@+. An empty PREFIX= leaves no
// prefixes, -PREFIX brings back the default, and nothing from a token starting with ':' onward is
// parsed.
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
    // Ranks are positions in the PREFIX list from the highest: q is 0, a 1, o 2, h 3, v 4. Each
    // symbol shares its mode's rank, so % is 3, and a mode outside the list, such as k, ranks -1.
    EXPECT_EQ(s.ModeRank(u'h'), 3);
    EXPECT_EQ(s.SymbolRank(u'%'), 3);
    EXPECT_EQ(s.ModeRank(u'k'), -1);
    // The four comma-separated CHANMODES kinds map in order onto list, always, when-set and none:
    // b from beI, k, l, and n from imnst.
    EXPECT_EQ(s.ArgOf(u'b'), TIrcSupport::ma_List);
    EXPECT_EQ(s.ArgOf(u'k'), TIrcSupport::ma_Always);
    EXPECT_EQ(s.ArgOf(u'l'), TIrcSupport::ma_WhenSet);
    EXPECT_EQ(s.ArgOf(u'n'), TIrcSupport::ma_None);
    // Reset drops what the server sent and brings back the defaults.
    s.Reset();
    EXPECT_EQ(s.PrefixSymbols(), QStringLiteral("@+"));
}

// What a server sends as CHANMODES is kept as distinct ASCII letters per
// kind, whatever its size; a letter counts for the first kind naming it.
TEST(IrcSupport, ChannelModesKeepDistinctLettersOnly)
{
    // 65536 copies of b make each kind far longer than any real mode set. In the second case b
    // lands in the list kind first, so the b runs before k and l count for nothing and those kinds
    // keep only k and l.
    const QString huge = QString(65536, u'b');
    const struct {
        QString tokens;
        const char* list;
        const char* always;
        const char* whenSet;
    } cases[] = {
        {QStringLiteral("CHANMODES=beI,k,l,imnst"), "beI", "k", "l"},
        {QStringLiteral("CHANMODES=") + huge + u',' + huge + QStringLiteral("k,") + huge + QStringLiteral("l,n"), "b",
         "k", "l"},
        {QStringLiteral("CHANMODES=bb1@\u00e9e,k:k%,l l,"), "be", "k", "l"},
        {QStringLiteral("CHANMODES=b,b,b,"), "b", "", ""},
        {QStringLiteral("CHANMODES=") + QString::fromUtf8("b\xc3\xa9\xef\xbc\xa1,k,l"), "b", "k",
         "l"},                                              // é and a wide A
        {QStringLiteral("CHANMODES=b,k"), "beI", "k", "l"}, // too few kinds: the classic ones stay
    };
    for (const auto& c : cases) {
        TIrcSupport s;
        // In the third case digits, signs, blanks and é are dropped and the repeated b and k are
        // kept once, giving be, k and l. With only two kinds the token is ignored and the defaults
        // beI, k and l stay.
        s.Parse(c.tokens);
        EXPECT_EQ(s.ListModes(), QString::fromUtf8(c.list)) << c.tokens.left(60).toStdString();
        EXPECT_EQ(s.AlwaysModes(), QString::fromUtf8(c.always)) << c.tokens.left(60).toStdString();
        EXPECT_EQ(s.WhenSetModes(), QString::fromUtf8(c.whenSet)) << c.tokens.left(60).toStdString();
    }
}

} // namespace

// Leading parameters are kept before the trailing text unless the text names them as words of
// their own, as happens with "2 2" and the second "ann". A name found only inside a longer word
// stays. The colon starting the trailing text goes, runs of blanks become one, and an empty
// trailing parameter leaves just the blank after the last word.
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

// Numeric replies worded by the language file, in both shipped languages;
// the server's values go in as text, and a reply that does not fit its form
// keeps the server's own text.
TEST(IrcWire, NumericRepliesReadInTheUsersLanguage)
{
    // allText marks params that hold only the server's text, with no leading parameters. For those
    // the values are read from the text: in 251 the 3, 1 and 2 come from the sentence.
    const struct {
        int numeric;
        const char* params;
        bool allText;
        const char* english;
        const char* german;
    } cases[] = {
        {251, "There are 3 users and 1 invisible on 2 servers", true, "3 users and 1 more on 2 servers",
         "3 Benutzer und 1 weitere auf 2 Servern"},
        {252, "1 :operator(s) online", false, "1 IRC operators online", "1 IRC-Operatoren online"},
        {253, "4 :unknown connection(s)", false, "4 unknown connections", "4 unbekannte Verbindungen"},
        {254, "7 :channels formed", false, "7 rooms", "7 Räume"},
        {255, "I have 2 clients and 0 servers", true, "This server: 2 clients and 0 servers",
         "Dieser Server: 2 Clients und 0 Server"},
        {265, "2 5 :Current local users: 2, Max: 5", false, "Users on this server: 2, at most 5",
         "Benutzer auf diesem Server: 2, höchstens 5"},
        // Without the numbers in front: the ones in the text.
        {266, "Current global users: 9, Max: 12", true, "Users in the network: 9, at most 12",
         "Benutzer im Netz: 9, höchstens 12"},
        {375, "- irc.test Message of the Day -", true, "Message of the day:", "Nachricht des Tages:"},
        {372, "- Have fun :) and mind the rules :P", true, "- Have fun :) and mind the rules :P",
         "- Have fun :) and mind the rules :P"},
        {376, "End of MOTD command", true, "End of the message of the day", "Ende der Nachricht des Tages"},
        {422, "MOTD File is missing", true, "This server has no message of the day",
         "Dieser Server hat keine Nachricht des Tages"},
        {311, "bob ~b host.test * :Bob Real", false, "bob is ~b@host.test (Bob Real)",
         "bob ist ~b@host.test (Bob Real)"},
        {312, "bob irc.test :The test server", false, "bob is on server irc.test (The test server)",
         "bob ist auf dem Server irc.test (The test server)"},
        {313, "bob :is an IRC operator", false, "bob is an IRC operator", "bob ist IRC-Operator"},
        {317, "bob 42 1700000000 :seconds idle, signon time", false, "bob has been idle for 42 seconds",
         "bob ist seit 42 Sekunden untätig"},
        {318, "bob :End of /WHOIS list.", false, "End of WHOIS for bob", "Ende von WHOIS für bob"},
        {319, "bob :@#a +#b", false, "bob is in @#a +#b", "bob ist in @#a +#b"},
        {330, "bob bobacct :is logged in as", false, "bob is logged in as bobacct", "bob ist angemeldet als bobacct"},
        {338, "bob 10.0.0.1 :is actually using host", false, "bob is actually using host 10.0.0.1",
         "bob verwendet tatsächlich den Host 10.0.0.1"},
        {671, "bob :is using a secure connection", false, "bob uses a secure connection",
         "bob verwendet eine sichere Verbindung"},
        {301, "bob :gone fishing", false, "bob is away: gone fishing", "bob ist abwesend: gone fishing"},
        {305, "You are no longer marked as being away", true, "You are no longer marked as away.",
         "Du bist nicht mehr als abwesend markiert."},
        {332, "#a :the topic: with colons", false, "Topic of #a: the topic: with colons",
         "Thema von #a: the topic: with colons"},
        {353, "= #a :@ann +bob", false, "Members of #a: @ann +bob", "Mitglieder von #a: @ann +bob"},
        {401, "bob :No such nick/channel", false, "bob: no such nick or room",
         "bob: Spitzname oder Raum gibt es nicht"},
        {404, "#a :Cannot send to channel", false, "Cannot send to #a", "Kann nicht an #a senden"},
        {421, "FOO :Unknown command", false, "FOO: unknown command", "FOO: unbekannter Befehl"},
        {433, "bob :Nickname is already in use", false, "bob: this nick is already in use",
         "bob: dieser Spitzname ist schon vergeben"},
        {441, "bob #a :They aren't on that channel", false, "bob is not in #a", "bob ist nicht in #a"},
        {461, "JOIN :Not enough parameters", false, "JOIN: not enough parameters", "JOIN: zu wenige Parameter"},
        {482, "#a :You're not channel operator", false, "#a: you are not a room operator",
         "#a: Du bist kein Raumoperator"},
        {900, "me!u@h acct :You are now logged in as acct", false, "You are now logged in as acct",
         "Du bist jetzt angemeldet als acct"},
        {904, "SASL authentication failed", true, "Login failed", "Anmeldung fehlgeschlagen"},
        {908, "PLAIN,EXTERNAL :are available SASL mechanisms", false,
         "The server offers these login methods: PLAIN,EXTERNAL",
         "Der Server bietet diese Anmeldeverfahren an: PLAIN,EXTERNAL"},
        // A numeric without a form keeps the server's text.
        {250, "Highest connection count: 3", true, "Highest connection count: 3", "Highest connection count: 3"},
        {4, "srv 1.0 iow ov", false, "srv 1.0 iow ov", "srv 1.0 iow ov"},
        // Hostile or odd replies. Too few parameters (and no numbers to stand
        // in): the server's text as it is.
        {441, "bob", false, "bob", "bob"},
        {311, "bob ~b", false, "bob ~b", "bob ~b"},
        {265, "Current local users: many", true, "Current local users: many", "Current local users: many"},
        // Directives in what the server sent are text.
        {401, "%s%n%1:s%% :No such nick", false, "%s%n%1:s%%: no such nick or room",
         "%s%n%1:s%%: Spitzname oder Raum gibt es nicht"},
        {301, "%1 :%s %d %s%s", false, "%1 is away: %s %d %s%s", "%1 ist abwesend: %s %d %s%s"},
        {332, "#a :%0:s %2:s", false, "Topic of #a: %0:s %2:s", "Thema von #a: %0:s %2:s"},
        // An empty trailing parameter is an empty value.
        {301, "bob :", false, "bob is away: ", "bob ist abwesend: "},
        {332, "#a :", false, "Topic of #a: ", "Thema von #a: "},
        {372, "", true, "", ""},
    };
    // ReplyText takes its forms from the language file opened last, so each language is opened
    // before its cases run, and the file is closed once after both.
    const QString langs[] = {QStringLiteral("english"), QStringLiteral("deutsch")};
    for (int lang = 0; lang < 2; ++lang) {
        ASSERT_TRUE(
            OpenLanguageFile(TestSourceDir() + QStringLiteral("/data/lang/") + langs[lang] + QStringLiteral(".tli")));
        for (const auto& c : cases) {
            const QString expected = QString::fromUtf8(lang == 0 ? c.english : c.german);
            // Both columns also show the server's own text passing unchanged where no form fits,
            // and directives such as %s or %1 inside a value staying literal instead of being
            // expanded.
            EXPECT_EQ(IrcWire::ReplyText(c.numeric, QString::fromUtf8(c.params), c.allText), expected)
                << langs[lang].toStdString() << ' ' << c.numeric << ' ' << c.params;
        }
    }
    CloseLanguage();
}

TEST(IrcWire, EveryReplyFormTakesOnlyTextPlaceholders)
{
    // Each form of both languages fills from parameters (no other directive
    // a server's value could be read as), and both languages word the same
    // numerics.
    QStringList keys[2];
    const QString langs[] = {QStringLiteral("english"), QStringLiteral("deutsch")};
    for (int lang = 0; lang < 2; ++lang) {
        ASSERT_TRUE(
            OpenLanguageFile(TestSourceDir() + QStringLiteral("/data/lang/") + langs[lang] + QStringLiteral(".tli")));
        // The forms come from the IrcReplies section of the open file as pairs of key and form.
        const auto forms = LangSectionValues(QStringLiteral("IrcReplies"));
        EXPECT_GE(forms.size(), 60) << langs[lang].toStdString();
        for (const auto& [key, form] : forms) {
            keys[lang] << key;
            QStringList params;
            // Each form is filled with eight values, v0 to v7. A leftover '%' after filling marks
            // a directive FillReply did not replace, and an empty result marks a form that
            // produced nothing.
            for (int i = 0; i < 8; ++i)
                params << QStringLiteral("v%1").arg(i);
            const QString filled = IrcWire::FillReply(form, params);
            EXPECT_FALSE(filled.isEmpty()) << langs[lang].toStdString() << ' ' << key.toStdString();
            EXPECT_FALSE(filled.contains(u'%')) << langs[lang].toStdString() << ' ' << key.toStdString();
        }
    }
    // The keys are compared as ordered lists, so both files must word the same numerics in the
    // same order.
    EXPECT_EQ(keys[0], keys[1]);
    CloseLanguage();
}
