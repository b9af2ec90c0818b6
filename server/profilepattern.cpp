#include "server/profilepattern.h"

TProfilePattern::TProfilePattern(QStringView pattern)
{
    const QString folded = pattern.toString().toCaseFolded();
    FWild = folded.contains(u'%');
    FParts = folded.split(u'%');
}

bool TProfilePattern::Matches(QStringView value) const
{
    const QString v = value.toString().toCaseFolded();
    if (!FWild)
        return v == FParts.first();
    // Anchored head and tail; the parts between them are found leftmost
    // first, which is enough when the only wildcard is '%'.
    const QString& head = FParts.first();
    const QString& tail = FParts.last();
    if (!v.startsWith(head))
        return false;
    qsizetype pos = head.size();
    for (qsizetype i = 1; i + 1 < FParts.size(); ++i) {
        const QString& part = FParts[i];
        if (part.isEmpty())
            continue;
        const qsizetype at = v.indexOf(part, pos);
        if (at < 0)
            return false;
        pos = at + part.size();
    }
    return v.size() - tail.size() >= pos && v.endsWith(tail);
}

bool MatchProfilePattern(QStringView pattern, QStringView value)
{
    return TProfilePattern(pattern).Matches(value);
}
