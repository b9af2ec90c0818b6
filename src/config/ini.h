#pragma once
// Settings access on talvo.ini in the program directory. Every call opens the
// file, does its one read or write and closes it again, so a write is on disk
// when the call returns. Section and key names are case-insensitive.

#include <QDate>
#include <QString>
#include <QStringList>

QString TalvoIniPath();

QString IniReadString(const QString& section, const QString& key);
QString IniReadStringDef(const QString& section, const QString& key, const QString& def);
int IniReadInteger(const QString& section, const QString& key, int def);
bool IniReadBool(const QString& section, const QString& key, bool def = false);
QDate IniReadDate(const QString& section, const QString& key, const QDate& def);
bool IniWriteString(const QString& section, const QString& key, const QString& value);
bool IniWriteInteger(const QString& section, const QString& key, int value);
bool IniWriteBool(const QString& section, const QString& key, bool value);
bool IniValueExists(const QString& section, const QString& key);
bool IniSectionExists(const QString& section);
bool IniDeleteKey(const QString& section, const QString& key);
QStringList IniReadSection(const QString& section);

// The unscrambled value; empty when the stored value is empty or missing, and
// empty (with a diagnostic) when it cannot be unscrambled, so callers fall
// back to their defaults.
QString IniReadScrambled(const QString& section, const QString& key);
// Stores ScrambleValue("E", value), or an empty string for an empty value.
bool IniWriteScrambled(const QString& section, const QString& key, const QString& value);
