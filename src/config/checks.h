#pragma once
// Installation checks over the program tree, run at start-up and from the
// options dialog. The result codes are what the callers switch on.

#include <QString>
#include <functional>

// False on a monochrome or 16-colour screen.
bool CheckColorDepth();
// False on the 16-bit Win32s family (never true on the platforms we build for).
bool CheckPlatform();
// False when the screen is narrower than 800 or lower than 600 pixels.
bool CheckScreenSize();
// True when at least one sound output device exists.
bool CheckSoundDevice();

// Creates db/ (2) and modules/ (3) when missing; otherwise -3 without skins/,
// -1 without avatar/, -4 without html/, 1 without files/; -2 without lang/
// whatever else holds; 0 when all is there.
int CheckDirectories();
// 0 when the configured skin's description exists (-1 when Skin/Skin is not
// set at all); 1 when it fell back to the default skin (Skin/Skin rewritten);
// -2 when neither exists; -3 without skins/.
int CheckSkin();
// The default skin: its folder and description, and the name recorded for it.
inline constexpr const char* kDefaultSkin = "Talvo";
// Creates an empty db/userlist.dat when missing (1), else 0.
int EnsureUserList();
// 0 when lang/<Client/Language>.tli exists; 1 when it fell back to english
// (Client/Language rewritten); -1 when neither exists; -2 without lang/.
int CheckLanguage();
// Repairs the server address, port and e-mail settings before a login.
void CheckProfile();
// -1 no folder avatar/<name>/, -2 no <name>.tai in it, 1 the description is
// write-protected, 0 fine.
int CheckAvatarFolder(const QString& name);
// Checks avatar/<name>/<name>.tai against its frame bitmaps and the limits
// of one avatar, and repairs it from the good sections (for installing and
// choosing an avatar): 0 all good, 1 bad sections were dropped, 2 the backup
// could not be written or put in place (the description left as it was),
// -1 no sections, -2 no IDLE section. A bad section is one with a missing
// frame, a malformed Frames value, a name that is no plain name, or frames
// beyond the limits.
int CheckAvatarFile(const QString& name);
// The same judgement, reading only (for showing a partner's avatar): 0 when
// CheckAvatarFile would change nothing, 1 when it would drop sections or
// repair intervals, -1 no sections, -2 no IDLE section. Shows nothing.
int VerifyAvatarFile(const QString& name);
// How CheckAvatarFile renames while it swaps the description with its
// backup; an empty function restores the plain rename. For tests that make
// a step fail.
using TRenameFile = std::function<bool(const QString& from, const QString& to)>;
void SetAvatarSwapRename(TRenameFile rename);
// 0 when every button bitmap of the skin has the size its section declares;
// -1 at the first mismatch (with a message unless silent) or when the skin
// description is missing.
int CheckSkinBitmaps(const QString& skin, bool silent);
// 0 for an address a user would call valid: a dot-atom before the single
// '@' and a domain of at least two labels; -2 otherwise.
int CheckEmailAddress(const QString& text);
