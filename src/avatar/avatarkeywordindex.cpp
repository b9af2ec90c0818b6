#include "avatar/avatarkeywordindex.h"

#include <QVarLengthArray>
#include <algorithm>
#include <array>
#include <memory>
#include <numeric>
#include <string_view>

namespace {
// Only characters below 128 delimit; the table keeps the test to one load.
constexpr auto kDelimiters = [] {
    std::array<bool, 128> t{};
    for (int u = 0; u < 32; ++u)
        t[u] = true;
    for (char c : std::string_view(" !\"()*,-./:;<>?[\\]_{|}"))
        t[static_cast<unsigned char>(c)] = true;
    return t;
}();

bool delimiter(char16_t u)
{
    return u < 128 && kDelimiters[u];
}

// Marks a character whose upper case is not one code unit.
constexpr char16_t kNoSingleUpper = 0xD800;

// The upper case of every code unit as QString::toUpper gives it where that
// is a single code unit, else kNoSingleUpper (surrogates, and characters
// that become several, as ß becomes SS, which are left to toUpper). Made
// once, on the first search (about 2 ms).
const char16_t* upperTable()
{
    static const std::unique_ptr<char16_t[]> table = [] {
        auto t = std::make_unique<char16_t[]>(0x10000);
        for (char32_t u = 0; u < 0x10000; ++u) {
            t[u] = kNoSingleUpper;
            if (QChar::isSurrogate(u))
                continue;
            const QString up = QString(QChar(char16_t(u))).toUpper();
            if (up.size() == 1 && !up[0].isSurrogate())
                t[u] = up[0].unicode();
        }
        return t;
    }();
    return table.get();
}

// Above this many entries the move table gives way to the trie's own moves
// with failure links: a description from anywhere may hold any number of
// keywords, and the table grows with states times characters.
constexpr size_t kMaxMoveTable = 256 * 1024;

// True when a proper prefix of k is also its suffix: then two occurrences
// of k can overlap ("haha" in "hahaha"). Linear, as keywords can be long.
bool selfOverlapping(const QString& k)
{
    const qsizetype n = k.size();
    if (n < 2)
        return false;
    std::vector<qsizetype> border(n, 0);
    for (qsizetype i = 1, b = 0; i < n; ++i) {
        while (b > 0 && k[i] != k[b])
            b = border[b - 1];
        if (k[i] == k[b])
            ++b;
        border[i] = b;
    }
    return border[n - 1] > 0;
}
} // namespace

bool IsAvatarKeywordDelimiter(QChar c)
{
    return delimiter(c.unicode());
}

TAvatarKeywordIndex::TAvatarKeywordIndex(const QStringList& keywords)
{
    const qsizetype n = keywords.size();
    FLength.assign(n, 0);
    FSame.assign(n, -1);
    FOverlapSlot.assign(n, -1);

    // Classes in the order of the characters, so that the order of the
    // keywords below is also the order of their classes.
    std::vector<char16_t> high;
    for (const QString& k : keywords) {
        for (QChar c : k) {
            if (c.unicode() < 256)
                FLowClass[c.unicode()] = 1;
            else
                high.push_back(c.unicode());
        }
    }
    for (int& c : FLowClass)
        if (c)
            c = FClasses++;
    std::sort(high.begin(), high.end());
    high.erase(std::unique(high.begin(), high.end()), high.end());
    for (char16_t u : high)
        FHighClass.push_back({u, FClasses++});

    // The trie. Taken in sorted order, a keyword that shares a prefix with
    // one before it finds that prefix's next state in the last move made
    // from there, so each state's moves are made in the order of their
    // classes. A state costs a few integers: descriptions from anywhere may
    // hold long keyword lists.
    std::vector<qsizetype> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return keywords[a] < keywords[b]; });
    std::vector<int> parent{-1}, stateClass{0}, lastMove{-1};
    FOutput.assign(1, -1);
    qsizetype previous = -1;
    for (const qsizetype i : order) {
        const QString& k = keywords[i];
        FLength[i] = k.size();
        if (k.isEmpty())
            continue;
        int s = 0;
        for (QChar c : k) {
            const int cls = classOf(c.unicode());
            if (lastMove[s] >= 0 && stateClass[lastMove[s]] == cls) {
                s = lastMove[s];
                continue;
            }
            const int t = int(parent.size());
            parent.push_back(s);
            stateClass.push_back(cls);
            lastMove.push_back(-1);
            FOutput.push_back(-1);
            lastMove[s] = t;
            s = t;
        }
        // Equal keywords are next to each other: the first is the state's,
        // the others follow it.
        if (FOutput[s] < 0)
            FOutput[s] = int(i);
        else
            FSame[previous] = int(i);
        previous = i;
        if (selfOverlapping(k))
            FOverlapSlot[i] = FOverlapSlots++;
    }
    lastMove = {};

    // Each state's moves as one run of (class, state), in class order.
    const int states = int(parent.size());
    FEdgeStart.assign(states + 1, 0);
    for (int t = 1; t < states; ++t)
        ++FEdgeStart[parent[t] + 1];
    for (int s = 0; s < states; ++s)
        FEdgeStart[s + 1] += FEdgeStart[s];
    FEdges.resize(size_t(states > 0 ? states - 1 : 0));
    {
        std::vector<int> fill(FEdgeStart.begin(), FEdgeStart.end() - 1);
        for (int t = 1; t < states; ++t)
            FEdges[fill[parent[t]]++] = {stateClass[t], t};
    }
    parent = {};
    stateClass = {};
    FRootMove.assign(FClasses, 0);
    for (int e = FEdgeStart[0]; e < FEdgeStart[1]; ++e)
        FRootMove[FEdges[e].first] = FEdges[e].second;

    // Failure links breadth first: a state's link is the longest proper
    // suffix of its path that is a path of the trie as well.
    FFail.assign(states, 0);
    FOutputLink.assign(states, -1);
    std::vector<int> queue;
    queue.reserve(states);
    for (int e = FEdgeStart[0]; e < FEdgeStart[1]; ++e)
        queue.push_back(FEdges[e].second);
    for (size_t q = 0; q < queue.size(); ++q) {
        const int s = queue[q];
        for (int e = FEdgeStart[s]; e < FEdgeStart[s + 1]; ++e) {
            const auto [cls, t] = FEdges[e];
            const int f = step(FFail[s], cls);
            FFail[t] = f;
            FOutputLink[t] = FOutput[f] >= 0 ? f : FOutputLink[f];
            queue.push_back(t);
        }
    }
    FFirstOutput.resize(states);
    for (int s = 0; s < states; ++s)
        FFirstOutput[s] = FOutput[s] >= 0 ? s : FOutputLink[s];

    // The move of every state for every class, in breadth-first order so
    // that a state's failure link has its row already.
    if (size_t(states) * size_t(FClasses) <= kMaxMoveTable) {
        FMoves.resize(size_t(states) * size_t(FClasses));
        std::copy(FRootMove.begin(), FRootMove.end(), FMoves.begin());
        for (const int s : queue) {
            int* row = FMoves.data() + size_t(s) * FClasses;
            const int* failRow = FMoves.data() + size_t(FFail[s]) * FClasses;
            std::copy(failRow, failRow + FClasses, row);
            for (int e = FEdgeStart[s]; e < FEdgeStart[s + 1]; ++e)
                row[FEdges[e].first] = FEdges[e].second;
        }
        // Each entry holds where the next state's row starts, times two,
        // plus one when a keyword ends there: the search then needs neither
        // a multiplication nor another look-up per character.
        for (int& m : FMoves)
            m = m * FClasses * 2 + (FFirstOutput[m] >= 0 ? 1 : 0);
        // The search needs nothing else of the trie.
        FRootMove = {};
        FEdgeStart = {};
        FEdges = {};
        FFail = {};
    }
}

int TAvatarKeywordIndex::classOf(char16_t u) const
{
    if (u < 256)
        return FLowClass[u];
    const auto it = std::lower_bound(FHighClass.begin(), FHighClass.end(), u,
                                     [](const std::pair<char16_t, int>& e, char16_t v) { return e.first < v; });
    return it != FHighClass.end() && it->first == u ? it->second : 0;
}

int TAvatarKeywordIndex::step(int state, int cls) const
{
    for (;;) {
        if (state == 0)
            return FRootMove[cls];
        const auto* first = FEdges.data() + FEdgeStart[state];
        const auto* last = FEdges.data() + FEdgeStart[state + 1];
        if (last - first <= 8) {
            for (const auto* e = first; e != last; ++e)
                if (e->first == cls)
                    return e->second;
        } else {
            const auto* e = std::lower_bound(first, last, cls, [](const auto& m, int c) { return m.first < c; });
            if (e != last && e->first == cls)
                return e->second;
        }
        state = FFail[state];
    }
}

void TAvatarKeywordIndex::Find(QStringView text, QList<qsizetype>& entries) const
{
    // Nothing to find without a keyword.
    if (FOutput.size() <= 1)
        return;
    // The text in upper case, as QString::toUpper makes it (character by
    // character, so the same), taking the table where it can: toUpper
    // itself costs more than the whole search.
    const char16_t* table = upperTable();
    QVarLengthArray<char16_t, 512> upper;
    upper.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (table[u] != kNoSingleUpper) {
            upper.append(table[u]);
            continue;
        }
        // A pair of surrogates is one character; anything else one unit.
        const qsizetype n = QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        const QString up = text.sliced(i, n).toString().toUpper();
        for (QChar c : up)
            upper.append(c.unicode());
        i += n - 1;
    }
    find(QStringView(upper.constData(), upper.size()), entries);
}

void TAvatarKeywordIndex::find(QStringView text, QList<qsizetype>& entries) const
{
    const char16_t* t = text.utf16();
    const qsizetype size = text.size();
    // Where the last occurrence of each self-overlapping keyword ended: the
    // next one counts only from there on.
    QVarLengthArray<qsizetype, 16> lastEnd(FOverlapSlots);
    std::fill(lastEnd.begin(), lastEnd.end(), 0);
    QVarLengthArray<std::pair<qsizetype, int>, 32> hits; // position, keyword
    const int* moves = FMoves.empty() ? nullptr : FMoves.data();
    int s = 0, row = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const int cls = classOf(t[i]);
        if (moves) {
            const int m = moves[row + cls];
            row = m >> 1;
            if (!(m & 1))
                continue;
            s = row / FClasses;
        } else {
            s = step(s, cls);
        }
        for (int o = FFirstOutput[s]; o >= 0; o = FOutputLink[o]) {
            for (int k = FOutput[o]; k >= 0; k = FSame[k]) {
                const qsizetype end = i + 1, start = end - FLength[k];
                if (const int slot = FOverlapSlot[k]; slot >= 0) {
                    if (start < lastEnd[slot])
                        continue;
                    lastEnd[slot] = end;
                }
                if ((start == 0 || delimiter(t[start - 1])) && (end == size || delimiter(t[end])))
                    hits.append({start, k});
            }
        }
    }
    // By position; at one position in index order.
    std::sort(hits.begin(), hits.end());
    for (const auto& h : hits)
        entries.append(h.second);
}
