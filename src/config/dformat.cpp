/*
 * Expands '%' directives in one left-to-right pass, copying literal text and parsing each
 * directive into an optional argument index, a left-alignment flag, a width, a precision and a
 * type. Arguments are consumed in order, and an explicit index moves that order so later unindexed
 * directives continue after it. A directive that is cut off, has an unknown type, lacks its
 * argument or whose argument fails to convert is copied through verbatim.
 */
#include "config/dformat.h"

QString DFormat(const QString& fmt, const QVariantList& args)
{
    QString out;
    out.reserve(fmt.size() + 16);
    int next = 0;
    const qsizetype n = fmt.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = fmt[i];
        if (c != u'%') {
            out += c;
            continue;
        }
        const qsizetype start = i;
        ++i;
        if (i < n && fmt[i] == u'%') {
            out += u'%';
            continue;
        }
        // [index:][-][width][.prec]type
        qsizetype j = i;
        int num = -1;
        // Returns -1 when no digit is present, so an absent number differs from an explicit 0; k
        // is left after the last digit.
        auto readNum = [&](qsizetype& k) {
            int v = -1;
            while (k < n && fmt[k].isDigit()) {
                v = (v < 0 ? 0 : v * 10) + fmt[k].digitValue();
                ++k;
            }
            return v;
        };
        int index = -1;
        num = readNum(j);
        // A number followed by ':' was the index, not the width: "%1:5s" gives index 1 and width
        // 5.
        if (j < n && fmt[j] == u':') {
            index = num;
            ++j;
            num = -1;
        }
        bool left = false;
        // '-' is only taken when no number preceded it; in "%5-d" the '-' becomes the type and the
        // directive is copied unchanged.
        if (num < 0 && j < n && fmt[j] == u'-') {
            left = true;
            ++j;
        }
        int width = num >= 0 ? num : readNum(j);
        int prec = -1;
        if (j < n && fmt[j] == u'.') {
            ++j;
            prec = readNum(j);
            // A bare '.' means precision 0.
            if (prec < 0)
                prec = 0;
        }
        // The format ended inside a directive: the rest, from its '%', is copied and parsing
        // stops.
        if (j >= n) {
            out += fmt.mid(start);
            break;
        }
        const QChar type = fmt[j].toLower();
        const int argIndex = index >= 0 ? index : next;
        if (argIndex >= args.size() || !QStringLiteral("sduxefg").contains(type)) {
            out += fmt.mid(start, j - start + 1);
            i = j;
            continue;
        }
        // "%1:s %s" uses args[1] and then args[2].
        next = argIndex + 1;
        const QVariant& a = args[argIndex];
        QString piece;
        bool ok = true;
        switch (type.unicode()) {
        case 's':
            piece = a.toString();
            if (prec >= 0)
                piece = piece.left(prec);
            break;
        case 'd':
        case 'u': {
            const qlonglong v = a.toLongLong(&ok);
            // The magnitude is padded before the sign is added: -5 with "%.3d" gives "-005".
            piece = QString::number(qAbs(v));
            if (prec > 0)
                piece = piece.rightJustified(prec, u'0');
            if (v < 0)
                piece.prepend(u'-');
            break;
        }
        case 'x': {
            const qulonglong v = a.toULongLong(&ok);
            // An Int argument is taken as 32-bit unsigned, so -1 prints FFFFFFFF. Hex output is
            // upper case for both 'x' and 'X'.
            piece = QString::number(a.typeId() == QMetaType::Int ? quint32(a.toInt()) : v, 16).toUpper();
            if (prec > 0)
                piece = piece.rightJustified(prec, u'0');
            break;
        }
        default: {
            const double v = a.toDouble(&ok);
            // 'e', 'f' and 'g' go straight to QString::number with a default precision of 2:
            // 3.14159 with "%f" gives "3.14".
            piece = QString::number(v, char(type.unicode()), prec < 0 ? 2 : prec);
            break;
        }
        }
        if (!ok) {
            out += fmt.mid(start, j - start + 1);
        } else {
            // Width pads with blanks (on the right with '-') and never truncates.
            if (width > piece.size())
                piece = left ? piece.leftJustified(width) : piece.rightJustified(width);
            out += piece;
        }
        i = j;
    }
    return out;
}
