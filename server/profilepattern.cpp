#include "server/profilepattern.h"

TProfilePattern::TProfilePattern(QStringView pattern)
{
    const QString folded = pattern.toString().toCaseFolded();
    FWild = folded.contains(u'%');
    if (!FWild) {
        FHead = folded;
        FMinLength = FHead.size();
        return;
    }
    const qsizetype first = folded.indexOf(u'%');
    const qsizetype last = folded.lastIndexOf(u'%');
    FHead = folded.left(first);
    FTail = folded.mid(last + 1);
    FMinLength = FHead.size() + FTail.size();
    const QStringView middle = last > first ? QStringView(folded).sliced(first + 1, last - first - 1) : QStringView();
    for (QStringView text : middle.tokenize(u'%', Qt::SkipEmptyParts)) {
        TPart part{text.toString(), std::vector<int>(size_t(text.size()), 0)};
        // Knuth-Morris-Pratt: where to go on in the text after a mismatch.
        for (qsizetype i = 1, k = 0; i < part.Text.size(); ++i) {
            while (k > 0 && part.Text[i] != part.Text[k])
                k = part.Fail[size_t(k - 1)];
            if (part.Text[i] == part.Text[k])
                ++k;
            part.Fail[size_t(i)] = int(k);
        }
        FMinLength += part.Text.size();
        FMiddle.push_back(std::move(part));
    }
}

qsizetype TProfilePattern::PartCount(QStringView pattern)
{
    qsizetype n = 0;
    for (QStringView text : pattern.tokenize(u'%', Qt::SkipEmptyParts)) {
        Q_UNUSED(text);
        ++n;
    }
    return n;
}

// The first place at or after from where part lies wholly before to; -1
// when there is none. Each character of the value is looked at a bounded
// number of times.
qsizetype TProfilePattern::find(const QString& value, qsizetype from, qsizetype to, const TPart& part)
{
    const qsizetype n = part.Text.size();
    qsizetype k = 0;
    for (qsizetype i = from; i < to; ++i) {
        while (k > 0 && value[i] != part.Text[k])
            k = part.Fail[size_t(k - 1)];
        if (value[i] == part.Text[k] && ++k == n)
            return i - n + 1;
    }
    return -1;
}

bool TProfilePattern::Matches(QStringView value) const
{
    const QString v = value.toString().toCaseFolded();
    if (!FWild)
        return v == FHead;
    if (v.size() < FMinLength || !v.startsWith(FHead) || !v.endsWith(FTail))
        return false;
    // The texts between the '%' in order, leftmost first (enough when the
    // only wildcard is '%'), none reaching into the anchored tail.
    qsizetype pos = FHead.size();
    const qsizetype end = v.size() - FTail.size();
    for (const TPart& part : FMiddle) {
        const qsizetype at = find(v, pos, end, part);
        if (at < 0)
            return false;
        pos = at + part.Text.size();
    }
    return true;
}

bool MatchProfilePattern(QStringView pattern, QStringView value)
{
    return TProfilePattern(pattern).Matches(value);
}
