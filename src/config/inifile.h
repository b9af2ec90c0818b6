#pragma once
// INI files as the program has always read them: sections in brackets,
// key=value lines, ';' comments, section and key names matched without regard
// to case, values trimmed and cut at 2047 characters, a matching pair of
// quotes around a value removed. Text is Windows-1252.
//
// TIniFile opens the file for every single read or write and keeps nothing,
// so every write is on disk when the call returns and every reader sees it.
// Writes go to a temporary file that is renamed over the original.
// TMemIniFile reads the file once and answers from memory (language
// database, skin description: files the program only reads).

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

constexpr int kIniMaxValueLength = 2047;

// Integer text as the settings store it: optional sign, decimal, or
// hexadecimal after '$' (up to 32 bits, so $80000005 reads as a negative
// number, the layout of system colours). Anything else fails.
bool ParseIniInteger(QStringView text, int& value);

class TIniFile {
public:
    explicit TIniFile(QString fileName);
    virtual ~TIniFile() = default;

    const QString& FileName() const { return FFileName; }

    QString ReadString(const QString& section, const QString& key, const QString& def = QString()) const;
    int ReadInteger(const QString& section, const QString& key, int def) const;
    // Any non-zero integer is true; text that is no integer gives the default.
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    QDate ReadDate(const QString& section, const QString& key, const QDate& def) const;
    bool ValueExists(const QString& section, const QString& key) const;
    bool SectionExists(const QString& section) const;
    // Section names in file order (first spelling of each).
    QStringList ReadSections() const;
    // Key names of one section in file order.
    QStringList ReadSection(const QString& section) const;
    QList<QPair<QString, QString>> ReadSectionValues(const QString& section) const;

    // Writes return false (with a diagnostic) when the file cannot be written.
    // Line breaks in a value are replaced by blanks: a value is one line. A
    // value with blanks or a quote at either end is written inside one more
    // pair of double quotes, so that it reads back as written.
    bool WriteString(const QString& section, const QString& key, const QString& value);
    bool WriteInteger(const QString& section, const QString& key, int value);
    bool WriteBool(const QString& section, const QString& key, bool value);
    bool WriteDate(const QString& section, const QString& key, const QDate& value);
    bool DeleteKey(const QString& section, const QString& key);
    bool EraseSection(const QString& section);

protected:
    virtual QByteArray content() const;
    virtual bool store(const QByteArray& data);

private:
    QString FFileName;
};

// Many writes to one file, written once: the file is read when the batch is
// made, reads and writes then work on that copy, and Commit writes the file
// (atomically) when anything changed. For changes whose number a stranger
// chooses, each of which would otherwise rewrite the whole file.
class TIniBatch : public TIniFile {
public:
    explicit TIniBatch(QString fileName);
    bool Changed() const { return FChanged; }
    // False (with a diagnostic) when the file cannot be written.
    bool Commit();

protected:
    QByteArray content() const override { return FData; }
    bool store(const QByteArray& data) override;

private:
    QByteArray FData;
    bool FChanged = false;
};

class TMemIniFile : public TIniFile {
public:
    explicit TMemIniFile(QString fileName);
    // An INI text held in memory only (fileName empty: writes stay in memory).
    TMemIniFile(QString fileName, QByteArray data);
    // Reads the file again.
    void Reload();
    bool Loaded() const { return FLoaded; }

protected:
    QByteArray content() const override { return FData; }
    bool store(const QByteArray& data) override;

private:
    QByteArray FData;
    bool FLoaded = false;
};
