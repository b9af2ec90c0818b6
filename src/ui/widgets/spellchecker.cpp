/*
 * Wraps Hunspell as a checker for QString words, while the dictionary itself may use another
 * encoding. toDictionary and fromDictionary convert through iconv descriptors that Load opens and
 * Unload closes. Dictionaries are .dic/.aff pairs found in the DICPATH folders and the system
 * folder. A personal word list is kept in memory and on disk, added to each loaded dictionary, and
 * checked before the per-word answer cache. One program-wide instance follows the settings through
 * Program and ReloadProgram.
 */
#include "ui/widgets/spellchecker.h"

#include "config/appdir.h"
#include "config/diag.h"
#include "config/fileutil.h"
#include "config/settings.h"
#include "config/userfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <cerrno>
#include <hunspell/hunspell.hxx>
#include <iconv.h>

namespace {
// The value iconv_open returns on failure; throughout, it also marks a descriptor as not open.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
// The personal list is read whole; a file beyond this is not a word list.
constexpr qint64 kPersonalFileMax = 4 * 1024 * 1024;

// Hunspell names some encodings as no converter does.
QByteArray converterName(QString encoding)
{
    // For example, "microsoft-cp1251" becomes "CP1251" and "ISO8859-1" becomes "ISO-8859-1". Other
    // names pass through upper-cased, so "utf-8" becomes "UTF-8".
    encoding = encoding.trimmed().toUpper();
    if (encoding.startsWith(QLatin1String("MICROSOFT-CP")))
        encoding = QStringLiteral("CP") + encoding.mid(12);
    else if (encoding.startsWith(QLatin1String("ISO8859-")))
        encoding = QStringLiteral("ISO-8859-") + encoding.mid(8);
    else if (encoding == QLatin1String("TIS620-2533"))
        encoding = QStringLiteral("TIS-620");
    return encoding.toLatin1();
}

// Converts all of in; false when a character cannot be converted.
bool convert(iconv_t cd, const QByteArray& in, QByteArray& out)
{
    // Resets the descriptor's shift state so that nothing left over from an earlier call carries
    // into this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Four output bytes per input byte covers the longest UTF-8 character, plus room for a closing
    // sequence. A conversion that still runs out of room fails instead of truncating.
    out.resize(in.size() * 4 + 8);
    char* src = const_cast<char*>(in.constData());
    size_t srcLeft = size_t(in.size());
    char* dst = out.data();
    size_t dstLeft = size_t(out.size());
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == size_t(-1) ||
        iconv(cd, nullptr, nullptr, &dst, &dstLeft) == size_t(-1))
        return false;
    // Trims to what was written: 4 bytes in give a 24-byte buffer, 20 bytes left, so the result is
    // 4 bytes.
    out.resize(out.size() - qsizetype(dstLeft));
    return true;
}

const QRegularExpression& plainDictionaryName()
{
    // Accepts names such as en_US or de_DE_frami. It refuses hyph_de_DE, whose first part has four
    // letters.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z]{2,3}([_-][A-Za-z0-9]{1,8}){0,3}$"));
    return re;
}

struct TProgramChecker {
    std::unique_ptr<TSpellChecker> Checker;
};

TProgramChecker& program()
{
    static TProgramChecker p;
    return p;
}
} // namespace

TSpellChecker::TSpellChecker(QObject* parent) : QObject(parent) {}

TSpellChecker::~TSpellChecker()
{
    Unload();
}

QStringList TSpellChecker::DictionaryFolders()
{
    QStringList folders;
    // DICPATH folders come first, in their given order, so a dictionary there hides a dictionary
    // of the same name in the system folder.
    for (const QString& d : qEnvironmentVariable("DICPATH").split(u':', Qt::SkipEmptyParts))
        folders << d;
    folders << QStringLiteral("/usr/share/hunspell");
    return folders;
}

QList<TDictionaryInfo> TSpellChecker::FindDictionaries(const QStringList& folders)
{
    QList<TDictionaryInfo> found;
    QSet<QString> seen;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QFileInfo& dic : dir.entryInfoList({QStringLiteral("*.dic")}, QDir::Files | QDir::Readable)) {
            const QString name = dic.completeBaseName();
            if (seen.contains(name) || !plainDictionaryName().match(name).hasMatch())
                continue;
            const QString aff = dir.filePath(name + QStringLiteral(".aff"));
            // A .dic without its .aff is skipped and the name is not marked as seen, so a later
            // folder that has both files can still supply it.
            if (!QFileInfo(aff).isFile())
                continue;
            seen.insert(name);
            found.append({name, aff, dic.filePath()});
        }
    }
    // Sorting by name also fixes which fallback LanguageFor picks.
    std::sort(found.begin(), found.end(),
              [](const TDictionaryInfo& a, const TDictionaryInfo& b) { return a.Name < b.Name; });
    return found;
}

QString TSpellChecker::LanguageFor(const QString& programLanguage, const QList<TDictionaryInfo>& found)
{
    const QString lang = programLanguage.trimmed().toLower();
    const QString wanted = lang == QLatin1String("deutsch") ? QStringLiteral("de_DE") : QStringLiteral("en_US");
    for (const TDictionaryInfo& d : found)
        if (d.Name == wanted)
            return d.Name;
    // Without an exact match, the first name of the same language wins, for example en_AU before
    // en_GB when en_US is missing. The result is empty when there is none.
    const QString prefix = wanted.left(2);
    for (const TDictionaryInfo& d : found)
        if (d.Name.startsWith(prefix))
            return d.Name;
    return QString();
}

QString TSpellChecker::DisplayName(const QString& dictionary)
{
    const QLocale locale(dictionary);
    // The C locale means Qt did not recognise the name, so the name is shown as it is. Otherwise
    // the result is the native language name, capitalised, followed by "(de_DE)" or whatever the
    // name is.
    if (locale.language() == QLocale::C)
        return dictionary;
    QString language = locale.nativeLanguageName();
    if (!language.isEmpty())
        language[0] = language[0].toUpper();
    return language + QStringLiteral(" (") + dictionary + u')';
}

bool TSpellChecker::Load(const QString& name, const QStringList& folders)
{
    // Unloading first means any failure below leaves no dictionary loaded, and Changed reports
    // that state as well.
    Unload();
    const QList<TDictionaryInfo> found = FindDictionaries(folders);
    const auto it = std::find_if(found.begin(), found.end(), [&](const TDictionaryInfo& d) { return d.Name == name; });
    if (it == found.end()) {
        DebugOut(QStringLiteral("spell checking: no dictionary %1").arg(name));
        emit Changed();
        return false;
    }
    QElapsedTimer took;
    took.start();
    auto h = std::make_unique<Hunspell>(QFile::encodeName(it->Aff).constData(), QFile::encodeName(it->Dic).constData());
    const QString encoding = QString::fromStdString(h->get_dict_encoding());
    const QByteArray conv = converterName(encoding);
    // A UTF-8 dictionary takes the words' bytes unchanged. Any other encoding needs both
    // directions open, or the dictionary is refused.
    FUtf8 = conv == "UTF-8" || conv == "UTF8";
    if (!FUtf8) {
        FToDict = iconv_open(conv.constData(), "UTF-8");
        FFromDict = iconv_open("UTF-8", conv.constData());
        if (FToDict == kNoConverter || FFromDict == kNoConverter) {
            DebugOut(QStringLiteral("spell checking: dictionary %1 uses the encoding %2, which cannot be converted")
                         .arg(name, encoding));
            // Unload closes whichever of the two converters did open.
            Unload();
            emit Changed();
            return false;
        }
    }
    // The dictionary is stored only after the converters work, because every word passes through
    // them.
    FHunspell = std::move(h);
    FLanguage = name;
    // A personal word the dictionary's encoding cannot hold is left out here; Known still accepts
    // it from the in-memory list.
    for (const QString& w : std::as_const(FPersonal)) {
        std::string s;
        if (toDictionary(w, s))
            FHunspell->add(s);
    }
    DebugOut(
        QStringLiteral("spell checking: dictionary %1 (%2) loaded in %3 ms").arg(name, encoding).arg(took.elapsed()));
    emit Changed();
    return true;
}

void TSpellChecker::Unload()
{
    FHunspell.reset();
    FLanguage.clear();
    // The cached answers belong to the dictionary that was just dropped.
    FCache.clear();
    for (void** cd : {&FToDict, &FFromDict}) {
        if (*cd != kNoConverter)
            iconv_close(*cd);
        *cd = kNoConverter;
    }
    // Without a dictionary, the state returns to UTF-8, where toDictionary cannot fail.
    FUtf8 = true;
}

bool TSpellChecker::toDictionary(const QString& word, std::string& out)
{
    const QByteArray utf8 = word.toUtf8();
    if (FUtf8) {
        out.assign(utf8.constData(), size_t(utf8.size()));
        return true;
    }
    QByteArray native;
    if (!convert(FToDict, utf8, native))
        return false;
    out.assign(native.constData(), size_t(native.size()));
    return true;
}

QString TSpellChecker::fromDictionary(const std::string& text)
{
    const QByteArray raw(text.data(), qsizetype(text.size()));
    if (FUtf8)
        return QString::fromUtf8(raw);
    QByteArray utf8;
    // A text that cannot be converted gives an empty string, which Suggestions drops.
    return convert(FFromDict, raw, utf8) ? QString::fromUtf8(utf8) : QString();
}

void TSpellChecker::SetPersonalFile(const QString& path)
{
    FPersonalFile = path;
    // The old list is dropped even when the new file is missing or unreadable.
    FPersonal.clear();
    FCache.clear();
    QFile f(path);
    if (f.size() > kPersonalFileMax) {
        DebugOut(QStringLiteral("spell checking: %1 is too large for a word list; not read").arg(path));
        return;
    }
    if (!f.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // trimmed also removes a trailing \r, so a file with CRLF line ends reads the same.
        const QString word = QString::fromUtf8(line).trimmed();
        if (!word.isEmpty() && word.size() <= kMaxWord)
            FPersonal.insert(word);
    }
    if (FHunspell)
        for (const QString& w : std::as_const(FPersonal)) {
            std::string s;
            if (toDictionary(w, s))
                FHunspell->add(s);
        }
    emit Changed();
}

bool TSpellChecker::AddToPersonal(const QString& word)
{
    const QString w = word.trimmed();
    // Refuses words that could not be written back one per line.
    if (w.isEmpty() || w.size() > kMaxWord || w.contains(u'\n') || w.contains(u'\r'))
        return false;
    FPersonal.insert(w);
    FCache.remove(w);
    if (FHunspell) {
        std::string s;
        if (toDictionary(w, s))
            FHunspell->add(s);
    }
    bool written = true;
    if (!FPersonalFile.isEmpty()) {
        // The whole list is rewritten, sorted, on every addition.
        QStringList words(FPersonal.begin(), FPersonal.end());
        words.sort();
        QDir().mkpath(QFileInfo(FPersonalFile).absolutePath());
        QString error;
        written = WriteFileAtomic(FPersonalFile, (words.join(u'\n') + u'\n').toUtf8(), &error);
        if (!written)
            DebugOut(
                QStringLiteral("spell checking: the word list %1 could not be written: %2").arg(FPersonalFile, error));
    }
    emit Changed();
    // False only when the file could not be written. Even then, the word stays accepted for this
    // run.
    return written;
}

int TSpellChecker::Known(const QString& word) const
{
    // Returns 1 (known), 0 (not) or -1 (ask the dictionary). Without a dictionary every word
    // counts as known. The lower-case check means "haus" in the list accepts "Haus", but "Haus" in
    // the list does not accept "haus".
    if (!FHunspell || FPersonal.contains(word) || FPersonal.contains(word.toLower()))
        return 1;
    const auto it = FCache.constFind(word);
    return it == FCache.constEnd() ? -1 : int(it.value());
}

bool TSpellChecker::IsCorrect(const QString& word)
{
    // Past this point a dictionary is loaded, because Known answers 1 when there is none.
    if (const int known = Known(word); known >= 0)
        return known == 1;
    std::string s;
    // A word the dictionary's encoding cannot hold is not in it.
    const bool right = toDictionary(word, s) && FHunspell->spell(s);
    // When the cache is full it is emptied whole rather than evicting single entries, which keeps
    // it below kCacheMax.
    if (FCache.size() >= kCacheMax)
        FCache.clear();
    FCache.insert(word, right);
    return right;
}

QStringList TSpellChecker::Suggestions(const QString& word, int max)
{
    QStringList out;
    std::string s;
    if (!FHunspell || word.size() > kMaxWord || !toDictionary(word, s))
        return out;
    for (const std::string& sug : FHunspell->suggest(s)) {
        const QString q = fromDictionary(sug);
        // Different dictionary spellings can convert to the same text, so duplicates are dropped.
        if (!q.isEmpty() && !out.contains(q))
            out << q;
        if (out.size() >= max)
            break;
    }
    return out;
}

TSpellChecker& TSpellChecker::Program()
{
    TProgramChecker& p = program();
    if (!p.Checker) {
        // The checker must be stored before ReloadProgram runs, because ReloadProgram calls
        // Program again and would otherwise recurse.
        p.Checker = std::make_unique<TSpellChecker>();
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QObject::destroyed, [] { program().Checker.reset(); });
        ReloadProgram();
    }
    return *p.Checker;
}

void TSpellChecker::ReloadProgram()
{
    TSpellChecker& c = Program();
    const bool on = Settings::SpellCheck.Bool();
    QString language = Settings::SpellLanguage.String().trimmed();
    if (language.isEmpty())
        language = LanguageFor(Settings::Language.String(), FindDictionaries());
    const QString personal = AppDir() + QLatin1String(UserFiles::kWordList);
    // Holds signals while the steps below run, so listeners see a single Changed at the end
    // instead of one for each step.
    QSignalBlocker quiet(&c);
    // Re-read only for a new path, because SetPersonalFile clears the list and the cache.
    if (personal != c.PersonalFile())
        c.SetPersonalFile(personal);
    // With checking off and a language set, a dictionary that is already loaded stays loaded; only
    // an empty language unloads it.
    c.SetEnabled(on);
    // Nothing to load while checking is off: the dictionary comes with the switch.
    if (on && language != c.Language())
        c.Load(language);
    else if (language.isEmpty())
        c.Unload();
    quiet.unblock();
    emit c.Changed();
}
