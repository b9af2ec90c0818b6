// The browser's bookmarks: the file in the program directory, the address
// checks, and export and import as bookmark HTML, with hostile import files.
#include "testtree.h"
#include "ui/web/bookmarks.h"

#include <gtest/gtest.h>

// Save writes the list in its current order, and a fresh object's Load must yield equal items, so
// the reloaded list reflects the Move and the Rename done before saving.
TEST(Bookmarks, RoundTripThroughTheFileKeepsOrderAndText)
{
    TestTree tree;
    EXPECT_EQ(TBookmarks::DefaultPath(), tree.path(QStringLiteral("db/bookmarks.txt")));
    TBookmarks marks;
    EXPECT_TRUE(marks.Load()); // no file yet: an empty list
    EXPECT_EQ(marks.Count(), 0);
    EXPECT_TRUE(marks.Add(QStringLiteral("News – Grüße"), QStringLiteral("http://127.0.0.1:20080/inline/index.html")));
    EXPECT_TRUE(marks.Add(QStringLiteral("Help"), QStringLiteral("file:///opt/talvo/html/english/help.html")));
    EXPECT_TRUE(marks.Add(QString(), QStringLiteral("https://example.org/a?b=c#d")));
    // Each address once.
    EXPECT_FALSE(marks.Add(QStringLiteral("Again"), QStringLiteral("http://127.0.0.1:20080/inline/index.html")));
    // Moves the third entry up one place, so News, Help, example.org becomes News, example.org,
    // Help; that is why index 1 holds the untitled entry after reloading.
    marks.Move(2, -1);
    marks.Rename(0, QStringLiteral("Sample news"));
    ASSERT_TRUE(marks.Save());

    TBookmarks again;
    ASSERT_TRUE(again.Load());
    ASSERT_EQ(again.Count(), 3);
    EXPECT_EQ(again.Items(), marks.Items());
    EXPECT_EQ(again.Items()[0].title, QStringLiteral("Sample news"));
    // An empty title falls back to the address.
    EXPECT_EQ(again.Items()[1].title, QStringLiteral("https://example.org/a?b=c#d"));
    again.Remove(1);
    EXPECT_EQ(again.Count(), 2);
}

// CleanUrl returns an empty string for any address it refuses. The cases show that the scheme is
// matched without regard to case, that a host is required, and that a line break anywhere refuses
// the address.
TEST(Bookmarks, OnlyWebAndFileAddressesAndCleanTitles)
{
    const struct {
        const char* url;
        bool ok;
    } urls[] = {
        {"http://h.example/", true},
        {"HTTPS://h.example/x", true},
        {"file:///tmp/page.html", true},
        {"javascript:alert(1)", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"ftp://h.example/", false},
        {"view-source:http://h.example/", false},
        {"http:///no-host", false},
        {"http://h.example/\nx", false},
        {"", false},
    };
    for (const auto& u : urls)
        EXPECT_EQ(!TBookmarks::CleanUrl(QString::fromUtf8(u.url)).isEmpty(), u.ok) << u.url;
    EXPECT_TRUE(TBookmarks::CleanUrl(QStringLiteral("http://h.example/") + QString(3000, u'a')).isEmpty());
    // Tabs, line breaks and control characters become blanks and runs of them collapse, so \r\n,
    // and \x01 followed by a space, each leave a single space.
    EXPECT_EQ(TBookmarks::CleanTitle(QStringLiteral("a\tb\r\nc\x01 d")), QStringLiteral("a b c d"));
    // Longer titles are cut to kMaxTitle characters rather than refused.
    EXPECT_EQ(TBookmarks::CleanTitle(QString(500, u'x')).size(), TBookmarks::kMaxTitle);

    TestTree tree;
    TBookmarks marks;
    // Adds past kMaxEntries are refused, so the count stops at the limit.
    for (int i = 0; i < TBookmarks::kMaxEntries + 10; ++i)
        marks.Add(QStringLiteral("n"), QStringLiteral("http://h.example/%1").arg(i));
    EXPECT_EQ(marks.Count(), TBookmarks::kMaxEntries);
}

TEST(Bookmarks, ExportImportRoundTrip)
{
    TestTree tree;
    TBookmarks marks;
    // Characters that are special in HTML, in both the title and the address, test escaping on
    // export and decoding on import; equal Items afterwards show that the text came back
    // unchanged.
    marks.Add(QStringLiteral("Tom & Jerry <\"quoted\">"), QStringLiteral("http://h.example/?a=1&b=2"));
    marks.Add(QStringLiteral("Plain"), QStringLiteral("https://h.example/plain"));
    const QByteArray html = marks.ExportHtml();
    EXPECT_TRUE(html.startsWith("<!DOCTYPE NETSCAPE-Bookmark-file-1>"));
    EXPECT_TRUE(html.contains("Tom &amp; Jerry &lt;&quot;quoted&quot;&gt;"));
    TBookmarks other;
    // ImportHtml returns the number of entries it added; addresses already present add none.
    EXPECT_EQ(other.ImportHtml(html), 2);
    EXPECT_EQ(other.Items(), marks.Items());
    // Importing the same file again adds nothing.
    EXPECT_EQ(other.ImportHtml(html), 0);
}

TEST(Bookmarks, HostileImportFilesAddOnlyWhatPassesTheChecks)
{
    TestTree tree;
    // Only four entries are kept: the file address, the unquoted one, the one with a messy title
    // and the one with entities. Script and data schemes stay refused after entity decoding. A
    // title containing markup adds nothing, and neither do attributes that only end in HREF or
    // differ from it. An overlong address and an unterminated quote add nothing. The run of angle
    // brackets must be parsed through without adding an entry.
    const QByteArray hostile = "<DL><p>\n"
                               "<DT><A HREF=\"javascript:alert(document.cookie)\">Click me</A>\n"
                               "<DT><A HREF=\"&#106;avascript:alert(1)\">Encoded script</A>\n"
                               "<DT><A HREF='data:text/html;base64,PHNjcmlwdD4='>Data</A>\n"
                               "<DT><A HREF=\"file:///etc/passwd\">A local file</A>\n"
                               "<DT><A ADD_DATE=\"1\" HREF=http://ok.example/unquoted>Unquoted</A>\n"
                               "<DT><A HREF=\"http://ok.example/title\">Line\r\none\ttwo&#0;&#x1;</A>\n"
                               "<DT><A HREF=\"http://ok.example/nested\"><script>alert(1)</script>Nested</A>\n"
                               "<DT><A NOTHREF=\"http://bad.example/\">No address</A>\n"
                               "<DT><A DATA-HREF=\"http://bad.example/data\">Attribute suffix</A>\n"
                               "<DT><A HREF=\"http://ok.example/" +
                               QByteArray(5000, 'x') +
                               "\">Too long</A>\n"
                               "<DT><A HREF=\"http://ok.example/&#x2F;entity\">Entity &amp; more</A>\n"
                               "<DT><A HREF=\"http://ok.example/unterminated>never closed\n"
                               "<DT><A HREF=\"" +
                               QByteArray(100000, '<') + "\n";
    TBookmarks marks;
    EXPECT_EQ(marks.ImportHtml(hostile), 4);
    QStringList urls, titles;
    for (const TBookmark& b : marks.Items()) {
        urls << b.url;
        titles << b.title;
    }
    EXPECT_EQ(urls,
              (QStringList{QStringLiteral("file:///etc/passwd"), QStringLiteral("http://ok.example/unquoted"),
                           QStringLiteral("http://ok.example/title"), QStringLiteral("http://ok.example//entity")}));
    EXPECT_EQ(titles, (QStringList{QStringLiteral("A local file"), QStringLiteral("Unquoted"),
                                   QStringLiteral("Line one two"), QStringLiteral("Entity & more")}));

    // A file beyond the size limit is not read at all.
    TBookmarks big;
    // One byte over kMaxImportBytes, with a valid link at the end, still adds nothing.
    EXPECT_EQ(big.ImportHtml(QByteArray(TBookmarks::kMaxImportBytes + 1, ' ') + "<A HREF=\"http://h/\">x</A>"), 0);
}

TEST(Bookmarks, WriteFailuresAreReportedAndBadLinesDropped)
{
    TestTree tree;
    // The file's place is taken by a directory: the write must say so.
    TBookmarks blocked(tree.path(QStringLiteral("db/blocked")));
    tree.mkdir(QStringLiteral("db/blocked"));
    blocked.Add(QStringLiteral("Two"), QStringLiteral("http://h.example/2"));
    EXPECT_FALSE(blocked.Save());
    // Lines that do not pass the checks are dropped on reading.
    tree.write(QStringLiteral("db/bookmarks.txt"),
               "Good\thttp://h.example/good\nno tab here\nBad\tjavascript:x\n\tfile:///tmp/x.html\r\n");
    TBookmarks read;
    ASSERT_TRUE(read.Load());
    ASSERT_EQ(read.Count(), 2);
    EXPECT_EQ(read.Items()[0].url, QStringLiteral("http://h.example/good"));
    EXPECT_EQ(read.Items()[1].url, QStringLiteral("file:///tmp/x.html"));
}
