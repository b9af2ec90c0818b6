// Keyword matching against the plain reading of its rule, on many texts
// made of few characters, so occurrences overlap, touch and share
// delimiters: for each keyword in index order, search its occurrences from
// the start, each search continuing behind the previous occurrence; count
// those standing as whole words; order all by position.
#include "avatar/avatarkwparser.h"
#include "testtree.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRandomGenerator>
#include <algorithm>

namespace {
bool delimiter(QChar c)
{
    return c.unicode() < 32 || QStringLiteral(" !\"()*,-./:;<>?[\\]_{|}").contains(c);
}

QStringList reference(const QStringList& index, const QString& text)
{
    const QString t = text.toUpper();
    QList<QPair<qsizetype, QString>> hits;
    for (const QString& k : index) {
        qsizetype from = 0;
        for (qsizetype p; (p = t.indexOf(k, from)) >= 0; from = p + k.size()) {
            const qsizetype end = p + k.size();
            if ((p == 0 || delimiter(t[p - 1])) && (end == t.size() || delimiter(t[end])))
                hits.append({p, k});
        }
    }
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList out;
    for (const auto& h : hits)
        out << h.second.toLower();
    return out;
}
} // namespace

TEST(AvatarKeywords, MatchAsTheRuleReadsOnManyTexts)
{
    TestTree t;
    t.write(QStringLiteral("avatar/M/M.tai"),
            "[idle]\r\nFrames=1\r\nKeywords=a ha haha lol\r\nInterval=100\r\n"
            "[two]\r\nFrames=1\r\nKeywords=a-a :-) \xa7ho ho\xa7 l oh aa hal ha\r\nInterval=100\r\n"
            "[three]\r\nFrames=1\r\nKeywords=\xa7"
            "a a\xa7 -) o.o oho\r\nInterval=100\r\n");
    for (const char* a : {"idle", "two", "three"}) {
        QImage img(4, 4, QImage::Format_RGB32);
        img.fill(Qt::black);
        ASSERT_TRUE(img.save(t.path(QStringLiteral("avatar/M/") + AvatarFrameFileName(QLatin1String(a), 1)), "BMP"));
    }
    const TAvatarKwParser p(t.path(QStringLiteral("avatar/M")), QStringLiteral("M.tai"));
    const QStringList index = p.IndexedKeywords();
    ASSERT_EQ(index.size(), 15);

    // Pieces of keywords and delimiters, so that chains like a-a-a, hahaha
    // and lolol come up often.
    const QStringList pieces = {"a", "h", "ha", "l", "lo", "o", "H", "-", " ", ".", ":", ")", "x", "\t"};
    QRandomGenerator random(4711);
    for (int n = 0; n < 20000; ++n) {
        QString text;
        const int count = int(random.bounded(16));
        for (int i = 0; i < count; ++i)
            text += pieces[int(random.bounded(int(pieces.size())))];
        QStringList found;
        p.FindKeywords(text, found);
        ASSERT_EQ(found, reference(index, text)) << '"' << text.toStdString() << '"';
    }
}
