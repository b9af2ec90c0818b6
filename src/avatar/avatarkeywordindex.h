#pragma once
// The keywords of one avatar as a single automaton (Aho–Corasick over UTF-16
// code units), built once when the avatar loads: a chat line is searched in
// one pass, whatever the number of keywords.
//
// The matching rule it keeps: the text is taken in upper case (as
// QString::toUpper gives it); for each keyword, its occurrences are searched
// from the start, each search continuing behind the end of the previous
// occurrence (so occurrences of one keyword never overlap, and one that is
// no whole word still hides an overlapping later one); those that stand as
// whole words count.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <vector>

// Characters that may stand before and after a keyword.
bool IsAvatarKeywordDelimiter(QChar c);

class TAvatarKeywordIndex {
public:
    TAvatarKeywordIndex() = default;
    // The keywords in index order, in upper case. An empty keyword never
    // matches.
    explicit TAvatarKeywordIndex(const QStringList& keywords);

    qsizetype Count() const { return qsizetype(FLength.size()); }
    // Appends the positions in the index of the keywords found in `text`
    // (in any case) as whole words, ordered by where they stand; at one
    // position in index order.
    void Find(QStringView text, QList<qsizetype>& entries) const;

private:
    void find(QStringView upper, QList<qsizetype>& entries) const;
    int classOf(char16_t u) const;
    int step(int state, int cls) const;

    // Characters that occur in a keyword have a class of their own (from
    // 1); every other character is class 0 and leads back to the root.
    int FLowClass[256] = {};
    std::vector<std::pair<char16_t, int>> FHighClass; // sorted by character
    int FClasses = 1;
    // The trie: every state's move for every class when that table stays
    // small (as it does for any real avatar; see the constructor for what an
    // entry holds); else the root's moves for every class, each state's
    // moves as a run of (class, state) in class order, and the failure
    // links.
    std::vector<int> FMoves;
    std::vector<int> FRootMove;
    std::vector<int> FEdgeStart;
    std::vector<std::pair<int, int>> FEdges;
    std::vector<int> FFail;
    // Per state: the keyword that ends there, and the first state on its
    // failure chain (itself included) where one ends, or -1.
    std::vector<int> FOutput;
    std::vector<int> FFirstOutput;
    std::vector<int> FOutputLink;
    // Per keyword: its length, the next keyword of the same spelling, and
    // the slot that tracks where its last occurrence ended when it can
    // overlap itself ("haha"), else -1.
    std::vector<qsizetype> FLength;
    std::vector<int> FSame;
    std::vector<int> FOverlapSlot;
    int FOverlapSlots = 0;
};
