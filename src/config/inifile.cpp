/*
 * Reads and edits INI text held as Windows-1252 bytes without building any parsed structure. Each
 * operation takes the whole text from content() and walks it line by line with readLine; a change
 * rebuilds the byte array and hands it to store(). Names are matched by folding both sides through
 * one byte table: the wanted name is folded once, and the file's bytes are folded as they are
 * compared. content() and store() are the only points where the three classes differ. TIniFile
 * goes to the file on every call, while TIniBatch and TMemIniFile work on a copy in memory. Lines
 * an edit does not touch are kept byte for byte.
 */
#include "config/inifile.h"

#include "config/codec.h"
#include "config/diag.h"
#include "config/fileutil.h"

#include <array>

namespace {

// Case folding over Windows-1252 bytes: ASCII, Latin-1 letters and the three
// letter pairs Windows-1252 adds (Š/š, Œ/œ, Ž/ž, Ÿ/ÿ).
constexpr std::array<unsigned char, 256> makeFold()
{
    // Starts as the identity map, so every byte not changed below folds to itself.
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<unsigned char>(i);
    for (int i = 'a'; i <= 'z'; ++i)
        t[i] = static_cast<unsigned char>(i - 32);
    // Latin-1 lower-case letters fold 32 down, e.g. 0xE9 to 0xC9; 0xF7 is not a letter and keeps
    // its value.
    for (int i = 0xE0; i <= 0xFE; ++i)
        if (i != 0xF7)
            t[i] = static_cast<unsigned char>(i - 32);
    t[0x9A] = 0x8A;
    t[0x9C] = 0x8C;
    t[0x9E] = 0x8E;
    t[0xFF] = 0x9F;
    return t;
}
// Built at compile time; every name comparison below goes through this one table.
constexpr std::array<unsigned char, 256> kFold = makeFold();

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Names are trimmed of blanks and tabs, exactly as the parser trims them.
QByteArray trimBlanks(QByteArray b)
{
    qsizetype a = 0, e = b.size();
    while (a < e && isBlank(b[a]))
        ++a;
    while (e > a && isBlank(b[e - 1]))
        --e;
    // Returns b itself when there is nothing to trim, so the common case makes no copy.
    return (a == 0 && e == b.size()) ? b : b.mid(a, e - a);
}

QByteArray folded(const QString& s)
{
    // Converts to Windows-1252 first so folding works on the same bytes as the file, and trims
    // like the parser, so " Name " matches a key written as "Name".
    QByteArray b = trimBlanks(ToAnsi(s));
    for (char& c : b)
        c = char(kFold[static_cast<unsigned char>(c)]);
    return b;
}

// Only the file side is folded here, so f must already come from folded(); file bytes "Skin" match
// a folded "SKIN".
bool eqFolded(const char* p, qsizetype len, const QByteArray& f)
{
    if (len != f.size())
        return false;
    const char* q = f.constData();
    for (qsizetype i = 0; i < len; ++i)
        if (kFold[static_cast<unsigned char>(p[i])] != static_cast<unsigned char>(q[i]))
            return false;
    return true;
}

// Offsets into the data buffer, nothing copied, so a Line is only meaningful together with the
// buffer it was read from.
struct Line {
    enum Kind { Other, Section, Key };
    // next starts the following line past the '\n'; end also drops a '\r' before it, so CRLF and
    // LF files parse alike.
    qsizetype start = 0, end = 0, next = 0; // [start, end) without the line break
    Kind kind = Other;
    qsizetype nameStart = 0, nameLen = 0;
    qsizetype valStart = 0, valLen = 0;
};

// Reads the line at pos; false at the end of the data.
bool readLine(const QByteArray& d, qsizetype pos, Line& l)
{
    const qsizetype n = d.size();
    if (pos >= n)
        return false;
    const char* s = d.constData();
    const char* nl = static_cast<const char*>(memchr(s + pos, '\n', size_t(n - pos)));
    qsizetype end = nl ? nl - s : n;
    l.start = pos;
    // Without a '\n' the last line runs to the end of the data and next equals n, so the caller's
    // next readLine returns false.
    l.next = nl ? end + 1 : n;
    if (end > pos && s[end - 1] == '\r')
        --end;
    l.end = end;
    l.kind = Line::Other;
    qsizetype p = pos;
    while (p < end && isBlank(s[p]))
        ++p;
    // Blank lines and lines whose first non-blank is ';' stay Other, as does any line with text
    // but no '='.
    if (p >= end || s[p] == ';')
        return true;
    if (s[p] == '[') {
        qsizetype a = p + 1;
        // The name ends at the first ']'; without one the rest of the line is the name, so "[Main"
        // still opens section Main. Text after ']' is ignored.
        const char* rb = static_cast<const char*>(memchr(s + a, ']', size_t(end - a)));
        qsizetype b = rb ? rb - s : end;
        while (a < b && isBlank(s[a]))
            ++a;
        while (b > a && isBlank(s[b - 1]))
            --b;
        l.kind = Line::Section;
        l.nameStart = a;
        l.nameLen = b - a;
        return true;
    }
    // The first '=' splits name from value, so "a=b=c" gives key a with value b=c.
    const char* eq = static_cast<const char*>(memchr(s + p, '=', size_t(end - p)));
    if (!eq)
        return true;
    qsizetype ke = eq - s;
    while (ke > p && isBlank(s[ke - 1]))
        --ke;
    qsizetype va = eq - s + 1, ve = end;
    while (va < ve && isBlank(s[va]))
        ++va;
    while (ve > va && isBlank(s[ve - 1]))
        --ve;
    // One pair is removed only when the trimmed value has at least two characters and starts and
    // ends with the same quote sign: "a b" in double quotes gives a b, while 'x" keeps both signs.
    if (ve - va >= 2 && (s[va] == '"' || s[va] == '\'') && s[ve - 1] == s[va]) {
        ++va;
        --ve;
    }
    l.kind = Line::Key;
    l.nameStart = p;
    l.nameLen = ke - p;
    l.valStart = va;
    l.valLen = ve - va;
    return true;
}

// Blank means only blanks and tabs, so a comment line counts as content of its section.
bool isBlankLine(const QByteArray& d, const Line& l)
{
    for (qsizetype i = l.start; i < l.end; ++i)
        if (!isBlank(d[i]))
            return false;
    return true;
}

// Position of a key: the line of the key (if any), the section header and the
// end of the section's last non-empty line (where a new key goes).
struct KeyPos {
    bool sectionFound = false;
    bool keyFound = false;
    Line keyLine;
    qsizetype insertAt = -1; // after the section's last non-blank line
};

// One pass serves both reading and writing: the result says whether the key exists and, if not,
// where a new one goes. With fkey null it stops at the first matching header.
KeyPos locate(const QByteArray& d, const QByteArray& fsec, const QByteArray* fkey)
{
    KeyPos r;
    bool inSection = false;
    Line l;
    for (qsizetype pos = 0; readLine(d, pos, l); pos = l.next) {
        if (l.kind == Line::Section) {
            if (inSection)
                break; // the first section of that name is the one that counts
            inSection = eqFolded(d.constData() + l.nameStart, l.nameLen, fsec);
            if (inSection) {
                r.sectionFound = true;
                // insertAt starts right after the header, so a new key in an empty section lands
                // directly under it.
                r.insertAt = l.next;
                if (!fkey)
                    return r;
            }
            continue;
        }
        if (!inSection)
            continue;
        // Trailing blank lines do not move insertAt, so for "[A]\nx=1\n\n[B]" a new key goes after
        // "x=1\n" and the blank line before [B] stays.
        if (l.kind != Line::Other || !isBlankLine(d, l))
            r.insertAt = l.next;
        if (l.kind == Line::Key && fkey && eqFolded(d.constData() + l.nameStart, l.nameLen, *fkey)) {
            r.keyFound = true;
            r.keyLine = l;
            return r;
        }
    }
    return r;
}

QByteArray eolOf(const QByteArray& d)
{
    // An empty text or one with any CRLF gets CRLF; only text with bare LF breaks gets LF, so new
    // lines match the file's existing ones.
    if (d.isEmpty() || d.contains("\r\n"))
        return QByteArrayLiteral("\r\n");
    return QByteArrayLiteral("\n");
}

// CR and LF become blanks so a name or value can never start a new line and be read as another key
// or header.
QByteArray oneLine(const QString& s)
{
    QByteArray b = ToAnsi(s);
    for (char& c : b)
        if (c == '\r' || c == '\n')
            c = ' ';
    return b;
}

// A value as it goes into the file. The reader trims blanks and takes off a
// pair of quotes, so a value with blanks at either end or a quote at either
// end gets one more pair of double quotes: it reads back as it was written.
QByteArray valueText(const QString& s)
{
    QByteArray b = oneLine(s);
    if (b.isEmpty())
        return b;
    // The value ' x' is written as " x" inside double quotes, which readLine trims and unquotes
    // back to ' x'; a value already in double quotes gains a second pair and reads back with its
    // own.
    const auto special = [](char c) { return isBlank(c) || c == '"' || c == '\''; };
    if (special(b.front()) || special(b.back()))
        b = '"' + b + '"';
    return b;
}

// Inserts text (complete lines) at pos, adding a line break before it when
// pos is the end of an unterminated last line.
QByteArray insertLines(const QByteArray& d, qsizetype pos, const QByteArray& lines)
{
    QByteArray out = d;
    QByteArray ins = lines;
    // At pos 0 nothing precedes, so no break is added there.
    if (pos > 0 && d[pos - 1] != '\n')
        ins.prepend(eolOf(d));
    out.insert(pos, ins);
    return out;
}

} // namespace

bool ParseIniInteger(QStringView text, int& value)
{
    // Trims, takes one optional sign, then '$' hex or decimal; the sign applies to both, so "-$10"
    // gives -16.
    QStringView t = text.trimmed();
    bool neg = false;
    if (!t.isEmpty() && (t[0] == u'-' || t[0] == u'+')) {
        neg = t[0] == u'-';
        t = t.mid(1);
    }
    if (t.isEmpty())
        return false;
    quint64 v = 0;
    if (t[0] == u'$') {
        t = t.mid(1);
        // At most eight hex digits keeps v within 32 bits before the cast, so "$123456789" fails
        // instead of wrapping.
        if (t.isEmpty() || t.size() > 8)
            return false;
        for (QChar c : t) {
            const int h = c.isDigit()                ? c.unicode() - '0'
                          : (c >= u'a' && c <= u'f') ? c.unicode() - 'a' + 10
                          : (c >= u'A' && c <= u'F') ? c.unicode() - 'A' + 10
                                                     : -1;
            if (h < 0)
                return false;
            v = v * 16 + quint64(h);
        }
        // 32 bits wrap as the number conversion always did ($FFFFFFFF = -1);
        // negation in unsigned arithmetic, so -$80000000 stays defined.
        const quint32 u = static_cast<quint32>(v);
        value = static_cast<qint32>(neg ? 0u - u : u);
        return true;
    }
    for (QChar c : t) {
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + quint64(c.unicode() - '0');
        // Stopping as soon as v passes 2^31 keeps long digit strings from overflowing v;
        // 2147483648 itself gets through only for the negative case checked next.
        if (v > 2147483648ULL)
            return false;
    }
    if (!neg && v > 2147483647ULL)
        return false;
    // "-2147483648" passes: v is 2147483648, negated in 64 bits, and fits an int exactly.
    value = neg ? int(-qint64(v)) : int(v);
    return true;
}

TIniFile::TIniFile(QString fileName) : FFileName(std::move(fileName)) {}

QByteArray TIniFile::content() const
{
    // The file is read anew on every call, so each read sees whatever was written since.
    QByteArray d;
    ReadWholeFile(FFileName, d);
    return d;
}

bool TIniFile::store(const QByteArray& data)
{
    QString err;
    if (!WriteFileAtomic(FFileName, data, &err)) {
        DebugOut(QStringLiteral("cannot write %1: %2").arg(FFileName, err));
        return false;
    }
    return true;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const QByteArray d = content();
    const QByteArray fk = folded(key);
    const KeyPos p = locate(d, folded(section), &fk);
    if (!p.keyFound)
        return def;
    // A missing key or section gives def; a key present with an empty value gives an empty string,
    // not def.
    return FromAnsi(d.constData() + p.keyLine.valStart, std::min<qsizetype>(p.keyLine.valLen, kIniMaxValueLength));
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    int v;
    // A missing key reads as empty text, which fails to parse, so def comes back; so does a value
    // such as "12abc".
    const QString s = ReadString(section, key);
    return ParseIniInteger(s, v) ? v : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    // The default goes in as 1 or 0 so a missing or unparsable value gives def back; "2" or "-1"
    // reads as true.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

QDate TIniFile::ReadDate(const QString& section, const QString& key, const QDate& def) const
{
    const QString s = ReadString(section, key).trimmed();
    if (s.isEmpty())
        return def;
    // Formats are tried in this order and the first valid date wins; text matching none gives def.
    for (const char* f : {"dd.MM.yyyy", "d.M.yyyy", "dd.MM.yy", "d.M.yy", "yyyy-MM-dd"}) {
        const QDate d = QDate::fromString(s, QLatin1String(f));
        if (d.isValid())
            return d;
    }
    return def;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const
{
    const QByteArray fk = folded(key);
    return locate(content(), folded(section), &fk).keyFound;
}

bool TIniFile::SectionExists(const QString& section) const
{
    return locate(content(), folded(section), nullptr).sectionFound;
}

QStringList TIniFile::ReadSections() const
{
    const QByteArray d = content();
    QStringList out;
    QList<QByteArray> seen;
    Line l;
    for (qsizetype pos = 0; readLine(d, pos, l); pos = l.next) {
        if (l.kind != Line::Section)
            continue;
        bool dup = false;
        // Each header is compared against every name kept so far, so a section repeated in another
        // case is listed once, in its first spelling.
        for (const QByteArray& f : seen)
            if (eqFolded(d.constData() + l.nameStart, l.nameLen, f))
                dup = true;
        if (dup)
            continue;
        const QString name = FromAnsi(d.constData() + l.nameStart, l.nameLen);
        seen << folded(name);
        out << name;
    }
    return out;
}

QList<QPair<QString, QString>> TIniFile::ReadSectionValues(const QString& section) const
{
    const QByteArray d = content();
    const QByteArray fs = folded(section);
    QList<QPair<QString, QString>> out;
    bool in = false, done = false;
    Line l;
    // Only the first section of that name is read: done stops the loop at the next header after
    // it. Entries keep file order, duplicated keys included.
    for (qsizetype pos = 0; !done && readLine(d, pos, l); pos = l.next) {
        if (l.kind == Line::Section) {
            if (in)
                done = true;
            in = eqFolded(d.constData() + l.nameStart, l.nameLen, fs);
        } else if (in && l.kind == Line::Key) {
            out.append({FromAnsi(d.constData() + l.nameStart, l.nameLen),
                        FromAnsi(d.constData() + l.valStart, std::min<qsizetype>(l.valLen, kIniMaxValueLength))});
        }
    }
    return out;
}

QStringList TIniFile::ReadSection(const QString& section) const
{
    QStringList keys;
    for (const auto& kv : ReadSectionValues(section))
        keys << kv.first;
    return keys;
}

bool TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    const QByteArray d = content();
    const QByteArray fk = folded(key);
    const KeyPos p = locate(d, folded(section), &fk);
    const QByteArray v = valueText(value);
    const QByteArray eol = eolOf(d);
    QByteArray out;
    if (p.keyFound) {
        // Keep the key's spelling as found in the file.
        out = d.left(p.keyLine.start);
        out += QByteArray(d.constData() + p.keyLine.nameStart, p.keyLine.nameLen);
        out += '=';
        out += v;
        // The rest from the old line's end is kept, line break included; leading blanks and the
        // spacing around '=' of the old line are not, so " Name = x" becomes "Name=y".
        out += d.mid(p.keyLine.end);
    } else if (p.sectionFound) {
        // Goes after the section's last non-blank line (see locate), with a break added first if
        // that line ends the file unterminated.
        out = insertLines(d, p.insertAt, trimBlanks(oneLine(key)) + '=' + v + eol);
    } else {
        out = d;
        // A new section is separated by one blank line unless the text is empty, already ends in
        // one, or is just a break: "a=1" with LF becomes "a=1\n\n[S]\nk=v\n".
        if (!out.isEmpty() && !out.endsWith('\n'))
            out += eol;
        if (!out.isEmpty() && !out.endsWith(eol + eol) && out != eol)
            out += eol;
        out += '[' + trimBlanks(oneLine(section)) + ']' + eol + trimBlanks(oneLine(key)) + '=' + v + eol;
    }
    return store(out);
}

bool TIniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    return WriteString(section, key, QString::number(value));
}

bool TIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    return WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::WriteDate(const QString& section, const QString& key, const QDate& value)
{
    // Uses the first format ReadDate tries, so the date reads back unchanged.
    return WriteString(section, key, value.toString(QStringLiteral("dd.MM.yyyy")));
}

bool TIniFile::DeleteKey(const QString& section, const QString& key)
{
    const QByteArray d = content();
    const QByteArray fk = folded(key);
    const KeyPos p = locate(d, folded(section), &fk);
    // Nothing to delete counts as success and writes nothing.
    if (!p.keyFound)
        return true;
    // Removes the key's whole line with its break; only the first match in the first section of
    // that name goes.
    QByteArray out = d.left(p.keyLine.start) + d.mid(p.keyLine.next);
    return store(out);
}

bool TIniFile::EraseSection(const QString& section)
{
    const QByteArray d = content();
    const QByteArray fs = folded(section);
    QByteArray out;
    out.reserve(d.size());
    bool in = false, changed = false;
    Line l;
    // Every section of that name goes, with all its lines.
    for (qsizetype pos = 0; readLine(d, pos, l); pos = l.next) {
        // A header of another name ends the erasure, so lines before the first header and other
        // sections are copied unchanged; unlike the readers, this removes every section of that
        // name.
        if (l.kind == Line::Section)
            in = eqFolded(d.constData() + l.nameStart, l.nameLen, fs);
        if (in)
            changed = true;
        else
            out.append(d.constData() + l.start, l.next - l.start);
    }
    return changed ? store(out) : true;
}

TIniBatch::TIniBatch(QString fileName) : TIniFile(std::move(fileName))
{
    // Read once here; later changes on disk are not seen by this batch.
    ReadWholeFile(FileName(), FData);
}

bool TIniBatch::store(const QByteArray& data)
{
    // Once set, FChanged stays true even if a later store puts the original text back, so Commit
    // then still writes.
    FChanged = FChanged || data != FData;
    FData = data;
    return true;
}

bool TIniBatch::Commit()
{
    if (!FChanged)
        return true;
    // The base store is called explicitly because it writes the file; the virtual one would only
    // update FData again.
    if (!TIniFile::store(FData))
        return false;
    FChanged = false;
    return true;
}

TMemIniFile::TMemIniFile(QString fileName) : TIniFile(std::move(fileName))
{
    Reload();
}

TMemIniFile::TMemIniFile(QString fileName, QByteArray data)
    : TIniFile(std::move(fileName)), FData(std::move(data)), FLoaded(true)
{
}

void TMemIniFile::Reload()
{
    FData.clear();
    // FData is cleared first so nothing from an earlier read remains; FLoaded takes this read's
    // result.
    FLoaded = ReadWholeFile(FileName(), FData);
}

bool TMemIniFile::store(const QByteArray& data)
{
    // With a file name the file is written first and FData changes only on success, so memory
    // never runs ahead of the disk; with no name writes stay in memory.
    if (!FileName().isEmpty() && !TIniFile::store(data))
        return false;
    FData = data;
    return true;
}
