#pragma once
// The program directory. Every path of the client is AppDir() plus a
// relative path. Run from an installed package, it is the user's own copy
// of the installed tree (config/usertree.h).

#include <QString>
#include <QStringList>

// The program directory with a trailing '/'. Before InitAppDir it is the
// directory of the executable.
QString AppDir();

// Decides the program directory once at start-up: `--appdir DIR` on the
// command line wins, then the environment variable TALVO_APPDIR, then the
// directory of the executable, or for an installed package's executable
// the user's own directory, made or updated from the installed tree.
// Returns the arguments without `--appdir DIR`.
QStringList InitAppDir(const QStringList& args);

// Where the program's own files are (the resource library, the shipped
// tree): the executable's directory.
QString ProgramFilesDir();

// Where the resource library is: the program directory, or for an
// installed package the installed tree.
QString ResourceLibraryDir();

// Whether InitAppDir chose the user's directory of an installed package.
bool RunningFromPackage();

// Why InitAppDir could not make or update the user's directory; empty when
// it could.
QString AppDirProblem();

// For tests and tools that run several program trees in one process.
void SetAppDir(const QString& dir);
