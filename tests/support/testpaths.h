#pragma once
// Where the tests find the source tree and the build's outputs. The paths are
// compiled into one small file only, so every other test object is the same
// in any checkout and the compiler cache can share it between clones.
#include <QString>

QString TestSourceDir(); // the checkout
QString TestBinaryDir(); // the build directory
QString TestBinDir();    // the build's bin/ (program, tools, modules, libTalvoRes.so)
