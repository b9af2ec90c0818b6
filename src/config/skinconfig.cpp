/*
 * Keeps the open skin's description, folder and name in one function-local state. OpenSkin
 * replaces that state only after the new description has loaded, and CloseSkin resets it. While no
 * skin is open the read helpers give 0, empty or the empty base path. ResolveChatColors copies the
 * skin's window values into the shared TSkinColors, carries chat colours from the old IRC section
 * over once, and then takes the chat colours either from the skin or from the stored settings.
 */
#include "config/skinconfig.h"

#include "config/appdir.h"
#include "config/fileutil.h"
#include "config/ini.h"
#include "config/inifile.h"
#include "config/settings.h"

#include <QFileInfo>
#include <memory>

namespace {
struct SkinState {
    std::unique_ptr<TMemIniFile> ini;
    QString base;
    QString name;
};
SkinState& state()
{
    static SkinState s;
    return s;
}
} // namespace

QString SkinDescriptionPath(const QString& skin)
{
    return FindFileCI(AppDir(), QStringLiteral("skins/%1/%1.tsi").arg(skin));
}

bool OpenSkin(const QString& skin)
{
    const QString path = SkinDescriptionPath(skin);
    // A missing description leaves the current skin as it was; so does one that fails to load
    // below.
    if (!QFileInfo(path).isFile())
        return false;
    auto f = std::make_unique<TMemIniFile>(path);
    if (!f->Loaded())
        return false;
    SkinState& s = state();
    s.ini = std::move(f);
    // The folder that holds the found description, with a trailing '/'.
    s.base = QFileInfo(path).absolutePath() + u'/';
    s.name = skin;
    return true;
}

void CloseSkin()
{
    // Assigning a fresh state destroys the held description and empties base and name, so SkinIni
    // returns null afterwards.
    state() = SkinState();
}

const TIniFile* SkinIni()
{
    return state().ini.get();
}
QString SkinBasePath()
{
    return state().base;
}
QString SkinName()
{
    return state().name;
}

int SkinReadInteger(const QString& section, const QString& key)
{
    return SkinIni() ? SkinIni()->ReadInteger(section, key, 0) : 0;
}

QString SkinReadString(const QString& section, const QString& key)
{
    return SkinIni() ? SkinIni()->ReadString(section, key) : QString();
}

QString SkinReadPath(const QString& section, const QString& key)
{
    const QString v = SkinReadString(section, key);
    // An empty value gives the skin folder itself.
    if (v.isEmpty())
        return SkinBasePath();
    return FindFileInside(SkinBasePath(), v);
}

TSkinColors& SkinColors()
{
    static TSkinColors c;
    return c;
}

void ResolveChatColors()
{
    TSkinColors& c = SkinColors();
    const QString w = QStringLiteral("Windows"), m = QStringLiteral("Maximized");
    c.CloseOff = SkinReadInteger(w, QStringLiteral("CloseOff"));
    c.CloseOn = SkinReadInteger(w, QStringLiteral("CloseOn"));
    c.WindowColor = SkinReadInteger(w, QStringLiteral("WindowColor"));
    c.ContentColor = SkinReadInteger(w, QStringLiteral("ContentColor"));
    c.ContentTextColor = SkinReadInteger(w, QStringLiteral("ContentTextColor"));
    c.BorderTop = SkinReadInteger(w, QStringLiteral("BorderTop"));
    c.BorderBottom = SkinReadInteger(w, QStringLiteral("BorderBottom"));
    c.CornerLeftBottomWidth = SkinReadInteger(m, QStringLiteral("CornerLeftBottomWidth"));
    c.CornerLeftBottomHeight = SkinReadInteger(m, QStringLiteral("CornerLeftBottomheight"));
    c.CornerRightBottomWidth = SkinReadInteger(m, QStringLiteral("CornerRightBottomWidth"));
    c.CornerRightBottomHeight = SkinReadInteger(m, QStringLiteral("CornerRightBottomheight"));

    // Settings of older versions kept the chat colours in the IRC section;
    // carry them over once and remember that the user chose own colours. A
    // colour already in the Client section is newer and stays.
    if (!Settings::ChatEQSkinColor.Exists()) {
        const QString irc = QStringLiteral("IRC");
        // For a colour that has an old IRC key, a value already stored is kept (IntegerOr returns
        // it); otherwise the old value is written. Either way the switch is written false, so its
        // Exists check makes this carry-over happen only once.
        const auto carry = [&](const TSetting& colour, int skinColour) {
            if (!IniValueExists(irc, colour.KeyName()))
                return;
            const int old = IniReadInteger(irc, colour.KeyName(), skinColour);
            colour.WriteInteger(colour.IntegerOr(old));
            Settings::ChatEQSkinColor.WriteBool(false);
        };
        carry(Settings::ChatForeground, c.ContentTextColor);
        carry(Settings::ChatBackground, c.ContentColor);
    }
    // With the switch on, the skin's content colours are used as they are; otherwise each stored
    // chat colour is used, or the skin's colour when it is missing.
    if (Settings::ChatEQSkinColor.Bool()) {
        c.ChatBackground = c.ContentColor;
        c.ChatForeground = c.ContentTextColor;
    } else {
        c.ChatBackground = Settings::ChatBackground.IntegerOr(c.ContentColor);
        c.ChatForeground = Settings::ChatForeground.IntegerOr(c.ContentTextColor);
    }
}
