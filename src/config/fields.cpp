/*
 * Implements field lookup once as templates shared by the QString and QByteArray overloads.
 */
#include "config/fields.h"

namespace {
template <typename Str, typename Ch>
Str fieldOf(const Str& s, Ch c, int n)
{
    // Skips n-1 separators, so FieldOf("a:b::c", ':', 3) is "" and field 4 is "c". A field past
    // the last one is empty too.
    if (n < 1)
        return Str();
    qsizetype start = 0;
    for (int i = 1; i < n; ++i) {
        const qsizetype p = s.indexOf(c, start);
        if (p < 0)
            return Str();
        start = p + 1;
    }
    const qsizetype end = s.indexOf(c, start);
    return s.mid(start, end < 0 ? -1 : end - start);
}

template <typename Str, typename Ch>
Str tailAfter(const Str& s, Ch c, int n)
{
    if (n <= 0)
        return s;
    qsizetype pos = -1;
    // Each search starts after the previous hit: TailAfter("a:b:c", ':', 1) is "b:c".
    for (int i = 0; i < n; ++i) {
        pos = s.indexOf(c, pos + 1);
        if (pos < 0)
            return Str();
    }
    return s.mid(pos + 1);
}
}  // namespace

QString FieldOf(const QString& s, QChar c, int n) { return fieldOf(s, c, n); }
QByteArray FieldOf(const QByteArray& s, char c, int n) { return fieldOf(s, c, n); }
int FieldCount(const QString& s, QChar c) { return int(s.count(c)) + 1; }
int FieldCount(const QByteArray& s, char c) { return int(s.count(c)) + 1; }
QString TailAfter(const QString& s, QChar c, int n) { return tailAfter(s, c, n); }
QByteArray TailAfter(const QByteArray& s, char c, int n) { return tailAfter(s, c, n); }
