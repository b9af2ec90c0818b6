/*
 * Keeps one set of hooks in a function-local static; each Notify call uses its own hook when set
 * and the diagnostic output otherwise.
 */
#include "config/notify.h"

#include "config/diag.h"

namespace {
TNotifyHooks& hooks()
{
    static TNotifyHooks h;
    return h;
}
}  // namespace

// Replaces all three hooks at once, so a hook left empty in h falls back to the diagnostic output.
void SetNotifyHooks(TNotifyHooks h) { hooks() = std::move(h); }
const TNotifyHooks& NotifyHooks() { return hooks(); }

void NotifyPopup(const QString& text)
{
    if (hooks().popup)
        hooks().popup(text);
    else
        DebugOut(QStringLiteral("popup: ") + text);
}

void NotifyError(int number, const QString& text, const QString& location)
{
    if (hooks().error)
        hooks().error(number, text, location);
    else
        DebugOut(QStringLiteral("error %1 at %2: %3").arg(number).arg(location, text));
}

void NotifyMessage(const QString& text)
{
    if (hooks().message)
        hooks().message(text);
    else
        DebugOut(QStringLiteral("message: ") + text);
}
