#pragma once
// The one table of settings: each setting the program keeps is declared once
// (settings_table.inc) with its file, section, key, kind and default, and read
// and written through that declaration, e.g. Settings::SockServer.String().
// The store underneath is talvo.ini (or the named file) in the program
// directory with the semantics of config/ini.h: every access opens the file,
// does its one read or write and closes it again.
//
// A few keys are read with different defaults in different places (the sound
// switch is on at program start but shown off on the options page when the
// key is missing); such a read names its place, and the table records each
// place's default.

#include <QList>
#include <QString>

enum class TSettingKind {
    Text,        // stored as typed
    Integer,     // decimal (or $hex) text
    Bool,        // "1"/"0"; any non-zero integer reads as true
    Scrambled,   // stored scrambled, read back in plain text
    ProgramPath, // a path; the default is relative to the program directory
    Colour,      // an integer colour 0x00BBGGRR; the default is the skin's
};

// The places that read a key with a default of their own.
inline constexpr const char* kPlaceOptions = "options";       // options dialog pages
inline constexpr const char* kPlaceIrcOptions = "ircoptions"; // the IRC options page

struct TSetting {
    const char* File; // nullptr: talvo.ini
    const char* Section;
    const char* Key;
    TSettingKind Kind;
    const char* Default;
    const char* PlaceDefaults; // "place=value;..."

    QString FileName() const; // the file, with its full path
    QString SectionName() const { return QLatin1String(Section); }
    QString KeyName() const { return QLatin1String(Key); }

    // The default's text as read at `place` (nullptr: the general default);
    // for program paths the full path.
    QString DefaultText(const char* place = nullptr) const;
    bool HasPlaceDefault(const char* place) const;

    bool Exists() const;
    // The stored text (unscrambled for scrambled settings), or the default.
    QString String(const char* place = nullptr) const;
    // The stored value, or `def` when missing (colours: the skin's colour).
    QString StringOr(const QString& def) const;
    int Integer(const char* place = nullptr) const;
    int IntegerOr(int def) const;
    bool Bool(const char* place = nullptr) const;

    bool WriteString(const QString& value) const;
    bool WriteInteger(int value) const;
    bool WriteBool(bool value) const;
    bool Delete() const;
};

namespace Settings {
#define TALVO_SETTING(name, file, section, key, kind, def, places) extern const TSetting name;
#include "config/settings_table.inc"
#undef TALVO_SETTING

// Every setting, in table order.
const QList<const TSetting*>& All();
// The nine IRC/... switches of the room events, in the order of the user
// event kinds (join, part, get op, lose op, kick, quit, nick change, get
// voice, lose voice).
const QList<const TSetting*>& IrcRoomEvents();
// The declaration of section/key (letter case ignored), or null.
const TSetting* Find(const QString& section, const QString& key);
} // namespace Settings
