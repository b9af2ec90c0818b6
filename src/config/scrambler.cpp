/*
 * Scrambles text into upper-case hex pairs and turns such pairs back into text. The first pair is
 * the seed; each later pair is the previous output pair plus the next Windows-1252 byte, modulo
 * 255, XORed with the key bytes in turn. Unscrambling walks the pairs in the same order, undoing
 * the XOR and subtracting the previous pair.
 */
#include "config/scrambler.h"

#include "config/codec.h"

#include <QRandomGenerator>

namespace {
int hexPair(const QString& s, qsizetype pos)
{
    if (pos + 1 >= s.size())
        return -1;
    int v = 0;
    for (qsizetype i = pos; i < pos + 2; ++i) {
        const char16_t c = s[i].unicode();
        int h;
        if (c >= '0' && c <= '9')
            h = c - '0';
        else if (c >= 'A' && c <= 'F')
            h = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            h = c - 'a' + 10;
        else
            return -1;
        v = v * 16 + h;
    }
    return v;
}

void appendHex(QString& out, int v)
{
    static const char digits[] = "0123456789ABCDEF";
    out += QChar(digits[(v >> 4) & 15]);
    out += QChar(digits[v & 15]);
}
}  // namespace

QString ScrambleWithSeed(const QString& data, const QString& keyText, int seed)
{
    const QByteArray key = ToAnsi(keyText);
    const QByteArray plain = ToAnsi(data);
    QString out;
    out.reserve(2 + 2 * plain.size());
    appendHex(out, seed & 0xFF);
    int prev = seed & 0xFF;
    qsizetype k = 0;
    for (char ch : plain) {
        // Without a key, seed 0x10 and 'A' (0x41) give (16 + 65) % 255 = 81, so "A" scrambles to
        // "1051".
        int r = (prev + static_cast<unsigned char>(ch)) % 255;
        if (!key.isEmpty()) {
            // k runs from 1 to the key size and wraps back to 1, so key bytes are used in turn
            // from the first.
            k = (k >= key.size()) ? 1 : k + 1;
            r ^= static_cast<unsigned char>(key[k - 1]);
        }
        appendHex(out, r);
        prev = r;
    }
    return out;
}

QString ScrambleValue(const QString& mode, const QString& data, const QString& keyText, bool* ok)
{
    if (ok)
        *ok = true;
    // A random seed makes the same input scramble differently each time; a mode other than E or D
    // returns data unchanged with ok true.
    if (mode.compare(QLatin1String("E"), Qt::CaseInsensitive) == 0)
        return ScrambleWithSeed(data, keyText, int(QRandomGenerator::global()->bounded(256)));
    if (mode.compare(QLatin1String("D"), Qt::CaseInsensitive) != 0)
        return data;

    const QByteArray key = ToAnsi(keyText);
    const QString s = data.trimmed();
    int prev = hexPair(s, 0);
    // The seed pair alone, or anything that is not hex pairs, cannot be
    // unscrambled.
    if (prev < 0 || s.size() < 4) {
        if (ok)
            *ok = false;
        return QString();
    }
    QByteArray plain;
    qsizetype k = 0;
    qsizetype p = 2;  // 0-based index of the pair after the seed
    do {
        const int c = hexPair(s, p);
        if (c < 0) {
            if (ok)
                *ok = false;
            return QString();
        }
        int d = c;
        if (!key.isEmpty()) {
            k = (k >= key.size()) ? 1 : k + 1;
            d ^= static_cast<unsigned char>(key[k - 1]);
        }
        // Undoes the modulo: prev 16 and d 81 give 65 ('A'); when d is not above prev, 255 is
        // added back.
        const int code = prev < d ? d - prev : d - prev + 255;
        plain.append(char(code & 0xFF));
        prev = c;
        p += 2;
    } while (p < s.size() - 1);  // a trailing odd digit is ignored, as it always was
    return FromAnsi(plain);
}
