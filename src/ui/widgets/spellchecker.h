#pragma once
// TSpellChecker: Hunspell with one dictionary and the user's personal word
// list.
//
// Dictionaries are the system's Hunspell files (<name>.aff and <name>.dic)
// found in the folders of $DICPATH and in /usr/share/hunspell; the options
// page offers what is found there. A dictionary keeps its words in its own
// encoding (its SET line): words go to Hunspell converted to it, and a word
// that encoding cannot hold is simply not in the dictionary.
//
// The personal word list is a UTF-8 text file, one word a line, in the
// program directory (db/words.txt); a word on it is never marked. Adding a
// word rewrites the file through a temporary file, so a crash leaves the
// old list or the new one, never half of it.
//
// The program's checker (Program()) follows the settings Spell/Check,
// Spell/Language and the program's language, and tells every input when it
// changes (Changed) so the inputs check their text again.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <memory>
#include <string>

class Hunspell;

struct TDictionaryInfo {
    QString Name; // the file name without extension: en_US, de_DE
    QString Aff, Dic;
};

class TSpellChecker : public QObject {
    Q_OBJECT
public:
    explicit TSpellChecker(QObject* parent = nullptr);
    ~TSpellChecker() override;

    // The folders searched: those of $DICPATH (':'-separated), then the
    // system's.
    static QStringList DictionaryFolders();
    // The dictionaries there, sorted by name; the first folder wins.
    static QList<TDictionaryInfo> FindDictionaries(const QStringList& folders = DictionaryFolders());
    // The dictionary that goes with a program language (english -> en_US,
    // deutsch -> de_DE) among those found; else the first one found with
    // the same language, else empty.
    static QString LanguageFor(const QString& programLanguage, const QList<TDictionaryInfo>& found);
    // A dictionary's name as a user reads it ("Deutsch (Deutschland)").
    static QString DisplayName(const QString& dictionary);

    // Loads a dictionary; false (with a diagnostic) when it is not found or
    // its encoding cannot be used. The checker then marks nothing.
    bool Load(const QString& name, const QStringList& folders = DictionaryFolders());
    void Unload();
    bool Loaded() const { return FHunspell != nullptr; }
    const QString& Language() const { return FLanguage; }

    // The personal word list: read now (a missing file is an empty list).
    void SetPersonalFile(const QString& path);
    const QString& PersonalFile() const { return FPersonalFile; }
    const QSet<QString>& PersonalWords() const { return FPersonal; }
    // Adds a word for good; false when the list could not be written (the
    // word still counts until the program ends).
    bool AddToPersonal(const QString& word);

    // Whether the checker marks anything: switched on and a dictionary loaded.
    bool Active() const { return FEnabled && Loaded(); }
    void SetEnabled(bool on) { FEnabled = on; }

    // Whether a word is spelt right (asks Hunspell; remembered).
    bool IsCorrect(const QString& word);
    // What is remembered about a word: 1 right, 0 misspelt, -1 not asked yet.
    int Known(const QString& word) const;
    // Hunspell's suggestions, at most max, for a misspelt word.
    QStringList Suggestions(const QString& word, int max = 8);

    // The longest word checked; longer runs of letters are left alone.
    static constexpr int kMaxWord = 64;
    // Words remembered before the memory starts afresh.
    static constexpr int kCacheMax = 50000;

    // The program's checker, made from the settings on first use.
    static TSpellChecker& Program();
    // Reads the settings again (after the options page changed them) and
    // tells the inputs.
    static void ReloadProgram();

Q_SIGNALS:
    // The dictionary, the switch or the personal list changed.
    void Changed();

private:
    bool toDictionary(const QString& word, std::string& out);
    QString fromDictionary(const std::string& text);

    std::unique_ptr<Hunspell> FHunspell;
    QString FLanguage;
    bool FUtf8 = true;
    void* FToDict = reinterpret_cast<void*>(-1);   // iconv_t
    void* FFromDict = reinterpret_cast<void*>(-1); // iconv_t
    bool FEnabled = true;
    QString FPersonalFile;
    QSet<QString> FPersonal;
    QHash<QString, bool> FCache;
};
