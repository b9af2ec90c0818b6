#pragma once
// The language database lang/<language>.tli: every user-visible text, by
// window section and number. It is read once when opened and held for the
// whole run; opening another language replaces it.

#include <QList>
#include <QPair>
#include <QString>

QString LanguageFilePath(const QString& language);
// Opens lang/<language>.tli; false when the file is missing.
bool OpenLanguage(const QString& language);
bool OpenLanguageFile(const QString& path);
void CloseLanguage();
bool LanguageOpen();

// Key <number> of the section; empty when missing.
QString LangText(const QString& section, int number);
QString LangTextByKey(const QString& section, const QString& key, const QString& def = QString());
// The key=value entries of a section in file order (empty when missing).
QList<QPair<QString, QString>> LangSectionValues(const QString& section);
