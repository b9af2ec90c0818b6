// The HTML engine on its own: the default style sheet, frame sets, the
// decoding of pages, image sources, links and fragments.
#include "htmlview/frameset.h"
#include "htmlview/htmldocument.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QImage>
#include <QPainter>

namespace {
// A laid-out document of the given HTML at a width of 600.
struct Page {
    THTMLDocument Doc;
    QList<QPair<QUrl, bool>> Wanted;
    explicit Page(const QByteArray& html, const QString& url = QStringLiteral("http://h.test/dir/page.html"))
    {
        Doc.Container().OnImageWanted = [this](const QUrl& u, bool relayout) { Wanted << qMakePair(u, relayout); };
        Doc.Load(html, QUrl(url), 0);
        Doc.Render(600, 400);
    }
};

QImage draw(THTMLDocument& doc, int w = 600, int h = 400)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    doc.Draw(p, QPoint(0, 0), QRect(0, 0, w, h));
    return img;
}

int countColor(const QImage& img, QRgb c)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += (img.pixel(x, y) & 0xFFFFFF) == (c & 0xFFFFFF);
    return n;
}
} // namespace

// Without the program's style sheet every element would be inline: no
// paragraphs below each other, no table, and pictures of no size.
TEST(HtmlViewDocument, DefaultStylesGiveBlocksTablesAndPictures)
{
    Page page("<html><head><title>T</title><style>p{margin:0}</style></head><body>"
              "<p id=a>one</p><p id=b>two</p>"
              "<table><tr><td id=c1>left</td><td id=c2>right</td></tr><tr><td id=c3>below</td></tr></table>"
              "<img id=i src=\"pic.png\" width=40 height=30></body></html>");
    const QRect a = page.Doc.ElementRect(QStringLiteral("#a"));
    const QRect b = page.Doc.ElementRect(QStringLiteral("#b"));
    EXPECT_GT(b.top(), a.top()) << "paragraphs are blocks";
    EXPECT_GE(a.width(), 500) << "a block takes the width";
    const QRect c1 = page.Doc.ElementRect(QStringLiteral("#c1"));
    const QRect c2 = page.Doc.ElementRect(QStringLiteral("#c2"));
    const QRect c3 = page.Doc.ElementRect(QStringLiteral("#c3"));
    EXPECT_EQ(c1.top(), c2.top()) << "cells of a row side by side";
    EXPECT_GT(c2.left(), c1.right());
    EXPECT_GT(c3.top(), c1.top()) << "rows below each other";
    const QRect img = page.Doc.ElementRect(QStringLiteral("#i"));
    EXPECT_EQ(img.size(), QSize(40, 30));
    EXPECT_EQ(page.Doc.Title(), QStringLiteral("T"));
    EXPECT_FALSE(page.Doc.Text().contains(QStringLiteral("p{margin"))) << "style text is not shown";
    ASSERT_EQ(page.Wanted.size(), 1);
    EXPECT_EQ(page.Wanted[0].first.toString(), QStringLiteral("http://h.test/dir/pic.png"));
}

TEST(HtmlViewDocument, PictureIsDrawnOnceItCame)
{
    Page page("<html><body style=\"margin:0\"><img src=\"/p.png\"></body></html>");
    QImage red(20, 10, QImage::Format_ARGB32);
    red.fill(qRgb(255, 0, 0));
    EXPECT_EQ(countColor(draw(page.Doc), qRgb(255, 0, 0)), 0);
    page.Doc.SetImage(QUrl(QStringLiteral("http://h.test/p.png")), red);
    page.Doc.Render(600, 400);
    EXPECT_EQ(page.Doc.ElementRect(QStringLiteral("img")).size(), QSize(20, 10));
    EXPECT_EQ(countColor(draw(page.Doc), qRgb(255, 0, 0)), 200);
}

// A background asked for at an enormous size: drawn from the picture itself
// (a scaled copy that size would not even fit in memory).
TEST(HtmlViewDocument, HugeBackgroundSizeIsDrawnWithoutAScaledCopy)
{
    Page page("<html><body style=\"margin:0\"><div style=\"width:100px;height:50px;"
              "background-image:url(/bg.png);background-size:30000px 30000px\"></div></body></html>");
    QImage red(10, 10, QImage::Format_ARGB32);
    red.fill(qRgb(255, 0, 0));
    page.Doc.SetImage(QUrl(QStringLiteral("http://h.test/bg.png")), red);
    page.Doc.Render(600, 400);
    const auto peakKb = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return qint64(u.ru_maxrss);
    };
    const qint64 before = peakKb();
    // The div's whole box shows the (scaled up) red picture, and the
    // process never held a copy of gigabytes.
    EXPECT_EQ(countColor(draw(page.Doc), qRgb(255, 0, 0)), 100 * 50);
    EXPECT_LT(peakKb() - before, 256 * 1024);
}

// Gradients reach the container as image sources: they and other
// sources that are no address are never fetched.
TEST(HtmlViewDocument, BadImageSourcesAreIgnored)
{
    Page page("<html><head><style>"
              "header{background:#123456;background-image:linear-gradient(#2f5f8f, #1e3f63);height:20px}"
              "div.x{background-image:url(#frag);height:5px}"
              "</style></head><body><header>h</header><div class=x>x</div>"
              "<img src=\"\"><img src=\"javascript:alert(1)\"><img src=\"data:image/png;base64,AAAA\">"
              "<img src=\"file:///etc/passwd\"><img src=\"ok.gif\"></body></html>");
    QStringList wanted;
    for (const auto& w : page.Wanted)
        wanted << w.first.toString();
    EXPECT_EQ(wanted, QStringList{QStringLiteral("http://h.test/dir/ok.gif")});
    for (const char* src : {"#2f5f8f, #1e3f63", "#x", "", "a b.png", "x(1).png"})
        EXPECT_FALSE(THTMLContainer::UsableImageSource(QString::fromLatin1(src))) << src;
    EXPECT_TRUE(THTMLContainer::UsableImageSource(QStringLiteral("img/a.gif")));
    // The header keeps its colour fallback.
    EXPECT_GT(countColor(draw(page.Doc), qRgb(0x12, 0x34, 0x56)), 1000);
}

TEST(HtmlViewDocument, LinkUnderThePointerGivesRawHrefAndTarget)
{
    Page page("<html><body><p>Text <a id=a1 href=\"/x?ExecTALVOAction=autochat?#lobby\" target=\"_TALVO\">join</a>"
              " and <a id=a2 href=\"next.html\">next</a></p><p><base target=main>"
              "<a id=a3 href=\"other.html\">o</a></p></body></html>");
    const QRect r1 = page.Doc.ElementRect(QStringLiteral("#a1"));
    ASSERT_FALSE(r1.isEmpty());
    const auto l1 = page.Doc.LinkAt(r1.center());
    EXPECT_EQ(l1.Href, QStringLiteral("/x?ExecTALVOAction=autochat?#lobby"));
    EXPECT_EQ(l1.Target, QStringLiteral("_TALVO"));
    const auto l2 = page.Doc.LinkAt(page.Doc.ElementRect(QStringLiteral("#a2")).center());
    EXPECT_EQ(l2.Href, QStringLiteral("next.html"));
    // <base target> is the target of links without one.
    EXPECT_EQ(l2.Target, QStringLiteral("main"));
    EXPECT_TRUE(page.Doc.LinkAt(QPoint(590, 390)).IsNull());

    QStringList clicked;
    page.Doc.Container().OnAnchorClick = [&](const QString& href, const QString& target) {
        clicked << href + u'|' + target;
    };
    page.Doc.Click(r1.center(), r1.center());
    EXPECT_EQ(clicked, QStringList{QStringLiteral("/x?ExecTALVOAction=autochat?#lobby|_TALVO")});
    EXPECT_EQ(page.Doc.Container().ResolveLink(l2.Href).toString(), QStringLiteral("http://h.test/dir/next.html"));
}

TEST(HtmlViewDocument, FragmentPosition)
{
    QByteArray html = "<html><body style=\"margin:0\"><p style=\"margin:0;height:700px\">top</p>"
                      "<h2 id=\"part\" style=\"margin:0\">Part</h2><div style=\"height:300px\"></div>"
                      "<a name=\"old\">old style</a></body></html>";
    Page page(html);
    EXPECT_EQ(page.Doc.AnchorY(QStringLiteral("part")), 700);
    EXPECT_GT(page.Doc.AnchorY(QStringLiteral("old")), 1000);
    EXPECT_EQ(page.Doc.AnchorY(QStringLiteral("missing")), -1);
    EXPECT_EQ(page.Doc.AnchorY(QStringLiteral("a],b")), -1) << "no selector injection";
}

TEST(HtmlViewDocument, FramesetTree)
{
    Page page("<html><head><title>F</title></head><frameset cols=\"30%,*\">"
              "<frame name=\"nav\" src=\"nav.html\" noresize><frameset rows=\"100,*\">"
              "<frame name=\"top\" src=\"t.html\" scrolling=\"NO\"><frame name=\"main\" src=\"m.html\">"
              "</frameset></frameset></html>");
    ASSERT_TRUE(page.Doc.IsFrameset());
    const TFrameNode& set = page.Doc.FrameSet();
    EXPECT_EQ(set.Cols, QStringLiteral("30%,*"));
    ASSERT_EQ(set.Children.size(), 2);
    EXPECT_EQ(set.Children[0].Name, QStringLiteral("nav"));
    EXPECT_EQ(set.Children[0].Src, QStringLiteral("nav.html"));
    EXPECT_TRUE(set.Children[0].NoResize);
    ASSERT_TRUE(set.Children[1].IsSet);
    EXPECT_EQ(set.Children[1].Rows, QStringLiteral("100,*"));
    ASSERT_EQ(set.Children[1].Children.size(), 2);
    EXPECT_EQ(set.Children[1].Children[0].Scrolling, QStringLiteral("no"));
    EXPECT_EQ(set.Children[1].Children[1].Name, QStringLiteral("main"));

    Page plain("<html><body>no frames</body></html>");
    EXPECT_FALSE(plain.Doc.IsFrameset());
}

TEST(HtmlViewFrames, Sizes)
{
    struct Case {
        const char* list;
        int total;
        QList<int> sizes;
    } cases[] = {
        {"150,*", 640, {150, 490}},
        {"30%,*", 1000, {300, 700}},
        {"*,2*", 300, {100, 200}},
        {"100,20%,*", 500, {100, 100, 300}},
        {"100,200", 500, {100, 400}}, // no '*': the rest to the last
        {"400,400", 600, {300, 300}}, // too much: shrink in proportion
        {"50%,80%", 100, {38, 62}},   // percentages above the whole
        {"abc,*", 200, {100, 100}},   // garbage is '*'
        {"-5,100", 300, {200, 100}},  // so is a negative length
        {"", 321, {321}},
        {"*,*,*", 100, {33, 33, 34}}, // rounding to the last
        {"0,*", 80, {0, 80}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameSizes(QString::fromLatin1(c.list), c.total), c.sizes) << c.list;
    // A list longer than any window may have is cut.
    EXPECT_EQ(FrameSizes(QStringLiteral("*,").repeated(100) + u'*', 1000).size(), kMaxFramesPerWindow);
}

TEST(HtmlViewDocument, Encodings)
{
    struct Case {
        QByteArray bytes;
        const char* contentType;
        QString expect;
    } cases[] = {
        {"<p>\xe4</p>", "text/html; charset=windows-1252", QStringLiteral("<p>\u00e4</p>")},
        {"<p>\xe4</p>", "text/html; charset=ISO-8859-1", QStringLiteral("<p>\u00e4</p>")},
        {"<p>\xc3\xa4</p>", "text/html; charset=utf-8", QStringLiteral("<p>\u00e4</p>")},
        // The server's word wins over the page's.
        {"<meta charset=\"utf-8\"><p>\xe4</p>", "text/html; charset=windows-1252",
         QStringLiteral("<meta charset=\"utf-8\"><p>\u00e4</p>")},
        {"<meta charset=\"windows-1252\"><p>\x80\xe4</p>", "text/html",
         QStringLiteral("<meta charset=\"windows-1252\"><p>\u20ac\u00e4</p>")},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\xc3\xa4", "",
         QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\u00e4")},
        {"\xef\xbb\xbf\xc3\xa4", "text/html; charset=windows-1252", QStringLiteral("\u00e4")},
        // Nothing said: UTF-8 when it is valid UTF-8, Windows-1252 otherwise.
        {"\xc3\xa4", "", QStringLiteral("\u00e4")},
        {"\xe4", "", QStringLiteral("\u00e4")},
        {"\xe4", "text/html; charset=no-such-charset", QStringLiteral("\u00e4")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeHtml(c.bytes, QString::fromLatin1(c.contentType)), c.expect) << c.bytes.toHex().constData();

    // A Windows-1252 page shows its umlaut.
    THTMLDocument doc;
    doc.Load("<html><head><meta charset=\"windows-1252\"></head><body>Gr\xfc\xdf"
             "e</body></html>",
             QUrl(QStringLiteral("http://h.test/")), 0);
    EXPECT_TRUE(doc.Text().contains(QStringLiteral("Gr\u00fc\u00dfe")));
}

TEST(HtmlViewDocument, PlainTextAndPictureDocuments)
{
    THTMLDocument text;
    text.Load("a <b>not bold</b>\nline 2", QUrl(QStringLiteral("http://h.test/a.txt")), 1);
    EXPECT_TRUE(text.Text().contains(QStringLiteral("<b>not bold</b>"))) << "markup of a text file is text";
    THTMLDocument pic;
    QList<QUrl> wanted;
    pic.Container().OnImageWanted = [&](const QUrl& u, bool) { wanted << u; };
    pic.Load("GIF89a", QUrl(QStringLiteral("http://h.test/p.gif")), 2);
    pic.Render(300, 300);
    EXPECT_EQ(wanted, QList<QUrl>{QUrl(QStringLiteral("http://h.test/p.gif"))});
}

// Style sheets that are not at hand are asked for; the next parse takes
// them.
TEST(HtmlViewDocument, StyleSheetSecondPass)
{
    THTMLDocument doc;
    doc.Load("<html><head><link rel=stylesheet href=\"s.css\"></head><body style=\"margin:0\">"
             "<div id=d>x</div></body></html>",
             QUrl(QStringLiteral("http://h.test/dir/p.html")), 0);
    ASSERT_EQ(doc.MissingStyleSheets(), QList<QUrl>{QUrl(QStringLiteral("http://h.test/dir/s.css"))});
    doc.Render(600, 400);
    EXPECT_LT(doc.ElementRect(QStringLiteral("#d")).height(), 50);
    doc.SetStyleSheet(QUrl(QStringLiteral("http://h.test/dir/s.css")), "#d{height:77px}");
    doc.Reparse();
    doc.Render(600, 400);
    EXPECT_TRUE(doc.MissingStyleSheets().isEmpty());
    EXPECT_EQ(doc.ElementRect(QStringLiteral("#d")).height(), 77);
}

// A page nested thousands deep would hold the window for minutes.
TEST(HtmlViewDocument, DeeplyNestedPageIsNotLaidOut)
{
    struct Case {
        QString html;
        int depth;
    } cases[] = {
        {QStringLiteral("<html><body><div><p>a<p>b<ul><li>x<li>y</ul></div></body></html>"), 2},
        {QStringLiteral("<div><br/><img src=x><span/></div>"), 2}, // "/>" does not close a span
        {QStringLiteral("<svg><path/><path/></svg><svg/>"), 1},
        {QStringLiteral("<div>").repeated(600), 600},
        {QStringLiteral("<p>").repeated(5000) + QStringLiteral("<td>").repeated(5000), 0},
        {QStringLiteral("a < b and 1<2 </x"), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MarkupNestingDepth(c.html), c.depth) << qPrintable(c.html.left(40));

    THTMLDocument doc;
    doc.Load("<html><body>" + QByteArray("<div>").repeated(3000) + "deep" + QByteArray("</div>").repeated(3000),
             QUrl(QStringLiteral("http://h.test/")), 0);
    doc.Render(600, 400);
    EXPECT_TRUE(doc.Text().contains(QStringLiteral("nested too deeply")));
    // A long page of unclosed paragraphs is shown.
    THTMLDocument wide;
    wide.Load("<html><body>" + QByteArray("<p>para").repeated(2000), QUrl(QStringLiteral("http://h.test/")), 0);
    EXPECT_TRUE(wide.Text().startsWith(QStringLiteral("para")));
}

// A page from the network that names a local base reaches no local file.
TEST(HtmlViewDocument, NetworkPageBaseDoesNotReachLocalFiles)
{
    Page page("<html><head><base href=\"file:///usr/share/pixmaps/\">"
              "<link rel=stylesheet href=\"x.css\"></head><body>"
              "<img src=\"debian-logo.png\"><div style=\"background-image:url(b.png)\">x</div></body></html>");
    for (const auto& w : page.Wanted)
        EXPECT_NE(w.first.scheme(), QStringLiteral("file")) << qPrintable(w.first.toString());
    for (const QUrl& u : page.Doc.MissingStyleSheets())
        EXPECT_NE(u.scheme(), QStringLiteral("file")) << qPrintable(u.toString());
    EXPECT_NE(page.Doc.BaseUrl().scheme(), QStringLiteral("file"));
}

// Markup an HTML parser nests although it looks flat: "/>" on an element
// that is not void and end tags that close nothing.
TEST(HtmlViewDocument, DeepNestingInDisguiseIsNotLaidOut)
{
    for (const QByteArray& unit : {QByteArray("<div/>"), QByteArray("<div></b>"), QByteArray("<span></i>")}) {
        THTMLDocument doc;
        doc.Load("<html><body>" + unit.repeated(3000) + "deep", QUrl(QStringLiteral("http://h.test/")), 0);
        doc.Render(600, 400);
        EXPECT_TRUE(doc.Text().contains(QStringLiteral("nested too deeply"))) << unit.constData();
    }
}

TEST(HtmlViewFrames, NonFiniteLengths)
{
    for (const char* list : {"inf,10", "10,inf", "inf*,*", "1e400,*", "nan,*", "1e308,1e308"}) {
        const QList<int> s = FrameSizes(QString::fromLatin1(list), 200);
        int sum = 0;
        for (int v : s) {
            EXPECT_GE(v, 0) << list;
            sum += v;
        }
        EXPECT_EQ(sum, 200) << list;
    }
}

// A page's weight is the parser's own reading: elements as it builds them
// (the implied html, head and body, and formatting tags left open made
// again for every paragraph after them), the words of its text but not of
// its scripts, style sheets or comments, and the rules of its own style
// sheets times its elements. A reading that would take more than its
// memory cap stops there and counts as over any budget.
TEST(HtmlViewBudget, MarkupIsWeighedAsTheParserReadsIt)
{
    const struct {
        const char* name;
        QByteArray html;
        qint64 elements, textBytes, styleCost;
    } cases[] = {
        {"implied elements", "<p>one<p>two", 5, 6, 0},
        {"comments and scripts", "<!-- <p><p><p> --><script>var s = '<p><p>';</script><b>bold</b>", 5, 4, 0},
        {"an empty comment ends at once", "<!--><p>a<p>b-->", 5, 5, 0},
        {"a tag is no text in an attribute", "<img alt=\"<p><p><p>\">", 4, 0, 0},
        // The style element goes into the implied head.
        {"style rules times elements", "<style>a, b { color: red } i { x: y }</style><p>x", 5, 1, 3 * 5},
        // b and i again in each of the three paragraphs after the first.
        {"open formatting tags made again", "<p><b><i><p>1<p>2<p>3", 15, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPageWeight w;
        ASSERT_TRUE(WeighMarkup(c.html, &w));
        EXPECT_EQ(w.Elements, c.elements);
        EXPECT_EQ(w.TextBytes, c.textBytes);
        EXPECT_EQ(w.StyleCost, c.styleCost);
    }
    // Small markup, a huge reading: 3 kB of tags become 300,000 elements.
    QByteArray bomb = "<p>";
    for (int i = 0; i < 100; ++i)
        bomb += "<b id=" + QByteArray::number(i) + ">";
    TPageWeight w;
    EXPECT_FALSE(WeighMarkup(bomb + QByteArray("<p>x").repeated(3000), &w));
    // Within the cap it is counted exactly.
    ASSERT_TRUE(WeighMarkup(bomb + QByteArray("<p>x").repeated(20), &w));
    EXPECT_EQ(w.Elements, 3 + 1 + 100 + 20 * 101);
}

// The parsed page's own weight: floats by any style (inline or a sheet's
// class) and the nodes in nested tables counting three times per level.
TEST(HtmlViewBudget, FloatsAndNestedTablesAreCountedBeforeLayout)
{
    Page floats("<style>.f { float: left }</style><div class=f>a</div><div style=\"float:right\">b</div>"
                "<div>c</div>");
    EXPECT_EQ(floats.Doc.Weight().Floats, 2);
    Page flat("<p>a</p>");
    Page nested("<table><tr><td><table><tr><td>a</td></tr></table></td></tr></table>");
    // The word "a" alone: 1 outside any table, 9 inside two.
    EXPECT_GE(nested.Doc.Weight().LayoutCost - flat.Doc.Weight().LayoutCost, 8);

    // Over the room the document holds the notice and the page is gone.
    THTMLDocument doc;
    doc.TooLargeText = QStringLiteral("Too large.");
    TPageWeight room = kPageBudget;
    room.Floats = 1;
    doc.Load("<div style=\"float:left\">a</div><div style=\"float:left\">b</div>",
             QUrl(QStringLiteral("http://h.test/")), 0, QString(), room);
    EXPECT_TRUE(doc.TooLarge());
    EXPECT_EQ(doc.Text().trimmed(), QStringLiteral("Too large."));
    EXPECT_EQ(doc.Weight().Floats, 0);
    EXPECT_FALSE(doc.Rendered());
}
