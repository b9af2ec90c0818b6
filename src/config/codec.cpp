/*
 * Converts between Windows-1252 bytes and QString, with the 32-entry table covering bytes
 * 0x80..0x9F and every other byte mapping to the code point of the same value. FromAnsi decodes
 * through Latin-1 and then patches that range in place. ToAnsi takes a fast path for the identity
 * codes and otherwise searches the table. IsValidUtf8 is a strict validator that FromUtf8OrAnsi
 * uses to choose a decoder, and LeftUtf8 trims UTF-16 text to a UTF-8 byte budget without encoding
 * it.
 */
#include "config/codec.h"

#include <cstring>

namespace {
// 0x80..0x9F of Windows-1252; the rest of the byte range equals Latin-1.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
}  // namespace

char16_t AnsiToUnicode(unsigned char b)
{
    // Byte 0x85 reads kHigh[5]; bytes below 0x80 and from 0xA0 up come back unchanged.
    return (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : char16_t(b);
}

int UnicodeToAnsi(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    // Only code points the table holds get a code here, namely 0x80 plus their index, so a byte
    // decoded by AnsiToUnicode always encodes back to itself.
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c)
            return 0x80 + i;
    return -1;
}

QString FromAnsi(const char* data, qsizetype len)
{
    QString s = QString::fromLatin1(data, len);
    // fromLatin1 gives one UTF-16 unit per byte, so unit i is byte i. s.data() detaches the string
    // so it can be patched in place.
    char16_t* p = reinterpret_cast<char16_t*>(s.data());
    for (qsizetype i = 0; i < len; ++i)
        if (p[i] >= 0x80 && p[i] < 0xA0)
            p[i] = kHigh[p[i] - 0x80];
    return s;
}

QString FromAnsi(const QByteArray& bytes)
{
    return FromAnsi(bytes.constData(), bytes.size());
}

QByteArray ToAnsi(QStringView text)
{
    QByteArray out;
    // Each UTF-16 unit yields at most one byte, so reserving the input size avoids regrowth.
    out.reserve(text.size());
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.append(char(c));
            continue;
        }
        // Reached for C1 controls and everything above 0xFF; a unit the table lacks, including a
        // lone surrogate, becomes '?'.
        const int a = UnicodeToAnsi(c);
        out.append(a < 0 ? '?' : char(a));
        // A surrogate pair is one character: one '?', not two.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1]))
            ++i;
    }
    return out;
}

bool IsValidUtf8(QByteArrayView bytes)
{
    // Checks the whole input and returns false at the first bad sequence; empty input is valid.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        // Most text is ASCII: eight bytes at a time while it is.
        while (i + 8 <= n) {
            quint64 w;
            // memcpy reads the eight bytes without an alignment requirement. A block with any high
            // bit set stops the fast path, and decoding resumes byte by byte at that block's first
            // byte.
            std::memcpy(&w, p + i, 8);
            if (w & 0x8080808080808080ull)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        uint32_t cp;
        // The lead byte gives the length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4. A stray
        // continuation byte or 0xF8..0xFF fails. For C3 A9, cp = (0x03 << 6) | 0x29 = 0xE9 with
        // len 2, which is accepted.
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the input is invalid.
        if (i + len > n)
            return false;
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are invalid.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

QString FromUtf8OrAnsi(const QByteArray& bytes)
{
    // ASCII-only input is valid UTF-8, and both decoders agree on it.
    return IsValidUtf8(bytes) ? QString::fromUtf8(bytes) : FromAnsi(bytes);
}

QString LeftUtf8(QStringView text, qsizetype maxBytes)
{
    qsizetype bytes = 0, i = 0;
    while (i < text.size()) {
        // UTF-8 length per character: 4 for a valid surrogate pair, 1 below 0x80, 2 below 0x800,
        // otherwise 3 (a lone surrogate included). With "aé€" and maxBytes 4, the first two take 1
        // + 2 = 3 bytes, € needs 3 more, so the result is "aé".
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const char16_t c = text[i].unicode();
        const qsizetype n = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        // Stops at the first character that does not fit, so the result is always a prefix. A
        // maxBytes of zero or less gives an empty string.
        if (bytes + n > maxBytes)
            break;
        bytes += n;
        i += pair ? 2 : 1;
    }
    return text.left(i).toString();
}
