#pragma once
// Diagnostic lines: to the system debug output and, once the console exists,
// to its hidden debug list.

#include <QString>
#include <functional>

void DebugOut(const QString& line);

// The console installs a sink for its debug list; an empty function removes it.
void SetDebugSink(std::function<void(const QString&)> sink);
