// Chat lines to styled runs, colours, and chat logs.
#include "chat/chatlog.h"
#include "chat/chattext.h"
#include "testtree.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {
// Builds the style a run is expected to carry. With the default arguments nothing is set,
// foreground and background are -1 and the font is the default one, so each case names only what
// differs.
TChatStyle st(bool b = false, bool i = false, bool u = false, int fg = -1, int bg = -1,
              TChatFont f = TChatFont::Default)
{
    TChatStyle s;
    s.Bold = b;
    s.Italic = i;
    s.Underline = u;
    s.Foreground = fg;
    s.Background = bg;
    s.Font = f;
    return s;
}
// Latin-1 turns each byte into one character, control codes included, so the escapes in the table
// reach RenderChatText unchanged.
QString q(const char* s)
{
    return QString::fromLatin1(s);
}
} // namespace

TEST(ChatText, RenderingTable)
{
    // The style of text that no code has touched; a code that toggles twice returns to it.
    const TChatStyle plain;
    // Literals are split after a hex escape because a hex escape takes every hex digit that
    // follows: "\x03" and "4hi" in one literal would be read as the single escape \x034.
    struct Case {
        const char* name;
        QString text;
        QList<TChatRun> runs;
    } cases[] = {
        {"plain line", q("hello world"), {{q("hello world"), plain}}},
        {"bold toggles",
         q("\x02"
           "a\x02 b"),
         {{q("a"), st(true)}, {q(" b"), plain}}},
        {"italic and underline", q("\x16i\x1fu"), {{q("i"), st(false, true)}, {q("u"), st(false, true, true)}}},
        {"red",
         q("\x03"
           "4hi"),
         {{q("hi"), st(false, false, false, 4)}}},
        {"navy on yellow",
         q("\x03"
           "12,8x"),
         {{q("x"), st(false, false, false, 12, 8)}}},
        {"bare code: black",
         q("\x03"
           "ab"),
         {{q("ab"), st(false, false, false, 1)}}},
        {"teal, rest stays",
         q("\x03"
           "10+++"),
         {{q("+++"), st(false, false, false, 10)}}},
        {"red on the automatic background",
         q("\x03"
           "4,x"),
         {{q(",x"), st(false, false, false, 4, 0)}}},
        {"red on black",
         q("\x03"
           "4,1x"),
         {{q("x"), st(false, false, false, 4, 1)}}},
        {"unknown number",
         q("\x03"
           "99x"),
         {{q("x"), st(false, false, false, 99)}}},
        {"three digits",
         q("\x03"
           "123"),
         {{q("3"), st(false, false, false, 12)}}},
        {"minus one is no number", q("\x03-1x"), {{q("-1x"), st(false, false, false, 1)}}},
        {"symbol font and back",
         q("\x12"
           "abc\x12 d"),
         {{q("abc"), st(false, false, false, -1, -1, TChatFont::Symbol)}, {q(" d"), plain}}},
        {"fixed font",
         q("\x11"
           "code"),
         {{q("code"), st(false, false, false, -1, -1, TChatFont::Courier)}}},
        {"codes only",
         q("\x02\x02\x03"
           "4"),
         {}},
        {"empty", QString(), {}},
        {"colour at the end", q("x\x03"), {{q("x"), plain}}},
    };
    // The table fixes how a colour code is read. At most two digits are taken ("123" gives 12 and
    // leaves "3"). A code without digits sets foreground 1. A comma with no digit after it stays
    // in the text while the background becomes 0. Numbers above 15 are kept as they are.
    for (const Case& c : cases)
        EXPECT_EQ(RenderChatText(c.text), c.runs) << c.name;
}

TEST(ChatText, EveryLineStartsPlainAndLongLinesRenderWhole)
{
    // A code lasts until the end of the line, so the last run is still bold.
    EXPECT_EQ(RenderChatText(q("\x02"
                               "bold to the end"))
                  .last()
                  .Style.Bold,
              true);
    // A second call starts from the default style, so no state carries over from the line before.
    EXPECT_EQ(RenderChatText(q("next line")).first().Style, TChatStyle());
    // Far beyond 255 characters after a code, nothing is cut.
    const QString longText =
        QString(ChatCode::Bold) + QString(1000, u'x') + QString(ChatCode::Bold) + QString(500, u'y');
    // 1000 and 500 characters between two bold codes give exactly two runs of those sizes, so no
    // length limit splits or shortens a run.
    const QList<TChatRun> runs = RenderChatText(longText);
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].Text.size(), 1000);
    EXPECT_EQ(runs[1].Text.size(), 500);
    // Stripping drops the colour digits along with the codes, so "4,1" does not stay in front of
    // "red".
    EXPECT_EQ(StripChatCodes(q("\x03"
                               "4,1red\x02"
                               "b")),
              q("redb"));
}

TEST(ChatText, ColourTable)
{
    EXPECT_EQ(ChatColor(4), QColor(0xFF, 0, 0));
    EXPECT_EQ(ChatColor(12), QColor(0, 0, 0x80));
    EXPECT_EQ(ChatColor(15), QColor(0xC0, 0xC0, 0xC0));
    // With the second argument true, colour 0 gives an invalid colour; without it, 0 is a real
    // colour.
    EXPECT_FALSE(ChatColor(0, true).isValid()); // automatic background
    EXPECT_TRUE(ChatColor(0).isValid());
    EXPECT_EQ(ChatColor(16), ChatColor(-5)); // both the window text colour
}

TEST(ChatLog, HeaderLinesAndSwitching)
{
    TestTree t;
    TChatLog log;
    log.SetName(QStringLiteral("#talk"));
    log.SetEnabled(true); // no directory: logging switches itself off
    EXPECT_FALSE(log.Enabled());

    log.SetDirectory(t.path(QStringLiteral("files")));
    log.SetEnabled(true);
    ASSERT_TRUE(log.IsOpen());
    log.LogLine(QStringLiteral("anna"), q("\x02hi"));
    log.LogLine(QStringLiteral("bert"), QString::fromUtf8("grüß"));
    QByteArray content = t.read(QStringLiteral("files/#talk.txt"));
    QList<QByteArray> lines = content.split('\n');
    // Splitting on '\n' gives four pieces: the header, two logged lines, and an empty piece after
    // the final newline. Each line ends in "\r", so lines end in "\r\n".
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith("\xEF\xBB\xBF\x02 --------- ")) << content.constData();
    EXPECT_TRUE(lines[0].endsWith(" --------- \r"));
    // The nick goes in angle brackets with no space after it, and codes are written into the log
    // as they are.
    EXPECT_EQ(lines[1], QByteArray("<anna>\x02hi\r"));
    // Non-ASCII text is stored in UTF-8.
    EXPECT_EQ(lines[2], QByteArray("<bert>gr\xc3\xbc\xc3\x9f\r"));

    // Switching off and on again appends a new header.
    log.SetEnabled(false);
    EXPECT_FALSE(log.IsOpen());
    log.SetEnabled(true);
    log.LogLine(QStringLiteral("anna"), QStringLiteral("again"));
    content = t.read(QStringLiteral("files/#talk.txt"));
    // Each header line holds the dashes twice, once near its start and once at its end, so two
    // headers give four.
    EXPECT_EQ(content.count(" --------- "), 4);

    // A new directory while logging: the log moves there with a header.
    log.SetDirectory(t.path(QStringLiteral("other")));
    EXPECT_TRUE(t.read(QStringLiteral("other/#talk.txt")).startsWith("\xEF\xBB\xBF\x02 --------- "));

    // A name that would leave the directory stays inside it; a directory
    // that cannot be written switches logging off.
    TChatLog bad;
    bad.SetDirectory(t.path(QStringLiteral("files")));
    bad.SetName(QStringLiteral("../../etc/evil"));
    // Each of the six characters of "../../" and the inner slash become '_', giving six
    // underscores, "etc", one underscore and "evil".
    EXPECT_EQ(bad.FilePath(), t.path(QStringLiteral("files/______etc_evil.txt")));
    TChatLog blocked;
    t.write(QStringLiteral("afile"), "x");
    // The log directory is really a file, so the log cannot be opened and enabling it does not
    // stick.
    blocked.SetDirectory(t.path(QStringLiteral("afile")));
    blocked.SetName(QStringLiteral("nick"));
    blocked.SetEnabled(true);
    EXPECT_FALSE(blocked.Enabled());
}
