/*
 * Each wrapper builds a fresh TIniFile on talvo.ini and forwards exactly one read or write, so no
 * object outlives a call. Scrambled values go through ScrambleValue in mode "D" when read and mode
 * "E" when written.
 */
#include "config/ini.h"

#include "config/appdir.h"
#include "config/diag.h"
#include "config/inifile.h"
#include "config/scrambler.h"

namespace {
TIniFile talvoIni() { return TIniFile(TalvoIniPath()); }
}  // namespace

// Relies on AppDir() ending with a separator.
QString TalvoIniPath() { return AppDir() + QStringLiteral("talvo.ini"); }

QString IniReadString(const QString& section, const QString& key) { return talvoIni().ReadString(section, key); }
QString IniReadStringDef(const QString& section, const QString& key, const QString& def)
{
    return talvoIni().ReadString(section, key, def);
}
int IniReadInteger(const QString& section, const QString& key, int def) { return talvoIni().ReadInteger(section, key, def); }
bool IniReadBool(const QString& section, const QString& key, bool def) { return talvoIni().ReadBool(section, key, def); }
QDate IniReadDate(const QString& section, const QString& key, const QDate& def) { return talvoIni().ReadDate(section, key, def); }
bool IniWriteString(const QString& section, const QString& key, const QString& value)
{
    return talvoIni().WriteString(section, key, value);
}
bool IniWriteInteger(const QString& section, const QString& key, int value) { return talvoIni().WriteInteger(section, key, value); }
bool IniWriteBool(const QString& section, const QString& key, bool value) { return talvoIni().WriteBool(section, key, value); }
bool IniValueExists(const QString& section, const QString& key) { return talvoIni().ValueExists(section, key); }
bool IniSectionExists(const QString& section) { return talvoIni().SectionExists(section); }
bool IniDeleteKey(const QString& section, const QString& key) { return talvoIni().DeleteKey(section, key); }
QStringList IniReadSection(const QString& section) { return talvoIni().ReadSection(section); }

QString IniReadScrambled(const QString& section, const QString& key)
{
    const QString stored = IniReadString(section, key);
    // An empty stored value never reaches unscrambling and produces no diagnostic.
    if (stored.isEmpty())
        return QString();
    bool ok = false;
    // Decoding passes kScrambleKey explicitly; encoding relies on ScrambleValue's defaults.
    const QString plain = ScrambleValue(QStringLiteral("D"), stored, QLatin1String(kScrambleKey), &ok);
    if (!ok) {
        DebugOut(QStringLiteral("talvo.ini: %1/%2 is not a valid scrambled value; using the default").arg(section, key));
        return QString();
    }
    return plain;
}

bool IniWriteScrambled(const QString& section, const QString& key, const QString& value)
{
    // An empty value is stored as empty, which IniReadScrambled returns directly.
    return IniWriteString(section, key, value.isEmpty() ? QString() : ScrambleValue(QStringLiteral("E"), value));
}
