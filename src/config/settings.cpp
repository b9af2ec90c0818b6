/*
 * Defines each setting of the table as a constant TSetting and reads or writes it through a
 * TIniFile opened on its file for that one access. A read takes the default from the place's own
 * entry when the place has one, otherwise the general default, and a program path default gets the
 * program directory put in front. Scrambled settings are unscrambled on read and scrambled on
 * write. Their integer and boolean reads parse the text read, while other kinds use the store's
 * integer read.
 */
#include "config/settings.h"

#include "config/appdir.h"
#include "config/diag.h"
#include "config/ini.h"
#include "config/inifile.h"
#include "config/scrambler.h"

#include <QFileInfo>

namespace Settings {
// Expanding the table here defines each setting once; the header expands the same table into
// extern declarations, so the two stay in the same order.
#define TALVO_SETTING(name, file, section, key, kind, def, places)                                                     \
    const TSetting name{file, section, key, TSettingKind::kind, def, places};
#include "config/settings_table.inc"
#undef TALVO_SETTING

const QList<const TSetting*>& All()
{
    // Built on the first call from the same table expansion, so it holds every setting in table
    // order.
    static const QList<const TSetting*> all{
#define TALVO_SETTING(name, file, section, key, kind, def, places) &name,
#include "config/settings_table.inc"
#undef TALVO_SETTING
    };
    return all;
}

const QList<const TSetting*>& IrcRoomEvents()
{
    static const QList<const TSetting*> events{&IrcJoin, &IrcPart,       &IrcGetOp,    &IrcLooseOp,   &IrcKick,
                                               &IrcQuit, &IrcNickChange, &IrcGetVoice, &IrcLooseVoice};
    return events;
}

const TSetting* Find(const QString& section, const QString& key)
{
    // Linear search in table order; the first setting whose section and key both match, ignoring
    // case, is returned.
    for (const TSetting* s : All())
        if (s->SectionName().compare(section, Qt::CaseInsensitive) == 0 &&
            s->KeyName().compare(key, Qt::CaseInsensitive) == 0)
            return s;
    return nullptr;
}
} // namespace Settings

namespace {
// A new TIniFile on each call, so every accessor below does its own single open, access and close.
TIniFile store(const TSetting& s)
{
    return TIniFile(s.FileName());
}

// The unscrambled value; empty (with a diagnostic) when it cannot be
// unscrambled, so callers fall back to their defaults.
QString readScrambled(const TSetting& s)
{
    const QString stored = store(s).ReadString(s.SectionName(), s.KeyName());
    // An empty stored value and a missing key both give empty without trying to unscramble.
    if (stored.isEmpty())
        return QString();
    bool ok = false;
    const QString plain = ScrambleValue(QStringLiteral("D"), stored, QLatin1String(kScrambleKey), &ok);
    if (!ok) {
        DebugOut(QStringLiteral("%1: %2/%3 is not a valid scrambled value; using the default")
                     .arg(QFileInfo(s.FileName()).fileName(), s.SectionName(), s.KeyName()));
        return QString();
    }
    return plain;
}

// The default given for `place` in "place=value;..."; false when none is.
bool placeDefault(const char* places, const char* place, QString* value)
{
    if (!place || !places)
        return false;
    const QString want = QLatin1String(place);
    // Example: places "options=1;ircoptions=0" with place "ircoptions" gives "0". Empty items are
    // skipped, and the first matching item wins.
    for (const QString& item : QString::fromLatin1(places).split(u';', Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(u'=');
        // eq > 0 skips items with no '=' and items with an empty name before it.
        if (eq > 0 && item.left(eq) == want) {
            *value = item.mid(eq + 1);
            return true;
        }
    }
    return false;
}
} // namespace

QString TSetting::FileName() const
{
    // A null File means talvo.ini at TalvoIniPath; a named file is taken relative to the program
    // directory.
    return File ? AppDir() + QLatin1String(File) : TalvoIniPath();
}

bool TSetting::HasPlaceDefault(const char* place) const
{
    QString v;
    return placeDefault(PlaceDefaults, place, &v);
}

QString TSetting::DefaultText(const char* place) const
{
    QString v;
    if (!placeDefault(PlaceDefaults, place, &v))
        v = QLatin1String(Default);
    // Only a non-empty program path gets the program directory in front, so an empty default stays
    // empty.
    if (Kind == TSettingKind::ProgramPath && !v.isEmpty())
        return AppDir() + v;
    return v;
}

bool TSetting::Exists() const
{
    return store(*this).ValueExists(SectionName(), KeyName());
}

QString TSetting::String(const char* place) const
{
    return StringOr(DefaultText(place));
}

QString TSetting::StringOr(const QString& def) const
{
    if (Kind == TSettingKind::Scrambled) {
        // A value that cannot be unscrambled reads as empty (with a
        // diagnostic), so the default takes its place too.
        const QString plain = readScrambled(*this);
        // The default is returned only when the key is missing; a key that is present but empty or
        // cannot be unscrambled gives empty.
        return plain.isEmpty() && !Exists() ? def : plain;
    }
    return store(*this).ReadString(SectionName(), KeyName(), def);
}

int TSetting::Integer(const char* place) const
{
    return IntegerOr(DefaultText(place).toInt());
}

int TSetting::IntegerOr(int def) const
{
    if (Kind == TSettingKind::Scrambled) {
        bool ok = false;
        // String() uses the general default, so a missing scrambled key parses the table default;
        // def is returned only when that text is not an integer.
        const int v = String().toInt(&ok);
        return ok ? v : def;
    }
    return store(*this).ReadInteger(SectionName(), KeyName(), def);
}

bool TSetting::Bool(const char* place) const
{
    // The place default's text is reduced to 0 or 1 and passed as the integer default; any
    // non-zero stored integer then reads as true.
    return IntegerOr(DefaultText(place).toInt() != 0 ? 1 : 0) != 0;
}

bool TSetting::WriteString(const QString& value) const
{
    // An empty value is written empty, not scrambled, so it reads back as empty.
    if (Kind == TSettingKind::Scrambled)
        return store(*this).WriteString(SectionName(), KeyName(),
                                        value.isEmpty() ? QString() : ScrambleValue(QStringLiteral("E"), value));
    return store(*this).WriteString(SectionName(), KeyName(), value);
}

bool TSetting::WriteInteger(int value) const
{
    // Integers and bools go through WriteString, so a scrambled setting stores them scrambled too.
    return WriteString(QString::number(value));
}

bool TSetting::WriteBool(bool value) const
{
    return WriteString(value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TSetting::Delete() const
{
    return store(*this).DeleteKey(SectionName(), KeyName());
}
