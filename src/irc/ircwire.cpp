/*
 * Measures, cuts and splits outgoing text by its wire bytes, and checks names and words from peers
 * or the server before they go into commands. It also turns numeric replies into readable text.
 * charAt alone decides how many UTF-16 units and bytes a character takes, so WireSize, FitLength,
 * SplitText and CutLine agree on where characters end. ReplyText picks a language form and fills
 * it through ReplyParams and FillReply, falling back to ReadableText, which reparses the
 * parameters with IrcMessage behind a placeholder command word.
 */
#include "irc/ircwire.h"

#include "config/dformat.h"
#include "config/lang.h"
#include "irc/ircmessage.h"

namespace IrcWire {
namespace {
// The UTF-16 units and wire bytes of the character at i.
struct Char {
    int units;
    int bytes;
};

// Examples: 'a' gives {1,1}, U+00E9 gives {1,2}, U+20AC gives {1,3}, and a surrogate pair gives
// {2,4}. In ansi mode every unit is one byte.
Char charAt(QStringView s, qsizetype i, bool ansi)
{
    const char16_t c = s[i].unicode();
    const bool pair = QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode());
    if (ansi)
        return {pair ? 2 : 1, pair ? 2 : 1}; // one byte per unit ('?' for what has no code)
    if (pair)
        return {2, 4};
    if (c < 0x80)
        return {1, 1};
    if (c < 0x800)
        return {1, 2};
    return {1, 3}; // a lone surrogate goes out as a 3-byte replacement
}
} // namespace

qsizetype WireSize(QStringView s, bool ansi)
{
    if (ansi)
        return s.size();
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size();) {
        const Char c = charAt(s, i, false);
        n += c.bytes;
        i += c.units;
    }
    return n;
}

qsizetype FitLength(QStringView s, qsizetype maxBytes, bool ansi)
{
    qsizetype used = 0, i = 0;
    while (i < s.size()) {
        const Char c = charAt(s, i, ansi);
        // The walk is greedy and stops before the first character that would overflow. For
        // example, "a" followed by U+00E9 and U+20AC with maxBytes 4 returns 2 (1 + 2 bytes used;
        // the next 3 bytes do not fit).
        if (used + c.bytes > maxBytes)
            break;
        used += c.bytes;
        i += c.units;
    }
    return i;
}

QStringList SplitText(QStringView s, qsizetype maxBytes, bool ansi)
{
    QStringList pieces;
    while (!s.isEmpty()) {
        qsizetype n = FitLength(s, maxBytes, ansi);
        // This happens when maxBytes is smaller than the first character, for example 1 byte
        // against a 3-byte character; that character is taken whole.
        if (n == 0)
            n = charAt(s, 0, ansi).units; // a budget below one character still makes progress
        if (n < s.size()) {
            const qsizetype blank = s.left(n).lastIndexOf(u' ');
            // For example, maxBytes 10 and "hello wide world": FitLength gives 10, the last blank
            // is at 5 (5 >= 5), so the pieces are "hello " and "wide world".
            if (blank >= n / 2)
                n = blank + 1;
        }
        pieces << s.left(n).toString();
        s = s.mid(n);
    }
    return pieces;
}

QString CutLine(const QString& line, qsizetype maxBytes, bool ansi)
{
    if (WireSize(line, ansi) <= maxBytes)
        return line;
    const qsizetype colon = line.indexOf(QStringLiteral(" :"));
    // The text counts as CTCP when the character right after " :" is \001.
    const bool ctcp = colon >= 0 && colon + 2 < line.size() && line[colon + 2] == QChar(1);
    if (!ctcp)
        return line.left(FitLength(line, maxBytes, ansi));
    // One byte is held back for the closing \001. It is added only when the cut still holds the
    // opening \001 at colon + 2.
    QString cut = line.left(FitLength(line, maxBytes - 1, ansi));
    if (cut.size() > colon + 2)
        cut += QChar(1);
    return cut;
}

QString QuoteCtcp(QStringView s)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s)
        if (c != u'\r' && c != u'\n' && c != QChar(0) && c != QChar(1))
            out += c;
    return out;
}

bool IsPlainWord(QStringView s)
{
    if (s.isEmpty() || s.startsWith(u':'))
        return false;
    for (QChar c : s)
        if (c == u' ' || c == u'\r' || c == u'\n' || c == QChar(0))
            return false;
    return true;
}

bool IsSafeName(QStringView s, TNameKind kind)
{
    // The longest names servers give out (NICKLEN, USERLEN, host names,
    // CHANNELLEN) with room to spare; anything longer is not a name.
    qsizetype maxBytes = 64;
    switch (kind) {
    case nk_Nick:
    case nk_User:
        break;
    case nk_Channel:
        maxBytes = 200;
        break;
    case nk_Host:
        maxBytes = 255;
        break;
    case nk_Mask:
        maxBytes = 64 + 1 + 64 + 1 + 255;
        break;
    }
    if (s.isEmpty() || s.startsWith(u'/') || s.startsWith(u':') || WireSize(s, false) > maxBytes)
        return false;
    // This checks the fixed classic prefixes, not the server's CHANTYPES.
    if (kind == nk_Channel && !QStringView(u"#&+!").contains(s[0]))
        return false;
    const bool plain = kind == nk_Nick || kind == nk_User || kind == nk_Host;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        // Blanks and everything below them, DEL, the C1 controls 0x80–0x9F and ',' end the check
        // with false.
        if (u <= 32 || u == 127 || (u >= 0x80 && u < 0xA0) || u == u',')
            return false;
        if (plain && (u == u'!' || u == u'@' || u == u'*' || u == u'?'))
            return false;
    }
    return true;
}

namespace {
// Whether text names word as a word of its own ("ann" is not named by
// "No such nick/channel").
bool namesWord(QStringView text, QStringView word)
{
    // An empty parameter counts as named, so ReadableText drops it.
    if (word.isEmpty())
        return true;
    // In "users: 2, Max: 2", the "2" counts as a word of its own because it sits between a blank
    // and ','.
    const auto inWord = [](QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'-'; };
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        const qsizetype end = at + word.size();
        if ((at == 0 || !inWord(text[at - 1])) && (end == text.size() || !inWord(text[end])))
            return true;
    }
    return false;
}
} // namespace

QString ReadableText(const QString& params)
{
    // The placeholder command "X" makes IrcMessage::Parse treat every word of params as a
    // parameter.
    const QByteArray line = "X " + params.toUtf8();
    const IrcMessage m = IrcMessage::Parse(line);
    if (!m.IsValid() || m.ParamCount() == 0)
        return params.trimmed();
    const auto text = [](QByteArrayView v) { return QString::fromUtf8(v.data(), v.size()); };
    QStringList out;
    const int middles = m.HasTrailing() ? m.ParamCount() - 1 : m.ParamCount();
    const QString trailing = m.HasTrailing() ? text(m.LastParam()) : QString();
    for (int i = 0; i < middles; ++i) {
        const QString p = text(m.Param(i));
        // Without trailing text, nothing can name a parameter, so all of them are kept.
        if (!m.HasTrailing() || !namesWord(trailing, p))
            out << p;
    }
    if (m.HasTrailing())
        out << trailing;
    return out.join(u' ');
}

QStringList ReplyParams(const QString& params, bool allText)
{
    if (allText)
        return {params};
    const QByteArray line = "X " + params.toUtf8();
    const IrcMessage m = IrcMessage::Parse(line);
    QStringList out;
    if (!m.IsValid())
        return out;
    for (int i = 0; i < m.ParamCount(); ++i) {
        const QByteArrayView v = m.Param(i);
        out << QString::fromUtf8(v.data(), v.size());
    }
    return out;
}

namespace {
// How many parameters a form's placeholders take ("%s" in turn, "%2:s" by
// index, "%%" is a percent sign); -1 when it holds a directive of another
// kind, which a language file has no business giving here.
int placeholdersOf(const QString& form)
{
    int next = 0, needed = 0;
    for (qsizetype i = 0; i < form.size(); ++i) {
        if (form[i] != u'%')
            continue;
        // A '%' at the very end is no placeholder.
        if (++i >= form.size())
            return -1;
        if (form[i] == u'%')
            continue;
        int index = -1;
        if (form[i].isDigit()) {
            index = 0;
            // For example, "%2:s" reads index 2; indexes count from 0, so next and needed become
            // 3. An index of 100 or more gives -1.
            while (i < form.size() && form[i].isDigit() && index < 100)
                index = index * 10 + form[i++].digitValue();
            if (i >= form.size() || form[i] != u':' || index >= 100)
                return -1;
            ++i;
        }
        if (i >= form.size() || form[i] != u's')
            return -1;
        const int at = index >= 0 ? index : next;
        next = at + 1;
        needed = qMax(needed, next);
    }
    return needed;
}
} // namespace

QString FillReply(const QString& form, const QStringList& params)
{
    const int needed = placeholdersOf(form);
    if (needed < 0)
        return QString();
    QStringList values = params;
    if (values.size() < needed) {
        values.clear();
        // Digit runs of the last parameter are gathered: "There are 2 users and 0 invisible on 1
        // servers" yields 2, 0 and 1.
        const QString last = params.isEmpty() ? QString() : params.last();
        for (qsizetype i = 0; i < last.size();) {
            if (last[i] < u'0' || last[i] > u'9') {
                ++i;
                continue;
            }
            const qsizetype start = i;
            while (i < last.size() && last[i] >= u'0' && last[i] <= u'9')
                ++i;
            values << last.mid(start, i - start);
            // Collecting stops once one value more than needed is found, and the count check below
            // then gives an empty result.
            if (values.size() > needed)
                break;
        }
        if (values.size() != needed)
            return QString();
    }
    QVariantList args;
    args.reserve(needed);
    // Only the first needed values are passed on; any surplus parameters are ignored.
    for (int i = 0; i < needed; ++i)
        args << values[i];
    return DFormat(form, args);
}

QString ReplyText(int numeric, const QString& params, bool allText)
{
    if (numeric >= 0 && numeric < 1000) {
        // Keys are three digits: numeric 1 looks up "001".
        const QString form =
            LangTextByKey(QStringLiteral("IrcReplies"), QString::number(numeric).rightJustified(3, u'0'));
        if (!form.isEmpty())
            if (QString text = FillReply(form, ReplyParams(params, allText)); !text.isEmpty())
                return text;
    }
    // This is reached when the numeric is out of range, the language has no form for it, or
    // filling the form failed.
    return allText ? params : ReadableText(params);
}

} // namespace IrcWire
