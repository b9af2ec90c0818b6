#pragma once
// The client in the desktop: a .desktop entry that starts it, and the four
// package file types (skin .tsa, module .tpi and .tma, avatar .taa) as MIME
// types that open with it, under the user's data directory
// ($XDG_DATA_HOME, ~/.local/share). Written at every start; files that are
// already as they should be are left alone.

#include <QString>

// Returns false (with a diagnostic) when the files cannot be written.
bool RegisterDesktopIntegration(const QString& executable);
