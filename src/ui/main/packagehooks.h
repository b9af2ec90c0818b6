#pragma once
// The program's windows for package imports: the yes/no box, the notice,
// the hourglass and downloads with their progress window.

#include "packages/packagedispatch.h"

TPackageHooks ProgramPackageHooks();
