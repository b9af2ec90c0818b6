/*
 * Gives the windows one shared UI state, created on the first call, and formats the version line
 * from the build numbers and the language setting.
 */
#include "ui/widgets/appstate.h"

#include "config/dformat.h"
#include "config/ini.h"
#include "config/settings.h"
#include "config/version.h"

TUiState& UiState()
{
    static TUiState s;
    return s;
}

QString ComputeVersionText()
{
    const QString lang = Settings::Language.String().left(2).toLower();
    // A major version of 0 marks a beta, so only the patch number is shown, as the phase.
    if (TALVO_VERSION_MAJOR != 0)
        return DFormat(QStringLiteral("Version %d.%d.%d - build %d %s"),
                       {TALVO_VERSION_MAJOR, TALVO_VERSION_MINOR, TALVO_VERSION_PATCH, TALVO_BUILD, lang});
    return DFormat(QStringLiteral("Beta Phase %d - build %d %s"), {TALVO_VERSION_PATCH, TALVO_BUILD, lang});
}
