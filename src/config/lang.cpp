/*
 * Holds the one open language database in a function-local static and answers text lookups from
 * it. Lookups made while none is open return their default or an empty list.
 */
#include "config/lang.h"

#include "config/appdir.h"
#include "config/fileutil.h"
#include "config/inifile.h"

#include <QFileInfo>
#include <memory>

namespace {
std::unique_ptr<TMemIniFile>& db()
{
    static std::unique_ptr<TMemIniFile> d;
    return d;
}
}  // namespace

QString LanguageFilePath(const QString& language)
{
    return FindFileCI(AppDir(), QStringLiteral("lang/") + language + QStringLiteral(".tli"));
}

bool OpenLanguage(const QString& language)
{
    return OpenLanguageFile(LanguageFilePath(language));
}

bool OpenLanguageFile(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return false;
    auto f = std::make_unique<TMemIniFile>(path);
    if (!f->Loaded())
        return false;
    // Replaced only after the new file has loaded, so a failed open leaves the current language in
    // use.
    db() = std::move(f);
    return true;
}

void CloseLanguage() { db().reset(); }
bool LanguageOpen() { return db() != nullptr; }

QString LangText(const QString& section, int number)
{
    // The number becomes a decimal key, so LangText(s, 12) reads key "12" of s.
    return LangTextByKey(section, QString::number(number));
}

QString LangTextByKey(const QString& section, const QString& key, const QString& def)
{
    if (!db())
        return def;
    return db()->ReadString(section, key, def);
}

QList<QPair<QString, QString>> LangSectionValues(const QString& section)
{
    if (!db())
        return {};
    return db()->ReadSectionValues(section);
}
