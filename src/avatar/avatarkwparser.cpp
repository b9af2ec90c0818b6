/*
 * Reads an avatar description (an INI file) into animations and a keyword index. TAvatarKwParser
 * opens the description as a TMemIniFile and builds one TAvatarAnim per section, all charged
 * against one shared TAvatarBudget. It then walks every animation's keywords in load order and
 * keeps each upper-cased keyword only the first time it appears, so an earlier animation owns a
 * shared keyword. Each TAvatarAnim checks Frames, Keywords and Interval, then loads each distinct
 * frame bitmap once. All frames of one animation must share the first frame's size. Every error is
 * thrown as EAvatarAnim through fail, whose kind selects the message.
 */
#include "avatar/avatarkwparser.h"

#include "config/fileutil.h"
#include "config/inifile.h"

#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QSet>
#include <algorithm>

namespace {
// Class name that fail puts in front of each message.
const QString kAnimClass = QStringLiteral("EAvatarAnim");
} // namespace

// Example: "§big hug§ wave" keeps the blank inside the quotes, giving "§big hug§" and "wave",
// which become "big hug" and "wave" once the marks are removed. An unclosed § quotes to the end of
// the value.
QStringList SplitAvatarKeywords(const QString& value)
{
    QStringList out;
    QString cur;
    bool quoted = false;
    for (QChar c : value) {
        // The marks stay in cur so that a token made only of marks still counts as non-empty; they
        // are stripped afterwards.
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
    // Drops tokens that were nothing but marks, such as "§§".
    out.removeAll(QString());
    return out;
}

// Builds a CRLF-separated message headed by the class and animation name, then always throws. Kind
// 1 appends extra only when it is non-empty, kind 2 always names the bitmap given in extra, and
// any other kind (3 from FrameAt) appends extra.
void TAvatarAnim::fail(int kind, const QString& extra) const
{
    QString msg = kAnimClass + u'(' + FName + QStringLiteral("): \r\n");
    switch (kind) {
    case 1:
        msg += QString::fromUtf8("Ungültige INI-Datei!\r\nDateiname der INI-Datei: ") + FDescription +
               QStringLiteral("\r\n");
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

// FDescription is set before the null check so fail can name the file; it stays empty for a null
// description.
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
    // Interval must be present and parse as an integer: "abc" fails toInt, and a value below
    // kAvatarMinInterval is raised to it.
    if (!description->ValueExists(name, QStringLiteral("Interval")))
        fail(1);
    bool ok = false;
    FInterval = description->ReadString(name, QStringLiteral("Interval")).trimmed().toInt(&ok);
    if (!ok)
        fail(1);
    FInterval = std::max(FInterval, kAvatarMinInterval);
    // The fallback budget lives only for this constructor, so without a caller's budget the limits
    // apply to this animation alone.
    TAvatarBudget own;
    if (!budget)
        budget = &own;
    // The sequence may repeat a frame, as in 1 2 1 3; frame 1 is loaded and charged once, so
    // FImages holds three pictures.
    for (int n : FSequence) {
        if (FImages.contains(n))
            continue;
        const QString file = FindFileCI(FFolder, AvatarFrameFileName(FName, n));
        // The header tells the size: what a frame costs is known before it
        // is decoded.
        const QSize declared = QFileInfo(file).isFile() ? AvatarFrameHeaderSize(file) : QSize();
        if (!declared.isValid())
            fail(2, file);
        // Charges the size read from the header before decoding, so an oversized file is rejected
        // without allocating its pixels.
        const QString tooMuch = budget->Take(declared);
        if (!tooMuch.isEmpty())
            fail(2, file + QStringLiteral(" (") + tooMuch + u')');
        QImageReader reader(file);
        QImage img;
        // The decoded size must equal the header's size, so the budget charge matches what is
        // kept.
        if (!reader.read(&img) || img.isNull() || img.size() != declared)
            fail(2, file);
        if (FSize.isValid() && img.size() != FSize)
            fail(2, file + QStringLiteral(" (%1 x %2, expected %3 x %4)")
                               .arg(img.width())
                               .arg(img.height())
                               .arg(FSize.width())
                               .arg(FSize.height()));
        // The first frame loaded fixes FSize for every later frame.
        if (!FSize.isValid())
            FSize = img.size();
        FImages.insert(n, img.convertToFormat(QImage::Format_RGB32));
    }
}

// Sequence values are stored one-based: with the sequence 3 1, step 0 returns 2. An empty sequence
// makes every step fail, and the message then reads "0 - -1".
int TAvatarAnim::FrameAt(int step) const
{
    if (step < 0 || step >= FSequence.size())
        fail(3, QStringLiteral("Index: %1 (erlaubt: %2 - %3)").arg(step).arg(0).arg(FSequence.size() - 1));
    return FSequence[step] - 1;
}

const QImage& TAvatarAnim::ImageAt(int step) const
{
    // Adds the one back to get the FImages key, which is the frame number as written in Frames.
    return FImages.find(FrameAt(step) + 1).value();
}

// The folder gets a trailing '/' (an empty one stays empty). A description name containing '/' is
// used as a path as it stands.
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
    // Animations follow section order; the first section that fails throws EAvatarAnim out of this
    // constructor.
    for (const QString& section : ini.ReadSections())
        FAnims << std::make_shared<TAvatarAnim>(FFolder, section, &ini, &budget);
    // Loading stays linear in the number of keywords, however many an
    // avatar from a package brings.
    QSet<QString> known;
    QStringList upper;
    // Example: "HI" in animation A and "hi" in B give one entry, pointing to A.
    for (const auto& a : FAnims) {
        // An entry is reported as its animation's last spelling of it.
        QHash<QString, QString> spelling;
        for (const QString& k : a->Keywords())
            spelling.insert(k.toUpper(), k);
        for (const QString& k : a->Keywords()) {
            const QString up = k.toUpper();
            if (known.contains(up))
                continue;
            known.insert(up);
            // FIndex, FSpelled and upper grow together, so entry i is the same keyword in each.
            // FMatcher reports positions in upper, which FindKeywords maps through FSpelled.
            FIndex.append({up, a.get()});
            FSpelled.append(spelling.value(up));
            upper.append(up);
        }
    }
    FMatcher = TAvatarKeywordIndex(upper);
}

TAvatarKwParser::~TAvatarKwParser() = default;

// Linear scan in load order.
const TAvatarAnim* TAvatarKwParser::FindAnimation(const QString& name) const
{
    for (const auto& a : FAnims)
        if (a->Name().compare(name, Qt::CaseInsensitive) == 0)
            return a.get();
    return nullptr;
}

// Appends to list without clearing it.
void TAvatarKwParser::FindKeywords(const QString& text, QStringList& list) const
{
    QList<qsizetype> found;
    FMatcher.Find(text, found);
    // Reported as the description spells them.
    for (const qsizetype i : found)
        list << FSpelled[i];
}

// Entries are unique by upper-case keyword, so at most one can match.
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
