#pragma once
// Skins as a whole: the structure check that decides whether a skin can be
// used, and applying the current skin to the main window and every skinned
// window at start and at run time.
//
// Location: skin <name> lives in skins/<name>/ of the program directory and
// is described by skins/<name>/<name>.tsi; every file the description names
// is relative to that folder (found without regard to case, '\' counts as
// '/'). The default skin is "Talvo" in skins/Talvo/, the same name the start
// check records when it falls back to it.
//
// The structure check goes beyond "the file exists": every picture must be a
// readable bitmap of sane size (header, dimensions and pixel data within the
// file; at most kMaxSkinPictureSide pixels a side) and the region file must
// parse (regiontype.h). A missing, truncated or absurd file therefore gives
// the checker's message naming section, key and file instead of a window
// that crashes or shows garbage later.

#include <QList>
#include <QString>

class QLabel;
class QWidget;
class TCoolForm;
class TListBoxWSB;
class TTALVOAnimButton;

inline constexpr int kMaxSkinPictureSide = 4096;

// The thirteen button sections, in the order the structure check visits them.
const QStringList& SkinButtonSections();

// Checks skins/<skin>/<skin>.tsi under programDir; throws EIniChecker
// (config/inichecker.h) describing the first problem.
void CheckSkinStructure(const QString& programDir, const QString& skin);

// Whether the file is a picture the skin can use; the reason when not. For
// Windows bitmaps the header is checked against the file size before any
// pixel is read.
bool ValidateSkinPicture(const QString& path, QString* why = nullptr);

// The parts of the main window a skin decides.
struct TMainSkinParts {
    QWidget* Form = nullptr;
    TCoolForm* CoolForm = nullptr;
    QLabel* TidLabel = nullptr;
    TListBoxWSB* UserList = nullptr;
    struct Button {
        TTALVOAnimButton* Button = nullptr;
        QString Section; // Minimize, Maximize, ... (Connect: the offline look)
        int Hint = 0;    // language text console/<Hint>
    };
    QList<Button> Buttons;
};
// The twelve buttons of the main window with their sections and hints.
QList<TMainSkinParts::Button> MainWindowButtons();

// Opens skins/<Skin/Skin>/<Skin/Skin>.tsi as the current description; false
// when it is missing (the description that was open stays).
bool SelectCurrentSkin();
// Picture, size and outline, account label, user list and buttons of the
// main window from the current description.
void ApplySkinToMainWindow(const TMainSkinParts& parts);
// Writes Skin/Skin and applies the skin everywhere: the main window (when
// given), the window colours and chat colours, the console and every
// template window. False when the skin's description is missing (nothing
// changes then).
bool ChangeSkin(const QString& name, const TMainSkinParts* mainWindow);
