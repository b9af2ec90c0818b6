// The chat view: control codes and colours rendered into character formats,
// long lines, pruning of status lines, links and scrolling.
#include "chat/chattext.h"
#include "chatuitest.h"
#include "ui/widgets/richchat.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

namespace {
// "^B" bold, "^C" colour, "^U" underline, "^I" italic, "^S" symbol font,
// "^F" fixed font.
QString codes(const char* s)
{
    // Each caret pair is replaced wherever it occurs, including inside ordinary text, so a case
    // string cannot contain these pairs literally.
    QString t = QString::fromUtf8(s);
    t.replace(QLatin1String("^B"), QString(QChar(0x02)));
    t.replace(QLatin1String("^C"), QString(QChar(0x03)));
    t.replace(QLatin1String("^U"), QString(QChar(0x1F)));
    t.replace(QLatin1String("^I"), QString(QChar(0x16)));
    t.replace(QLatin1String("^S"), QString(QChar(0x12)));
    t.replace(QLatin1String("^F"), QString(QChar(0x11)));
    return t;
}

// Style bits OR-ed together in RunSpec::style; each check tests one bit with &.
enum { B = 1, I = 2, U = 4 };
enum FontKind { Own, Symbol, Courier };

// One expected fragment of a rendered block: its text and the format it must carry.
struct RunSpec {
    const char* text;
    int style = 0;
    int fg = -1; // chat colour number; -1: the view's own text colour
    int bg = -1; // -1: no background of its own
    FontKind font = Own;
};

struct Case {
    const char* line;
    QList<RunSpec> runs;
};

// SetUp gives the view a distinctive text colour and an 11-point font, so the checks can tell the
// view's own colour and size apart from values set by control codes.
class ChatView : public ::testing::Test {
protected:
    void SetUp() override
    {
        QPalette pal = view.palette();
        pal.setColor(QPalette::Text, QColor(0x12, 0x34, 0x56));
        pal.setColor(QPalette::Base, QColor(0xFE, 0xFD, 0xFC));
        view.setPalette(pal);
        QFont f = view.font();
        f.setPointSize(11);
        view.setFont(f);
    }
    // Declared before view, so it is constructed before the view and destroyed after it.
    UiTree tree;
    TRichChat view;
};
} // namespace

TEST_F(ChatView, RendersEveryCodeAndColourIntoFormats)
{
    // Worked cases. "^C123" takes at most two digits, so the colour is 12 and "3" stays text.
    // "^C4,x" keeps the comma as text because no digit follows it. "^Cx" without digits is
    // expected to give colour 1. "^C0,0x" sets a foreground but no background of its own. A
    // closing "^B" ends bold but keeps the colours. A trailing "^C" leaves no empty run.
    const Case cases[] = {
        {"plain line", {{"plain line"}}},
        {"^Ba^B b", {{"a", B}, {" b"}}},
        {"^Bends in bold", {{"ends in bold", B}}},
        {"next line", {{"next line"}}},
        {"^Uu^U-^Ii", {{"u", U}, {"-"}, {"i", I}}},
        {"^C4hi", {{"hi", 0, 4}}},
        {"^C12,8x", {{"x", 0, 12, 8}}},
        {"^Cx", {{"x", 0, 1}}},
        {"^C10+++", {{"+++", 0, 10}}},
        {"^C4,x", {{",x", 0, 4}}},
        {"^C4,1x", {{"x", 0, 4, 1}}},
        {"^C99x", {{"x", 0, 99}}},
        {"^C123", {{"3", 0, 12}}},
        {"^C0,0x", {{"x", 0, 0}}},
        {"^Sabc^Sd", {{"αβχ", 0, -1, -1, Symbol}, {"d"}}},
        {"^Fmono^F x", {{"mono", 0, -1, -1, Courier}, {" x"}}},
        {"^B^C4,8bold red on yellow^B plain", {{"bold red on yellow", B, 4, 8}, {" plain", 0, 4, 8}}},
        {"^C3a^C2b^C", {{"a", 0, 3}, {"b", 0, 2}}},
    };
    const QColor own = view.palette().color(QPalette::Text);
    int block = 0;
    for (const Case& c : cases) {
        // Each RenderLine call appends one block, so block tracks the index of the block just
        // written. The count check after the loop shows that no extra blocks appeared.
        view.RenderLine(codes(c.line));
        const QTextBlock b = view.document()->findBlockByNumber(block++);
        const QList<Fragment> got = Fragments(b);
        ASSERT_EQ(got.size(), c.runs.size()) << c.line << " -> " << b.text().toStdString();
        for (qsizetype i = 0; i < got.size(); ++i) {
            const RunSpec& r = c.runs[i];
            const QTextCharFormat& f = got[i].format;
            SCOPED_TRACE(std::string(c.line) + " run " + std::to_string(i));
            EXPECT_EQ(got[i].text, QString::fromUtf8(r.text));
            // Weight is compared with >= Bold so that any heavier weight also counts as bold.
            EXPECT_EQ(f.fontWeight() >= QFont::Bold, bool(r.style & B));
            EXPECT_EQ(f.fontItalic(), bool(r.style & I));
            EXPECT_EQ(f.fontUnderline(), bool(r.style & U));
            // fg -1 means the palette text colour set in SetUp.
            EXPECT_EQ(f.foreground().color(), r.fg < 0 ? own : ChatColor(r.fg));
            // "No background" means the property is absent from the format, not that it is set to
            // some default colour.
            EXPECT_EQ(f.hasProperty(QTextFormat::BackgroundBrush), r.bg >= 0);
            if (r.bg >= 0) {
                EXPECT_EQ(f.background().color(), ChatColor(r.bg, true));
            }
            EXPECT_EQ(f.property(TRichChat::SymbolFontProperty).toBool(), r.font == Symbol);
            EXPECT_EQ(f.fontFixedPitch(), r.font == Courier);
            if (r.font == Courier) {
                EXPECT_EQ(f.fontFamilies().toStringList().value(0), QStringLiteral("Courier New"));
            } else {
                // Apart from fixed-font runs, every run keeps the 11-point size from SetUp,
                // symbol-font runs included.
                EXPECT_EQ(f.fontPointSize(), 11);
            }
        }
    }
    EXPECT_EQ(view.document()->blockCount(), block);
}

TEST_F(ChatView, LongLinesAreRenderedWhole)
{
    // 2000 characters in three styled runs. The block must hold the whole text with exactly three
    // fragments, so nothing is cut or split into extra pieces.
    const QString line =
        codes("^B") + QString(600, u'a') + codes("^B") + QString(600, u'b') + codes("^C4") + QString(800, u'c');
    view.RenderLine(line);
    const QTextBlock b = view.document()->firstBlock();
    EXPECT_EQ(b.text(), QString(600, u'a') + QString(600, u'b') + QString(800, u'c'));
    const QList<Fragment> f = Fragments(b);
    ASSERT_EQ(f.size(), 3);
    EXPECT_EQ(f[2].format.foreground().color(), ChatColor(4));
}

TEST_F(ChatView, ChatLinesFireLineAdded)
{
    QStringList added;
    view.OnLineAdded = [&](TRichChat& s, const QString& l) {
        EXPECT_EQ(&s, &view);
        added << l;
    };
    view.AddChatLine(QStringLiteral("Anna"), codes("^Bhi"));
    view.AddText(QStringLiteral("status"));
    view.RenderLine(QStringLiteral("raw"));
    // Only AddChatLine fires OnLineAdded. It passes "<nick> " plus the text with its control codes
    // still raw, while AddText and RenderLine add lines silently.
    EXPECT_EQ(added, QStringList{QStringLiteral("<Anna> ") + codes("^Bhi")});
    EXPECT_EQ(view.toPlainText(), QStringLiteral("<Anna> hi\nstatus\nraw"));
    const QList<Fragment> f = Fragments(view.document()->firstBlock());
    // The first block is the plain "<Anna> " prefix followed by the bold "hi".
    ASSERT_EQ(f.size(), 2);
    EXPECT_EQ(f[1].text, QStringLiteral("hi"));
    EXPECT_GE(f[1].format.fontWeight(), QFont::Bold);
}

TEST_F(ChatView, StatusLinesPruneTheViewToItsPlainTail)
{
    // 250 lines of 99 characters and one of 1: 24999 + 1 + 1 = 25001.
    const auto fill = [&](int extra) {
        view.Clear();
        for (int i = 0; i < 250; ++i)
            view.RenderLine(codes(i % 2 ? "^B" : "^C4") +
                            (i == 200 ? QString(90, u'a') + QStringLiteral(" www.x.de")
                                      : QString(95, QChar(u'a' + i % 26)) + QStringLiteral("....")));
        view.RenderLine(QString(extra, u'z'));
    };
    fill(0); // 25000 characters: kept as it is
    const QString full = view.toPlainText();
    ASSERT_EQ(full.size(), 25000);
    // At exactly 25000 characters, AddText appends without pruning.
    view.AddText(QStringLiteral("new"));
    EXPECT_EQ(view.toPlainText(), full + QStringLiteral("\nnew"));

    fill(1);
    const QString before = view.toPlainText();
    ASSERT_EQ(before.size(), 25001);
    view.AddText(codes("^Bnew"));
    EXPECT_EQ(view.toPlainText(), before.mid(12499) + QStringLiteral("\nnew"));
    // The kept text lost its formatting; the new line has its own.
    const QTextBlock last = view.document()->lastBlock();
    // Every block except the new last one has lost its bold and its chat colour.
    for (QTextBlock b = view.document()->firstBlock(); b != last; b = b.next())
        for (const Fragment& f : Fragments(b)) {
            EXPECT_LT(f.format.fontWeight(), QFont::Bold) << b.blockNumber();
            EXPECT_EQ(f.format.foreground().color(), view.palette().color(QPalette::Text));
        }
    EXPECT_GE(Fragments(last).value(0).format.fontWeight(), QFont::Bold);
    // Addresses in the kept text are still links.
    const QList<Fragment> withLink = Fragments(view.document()->findBlockByNumber(200 - 124));
    ASSERT_EQ(withLink.size(), 2);
    EXPECT_TRUE(withLink[1].format.isAnchor());
    EXPECT_EQ(withLink[1].format.anchorHref(), QStringLiteral("http://www.x.de"));
}

TEST_F(ChatView, AFloodKeepsTheNewestLinesWhicheverWayTheyArrive)
{
    // A peer that sends line after line: the view keeps the last lines, at
    // most kMaxLines, dropping the oldest many at a time.
    const auto line = [](int i) { return QStringLiteral("line %1").arg(i); };
    struct Way {
        const char* name;
        std::function<void(int)> add;
        QString shown; // prefix of a shown line
    } ways[] = {
        {"AddChatLine", [&](int i) { view.AddChatLine(QStringLiteral("Anna"), line(i)); }, QStringLiteral("<Anna> ")},
        {"RenderLine", [&](int i) { view.RenderLine(line(i)); }, QString()},
    };
    // More than twice the cap, so pruning has to happen several times during one run.
    const int total = TRichChat::kMaxLines * 2 + 123;
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        view.Clear();
        // Records the smallest block count seen once the cap has been reached, which shows how far
        // one prune goes below the cap.
        int lowest = TRichChat::kMaxLines;
        for (int i = 0; i < total; ++i) {
            w.add(i);
            const int lines = view.document()->blockCount();
            ASSERT_LE(lines, TRichChat::kMaxLines) << "after line " << i;
            if (i >= TRichChat::kMaxLines)
                lowest = std::min(lowest, lines);
        }
        // Dropped in blocks, never more than a block below the cap.
        EXPECT_EQ(lowest, TRichChat::kMaxLines - TRichChat::kDropLines + 1);
        const QTextDocument* doc = view.document();
        EXPECT_EQ(doc->lastBlock().text(), w.shown + line(total - 1));
        // The lines kept are the newest, in order.
        const int kept = doc->blockCount();
        // Checking the first block and the middle block against total - kept shows that the kept
        // lines are the newest ones, consecutive and in order.
        EXPECT_EQ(doc->firstBlock().text(), w.shown + line(total - kept));
        EXPECT_EQ(doc->findBlockByNumber(kept / 2).text(), w.shown + line(total - kept + kept / 2));
    }
}

TEST_F(ChatView, LongLinesAreBoundedByCharactersToo)
{
    // Few lines, but long ones: the oldest go once the view holds more than
    // kMaxCharacters characters, down to three quarters of it.
    const int length = 60000;
    // Enough 60000-character lines to go past kMaxCharacters by about five lines.
    const int count = TRichChat::kMaxCharacters / length + 5;
    int largest = 0;
    for (int i = 0; i < count; ++i) {
        view.RenderLine(QString::number(i) + u' ' + QString(length, QChar(u'a' + i % 26)));
        largest = std::max(largest, view.document()->characterCount());
    }
    // The limit may be passed by at most one line plus a little, because pruning happens only
    // after a line has pushed the count over it.
    EXPECT_LE(largest, TRichChat::kMaxCharacters + length + 10);
    const QTextDocument* doc = view.document();
    EXPECT_LT(doc->characterCount(), TRichChat::kMaxCharacters);
    EXPECT_TRUE(doc->lastBlock().text().startsWith(QString::number(count - 1) + u' '));
    // The first kept block is line count - blockCount, so whole lines are dropped from the oldest
    // end.
    EXPECT_TRUE(doc->firstBlock().text().startsWith(QString::number(count - doc->blockCount()) + u' '));
    EXPECT_GT(doc->blockCount(), 1);
}

TEST_F(ChatView, WebAddressesBecomeLinks)
{
    view.RenderLine(codes("see www.example.com/a, and ^C4http://x.de/^C2p?q=1. or ftp://files.org/x and "
                          "xwww.no or https:// alone"));
    QStringList hrefs, texts;
    for (const Fragment& f : Fragments(view.document()->firstBlock()))
        if (f.format.isAnchor()) {
            hrefs << f.format.anchorHref();
            texts << f.text;
            EXPECT_TRUE(f.format.fontUnderline());
        }
    // An address split by a colour code is one link in two runs.
    EXPECT_EQ(hrefs,
              (QStringList{"http://www.example.com/a", "http://x.de/p?q=1", "http://x.de/p?q=1", "ftp://files.org/x"}));
    EXPECT_EQ(texts, (QStringList{"www.example.com/a", "http://x.de/", "p?q=1", "ftp://files.org/x"}));
}

TEST_F(ChatView, ClickOnALinkReportsTheAddress)
{
    QStringList clicked;
    view.OnURLClick = [&](TRichChat&, const QString& url) { clicked << url; };
    view.resize(400, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.RenderLine(QStringLiteral("go to https://example.org/page now"));
    QTextCursor c(view.document());
    // Position 12 falls inside the address, which starts at offset 6. The 2-pixel shift puts the
    // click on the character rather than on its left edge.
    c.setPosition(12);
    const QPoint at = view.cursorRect(c).center() + QPoint(2, 0);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(clicked, QStringList{QStringLiteral("https://example.org/page")});
    // Not on the link: nothing.
    c.setPosition(2);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.cursorRect(c).center());
    EXPECT_EQ(clicked.size(), 1);
}

TEST_F(ChatView, FollowsNewLinesWithAnAlwaysShownScrollBar)
{
    EXPECT_EQ(view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(view.isReadOnly());
    view.resize(300, 150);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 100; ++i)
        view.AddChatLine(QStringLiteral("n"), QStringLiteral("line %1").arg(i));
    QScrollBar* bar = view.verticalScrollBar();
    // Polls for up to 2000 ms because the scroll bar only reaches its end after layout has run.
    EXPECT_TRUE(WaitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 2000))
        << bar->value() << " of " << bar->maximum();
}

TEST(SymbolFont, ShowsTheSymbolCodePage)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"abgpq", "αβγπθ"}, {"ABGW", "ΑΒΓΩ"}, {"1+(x)", "1+(ξ)"}, {"\xc2\xb3", "≥"},
        {"\xc2\xae", "→"},  {"€", "€"},       {"\"$", "∀∃"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SymbolFontText(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}
