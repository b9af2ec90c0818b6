#include "avatar/avatarkwparser.h"

#include "config/fileutil.h"
#include "config/inifile.h"

#include <QFileInfo>
#include <QImageReader>
#include <QVarLengthArray>
#include <algorithm>

namespace {
const QString kAnimClass = QStringLiteral("EAvatarAnim");

// Characters that may stand before and after a keyword.
bool isDelimiter(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 32)
        return true;
    switch (u) {
    case ' ': case '!': case '"': case '(': case ')': case '*': case ',': case '-': case '.': case '/':
    case ':': case ';': case '<': case '>': case '?': case '[': case '\\': case ']': case '_': case '{':
    case '|': case '}':
        return true;
    default:
        return false;
    }
}

// True when a proper prefix of k is also its suffix: then two occurrences
// of k can overlap ("haha" in "hahaha").
bool selfOverlapping(const QString& k)
{
    for (qsizetype d = 1; d < k.size(); ++d)
        if (QStringView(k).sliced(d) == QStringView(k).first(k.size() - d))
            return true;
    return false;
}

quint32 startAndLength(QChar first, qsizetype length)
{
    return (quint32(first.unicode()) << 16) | quint32(std::min<qsizetype>(length, 0xFFFF));
}
}  // namespace

QStringList SplitAvatarKeywords(const QString& value)
{
    QStringList out;
    QString cur;
    bool quoted = false;
    for (QChar c : value) {
        if (c == QChar(0xA7)) {
            quoted = !quoted;
            cur += c;
        } else if (c == u' ' && !quoted) {
            if (!cur.isEmpty())
                out << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.isEmpty())
        out << cur;
    for (QString& k : out)
        k.remove(QChar(0xA7));
    out.removeAll(QString());
    return out;
}

void TAvatarAnim::fail(int kind, const QString& extra) const
{
    QString msg = kAnimClass + u'(' + FName + QStringLiteral("): \r\n");
    switch (kind) {
    case 1:
        msg += QString::fromUtf8("Ungültige INI-Datei!\r\nDateiname der INI-Datei: ") + FDescription + QStringLiteral("\r\n");
        if (!extra.isEmpty())
            msg += extra + QStringLiteral("\r\n");
        break;
    case 2:
        msg += QString::fromUtf8("Ungültiges Bitmap oder Bitmap nicht vorhanden!\r\nDateiname der INI-Datei: ") +
               FDescription + QStringLiteral("\r\nDateiname des Bitmaps: ") + extra + QStringLiteral("\r\n");
        break;
    default:
        msg += QString::fromUtf8("Ungültiger Index in die Frame-Eigenschaft!\r\n") + extra + QStringLiteral("\r\n");
        break;
    }
    throw EAvatarAnim(kind, msg);
}

TAvatarAnim::TAvatarAnim(const QString& folder, const QString& name, const TIniFile* description, TAvatarBudget* budget)
    : FFolder(folder), FName(name), FDescription(description ? description->FileName() : QString())
{
    if (!description)
        fail(1);
    // The name becomes the prefix of the frame file names.
    if (!IsPlainAvatarName(name))
        fail(1,
             QStringLiteral("The animation name is no plain name (letters, digits, blank, '-', '_', '.'; no \"..\")"));
    if (!ParseAvatarFrames(description->ReadString(name, QStringLiteral("Frames")), FSequence))
        fail(1);
    const QString keywords = description->ReadString(name, QStringLiteral("Keywords")).trimmed();
    if (keywords.isEmpty())
        fail(1);
    FKeywords = SplitAvatarKeywords(keywords);
    if (!description->ValueExists(name, QStringLiteral("Interval")))
        fail(1);
    bool ok = false;
    FInterval = description->ReadString(name, QStringLiteral("Interval")).trimmed().toInt(&ok);
    if (!ok)
        fail(1);
    FInterval = std::max(FInterval, kAvatarMinInterval);
    TAvatarBudget own;
    if (!budget)
        budget = &own;
    for (int n : FSequence) {
        if (FImages.contains(n))
            continue;
        const QString file = FindFileCI(FFolder, AvatarFrameFileName(FName, n));
        // The header tells the size: what a frame costs is known before it
        // is decoded.
        const QSize declared = QFileInfo(file).isFile() ? AvatarFrameHeaderSize(file) : QSize();
        if (!declared.isValid())
            fail(2, file);
        const QString tooMuch = budget->Take(declared);
        if (!tooMuch.isEmpty())
            fail(2, file + QStringLiteral(" (") + tooMuch + u')');
        QImageReader reader(file);
        QImage img;
        if (!reader.read(&img) || img.isNull() || img.size() != declared)
            fail(2, file);
        if (FSize.isValid() && img.size() != FSize)
            fail(2, file + QStringLiteral(" (%1 x %2, expected %3 x %4)")
                               .arg(img.width()).arg(img.height()).arg(FSize.width()).arg(FSize.height()));
        if (!FSize.isValid())
            FSize = img.size();
        FImages.insert(n, img.convertToFormat(QImage::Format_RGB32));
    }
}

int TAvatarAnim::FrameAt(int step) const
{
    if (step < 0 || step >= FSequence.size())
        fail(3, QStringLiteral("Index: %1 (erlaubt: %2 - %3)").arg(step).arg(0).arg(FSequence.size() - 1));
    return FSequence[step] - 1;
}

const QImage& TAvatarAnim::ImageAt(int step) const
{
    return FImages.find(FrameAt(step) + 1).value();
}

TAvatarKwParser::TAvatarKwParser(const QString& folder, const QString& descriptionFile) : FFolder(folder)
{
    if (!FFolder.isEmpty() && !FFolder.endsWith(u'/'))
        FFolder += u'/';
    FDescription = descriptionFile.contains(u'/') ? descriptionFile : FindFileCI(FFolder, descriptionFile);
    if (!QFileInfo(FDescription).isFile())
        throw EAvatarKwParser(1, QStringLiteral("EAvatarKwParser: \r\n") +
                                     QString::fromUtf8("Ungültige INI-Datei!\r\nDateiname der INI-Datei: ") +
                                     FDescription + QStringLiteral("\r\n"));
    const TMemIniFile ini(FDescription);
    TAvatarBudget budget;
    for (const QString& section : ini.ReadSections())
        FAnims << std::make_shared<TAvatarAnim>(FFolder, section, &ini, &budget);
    for (const auto& a : FAnims) {
        for (const QString& k : a->Keywords()) {
            const QString up = k.toUpper();
            const bool known = std::any_of(FIndex.begin(), FIndex.end(), [&](const auto& e) { return e.first == up; });
            if (!known)
                FIndex.append({up, a.get()});
        }
    }
    for (qsizetype i = 0; i < FIndex.size(); ++i) {
        const auto& [up, anim] = FIndex[i];
        QString spelled = up;
        for (const QString& k : anim->Keywords())
            if (k.toUpper() == up)
                spelled = k;
        FSpelled.append(spelled);
        if (up.isEmpty())
            continue;
        if (selfOverlapping(up)) {
            FOverlapping.append(i);
        } else {
            FByStartAndLength[startAndLength(up[0], up.size())].append(i);
            FMaxLength = std::max(FMaxLength, up.size());
        }
    }
}

TAvatarKwParser::~TAvatarKwParser() = default;

const TAvatarAnim* TAvatarKwParser::FindAnimation(const QString& name) const
{
    for (const auto& a : FAnims)
        if (a->Name().compare(name, Qt::CaseInsensitive) == 0)
            return a.get();
    return nullptr;
}

void TAvatarKwParser::FindKeywords(const QString& text, QStringList& list) const
{
    const QString t = text.toUpper();
    const qsizetype size = t.size();
    // Where a whole word may start and end.
    QVarLengthArray<bool, 512> bound(size + 1);
    for (qsizetype p = 0; p < size; ++p)
        bound[p] = isDelimiter(t[p]);
    bound[size] = true;
    const auto startsWord = [&](qsizetype p) { return p == 0 || bound[p - 1]; };

    QList<QPair<qsizetype, qsizetype>> hits; // position, index entry
    // Occurrences of a keyword that cannot overlap itself never hide each
    // other: every one that stands as a whole word counts.
    if (!FByStartAndLength.isEmpty()) {
        for (qsizetype p = 0; p < size; ++p) {
            if (!startsWord(p))
                continue;
            const qsizetype last = std::min(size, p + FMaxLength);
            for (qsizetype end = p + 1; end <= last; ++end) {
                if (!bound[end])
                    continue;
                const auto it = FByStartAndLength.constFind(startAndLength(t[p], end - p));
                if (it == FByStartAndLength.cend())
                    continue;
                for (const qsizetype i : *it)
                    if (QStringView(t).sliced(p, end - p) == FIndex[i].first)
                        hits.append({p, i});
            }
        }
    }
    // The others: each search continues behind the previous occurrence.
    for (const qsizetype i : FOverlapping) {
        const QString& k = FIndex[i].first;
        qsizetype from = 0;
        for (;;) {
            const qsizetype p = t.indexOf(k, from);
            if (p < 0)
                break;
            const qsizetype end = p + k.size();
            if (startsWord(p) && bound[end])
                hits.append({p, i});
            from = end;
        }
    }
    // By position; at one position in index order.
    std::sort(hits.begin(), hits.end());
    // Reported as the description spells them.
    for (const auto& h : hits)
        list << FSpelled[h.second];
}

const TAvatarAnim* TAvatarKwParser::AnimationForKeyword(const QString& keyword) const
{
    const QString up = keyword.toUpper();
    for (const auto& [k, anim] : FIndex)
        if (k == up)
            return anim;
    return nullptr;
}

QStringList TAvatarKwParser::IndexedKeywords() const
{
    QStringList out;
    for (const auto& e : FIndex)
        out << e.first;
    return out;
}
