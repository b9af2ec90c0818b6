#pragma once
// Installing packages: a skin (.tsa) or an avatar (.taa) becomes a folder
// of its own under skins/ or avatar/, a module package (.tma) puts its files
// into modules/ itself.
//
// An import never damages what is installed: the archive is opened (its
// checksum checked) and extracted into a scratch folder next to the
// destination with every entry's CRC checked, and only a complete
// extraction is swapped in. A skin or avatar folder is replaced as a whole
// (so files of the old version do not linger); module files replace the
// files of the same name, all or none, and never a module that is running.
// Entry names are used without their relative directories.
//
// Failures throw EZLBArchive with the reader's messages; its message is
// what the user is shown.

#include "packages/zlbarchive.h"

#include <QString>
#include <functional>

enum class TPackageKind { None, Skin, Module, Avatar, PlugIn };

// By the extension, in any letter case: .tsa, .tma, .taa, .tpi.
TPackageKind PackageKindOf(const QString& path);
// "Skin Import", "Module Import", "Avatar Import"; empty for the others.
QString PackageCaption(TPackageKind kind);
// What questions and notices call a package: the file name without its last
// four characters, in lower case with the first letter upper case
// (CoolSkin.tsa gives Coolskin).
QString PackageDisplayName(const QString& fileName);

// The largest package file worth fetching: the data of a package no larger
// than the reader's cap (deflate may add a little), its biggest directory
// and the trailer. A download that grows beyond it is no package.
inline constexpr qint64 kMaxPackageFileSize =
    kZLBDefaultMaxTotalSize + kZLBDefaultMaxTotalSize / 64 + qint64(kZLBMaxEntries) * kZLBEntrySize + kZLBTrailerSize;

// Says whether the module file at this path is running now; an import that
// would replace it fails with zeModuleRunning.
using TModuleRunning = std::function<bool(const QString& path)>;

// Installs the skin archive into <root>/<name>, root defaulting to the
// program's skins/ and name to the archive's file name without extension
// (an existing folder of that name in another letter case is the one
// replaced). True when installed.
bool ImportSkinArchive(const QString& destinationRoot, const QString& archivePath, const QString& name = QString());
// The same under avatar/.
bool ImportAvatarArchive(const QString& destinationRoot, const QString& archivePath, const QString& name = QString());
// Installs the module archive's files into `destination` (default: the
// program's modules/), replacing files of the same name (found without
// regard to case). `running` is asked about every file that would be
// replaced; nothing is replaced when it says yes for one of them.
bool ImportModuleArchive(const QString& destination, const QString& archivePath,
                         const TModuleRunning& running = TModuleRunning());
