// The message parser and writer: the IRC message format (tags, source,
// verb, parameters split at runs of blanks, the trailing parameter) and the
// message-tags rules (escapes, empty and missing values, duplicate keys),
// what a hostile server can make it hold, and writing messages back out.
#include "irc/ircmessage.h"

#include <gtest/gtest.h>

#include <QByteArrayList>
#include <optional>
#include <utility>
#include <vector>

namespace {

using Tags = std::vector<std::pair<QByteArray, QByteArray>>;

// The parts of one message held in owned byte arrays, so that a parsed message, a wanted one and
// one built for writing are compared alike; source is optional so that a message without a source
// is told apart from one whose source is empty.
struct Atoms {
    Tags tags;
    std::optional<QByteArray> source;
    QByteArray verb;
    QByteArrayList params;
};

// Copies every part out of the message's views in the order the message keeps them: tags by index,
// the source only when HasSource says there is one, then the verb and each parameter, so the
// result outlives the parsed line the views point into.
Atoms atomsOf(const IrcMessage& m)
{
    Atoms a;
    for (int i = 0; i < m.TagCount(); ++i)
        a.tags.emplace_back(m.TagAt(i).key.toByteArray(), m.TagAt(i).value.toByteArray());
    if (m.HasSource())
        a.source = m.Source().toByteArray();
    a.verb = m.Verb().toByteArray();
    for (int i = 0; i < m.ParamCount(); ++i)
        a.params << m.Param(i).toByteArray();
    return a;
}

// Renders the parts as one string so a failed EXPECT_EQ prints whole messages side by side;
// brackets make an empty parameter visible, e.g. params {"bar", ""} give " [bar] []", and an
// absent source prints as "(none)".
std::string show(const Atoms& a)
{
    QByteArray out;
    for (const auto& [k, v] : a.tags)
        out += "tag[" + k + "=" + v + "] ";
    out += "source[" + (a.source ? *a.source : QByteArray("(none)")) + "] verb[" + a.verb + "]";
    for (const QByteArray& p : a.params)
        out += " [" + p + "]";
    return out.toStdString();
}

struct ParseCase {
    const char* name;
    QByteArray line;
    Atoms want;
};

TEST(IrcMessage, ParsesTheMessageFormat)
{
    // Only a colon starts the trailing parameter: "foo bar baz :" ends with an empty third
    // parameter while ":src AWAY " has none, and a tab stays inside a word because only blanks
    // split. The tag cases fix the unescaping and the rule that a repeated key keeps its first
    // place but takes its last value.
    const ParseCase cases[] = {
        {"plain", "foo bar baz asdf", {{}, std::nullopt, "foo", {"bar", "baz", "asdf"}}},
        {"source", ":coolguy foo bar baz asdf", {{}, "coolguy", "foo", {"bar", "baz", "asdf"}}},
        {"trailing", "foo bar baz :asdf quux", {{}, std::nullopt, "foo", {"bar", "baz", "asdf quux"}}},
        {"empty trailing kept", "foo bar baz :", {{}, std::nullopt, "foo", {"bar", "baz", ""}}},
        {"trailing starting with a colon", "foo bar baz ::asdf", {{}, std::nullopt, "foo", {"bar", "baz", ":asdf"}}},
        {"trailing keeps its blanks",
         ":coolguy foo bar baz :  asdf quux ",
         {{}, "coolguy", "foo", {"bar", "baz", "  asdf quux "}}},
        {"colons inside the trailing", ":coolguy PRIVMSG bar :lol :) ", {{}, "coolguy", "PRIVMSG", {"bar", "lol :) "}}},
        {"join with and without colon", ":src JOIN :#chan", {{}, "src", "JOIN", {"#chan"}}},
        {"join without colon", ":src JOIN #chan", {{}, "src", "JOIN", {"#chan"}}},
        {"no parameters, trailing blank", ":src AWAY ", {{}, "src", "AWAY", {}}},
        {"a tab is no blank", ":cool\tguy foo bar baz", {{}, "cool\tguy", "foo", {"bar", "baz"}}},
        {"control codes in the source",
         ":coolguy!ag@net\x03"
         "5w\x03ork.admin PRIVMSG foo :bar baz",
         {{},
          "coolguy!ag@net\x03"
          "5w\x03ork.admin",
          "PRIVMSG",
          {"foo", "bar baz"}}},
        {"runs of blanks separate once",
         ":gravel.example 432  #momo :Erroneous Nickname: Illegal characters",
         {{}, "gravel.example", "432", {"#momo", "Erroneous Nickname: Illegal characters"}}},
        {"blanks at the end",
         ":services.example MODE #foo-bar +o foobar  ",
         {{}, "services.example", "MODE", {"#foo-bar", "+o", "foobar"}}},
        {"mode with a trailing argument",
         ":SomeOp MODE #channel +oo SomeUser :AnotherUser",
         {{}, "SomeOp", "MODE", {"#channel", "+oo", "SomeUser", "AnotherUser"}}},
        {"only a verb", "COMMAND", {{}, std::nullopt, "COMMAND", {}}},
        {"a source of a colon", "::double 200 x", {{}, ":double", "200", {"x"}}},
        {"leading blanks", "   PING :x", {{}, std::nullopt, "PING", {"x"}}},
        // Tags.
        {"tags with and without values",
         "@a=b;c=32;k;rt=ql7 foo",
         {{{"a", "b"}, {"c", "32"}, {"k", ""}, {"rt", "ql7"}}, std::nullopt, "foo", {}}},
        {"escaped values",
         "@a=b\\\\and\\nk;c=72\\s45;d=gh\\:764 foo",
         {{{"a", "b\\and\nk"}, {"c", "72 45"}, {"d", "gh;764"}}, std::nullopt, "foo", {}}},
        {"empty and missing values, then a source",
         "@c;h=;a=b :quux ab cd",
         {{{"c", ""}, {"h", ""}, {"a", "b"}}, "quux", "ab", {"cd"}}},
        {"vendor and client tags",
         "@tag1=value1;tag2;vendor1/tag3=value2;+vendor2/tag4= :irc.example.com COMMAND param1 param2 :param3 param3",
         {{{"tag1", "value1"}, {"tag2", ""}, {"vendor1/tag3", "value2"}, {"+vendor2/tag4", ""}},
          "irc.example.com",
          "COMMAND",
          {"param1", "param2", "param3 param3"}}},
        {"every escape",
         "@foo=\\\\\\\\\\:\\\\s\\s\\r\\n COMMAND",
         {{{"foo", "\\\\;\\s \r\n"}}, std::nullopt, "COMMAND", {}}},
        {"escapes read one at a time",
         "@tag1=value\\\\ntest COMMAND",
         {{{"tag1", "value\\ntest"}}, std::nullopt, "COMMAND", {}}},
        {"a needless backslash is dropped",
         "@tag1=value\\1 COMMAND",
         {{{"tag1", "value1"}}, std::nullopt, "COMMAND", {}}},
        {"a backslash at the end of a value is dropped",
         "@tag1=value1\\ COMMAND",
         {{{"tag1", "value1"}}, std::nullopt, "COMMAND", {}}},
        {"a backslash at the end of the last value, before the source",
         "@a=x;b=\\ :src COMMAND",
         {{{"a", "x"}, {"b", ""}}, "src", "COMMAND", {}}},
        {"duplicate keys: the last value wins, in the first place",
         "@tag1=1;tag2=3;tag3=4;tag1=5;vendor/tag2=8 COMMAND",
         {{{"tag1", "5"}, {"tag2", "3"}, {"tag3", "4"}, {"vendor/tag2", "8"}}, std::nullopt, "COMMAND", {}}},
        {"empty keys are nothing", "@;=x;a;; COMMAND", {{{"a", ""}}, std::nullopt, "COMMAND", {}}},
        {"a value with an equals sign", "@a=b=c COMMAND", {{{"a", "b=c"}}, std::nullopt, "COMMAND", {}}},
        {"blanks between the parts", "@a=1   :src   VERB   x   :y z", {{{"a", "1"}}, "src", "VERB", {"x", "y z"}}},
    };
    // ASSERT stops the whole test at the first line that does not parse, since comparing the parts
    // of an invalid message would only add noise; valid lines are then compared part by part
    // through show.
    for (const ParseCase& c : cases) {
        const IrcMessage m = IrcMessage::Parse(c.line);
        ASSERT_TRUE(m.IsValid()) << c.name;
        const Atoms got = atomsOf(m);
        EXPECT_EQ(show(got), show(c.want)) << c.name;
    }
}

// Numeric gives a number only for a verb of exactly three digits; four digits, a letter among
// digits or a word verb all give -1.
TEST(IrcMessage, NumericsParametersAndTheRawRest)
{
    const struct {
        QByteArray line;
        int numeric;
    } numerics[] = {{":s 001 me :hi", 1}, {":s 433 * x :in use", 433}, {":s 1234 x", -1},
                    {":s 0a1 x", -1},     {":s PRIVMSG x :y", -1},     {":s 999 x", 999}};
    for (const auto& n : numerics)
        EXPECT_EQ(IrcMessage::Parse(n.line).Numeric(), n.numeric) << n.line.constData();

    // Two blanks before "x" check that RawFrom starts at the parameter itself: index 1 is "x", so
    // the raw rest is "x :tail text" with the trailing colon kept, index 2 starts at that colon,
    // and index 3, past the last parameter, is empty like Param(7).
    const QByteArray line = ":n!u@h PRIVMSG #r  x :tail text";
    const IrcMessage m = IrcMessage::Parse(line);
    EXPECT_EQ(m.SourceNick(), QByteArrayView("n"));
    // Is compares the whole verb without regard to case, so "privmsg" matches and the shorter
    // "PRIVMS" does not.
    EXPECT_TRUE(m.Is("privmsg"));
    EXPECT_FALSE(m.Is("PRIVMS"));
    EXPECT_TRUE(m.HasTrailing());
    EXPECT_EQ(m.RawFrom(1), QByteArrayView("x :tail text"));
    EXPECT_EQ(m.RawFrom(2), QByteArrayView(":tail text"));
    EXPECT_TRUE(m.RawFrom(3).isEmpty());
    EXPECT_TRUE(m.Param(7).isEmpty());
    EXPECT_EQ(m.LastParam(), QByteArrayView("tail text"));
    // present starts true so that the check shows TagValue itself clears it for a tag the line
    // lacks.
    bool present = true;
    EXPECT_TRUE(m.TagValue("time", &present).isEmpty());
    EXPECT_FALSE(present);
}

TEST(IrcMessage, WhatAHostileServerSendsIsBounded)
{
    // Nothing, or tags and a source without a verb: no message.
    for (const char* bad : {"", "    ", "@a=b", "@a=b ", ":src", ":src   ", "@a :src"})
        EXPECT_FALSE(IrcMessage::Parse(bad).IsValid()) << bad;
    // Error tells a line with nothing in it apart from one that has tags and a source but no verb.
    EXPECT_EQ(IrcMessage::Parse("").Error(), IrcMessage::pe_Empty);
    EXPECT_EQ(IrcMessage::Parse("@a :src").Error(), IrcMessage::pe_NoVerb);

    // A tags section beyond the limit makes no message; at the limit it does.
    const QByteArray atLimit = "@k=" + QByteArray(IrcMessage::kMaxTagBytes - 2, 'v') + " PING";
    // With N for kMaxTagBytes, the section after '@' is "k=" plus N-2 letters, exactly N bytes,
    // and parses with the whole value; one more letter makes N+1 bytes and the parse fails with
    // pe_TagsTooLong.
    EXPECT_TRUE(IrcMessage::Parse(atLimit).IsValid());
    EXPECT_EQ(IrcMessage::Parse(atLimit).TagValue("k").size(), IrcMessage::kMaxTagBytes - 2);
    const QByteArray beyond = "@k=" + QByteArray(IrcMessage::kMaxTagBytes - 1, 'v') + " PING";
    EXPECT_EQ(IrcMessage::Parse(beyond).Error(), IrcMessage::pe_TagsTooLong);

    // More tags than are kept: the first ones count, the rest are ignored,
    // and the line is still read.
    QByteArray many = "@";
    // A hundred tags t0 to t99 and a final ';' whose empty key counts for nothing; t31 kept and
    // t32 absent put the cut between the 32nd and 33rd tag, in the order they came.
    for (int i = 0; i < 100; ++i)
        many += "t" + QByteArray::number(i) + "=" + QByteArray::number(i) + ";";
    many += " :src PRIVMSG #r :hi";
    const IrcMessage m = IrcMessage::Parse(many);
    ASSERT_TRUE(m.IsValid());
    EXPECT_EQ(m.TagCount(), IrcMessage::kMaxTags);
    EXPECT_EQ(m.TagValue("t31"), QByteArrayView("31"));
    EXPECT_FALSE(m.HasTag("t32"));
    // Param(0) is "#r", so "hi" at index 1 shows that the source, verb and parameters after the
    // dropped tags were still read.
    EXPECT_EQ(m.Param(1), QByteArrayView("hi"));

    // A value made of escapes, one at the very end.
    const QByteArray escapes = "@x=" + QByteArray("\\s").repeated(2000) + "\\ PING";
    // Each "\s" becomes one blank and the lone backslash just before the blank that ends the tags
    // is dropped, so the value is exactly 2000 blanks.
    const IrcMessage e = IrcMessage::Parse(escapes);
    EXPECT_EQ(e.TagValue("x"), QByteArray(2000, ' '));

    // Parameters beyond fifteen: the fifteenth is the rest of the line.
    QByteArray params = ":s VERB";
    // Twenty middle parameters; Param(14) holding "p15" through "p20" with their blanks makes
    // index 14 the last one kept, so the count of fifteen and the rest-of-line rule are checked
    // together.
    for (int i = 1; i <= 20; ++i)
        params += " p" + QByteArray::number(i);
    const IrcMessage p = IrcMessage::Parse(params);
    ASSERT_EQ(p.ParamCount(), IrcMessage::kMaxParams);
    EXPECT_EQ(p.Param(13), QByteArrayView("p14"));
    EXPECT_EQ(p.Param(14), QByteArrayView("p15 p16 p17 p18 p19 p20"));
}

TEST(IrcMessage, WritesMessagesBack)
{
    struct Case {
        const char* name;
        Atoms atoms;
        QByteArray line; // empty: cannot be written
    };
    // An empty last parameter and one with blanks or a leading colon get a colon so they read back
    // the same; a tab needs none since only blanks split. A blank or nothing in a middle
    // parameter, a line break anywhere, an empty verb or a blank in a tag key cannot be written,
    // and ToLine gives an empty array for them.
    const Case cases[] = {
        {"plain", {{}, std::nullopt, "foo", {"bar", "baz", "asdf"}}, "foo bar baz asdf"},
        {"no parameters", {{}, "src", "AWAY", {}}, ":src AWAY"},
        {"an empty last parameter gets its colon", {{}, "src", "AWAY", {""}}, ":src AWAY :"},
        {"a last parameter with blanks", {{}, std::nullopt, "foo", {"bar", "asdf quux"}}, "foo bar :asdf quux"},
        {"a last parameter starting with a colon", {{}, std::nullopt, "foo", {":asdf"}}, "foo ::asdf"},
        {"only blanks", {{}, "coolguy", "foo", {"bar", "  "}}, ":coolguy foo bar :  "},
        {"a tab needs no colon", {{}, "coolguy", "foo", {"b\tar", "baz"}}, ":coolguy foo b\tar baz"},
        {"an empty tag value is written as none", {{{"asd", ""}}, "coolguy", "foo", {"bar"}}, "@asd :coolguy foo bar"},
        {"escaped values",
         {{{"a", "b\\and\nk"}, {"d", "gh;764"}}, std::nullopt, "foo", {"par1", "par2"}},
         "@a=b\\\\and\\nk;d=gh\\:764 foo par1 par2"},
        {"every escape",
         {{{"foo", "\\\\;\\s \r\n"}}, std::nullopt, "COMMAND", {}},
         "@foo=\\\\\\\\\\:\\\\s\\s\\r\\n COMMAND"},
        {"a middle parameter with a blank", {{}, std::nullopt, "foo", {"a b", "c"}}, ""},
        {"an empty middle parameter", {{}, std::nullopt, "foo", {"", "c"}}, ""},
        {"a line break in a parameter", {{}, std::nullopt, "PRIVMSG", {"#r", "hi\r\nQUIT"}}, ""},
        {"no verb", {{}, std::nullopt, "", {"x"}}, ""},
        {"a tag key with a blank", {{{"a b", "1"}}, std::nullopt, "foo", {}}, ""},
    };
    // Builds the message through the setters in the order a line lists its parts, tags first, so
    // the written tags keep the order of the case.
    for (const Case& c : cases) {
        IrcMessage m;
        for (const auto& [k, v] : c.atoms.tags)
            m.AddTag(k, v);
        if (c.atoms.source)
            m.SetSource(*c.atoms.source);
        m.SetVerb(c.atoms.verb);
        for (const QByteArray& p : c.atoms.params)
            m.AddParam(p);
        EXPECT_EQ(m.ToLine(), c.line) << c.name;
        // An unwritable case has no line to read back, so only its empty result is checked.
        if (c.line.isEmpty())
            continue;
        // What is written reads back as the same message.
        EXPECT_EQ(show(atomsOf(IrcMessage::Parse(c.line))), show(c.atoms)) << c.name;
    }
}

// Parse, write, parse again and compare parts rather than text: the written line may differ from
// the input, as ":s MODE #r +o x  " loses its end blanks and the needless "\x" escape is read as a
// plain "x", yet both readings must give the same message.
TEST(IrcMessage, ParsedLinesWriteBackToTheSameMessage)
{
    const QByteArray lines[] = {
        ":nick!u@h PRIVMSG #room :hello world",
        "@time=2021-03-04T05:06:07.890Z;msgid=a\\sb :n!u@h PRIVMSG #r :x y",
        "@a=\\\\\\:\\s\\r\\n\\x\\ PING :t",
        ":s 005 me PREFIX=(ov)@+ CHANTYPES=# :are supported",
        ":s MODE #r +o x  ",
        ":s VERB p1 p2 p3 p4 p5 p6 p7 p8 p9 p10 p11 p12 p13 p14 p15 p16 :p17",
        "PING :",
    };
    // An empty result from ToLine means the message cannot be written, which none of these parsed
    // lines may be; ASSERT stops before an empty line would be parsed.
    for (const QByteArray& line : lines) {
        const IrcMessage m = IrcMessage::Parse(line);
        const QByteArray written = m.ToLine();
        ASSERT_FALSE(written.isEmpty()) << line.constData();
        EXPECT_EQ(show(atomsOf(IrcMessage::Parse(written))), show(atomsOf(m))) << line.constData();
    }
}

} // namespace
