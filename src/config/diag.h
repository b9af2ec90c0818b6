#pragma once
// Diagnostic lines: to the console's hidden debug list once it exists, and
// to standard error only when diagnostics are switched on (the command-line
// switch --diagnostics, the setting Client/Diagnostics=1 or the environment
// variable TALVO_DIAGNOSTICS=1). A user's terminal stays quiet otherwise.

#include <QString>
#include <functional>

void DebugOut(const QString& line);

void SetDiagnostics(bool on);
bool DiagnosticsOn();

// The console installs a sink for its debug list; an empty function removes it.
void SetDebugSink(std::function<void(const QString&)> sink);
