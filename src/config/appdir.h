#pragma once
// The program directory. Every path of the client is AppDir() plus a
// relative path; there is no per-user directory.

#include <QString>
#include <QStringList>

// The program directory with a trailing '/'. Before InitAppDir it is the
// directory of the executable.
QString AppDir();

// Decides the program directory once at start-up: `--appdir DIR` on the
// command line wins, then the environment variable TALVO_APPDIR, then the
// directory of the executable. Returns the arguments without `--appdir DIR`.
QStringList InitAppDir(const QStringList& args);

// For tests and tools that run several program trees in one process.
void SetAppDir(const QString& dir);
