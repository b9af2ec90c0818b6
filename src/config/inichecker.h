#pragma once
// Structure checks over an INI-format description file (skins, and whatever
// else a consumer needs complete before it reads it): sections and keys that
// must exist, integers that must parse, files that must exist next to the
// description, numbered key series without gaps. Nothing is repaired; the
// first problem throws an EIniChecker whose message (German, as users of
// older versions know it) names the file, section, key and file.
//
// Names (sections, keys, series prefixes) are compared without regard to
// case. File values are names relative to the description's directory,
// found without regard to case; backslashes count as '/'. A file value never
// leads out of that directory ("../x", "/x" and "C:x" are refused).

#include <QHash>
#include <QString>
#include <QStringList>
#include <exception>
#include <memory>
#include <string>

class TMemIniFile;

class EIniChecker : public std::exception {
public:
    enum Kind {
        ikIniMissing = 1,     // the description itself
        ikSectionMissing = 2, //
        ikKeyMissing = 3,     //
        ikInvalidValue = 4,   // not an integer, or a file that is no usable picture/region
        ikBrokenSeries = 5,   // prefix1..prefixN with a gap or stray numbers
        ikFileMissing = 6,    // a file named by a key
    };

    EIniChecker(int kind, QString iniFile, QString section = QString(), QString key = QString(),
                QString fileName = QString());

    int Kind() const { return FKind; }
    const QString& IniFile() const { return FIniFile; }
    const QString& Section() const { return FSection; }
    const QString& Key() const { return FKey; }
    const QString& FileName() const { return FFileName; }
    // The whole message, every line ending in CR LF.
    const QString& Message() const { return FMessage; }
    const char* what() const noexcept override { return FWhat.c_str(); }

private:
    int FKind;
    QString FIniFile, FSection, FKey, FFileName, FMessage;
    std::string FWhat;
};

class TIniChecker {
public:
    // Throws kind 1 when the file does not exist.
    explicit TIniChecker(const QString& path);
    ~TIniChecker();
    TIniChecker(const TIniChecker&) = delete;
    TIniChecker& operator=(const TIniChecker&) = delete;

    const QString& Path() const { return FPath; }
    // The path's directory with a trailing '/', empty when the path has none.
    const QString& Directory() const { return FDirectory; }

    void RequireSection(const QString& section) const;
    void RequireKey(const QString& section, const QString& key) const;
    // Decimal or '$' hexadecimal, 32 bits; kind 4 otherwise.
    void RequireInteger(const QString& section, const QString& key) const;
    // The value "0" means "no file" and passes; otherwise Directory()+value
    // must be an existing file (kind 6) inside Directory() (kind 4 for a name
    // that leads out of it).
    void RequireFile(const QString& section, const QString& key) const;
    // prefix1..prefixN (N >= 1, at most 10, no gap, no other numbers), each a
    // file as for RequireFile. Returns N.
    int RequireSeries(const QString& section, const QString& prefix) const;

    // The value as the description holds it (trimmed), empty when missing.
    QString Value(const QString& section, const QString& key) const;
    // Where a file value points to (Directory() + value, found without regard
    // to case); empty for the value "0", an empty value, or a name that leads
    // out of Directory().
    QString FilePath(const QString& section, const QString& key) const;

private:
    bool hasSection(const QString& section) const;
    bool hasKey(const QString& section, const QString& key) const;
    [[noreturn]] void fail(int kind, const QString& section = QString(), const QString& key = QString(),
                           const QString& file = QString()) const;

    QString FPath;
    QString FDirectory;
    std::unique_ptr<TMemIniFile> FIni;
    // Lower-case section name -> the section's key names, sorted.
    QHash<QString, QStringList> FSections;
};
