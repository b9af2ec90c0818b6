#pragma once
// Running from an installed package: the shipped program tree is read-only
// (under /usr/lib/talvo), and each user gets a program directory of their
// own, made from it at the first start and brought up to date at the first
// start after an upgrade.

#include <QString>

namespace UserTree {
// The file in an installed tree that marks it as a package's, holding the
// package's version.
inline constexpr char kPackageMark[] = "packaged-version";
} // namespace UserTree

// Whether dir (the executable's directory) is an installed package's tree.
bool IsPackagedTree(const QString& dir);

// The package's version, as its tree's mark gives it; empty when dir is
// not a package's tree.
QString PackagedVersion(const QString& dir);

// The user's own program directory for a packaged program:
// $XDG_DATA_HOME/talvo (~/.local/share/talvo when it is not set).
QString PackagedUserDir();

// Makes or updates userDir from the installed tree: a missing file is
// copied; the user's files (userfiles.txt) are never replaced; a shipped
// file the user has not changed since it was copied is replaced by the new
// one; one the user changed stays; one no longer shipped goes unless the
// user changed it. Nothing happens when userDir was brought to this
// version before. A userDir another user owns is refused; one others may
// write into is made the user's alone. The program's own executables and
// libraries stay in the installed tree. False with a reason in *error when
// the directory cannot be made or a file cannot be written (what was there
// is kept).
bool PrepareUserTree(const QString& installedDir, const QString& userDir, QString* error);
