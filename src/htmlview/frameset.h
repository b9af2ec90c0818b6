#pragma once
// Frame sets as the HTML window lays them out: the tree of a <frameset>
// document (rows, cols, frames and nested sets) and the sizes a rows/cols
// list gives within a length.

#include <QList>
#include <QString>

struct TFrameNode {
    bool IsSet = false;
    // A set: its lists and its parts (frames and nested sets) in order.
    QString Rows;
    QString Cols;
    QList<TFrameNode> Children;
    // A frame.
    QString Name;
    QString Src;
    QString Scrolling;
    bool NoResize = false;
};

// Limits against pages that frame themselves or nest without end.
inline constexpr int kMaxFrameDepth = 8;
inline constexpr int kMaxFramesPerWindow = 32;

// The sizes a rows or cols list ("120, 30%, *, 2*") gives within total:
// pixel lengths first, then percentages of total, then the rest shared by
// the '*' parts by weight. Garbage or a negative length counts as '*'. When
// the fixed parts ask for more than total they shrink in proportion; what
// no '*' part takes goes to the last part. The sizes always add up to total
// (an empty list gives one part).
QList<int> FrameSizes(const QString& list, int total);
