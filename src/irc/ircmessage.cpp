/*
 * Parses an IRC line in one pass: tags after '@', a source after ':', the verb, then up to
 * kMaxParams parameters. Each piece is kept as a Span, an offset and length either into the
 * caller's line (FBase) or into FOwn, and view turns a Span back into bytes. FOwn holds unescaped
 * tag values and every piece added by the builders (AddTag, SetSource, SetVerb, AddParam). ToLine
 * checks every piece and writes the message back out, giving an empty result for anything the wire
 * form cannot carry.
 */
#include "irc/ircmessage.h"

#include <cstring>

namespace {

// Only spaces count as blanks; a tab is data.
const char* skipBlanks(const char* p, const char* end)
{
    while (p < end && *p == ' ')
        ++p;
    return p;
}

// Returns end when there is no blank, so the last piece runs to the end of the line.
const char* findBlank(const char* p, const char* end)
{
    const void* hit = std::memchr(p, ' ', size_t(end - p));
    return hit ? static_cast<const char*>(hit) : end;
}

// ASCII only: 'a' (97) minus 32 gives 'A' (65); other bytes are left as they are.
char upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 32) : c;
}

// Byte-exact and case-sensitive, unlike Is, which folds ASCII case.
bool sameKey(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

// NUL is counted with CR and LF, so ToLine refuses any piece holding one.
bool hasLineBreak(QByteArrayView v)
{
    for (char c : v)
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    return false;
}

} // namespace

// The offset is taken before the append and kept instead of a pointer, so spans stay valid when
// FOwn grows: view reads from constData each time.
IrcMessage::Span IrcMessage::own(QByteArrayView v)
{
    const Span s{qint32(FOwn.size()), qint32(v.size()), true};
    FOwn.append(v.data(), v.size());
    return s;
}

IrcMessage::Tag IrcMessage::TagAt(int i) const
{
    if (i < 0 || i >= FTagCount)
        return Tag{};
    return Tag{view(FTags[i].key), view(FTags[i].value)};
}

// Linear scan that returns the first match. A present tag with no value and an absent tag both
// give an empty view; only present tells them apart.
QByteArrayView IrcMessage::TagValue(QByteArrayView key, bool* present) const
{
    for (int i = 0; i < FTagCount; ++i)
        if (sameKey(view(FTags[i].key), key)) {
            if (present)
                *present = true;
            return view(FTags[i].value);
        }
    if (present)
        *present = false;
    return QByteArrayView();
}

bool IrcMessage::HasTag(QByteArrayView key) const
{
    bool present = false;
    TagValue(key, &present);
    return present;
}

QByteArrayView IrcMessage::SourceNick() const
{
    const QByteArrayView s = Source();
    // The memchr is skipped on an empty source. For "nick!u@h" the result is "nick"; a source
    // without '!' is returned whole.
    const void* bang = s.isEmpty() ? nullptr : std::memchr(s.data(), '!', size_t(s.size()));
    return bang ? s.first(static_cast<const char*>(bang) - s.data()) : s;
}

bool IrcMessage::Is(QByteArrayView verb) const
{
    const QByteArrayView v = Verb();
    if (v.size() != verb.size())
        return false;
    for (qsizetype i = 0; i < v.size(); ++i)
        if (upper(v[i]) != upper(verb[i]))
            return false;
    return true;
}

// Pieces from the builders have no place in a received line, so they give an empty result.
QByteArrayView IrcMessage::RawFrom(int i) const
{
    if (i < 0 || i >= FParamCount || !FBase || FParams[i].own)
        return QByteArrayView();
    qsizetype start = FParams[i].off;
    // Stepping back one byte puts the trailing colon back in: for "PRIVMSG #a :hi there",
    // RawFrom(1) is ":hi there". A middle parameter runs on to the end of the line, later
    // parameters included.
    if (FTrailing && i == FParamCount - 1 && start > 0 && FBase[start - 1] == ':')
        --start;
    return QByteArrayView(FBase + start, FLineEnd - start);
}

void IrcMessage::parseTags(const char* p, const char* end)
{
    // "key[=value]" pairs separated by ';'. A key seen before takes the
    // later value in its first place; empty keys are nothing.
    while (p < end) {
        const void* semi = std::memchr(p, ';', size_t(end - p));
        const char* stop = semi ? static_cast<const char*>(semi) : end;
        const void* eq = std::memchr(p, '=', size_t(stop - p));
        const char* keyEnd = eq ? static_cast<const char*>(eq) : stop;
        // Empty keys, as in ";;" or "=x", are skipped.
        if (keyEnd > p) {
            TagSpan t;
            t.key = base(p, keyEnd - p);
            // A tag without '=' gets a zero-length value at stop.
            const char* v = eq ? keyEnd + 1 : stop;
            const QByteArrayView raw(v, stop - v);
            // Only a value holding a backslash is copied, unescaped, into FOwn.
            if (raw.contains('\\'))
                t.value = own(UnescapeTagValue(raw));
            else
                t.value = base(v, stop - v);
            int slot = FTagCount;
            for (int i = 0; i < FTagCount; ++i)
                if (sameKey(view(FTags[i].key), QByteArrayView(p, keyEnd - p))) {
                    slot = i;
                    break;
                }
            // A repeated key overwrites the value in its first slot, even after kMaxTags slots are
            // full; new keys past that limit are dropped.
            if (slot < FTagCount)
                FTags[slot].value = t.value;
            else if (FTagCount < kMaxTags)
                FTags[FTagCount++] = t;
        }
        // When stop is end, p passes end, and the loop condition ends the walk.
        p = stop + 1;
    }
}

IrcMessage IrcMessage::Parse(QByteArrayView line)
{
    IrcMessage m;
    m.FBase = line.data();
    m.FLineEnd = line.size();
    // FBase and FLineEnd are set before this check, so even a refused message refers to the line.
    if (line.size() > kMaxLine) {
        m.FError = pe_TooLong;
        return m;
    }
    const char* p = line.data();
    const char* const end = p + line.size();
    p = skipBlanks(p, end);
    if (p == end) {
        m.FError = pe_Empty;
        return m;
    }
    if (*p == '@') {
        const char* tagsEnd = findBlank(p + 1, end);
        // The '@' is not counted: a section of 8191 bytes passes and one of 8192 is refused.
        if (tagsEnd - (p + 1) > kMaxTagBytes) {
            m.FError = pe_TagsTooLong;
            return m;
        }
        m.parseTags(p + 1, tagsEnd);
        p = skipBlanks(tagsEnd, end);
    }
    if (p < end && *p == ':') {
        const char* sourceEnd = findBlank(p + 1, end);
        m.FSource = m.base(p + 1, sourceEnd - (p + 1));
        p = skipBlanks(sourceEnd, end);
    }
    if (p == end) {
        m.FError = pe_NoVerb;
        return m;
    }
    const char* verbEnd = findBlank(p, end);
    m.FVerb = m.base(p, verbEnd - p);
    // unsigned(c - '0') < 10 is true only for '0' to '9', because bytes below '0' wrap to large
    // values. "001" gives 1; "42" and "A01" keep -1.
    if (verbEnd - p == 3 && unsigned(p[0] - '0') < 10 && unsigned(p[1] - '0') < 10 && unsigned(p[2] - '0') < 10)
        m.FNumeric = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
    p = verbEnd;
    for (;;) {
        p = skipBlanks(p, end);
        if (p == end)
            break;
        // The trailing parameter takes the rest of the line, blanks included. A bare ":" gives a
        // parameter of length 0, which view returns as empty.
        if (*p == ':') {
            m.FParams[m.FParamCount++] = m.base(p + 1, end - (p + 1));
            m.FTrailing = true;
            break;
        }
        // With 14 parameters stored, the rest of the line becomes the 15th, unless it starts with
        // ':', which the branch above takes first.
        if (m.FParamCount == kMaxParams - 1) {
            // What follows the fourteenth middle parameter is the last one,
            // blanks and all.
            m.FParams[m.FParamCount++] = m.base(p, end - p);
            break;
        }
        const char* paramEnd = findBlank(p, end);
        m.FParams[m.FParamCount++] = m.base(p, paramEnd - p);
        p = paramEnd;
    }
    // FError starts as pe_Empty and becomes pe_None only here, on a full parse.
    m.FError = pe_None;
    return m;
}

QByteArray IrcMessage::EscapeTagValue(QByteArrayView value)
{
    QByteArray out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
        case ';':
            out += "\\:";
            break;
        case ' ':
            out += "\\s";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

QByteArray IrcMessage::UnescapeTagValue(QByteArrayView value)
{
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // Advancing i here consumes the escaped character, so the loop's ++i moves past it.
        if (++i == value.size())
            break; // a lone backslash at the end is dropped
        switch (value[i]) {
        case ':':
            out += ';';
            break;
        case 's':
            out += ' ';
            break;
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        default:
            out += value[i]; // "\\" and any other character stand for themselves
        }
    }
    return out;
}

void IrcMessage::AddTag(QByteArrayView key, QByteArrayView value)
{
    // Beyond kMaxTags the tag is dropped without a word, and keys are not merged as parseTags
    // merges them.
    if (FTagCount >= kMaxTags)
        return;
    TagSpan t;
    t.key = own(key);
    t.value = own(value);
    FTags[FTagCount++] = t;
}

void IrcMessage::SetSource(QByteArrayView source)
{
    FSource = own(source);
}

void IrcMessage::SetVerb(QByteArrayView verb)
{
    FVerb = own(verb);
    // Recomputed for each verb, so a later non-numeric verb clears an earlier numeric.
    FNumeric = -1;
    if (verb.size() == 3 && unsigned(verb[0] - '0') < 10 && unsigned(verb[1] - '0') < 10 &&
        unsigned(verb[2] - '0') < 10)
        FNumeric = (verb[0] - '0') * 100 + (verb[1] - '0') * 10 + (verb[2] - '0');
    FError = pe_None;
}

void IrcMessage::AddParam(QByteArrayView param)
{
    if (FParamCount >= kMaxParams)
        return;
    FParams[FParamCount++] = own(param);
    // Built messages never mark a trailing parameter; ToLine chooses the colon from each
    // parameter's content.
    FTrailing = false;
}

QByteArray IrcMessage::ToLine() const
{
    const QByteArrayView verb = Verb();
    if (!IsValid() || verb.isEmpty() || verb.contains(' ') || verb.startsWith(':') || verb.startsWith('@') ||
        hasLineBreak(verb))
        return QByteArray();
    QByteArray out;
    if (FTagCount > 0) {
        out += '@';
        for (int i = 0; i < FTagCount; ++i) {
            const Tag t = TagAt(i);
            if (t.key.isEmpty() || t.key.contains('=') || t.key.contains(';') || t.key.contains(' ') ||
                t.key.contains('\\') || hasLineBreak(t.key))
                return QByteArray();
            if (i > 0)
                out += ';';
            out += t.key;
            // An empty value is written as the bare key. Parsing reads that back as an empty
            // value.
            if (!t.value.isEmpty()) {
                out += '=';
                out += EscapeTagValue(t.value);
            }
        }
        out += ' ';
    }
    if (HasSource()) {
        const QByteArrayView s = Source();
        // A source set to empty makes HasSource true but cannot be written, so the line is
        // refused.
        if (s.isEmpty() || s.contains(' ') || hasLineBreak(s))
            return QByteArray();
        out += ':';
        out += s;
        out += ' ';
    }
    out += verb;
    for (int i = 0; i < FParamCount; ++i) {
        const QByteArrayView p = Param(i);
        if (hasLineBreak(p))
            return QByteArray();
        const bool last = i == FParamCount - 1;
        // Params "#a" and "hi there" give "PRIVMSG #a :hi there". An empty or blank-holding middle
        // parameter has no wire form, so the whole line is refused.
        const bool needsColon = p.isEmpty() || p.contains(' ') || p.startsWith(':');
        if (needsColon && !last)
            return QByteArray();
        out += needsColon ? " :" : " ";
        out += p;
    }
    return out;
}
