// The line cipher, the padding that keeps CR LF out of enciphered lines, the
// verb/tail split and the bounded line framer.
#include "net/linecipher.h"

#include <gtest/gtest.h>

#include <QList>

TEST(LineCipher, KnownBytesAndFreshStatePerLine)
{
    // Reference values from an independent implementation of the cipher.
    EXPECT_EQ(EncipherLine("CU").toHex(), QByteArray("417e"));
    EXPECT_EQ(EncipherLine("LOG 100000\1secret\1J").toHex(), QByteArray("4efbebb70d676d104804d2cbaa1ac86208e1c0"));
    // The state restarts for every line: the same text, the same bytes.
    EXPECT_EQ(EncipherLine("MSG hi"), EncipherLine("MSG hi"));
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    EXPECT_EQ(DecipherLine(EncipherLine(all)), all);
    EXPECT_NE(EncipherLine(all), all);
}

TEST(LineCipher, LinesWhoseCipherHoldsCrLfArePadded)
{
    // Lines known to encipher into bytes containing CR LF.
    const QByteArray hits[] = {"MSG hello 67281", "MSG hello 115212", "MSG hello 160912", "ISON 135215"};
    for (const QByteArray& line : hits) {
        ASSERT_TRUE(EncipherLine(line).contains("\r\n")) << line.constData();
        const QByteArray wire = EncodeWireLine(line, true);
        ASSERT_TRUE(wire.endsWith("\r\n"));
        const QByteArray body = wire.chopped(2);
        EXPECT_FALSE(body.contains("\r\n")) << line.constData();
        // The receiver sees the same verb and tail.
        QString verb, tail, verb2, tail2;
        SplitVerbTail(QString::fromLatin1(DecipherLine(body)), verb, tail);
        SplitVerbTail(QString::fromLatin1(line), verb2, tail2);
        EXPECT_EQ(verb, verb2);
        EXPECT_EQ(tail, tail2);
    }
    // Lines without the problem are sent as they are.
    EXPECT_EQ(EncodeWireLine("CU", true), EncipherLine("CU") + "\r\n");
    EXPECT_EQ(EncodeWireLine("CU", false), QByteArray("CU\r\n"));
    // A line break inside a line cannot start another command.
    EXPECT_EQ(EncodeWireLine("MEMOLINE a\r\nQUIT", false), QByteArray("MEMOLINE a  QUIT\r\n"));
}

TEST(LineCipher, EveryVerbLeavesRoomForPadding)
{
    // Padding goes after the verb, so it can help only when the CR LF does
    // not lie within the verb and its blank. The state after a verb is fixed,
    // so check every verb and reply code of both protocols once.
    QList<QByteArray> verbs = {"LOG", "NEW", "CU", "ISON", "WHOIS", "PROFCHG", "PROFSRCH", "CHG", "MEMOHEAD",
                               "MEMOLINE", "MEMOEND", "MEMOINFO", "MEMOGET", "MEMODEL", "VISI", "INVI", "AWAY",
                               "BACK", "QUIT", "HELLO", "MSG", "UINFO", "SEND", "FILE", "ACK", "END"};
    for (int code = 100; code < 600; ++code)
        verbs << QByteArray::number(code);
    for (const QByteArray& v : verbs) {
        const QByteArray e = EncipherLine(v + ' ');
        EXPECT_FALSE(e.contains("\r\n") || e.endsWith('\r')) << v.constData();
    }
}

TEST(LineCipher, PaddingAcrossManyLines)
{
    // Every line of a large sample crosses the wire intact.
    for (int i = 0; i < 200000; ++i) {
        const QByteArray line = "MSG hello " + QByteArray::number(i);
        const QByteArray body = EncodeWireLine(line, true).chopped(2);
        ASSERT_FALSE(body.contains("\r\n")) << i;
    }
}

TEST(LineCipher, VerbAndTail)
{
    struct Case {
        const char* line;
        const char* verb;
        const char* tail;
    } cases[] = {
        {"101 10.0.0.1\0012001\001500", "101", "10.0.0.1\0012001\001500"},
        {"107", "107", ""},
        {"107 ", "107", ""},
        {"hello 100001\001 text \001", "HELLO", "100001\001 text"},
        {"MSG   padded", "MSG", "padded"},
        {" leading", "", "leading"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        QString verb, tail;
        SplitVerbTail(QString::fromLatin1(c.line), verb, tail);
        EXPECT_EQ(verb, QLatin1String(c.verb)) << c.line;
        EXPECT_EQ(tail, QLatin1String(c.tail)) << c.line;
    }
}

TEST(LineCipher, MessageTailKeepsALeadingCode)
{
    struct Case {
        const char* line;
        const char* tail;
    } cases[] = {
        {"MSG \x03" "4red\x03 text", "\x03" "4red\x03 text"},
        {"MSG    padded  \x02 ", "padded"},
        {"MSG \x02", ""},
        {"MSG", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageTail(QString::fromLatin1(c.line)), QString::fromLatin1(c.tail)) << c.line;
}

TEST(LineFramer, SplitsAtCrLfAcrossChunks)
{
    TLineFramer f;
    QList<QByteArray> lines;
    QByteArray l;
    const QByteArray stream = "100 hi\r\n\r\n200\r\nbare\nlf\r\r\n";
    // Byte by byte: every split point of the stream.
    for (char c : stream) {
        f.Append(QByteArray(1, c));
        while (f.Next(l))
            lines << l;
    }
    EXPECT_EQ(lines, (QList<QByteArray>{"100 hi", "", "200", "bare\nlf\r"}));
    EXPECT_EQ(f.Pending(), 0);
}

TEST(LineFramer, LfModeForIrc)
{
    TLineFramer f(512, TLineFramer::Lf);
    f.Append(":a PRIVMSG #x :hi\r\nPING :y\nnext");
    QByteArray l;
    ASSERT_TRUE(f.Next(l));
    EXPECT_EQ(l, QByteArray(":a PRIVMSG #x :hi"));
    ASSERT_TRUE(f.Next(l));
    EXPECT_EQ(l, QByteArray("PING :y"));
    EXPECT_FALSE(f.Next(l));
    EXPECT_EQ(f.Pending(), 4);
}

TEST(LineFramer, OverlongLinesAreDroppedAndMemoryStaysBounded)
{
    TLineFramer f(16);
    QByteArray l;
    // A complete over-long line in one chunk.
    f.Append("0123456789abcdefXYZ\r\nok\r\n");
    ASSERT_TRUE(f.Next(l));
    EXPECT_EQ(l, QByteArray("ok"));
    EXPECT_EQ(f.Dropped(), 1);
    // A peer that never ends its line: the buffer never grows past the limit.
    for (int i = 0; i < 10000; ++i) {
        f.Append("xxxxxxxxxx");
        EXPECT_FALSE(f.Next(l));
        ASSERT_LE(f.Pending(), 32);
    }
    EXPECT_EQ(f.Dropped(), 2);
    // Its end arrives (the CR in one chunk, the LF in the next); the rest of
    // it is dropped and the next line is whole.
    f.Append("tail\r");
    EXPECT_FALSE(f.Next(l));
    f.Append("\nafter\r\n");
    ASSERT_TRUE(f.Next(l));
    EXPECT_EQ(l, QByteArray("after"));
    EXPECT_EQ(f.Dropped(), 2);
    // Exactly the limit is allowed.
    f.Append(QByteArray(16, 'a') + "\r\n");
    ASSERT_TRUE(f.Next(l));
    EXPECT_EQ(l.size(), 16);
}

TEST(LineCipher, PaddingKeepsExactTails)
{
    // Memo lines and fetched memo lines are taken exactly after the verb's
    // blank: the padding must leave leading blanks and codes alone.
    for (const QByteArray verb : {QByteArray("MEMOLINE"), QByteArray("166"), QByteArray("MSG")}) {
        int found = 0;
        for (int i = 0; i < 400000 && found < 3; ++i) {
            const QByteArray text = "  \x02x " + QByteArray::number(i);
            const QByteArray line = verb + ' ' + text;
            if (!EncipherLine(line).contains("\r\n"))
                continue;
            ++found;
            const QByteArray body = EncodeWireLine(line, true).chopped(2);
            ASSERT_FALSE(body.contains("\r\n")) << line.constData();
            const QString got = QString::fromLatin1(DecipherLine(body));
            QString v, tail;
            SplitVerbTail(got, v, tail);
            EXPECT_EQ(v, QString::fromLatin1(verb)) << qPrintable(got);
            EXPECT_EQ(ExactTail(got), QString::fromLatin1(text)) << qPrintable(got);
        }
        EXPECT_EQ(found, 3) << verb.constData();
    }
    // Reply codes read with leading zeros are the same codes.
    QString v, tail;
    SplitVerbTail(QStringLiteral("00172"), v, tail);
    EXPECT_EQ(v, QStringLiteral("172"));
    SplitVerbTail(QStringLiteral("0 x"), v, tail);
    EXPECT_EQ(v, QStringLiteral("0"));
    SplitVerbTail(QStringLiteral("0ab x"), v, tail);
    EXPECT_EQ(v, QStringLiteral("0AB"));
}
