/*
 * Validates a description INI file and reports the first problem by throwing an EIniChecker whose
 * German message names the INI file and, as applicable, the section, key and file concerned. The
 * constructor loads the file into a TMemIniFile and caches, under lower-cased section names, each
 * section's keys sorted case-insensitively. Existence checks use that cache, while values are read
 * from the TMemIniFile. The Require methods build on each other (series and file need a key, a key
 * needs its section), so the most basic missing piece is reported first.
 */
#include "config/inichecker.h"

#include "config/fileutil.h"
#include "config/inifile.h"

#include <QFileInfo>
#include <algorithm>

namespace {
const QString kCrLf = QStringLiteral("\r\n");

// A kind outside the listed ones gets the generic line.
QString firstLine(int kind)
{
    switch (kind) {
    case EIniChecker::ikIniMissing:
        return QStringLiteral("INI-Datei nicht gefunden!");
    case EIniChecker::ikSectionMissing:
        return QStringLiteral("Abschnitt nicht gefunden!");
    case EIniChecker::ikKeyMissing:
        return QStringLiteral("Eintrag nicht gefunden!");
    case EIniChecker::ikInvalidValue:
        return QString::fromUtf8("Ungültiger Eintrag!");
    case EIniChecker::ikBrokenSeries:
        return QString::fromUtf8("Ungültige Folge von Einträgen!");
    case EIniChecker::ikFileMissing:
        return QStringLiteral("Datei nicht gefunden!");
    }
    return QStringLiteral("Fehler!");
}

// "0123" style remainder after a series prefix: a decimal integer with an
// optional sign, as the number conversion of the description reader takes it.
bool isDecimalInteger(QStringView s)
{
    // One sign is allowed: "+" alone fails and "007" passes.
    if (!s.isEmpty() && (s[0] == u'+' || s[0] == u'-'))
        s = s.mid(1);
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}
} // namespace

EIniChecker::EIniChecker(int kind, QString iniFile, QString section, QString key, QString fileName)
    : FKind(kind), FIniFile(std::move(iniFile)), FSection(std::move(section)), FKey(std::move(key)),
      FFileName(std::move(fileName))
{
    FMessage = firstLine(kind) + kCrLf;
    FMessage += QStringLiteral("INI-Datei: %1").arg(FIniFile) + kCrLf;
    // Depends on the numeric order of the kinds: each kind from ikSectionMissing on adds the
    // section, and each from ikKeyMissing on adds the key.
    if (kind >= ikSectionMissing)
        FMessage += QStringLiteral("Abschnitt: %1").arg(FSection) + kCrLf;
    if (kind >= ikKeyMissing)
        FMessage += QStringLiteral("Eintrag: %1").arg(FKey) + kCrLf;
    // A file that exists but cannot be used is named too, so the user knows
    // which one to replace.
    if (kind == ikFileMissing || (kind == ikInvalidValue && !FFileName.isEmpty()))
        FMessage += QStringLiteral("Datei: %1").arg(FFileName) + kCrLf;
    FWhat = FMessage.toStdString();
}

TIniChecker::TIniChecker(const QString& path) : FPath(path)
{
    // FDirectory keeps the trailing '/', or stays empty for a bare name, so files are then looked
    // up relative to the current directory.
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash >= 0)
        FDirectory = path.left(slash + 1);
    // The constructor throws for a missing or unloadable file, so a checker object always has a
    // loaded file.
    if (!QFileInfo(path).isFile())
        fail(EIniChecker::ikIniMissing);
    FIni = std::make_unique<TMemIniFile>(path);
    if (!FIni->Loaded())
        fail(EIniChecker::ikIniMissing);
    for (const QString& s : FIni->ReadSections()) {
        QStringList keys = FIni->ReadSection(s);
        keys.sort(Qt::CaseInsensitive);
        // If two section names differ only in case, the later one's keys replace the earlier
        // one's.
        FSections.insert(s.toLower(), keys);
    }
}

TIniChecker::~TIniChecker() = default;

void TIniChecker::fail(int kind, const QString& section, const QString& key, const QString& file) const
{
    throw EIniChecker(kind, FPath, section, key, file);
}

bool TIniChecker::hasSection(const QString& section) const
{
    // Lookups are trimmed and lower-cased, so " Main " finds "main".
    return FSections.contains(section.trimmed().toLower());
}

bool TIniChecker::hasKey(const QString& section, const QString& key) const
{
    const auto it = FSections.constFind(section.trimmed().toLower());
    if (it == FSections.constEnd())
        return false;
    for (const QString& k : *it)
        if (k.compare(key, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void TIniChecker::RequireSection(const QString& section) const
{
    if (!hasSection(section))
        fail(EIniChecker::ikSectionMissing, section);
}

void TIniChecker::RequireKey(const QString& section, const QString& key) const
{
    RequireSection(section);
    if (!hasKey(section, key))
        fail(EIniChecker::ikKeyMissing, section, key);
}

void TIniChecker::RequireInteger(const QString& section, const QString& key) const
{
    RequireKey(section, key);
    int v = 0;
    // The value is trimmed before ParseIniInteger sees it.
    if (!ParseIniInteger(Value(section, key), v))
        fail(EIniChecker::ikInvalidValue, section, key);
}

QString TIniChecker::Value(const QString& section, const QString& key) const
{
    // Trimmed, and empty when the key is missing.
    return FIni ? FIni->ReadString(section, key).trimmed() : QString();
}

QString TIniChecker::FilePath(const QString& section, const QString& key) const
{
    const QString v = Value(section, key);
    // "0" means no file is given.
    if (v.isEmpty() || v == QLatin1String("0"))
        return QString();
    return FindFileInside(FDirectory, v);
}

void TIniChecker::RequireFile(const QString& section, const QString& key) const
{
    RequireKey(section, key);
    const QString v = Value(section, key);
    // "0" passes as no file, while an empty value counts as a missing file with an empty name.
    if (v == QLatin1String("0"))
        return;
    if (v.isEmpty())
        fail(EIniChecker::ikFileMissing, section, key, v);
    const QString path = FilePath(section, key);
    // A name that leads out of the description's folder is no file of it.
    if (path.isEmpty())
        fail(EIniChecker::ikInvalidValue, section, key, v);
    if (!QFileInfo(path).isFile())
        fail(EIniChecker::ikFileMissing, section, key, v);
}

int TIniChecker::RequireSeries(const QString& section, const QString& prefix) const
{
    RequireSection(section);
    QStringList candidates;
    // Collects keys made of the prefix plus a decimal number: with "Pic", "Pic1", "pic03" and
    // "Pic-2" qualify, but "Pic" and "PicA" do not.
    for (const QString& k : FSections.value(section.trimmed().toLower()))
        if (k.size() > prefix.size() && k.startsWith(prefix, Qt::CaseInsensitive) &&
            isDecimalInteger(QStringView(k).mid(prefix.size())))
            candidates << k;

    int latest = 0;
    // Each number 1..10 is matched exactly and removed from the candidates. With Pic1, Pic2 and
    // Pic4, latest jumps from 2 to 4 and Pic4 is reported. A series starting at Pic2 fails the
    // same way, because the jump from 0 to 2 is also a gap.
    for (int i = 1; i <= 10; ++i) {
        const QString key = prefix + QString::number(i);
        const auto it = std::find_if(candidates.begin(), candidates.end(),
                                     [&](const QString& k) { return k.compare(key, Qt::CaseInsensitive) == 0; });
        if (it == candidates.end())
            continue;
        const qsizetype at = it - candidates.begin();
        candidates.removeAt(at);
        const int before = latest;
        latest = i;
        if (latest - before > 1)
            fail(EIniChecker::ikBrokenSeries, section, key);
    }
    // Nothing found, or numbers outside 1..10 (0, 11, 012, ...) left over.
    if (latest == 0 || !candidates.isEmpty())
        fail(EIniChecker::ikBrokenSeries, section, prefix + u'x');
    // Every member of the series must name an existing file or be "0".
    for (int i = 1; i <= latest; ++i)
        RequireFile(section, prefix + QString::number(i));
    // The count of consecutive keys from 1.
    return latest;
}
