/*
 * Keeps two process-wide settings in function-local statics, created on first use: the
 * standard-error switch, read once from the environment and changeable by SetDiagnostics, and an
 * optional sink that gets every line whatever the switch says.
 */
#include "config/diag.h"

#include <QByteArray>
#include <cstdio>

namespace {
std::function<void(const QString&)>& sink()
{
    static std::function<void(const QString&)> s;
    return s;
}

bool& enabled()
{
    static bool on = qEnvironmentVariableIntValue("TALVO_DIAGNOSTICS") == 1;
    return on;
}
}  // namespace

void DebugOut(const QString& line)
{
    if (enabled()) {
        const QByteArray text = line.toLocal8Bit();
        std::fprintf(stderr, "talvo: %s\n", text.constData());
        std::fflush(stderr);
    }
    if (auto& s = sink())
        s(line);
}

void SetDiagnostics(bool on)
{
    enabled() = on;
}

bool DiagnosticsOn()
{
    return enabled();
}

void SetDebugSink(std::function<void(const QString&)> s)
{
    sink() = std::move(s);
}
