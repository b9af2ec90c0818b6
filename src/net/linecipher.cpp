#include "net/linecipher.h"

#include <QList>

#include <cctype>
#include <cstring>

namespace {
constexpr quint16 kStartKey = 587;
constexpr quint16 kMul = 53117;
constexpr quint16 kAdd = 47429;

template <bool Encipher>
QByteArray cipher(const QByteArray& in)
{
    QByteArray out(in.size(), Qt::Uninitialized);
    const auto* p = reinterpret_cast<const unsigned char*>(in.constData());
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    quint16 k = kStartKey;
    for (qsizetype i = 0; i < in.size(); ++i) {
        const unsigned char b = p[i];
        const unsigned char r = b ^ static_cast<unsigned char>(k >> 8);
        o[i] = r;
        const unsigned char c = Encipher ? r : b;
        k = static_cast<quint16>((quint32(c) + k) * quint32(kMul) + kAdd);
    }
    return out;
}
}  // namespace

QByteArray EncipherLine(const QByteArray& plain) { return cipher<true>(plain); }
QByteArray DecipherLine(const QByteArray& c) { return cipher<false>(c); }

QByteArray PadForCipher(const QByteArray& plain)
{
    QByteArray line = plain;
    if (!EncipherLine(line).contains("\r\n"))
        return line;
    qsizetype verbEnd = line.indexOf(' ');
    if (verbEnd < 0)
        verbEnd = line.size();
    // Each change early in the line changes every enciphered byte after it;
    // a few tries suffice (the chance of a CR LF is about one in 65536 per
    // byte pair). The text after the verb stays as it is, so tails that are
    // taken exactly (memo lines) keep their leading blanks.
    // 1. The verb in other letter cases: receivers compare verbs in upper case.
    QList<qsizetype> letters;
    for (qsizetype i = 0; i < verbEnd && letters.size() < 12; ++i)
        if (std::isalpha(static_cast<unsigned char>(line[i])))
            letters << i;
    for (quint32 mask = 1; mask < (1u << letters.size()); ++mask) {
        QByteArray v = line;
        for (int b = 0; b < letters.size(); ++b) {
            if (mask & (1u << b)) {
                char& c = v[letters[b]];
                c = std::isupper(static_cast<unsigned char>(c)) ? char(std::tolower(static_cast<unsigned char>(c)))
                                                               : char(std::toupper(static_cast<unsigned char>(c)));
            }
        }
        if (!EncipherLine(v).contains("\r\n"))
            return v;
    }
    // 2. A reply code with leading zeros: receivers read codes as numbers.
    bool digits = verbEnd > 0;
    for (qsizetype i = 0; i < verbEnd; ++i)
        digits = digits && std::isdigit(static_cast<unsigned char>(line[i]));
    if (digits) {
        for (int i = 1; i <= 64; ++i) {
            const QByteArray v = QByteArray(i, '0') + line;
            if (!EncipherLine(v).contains("\r\n"))
                return v;
        }
    }
    // 3. Blanks after the verb: trimmed tails do not see them.
    for (int i = 0; i < 256; ++i) {
        line.insert(verbEnd, ' ');
        if (!EncipherLine(line).contains("\r\n"))
            return line;
    }
    return line;
}

QByteArray EncodeWireLine(const QByteArray& plain, bool crypt)
{
    const qsizetype n = plain.size();
    QByteArray out(n + 2, Qt::Uninitialized);
    const auto* p = reinterpret_cast<const unsigned char*>(plain.constData());
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    bool breaks = false;
    if (!crypt) {
        for (qsizetype i = 0; i < n; ++i) {
            const unsigned char b = p[i];
            o[i] = (b == '\r' || b == '\n') ? ' ' : b;
        }
    } else {
        // One pass: blank out line breaks, encipher, and watch for a CR LF
        // in the output (rare; then the line is padded and done again).
        quint16 k = kStartKey;
        unsigned char prev = 0;
        for (qsizetype i = 0; i < n; ++i) {
            unsigned char b = p[i];
            if (b == '\r' || b == '\n')
                b = ' ';
            const unsigned char r = b ^ static_cast<unsigned char>(k >> 8);
            o[i] = r;
            breaks |= (prev == '\r' && r == '\n');
            prev = r;
            k = static_cast<quint16>((quint32(r) + k) * quint32(kMul) + kAdd);
        }
    }
    if (breaks) {
        QByteArray line = plain;
        for (char& c : line)
            if (c == '\r' || c == '\n')
                c = ' ';
        out = EncipherLine(PadForCipher(line));
        out += "\r\n";
        return out;
    }
    o[n] = '\r';
    o[n + 1] = '\n';
    return out;
}

QString TrimControls(const QString& s)
{
    qsizetype a = 0, e = s.size();
    while (a < e && s[a].unicode() <= 32)
        ++a;
    while (e > a && s[e - 1].unicode() <= 32)
        --e;
    return s.mid(a, e - a);
}

QString MessageTail(const QString& line)
{
    qsizetype a = line.indexOf(u' ');
    if (a < 0)
        return QString();
    while (a < line.size() && line[a] == u' ')
        ++a;
    qsizetype e = line.size();
    while (e > a && line[e - 1].unicode() <= 32)
        --e;
    return line.mid(a, e - a);
}

namespace {
// A reply code may come with leading zeros (see PadForCipher): "0166" is 166.
void dropLeadingZeros(QString& verb)
{
    if (verb.size() < 2 || verb[0] != u'0')
        return;
    for (const QChar c : verb)
        if (!c.isDigit())
            return;
    qsizetype i = 0;
    while (i + 1 < verb.size() && verb[i] == u'0')
        ++i;
    verb.remove(0, i);
}
}  // namespace

QString ExactTail(const QString& line)
{
    const qsizetype sp = line.indexOf(u' ');
    return sp < 0 ? QString() : line.mid(sp + 1);
}

void SplitVerbTail(const QString& line, QString& verb, QString& tail)
{
    const qsizetype sp = line.indexOf(u' ');
    if (sp < 0) {
        verb = line.toUpper();
        tail.clear();
        dropLeadingZeros(verb);
        return;
    }
    verb = line.left(sp).toUpper();
    tail = TrimControls(line.mid(sp + 1));
    dropLeadingZeros(verb);
}

TLineFramer::TLineFramer(qsizetype maxLine, Mode mode) : FMax(maxLine), FMode(mode) {}

void TLineFramer::Clear()
{
    FBuf.clear();
    FPos = FScan = 0;
    FDiscarding = false;
    FDropped = 0;
}

void TLineFramer::Append(const QByteArray& data)
{
    // Compact before growing, so the buffer holds only the unread part.
    if (FPos > 0 && FPos >= FBuf.size() / 2) {
        FBuf.remove(0, FPos);
        FScan -= FPos;
        FPos = 0;
    }
    FBuf.append(data);
}

bool TLineFramer::Next(QByteArray& line)
{
    QByteArrayView v;
    if (!NextView(v))
        return false;
    line = v.toByteArray();
    return true;
}

bool TLineFramer::NextView(QByteArrayView& line)
{
    // A buffer read to its end starts over before anything new comes in.
    if (FPos > 0 && FPos == FBuf.size()) {
        FBuf.resize(0); // keeps the allocation for what comes next
        FPos = FScan = 0;
    }
    for (;;) {
        const char* s = FBuf.constData();
        const qsizetype n = FBuf.size();
        qsizetype from = std::max(FScan, FPos);
        qsizetype nl = -1;
        while (from < n) {
            const void* hit = std::memchr(s + from, '\n', size_t(n - from));
            if (!hit)
                break;
            const qsizetype p = static_cast<const char*>(hit) - s;
            if (FMode == Lf || (p > FPos && s[p - 1] == '\r')) {
                nl = p;
                break;
            }
            from = p + 1;
        }
        if (nl < 0) {
            FScan = n;
            // The unfinished line is already too long: drop what we have and
            // keep dropping until its end arrives.
            if (n - FPos > FMax) {
                if (!FDiscarding)
                    ++FDropped;
                FDiscarding = true;
                // Keep a trailing CR: it may be the first half of the break.
                const bool keepCr = n > FPos && s[n - 1] == '\r';
                FBuf = keepCr ? QByteArray("\r") : QByteArray();
                FPos = 0;
                FScan = 0;
            }
            return false;
        }
        qsizetype end = nl;
        if (end > FPos && s[end - 1] == '\r')
            --end;
        const qsizetype len = end - FPos;
        const bool wasDiscarding = FDiscarding;
        FDiscarding = false;
        if (wasDiscarding || len > FMax) {
            if (!wasDiscarding)
                ++FDropped;
            FPos = nl + 1;
            FScan = FPos;
            continue;
        }
        line = QByteArrayView(FBuf.constData() + FPos, len);
        FPos = nl + 1;
        FScan = FPos;
        return true;
    }
}
