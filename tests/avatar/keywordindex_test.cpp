// The keyword automaton against the search it replaced (kept here as it
// was: candidates by first character and length, self-overlapping keywords
// one by one), on a table of tricky cases and a seeded random sweep. Both
// get the keywords as the avatar loader gives them (upper case, in index
// order) and the text as it arrives.
#include "avatar/avatarkeywordindex.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QRandomGenerator>
#include <QVarLengthArray>
#include <algorithm>

namespace {
bool oldIsDelimiter(QChar c)
{
    return c.unicode() < 32 || QStringView(u" !\"()*,-./:;<>?[\\]_{|}").contains(c);
}

bool oldSelfOverlapping(const QString& k)
{
    for (qsizetype d = 1; d < k.size(); ++d)
        if (QStringView(k).sliced(d) == QStringView(k).first(k.size() - d))
            return true;
    return false;
}

quint32 startAndLength(QChar first, qsizetype length)
{
    return (quint32(first.unicode()) << 16) | quint32(std::min<qsizetype>(length, 0xFFFF));
}

// The search before the automaton, index entries in report order.
QList<qsizetype> oldSearch(const QStringList& index, const QString& text)
{
    QHash<quint32, QList<qsizetype>> byStartAndLength;
    QList<qsizetype> overlapping;
    qsizetype maxLength = 0;
    for (qsizetype i = 0; i < index.size(); ++i) {
        const QString& up = index[i];
        if (up.isEmpty())
            continue;
        if (oldSelfOverlapping(up)) {
            overlapping.append(i);
        } else {
            byStartAndLength[startAndLength(up[0], up.size())].append(i);
            maxLength = std::max(maxLength, up.size());
        }
    }

    const QString t = text.toUpper();
    const qsizetype size = t.size();
    QVarLengthArray<bool, 512> bound(size + 1);
    for (qsizetype p = 0; p < size; ++p)
        bound[p] = oldIsDelimiter(t[p]);
    bound[size] = true;
    const auto startsWord = [&](qsizetype p) { return p == 0 || bound[p - 1]; };
    QList<QPair<qsizetype, qsizetype>> hits;
    if (!byStartAndLength.isEmpty()) {
        for (qsizetype p = 0; p < size; ++p) {
            if (!startsWord(p))
                continue;
            const qsizetype last = std::min(size, p + maxLength);
            for (qsizetype end = p + 1; end <= last; ++end) {
                if (!bound[end])
                    continue;
                const auto it = byStartAndLength.constFind(startAndLength(t[p], end - p));
                if (it == byStartAndLength.cend())
                    continue;
                for (const qsizetype i : *it)
                    if (QStringView(t).sliced(p, end - p) == index[i])
                        hits.append({p, i});
            }
        }
    }
    for (const qsizetype i : overlapping) {
        const QString& k = index[i];
        qsizetype from = 0;
        for (;;) {
            const qsizetype p = t.indexOf(k, from);
            if (p < 0)
                break;
            const qsizetype end = p + k.size();
            if (startsWord(p) && bound[end])
                hits.append({p, i});
            from = end;
        }
    }
    std::sort(hits.begin(), hits.end());
    QList<qsizetype> out;
    for (const auto& h : hits)
        out << h.second;
    return out;
}

QList<qsizetype> newSearch(const TAvatarKeywordIndex& index, const QString& text)
{
    QList<qsizetype> out;
    index.Find(text, out);
    return out;
}

QStringList upper(const QStringList& keywords)
{
    QStringList out;
    for (const QString& k : keywords)
        out << k.toUpper();
    return out;
}

QString describe(const QStringList& keywords, const QString& text)
{
    return QStringLiteral("keywords [") + keywords.join(QStringLiteral("|")) + QStringLiteral("] text \"") + text +
           u'"';
}
} // namespace

TEST(AvatarKeywordIndex, TrickyCasesAsTheOldSearch)
{
    struct Case {
        QStringList keywords;
        QString text;
        QList<qsizetype> expected; // index entries in report order
    } cases[] = {
        // Whole words only, in any case; digits and # join a word.
        {{"smile"}, "Smile! (smile) I smile.", {0, 0, 0}},
        {{"smile"}, "smiles smiley #smile smile5", {}},
        // A keyword inside another: both count where both stand as words.
        {{"grin", "big grin"}, "what a big grin", {1, 0}},
        {{"big grin", "grin"}, "big grinning grin", {1}},
        // Several keywords at one position come in index order.
        {{"ha ha", "ha"}, "ha ha", {0, 1, 1}},
        {{"ha", "ha ha"}, "ha ha", {0, 1, 0}},
        // Overlapping keywords of different kinds.
        {{"ha", "haha"}, "haha ha", {1, 0}},
        {{"ha"}, "haha", {}},
        // A keyword that overlaps itself: occurrences do not overlap, and
        // one that is no whole word still hides the next.
        {{"a-a"}, "a-a-a", {0}},
        {{"a-a"}, "xa-a-a", {}},
        {{"a-a"}, "a-a a-a", {0, 0}},
        {{"haha"}, "hahaha haha-haha", {0, 0}},
        {{"--"}, "---", {0}},
        {{"--"}, "-- --", {0, 0}},
        {{"aa", "a"}, "aaa a aa", {1, 0}},
        // Keywords that begin or end with a delimiter.
        {{":-)", "-)"}, ":-) -) x-)", {0, 1, 1}},
        {{"o.o"}, "o.o.o o.o", {0, 0}},
        // An empty keyword never matches; the others keep their entries.
        {{"", "hi"}, "hi", {1}},
        {{""}, "", {}},
        // The same keyword twice: both entries report.
        {{"hi", "hi"}, "hi", {0, 1}},
        // Windows-1252 characters beyond ASCII, and case mappings that
        // leave Latin-1 or change the length.
        {{QString::fromUtf8("€uro")}, QString::fromUtf8("5 €URO, €uro"), {0, 0}},
        {{QString::fromUtf8("éclair")}, QString::fromUtf8("ÉCLAIR éclairs"), {0}},
        {{QString::fromUtf8("ÿes")}, QString::fromUtf8("Ÿes ÿES"), {0, 0}},
        {{QString::fromUtf8("µ")}, QString::fromUtf8("5 µ Μ"), {0, 0}},
        {{"strasse"}, QString::fromUtf8("straße"), {0}},
        {{QString::fromUtf8("ß"), "ss"}, QString::fromUtf8("ß"), {0, 1}},
        {{QString::fromUtf8("»hi«")}, QString::fromUtf8("»hi« hi"), {0}},
        // Control characters delimit; a character outside the BMP joins.
        {{"hi"}, "\thi\x01hi\x1f", {0, 0}},
        {{QString::fromUtf8("😀")}, QString::fromUtf8("x 😀 😀😀"), {0}},
        // Text shorter than every keyword, and an empty text.
        {{"hello"}, "hell", {}},
        {{"hello"}, "", {}},
    };
    for (const Case& c : cases) {
        const QStringList keys = upper(c.keywords);
        const TAvatarKeywordIndex index(keys);
        SCOPED_TRACE(describe(keys, c.text).toStdString());
        EXPECT_EQ(index.Count(), keys.size());
        EXPECT_EQ(oldSearch(keys, c.text), c.expected);
        EXPECT_EQ(newSearch(index, c.text), c.expected);
    }
}

// Keyword sets and texts made of few pieces, so that keywords overlap each
// other and themselves, sit inside one another and touch delimiters; some
// sets use many characters and share a first one, so that states of the
// automaton have many moves.
TEST(AvatarKeywordIndex, RandomSweepAsTheOldSearch)
{
    // Delimiters are several times in the list, so that whole words are
    // common.
    QStringList narrow = QString::fromUtf8("a h ha A - . é ß s ÿ 😀 \x01").split(u' ');
    narrow << QStringLiteral(" ") << QStringLiteral(" ") << QStringLiteral(" ") << QStringLiteral("-");
    QStringList wide = narrow;
    for (char c = 'b'; c <= 'z'; ++c)
        wide << QString(QChar(c));
    wide << QString::fromUtf8("€") << QString::fromUtf8("µ") << QStringLiteral("(") << QStringLiteral("_");

    QRandomGenerator random(20240537);
    const auto piece = [&](const QStringList& from) { return from[int(random.bounded(int(from.size())))]; };
    qsizetype hits = 0, overlapHits = 0;
    for (int set = 0; set < 3000; ++set) {
        const QStringList& alphabet = set % 3 == 2 ? wide : narrow;
        // A few sets as large as a description from anywhere may make them,
        // too large for a table of every state's moves.
        const bool huge = set % 500 == 499;
        QStringList keys;
        const int count = huge ? 6000 : 1 + int(random.bounded(set % 3 == 2 ? 60 : 10));
        for (int k = 0; k < count; ++k) {
            // In the wide sets many keywords share their first character.
            QString key = &alphabet == &wide && k % 2 ? QStringLiteral("x") : QString();
            const int len = int(random.bounded(huge ? 9 : 6));
            for (int i = 0; i < len; ++i)
                key += piece(alphabet);
            keys << key;
        }
        keys = upper(keys);
        const TAvatarKeywordIndex index(keys);
        for (int n = 0; n < 40; ++n) {
            QString text;
            const int len = int(random.bounded(30));
            for (int i = 0; i < len; ++i)
                text += piece(random.bounded(4) == 0 ? wide : alphabet);
            if (random.bounded(2))
                text = text.toLower();
            const QList<qsizetype> want = oldSearch(keys, text);
            ASSERT_EQ(newSearch(index, text), want) << describe(keys, text).toStdString();
            hits += want.size();
            for (const qsizetype i : want)
                if (keys[i].size() > 1 && keys[i].front() == keys[i].back())
                    ++overlapHits;
        }
    }
    // The sweep found plenty, self-overlapping keywords included.
    EXPECT_GT(hits, 10000);
    EXPECT_GT(overlapHits, 500);
}
