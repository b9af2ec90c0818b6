#pragma once
// Names of files a partner offers (IRC DCC, a buddy's transfer): one check
// for every download folder, so no kind of offer takes a name another kind
// refuses.
//
// Directory parts (either separator, "..", absolute paths and drive
// letters) are stripped, as are leading blanks and trailing dots and blanks
// (as Windows reads names: "CON." is CON); refused are names with control
// characters (C0, DEL and C1, anywhere in the offered text), marks that turn
// the direction of text ("evil<RLO>txt.exe" shows as "evilexe.txt"),
// empty and dot-only names, device names (CON, NUL, COM1, LPT1, ... with or
// without an extension), names with ':' and names too long to take the part
// file's ending.

#include <QString>

// A receiver writes into "<target>.part", or "<target>.<n>.part" (n below
// kMaxPartFiles) when earlier part files are there; an offered name leaves
// room for that within the 255 bytes a file name may have.
inline constexpr int kMaxPartFiles = 100;
inline constexpr int kMaxOfferedNameBytes = 255 - 8; // ".99.part"

// The plain name under which an offered file is stored, or an empty string
// when the name is refused (why says why).
QString SafeOfferedFileName(const QString& offered, QString* why = nullptr);
// The full target path for an offered name inside dir, or empty when the
// name is refused; the result lies directly in dir.
QString OfferedFileTarget(const QString& dir, const QString& offered, QString* why = nullptr);
// A part file of target that does not exist yet: "<target>.part", else
// "<target>.<n>.part"; empty when all are taken. An existing part file is
// never opened except to continue it.
QString FreePartFile(const QString& target);
