#pragma once
// File helpers shared by every component that owns files or takes names from
// outside (peers, archives, users).

#include <QByteArray>
#include <QString>

// The existing path under `dir` whose components match `relative` without
// regard to case ('/'-separated). The exact spelling is tried first. When
// nothing matches, returns dir + relative unchanged.
QString FindFileCI(const QString& dir, const QString& relative);
bool FileExistsCI(const QString& dir, const QString& relative);

// The file that `relative`, a name read from a description, names inside
// `dir` (found as FindFileCI finds it), or an empty string when the name would
// lead out of dir: an absolute path, a drive letter, a ".." component or a
// control character. Backslashes count as '/'; sub-folders are fine.
QString FindFileInside(const QString& dir, const QString& relative);

// A name that came from outside, reduced to a plain file name that cannot
// leave its target directory: directories are stripped (both separators);
// empty, ".", "..", names with control characters and names that are only
// dots or blanks give an empty result.
QString SafeFileName(const QString& name);

// True when `name` is already a plain name (SafeFileName would keep it as is).
bool IsPlainFileName(const QString& name);

// Writes the whole file through a temporary file in the same directory that
// is renamed over the target, so a crash or a full disk never leaves half a
// file. Creates the directory when missing.
bool WriteFileAtomic(const QString& path, const QByteArray& data, QString* error = nullptr);

// True when the file's permission bits deny writing to its owner: the
// read-only attribute of the program's files, honoured even for root.
bool IsWriteProtected(const QString& path);

// Reads the whole file; false when it cannot be opened.
bool ReadWholeFile(const QString& path, QByteArray& data);
