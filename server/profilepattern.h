#pragma once
// Patterns of the profile search: '%' stands for any run of characters
// (also none); every other character stands for itself, compared without
// regard to case. A pattern without '%' must match the whole value.
//
// A search looks at every account, so a match costs time in the length of
// the value only: runs of '%' count as one, the texts between them are
// found with precomputed tables (never going back in the value), and a
// value shorter than the pattern's texts is passed over at once.

#include <QString>
#include <QStringView>

#include <vector>

class TProfilePattern {
public:
    explicit TProfilePattern(QStringView pattern);
    bool Matches(QStringView value) const;

    // The texts between runs of '%' (empty ones not counted): what a
    // search is bounded by.
    static qsizetype PartCount(QStringView pattern);

private:
    struct TPart {
        QString Text;          // case-folded
        std::vector<int> Fail; // for each prefix, the longest proper border
    };
    static qsizetype find(const QString& value, qsizetype from, qsizetype to, const TPart& part);

    QString FHead;              // anchored at the start
    QString FTail;              // anchored at the end (with a '%' only)
    std::vector<TPart> FMiddle; // found in order, leftmost first
    qsizetype FMinLength = 0;   // the texts' length: shorter values cannot match
    bool FWild = false;         // the pattern holds at least one '%'
};

bool MatchProfilePattern(QStringView pattern, QStringView value);
