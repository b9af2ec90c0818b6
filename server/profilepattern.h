#pragma once
// Patterns of the profile search: '%' stands for any run of characters
// (also none); every other character stands for itself, compared without
// regard to case. A pattern without '%' must match the whole value.

#include <QString>
#include <QStringList>
#include <QStringView>

class TProfilePattern {
public:
    explicit TProfilePattern(QStringView pattern);
    bool Matches(QStringView value) const;

private:
    QStringList FParts; // case-folded text between the '%'
    bool FWild = false; // the pattern holds at least one '%'
};

bool MatchProfilePattern(QStringView pattern, QStringView value);
