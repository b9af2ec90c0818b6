/*
 * Splits a frameset length list into integer sizes that add up to a given total. Each
 * comma-separated item becomes pixels, a percentage or a '*' weight, and an item that cannot be
 * read counts as weight 1. Pixel and percentage parts are sized first and scaled down together
 * when they exceed the total. Otherwise what remains is shared among the '*' parts by weight.
 */
#include "htmlview/frameset.h"

#include <QStringList>
#include <QtNumeric>

namespace {
enum TUnit { uPixel, uPercent, uStar };
struct TPart {
    TUnit Unit = uStar;
    double Value = 1;
};

// A length as a finite number ("inf" and "nan" are garbage too), kept
// small enough that sums and products of them stay finite.
double lengthOf(const QString& s, bool* ok)
{
    const double v = s.toDouble(ok);
    if (*ok && !qIsFinite(v))
        *ok = false;
    return *ok ? qMin(v, 1e7) : 0;
}

TPart parsePart(QString s)
{
    s = s.trimmed();
    TPart part;
    bool ok = false;
    if (s.endsWith(u'*')) {
        const QString w = s.chopped(1).trimmed();
        const double v = w.isEmpty() ? 1 : lengthOf(w, &ok);
        // "*" and "3*" give weights 1 and 3; "0*", "-2*" or "x*" fall back to 1.
        part.Value = (w.isEmpty() || (ok && v > 0)) ? v : 1;
        return part;
    }
    if (s.endsWith(u'%')) {
        const double v = lengthOf(s.chopped(1).trimmed(), &ok);
        if (ok && v >= 0) {
            part.Unit = uPercent;
            // A percentage above 100 is clamped to 100; a negative or unreadable one leaves the
            // default weight 1.
            part.Value = qMin(v, 100.0);
        }
        return part;
    }
    const double v = lengthOf(s, &ok);
    if (ok && v >= 0) {
        part.Unit = uPixel;
        part.Value = v;
    }
    return part;
}
} // namespace

QList<int> FrameSizes(const QString& list, int total)
{
    total = qMax(0, total);
    QList<TPart> parts;
    for (const QString& item : list.split(u',', Qt::SkipEmptyParts)) {
        // Items past kMaxFramesPerWindow are ignored.
        if (parts.size() >= kMaxFramesPerWindow)
            break;
        parts << parsePart(item);
    }
    if (parts.isEmpty())
        return {total};

    QList<double> sizes(parts.size(), 0.0);
    double fixed = 0;
    double weights = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (parts[i].Unit == uPixel)
            sizes[i] = parts[i].Value;
        else if (parts[i].Unit == uPercent)
            sizes[i] = parts[i].Value * total / 100.0;
        else
            weights += parts[i].Value;
        fixed += sizes[i];
    }
    // Example: "300,300" in 400 scales to 200 and 200; any '*' parts then stay 0.
    if (fixed > total && fixed > 0) {
        for (double& s : sizes)
            s = s * total / fixed;
    } else if (weights > 0) {
        // Example: "100,*,2*" in 400 leaves a rest of 300, shared as 100 and 200, giving 100, 100,
        // 200.
        const double rest = total - fixed;
        for (qsizetype i = 0; i < parts.size(); ++i)
            if (parts[i].Unit == uStar)
                sizes[i] = rest * parts[i].Value / weights;
    }
    QList<int> out;
    int used = 0;
    for (double s : sizes) {
        // int() truncates: "50%,50%" in 101 gives 50 and 50, and the last part then takes the
        // spare 1 to make 51; "100,100" in 400 gives the last part the unused 300.
        out << int(s);
        used += int(s);
    }
    // Rounding and what no '*' part took go to the last part.
    out.last() += total - used;
    return out;
}
