#pragma once
// Word and field picking on IRC lines, without copying: words are split at
// single blanks (two blanks make an empty word), counted from 1.

#include <QPointer>
#include <QStringView>
#include <QtGlobal>
#include <vector>

// Milliseconds on a monotonic clock: the tick count of the session's windows.
qint64 IrcTickMs();

namespace IrcLimits {
// The longest line a server may send us; longer ones are dropped.
constexpr qsizetype kMaxLine = 64 * 1024;
// Longer than any server allows; what a server claims beyond this is not
// taken as our nick or our prefix (it would leave no room for text).
constexpr qsizetype kMaxNick = 64;
constexpr qsizetype kMaxUserHost = 128;
} // namespace IrcLimits

// Guarded copies of a list of chat objects, for walks during which handlers
// may close windows (and so unregister chats).
template <typename T>
std::vector<QPointer<T>> snapshot(const std::vector<T*>& v)
{
    return std::vector<QPointer<T>>(v.begin(), v.end());
}

namespace IrcText {

// Without leading and trailing characters of code 0 to 32.
inline QStringView trimView(QStringView s)
{
    qsizetype a = 0, e = s.size();
    while (a < e && s[a].unicode() <= 32)
        ++a;
    while (e > a && s[e - 1].unicode() <= 32)
        --e;
    return s.mid(a, e - a);
}

// Without one leading ':'.
inline QStringView dropColon(QStringView s)
{
    return s.startsWith(u':') ? s.mid(1) : s;
}

// Up to the first BEL.
inline QStringView cutAtBel(QStringView s)
{
    const qsizetype bel = s.indexOf(QChar(7));
    return bel < 0 ? s : s.left(bel);
}

// Word n (from 1); empty when s has fewer.
inline QStringView wordAt(QStringView s, int n)
{
    qsizetype start = 0;
    for (int i = 1; i < n; ++i) {
        const qsizetype sp = s.indexOf(u' ', start);
        if (sp < 0)
            return QStringView();
        start = sp + 1;
    }
    const qsizetype end = s.indexOf(u' ', start);
    return end < 0 ? s.mid(start) : s.mid(start, end - start);
}

// The text after the n-th blank; empty when s has fewer blanks.
inline QStringView restAfter(QStringView s, int n)
{
    qsizetype start = 0;
    for (int i = 0; i < n; ++i) {
        const qsizetype sp = s.indexOf(u' ', start);
        if (sp < 0)
            return QStringView();
        start = sp + 1;
    }
    return s.mid(start);
}

// Everything behind the first ':'; empty without one.
inline QStringView afterFirstColon(QStringView s)
{
    const qsizetype c = s.indexOf(u':');
    return c < 0 ? QStringView() : s.mid(c + 1);
}

// The text between the first and the second ':' (to the end without a second).
inline QStringView secondColonField(QStringView s)
{
    const qsizetype c1 = s.indexOf(u':');
    if (c1 < 0)
        return QStringView();
    const qsizetype c2 = s.indexOf(u':', c1 + 1);
    return c2 < 0 ? s.mid(c1 + 1) : s.mid(c1 + 1, c2 - c1 - 1);
}

} // namespace IrcText
