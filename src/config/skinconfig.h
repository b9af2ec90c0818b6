#pragma once
// The current skin's description skins/<skin>/<skin>.tsi, held for the whole
// run and replaced when the skin changes, and the colour values the windows
// take from it. Colours are 0x00BBGGRR; 0x80xxxxxx names a system colour.

#include <QString>

class TIniFile;

QString SkinDescriptionPath(const QString& skin);
// Opens the description of the named skin; false when it is missing.
bool OpenSkin(const QString& skin);
void CloseSkin();
// Null while no skin is open.
const TIniFile* SkinIni();
// skins/<skin>/ with a trailing '/'.
QString SkinBasePath();
QString SkinName();

// 0 when missing.
int SkinReadInteger(const QString& section, const QString& key);
QString SkinReadString(const QString& section, const QString& key);
// The skin base path followed by the file named by the value (found without
// regard to case); empty when the value would lead out of the skin's folder.
QString SkinReadPath(const QString& section, const QString& key);

struct TSkinColors {
    int CloseOff = 0;
    int CloseOn = 0;
    // Before a skin is read (a box at start-up): light windows with dark
    // text, not black on black.
    int WindowColor = 0xF0F0F0;
    int ContentColor = 0xFFFFFF;
    int ContentTextColor = 0;
    int BorderTop = 0;
    int BorderBottom = 0;
    int CornerLeftBottomWidth = 0;
    int CornerLeftBottomHeight = 0;
    int CornerRightBottomWidth = 0;
    int CornerRightBottomHeight = 0;
    // What chat windows paint with.
    int ChatBackground = 0;
    int ChatForeground = 0;
};
TSkinColors& SkinColors();

// Reads the skin's window colours and decides the chat colours; run at
// start-up, after a skin change and from the options dialog.
void ResolveChatColors();
