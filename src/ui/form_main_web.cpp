// The main window and the web: the update check it runs once per run, and
// the progress window every download of the program shows.
#include "ui/downloadprogress.h"
#include "ui/form_main.h"
#include "ui/formupdate.h"

#include "session/talvo.h"

#include <QPointer>

void Tform_main::InstallWebHooks()
{
    InstallDownloadProgressWindow();
    if (!OnUpdateCheck)
        OnUpdateCheck = [this] {
            QPointer<Tform_main> self(this);
            // The installer replaces the program: the session ends first.
            RunAutomaticUpdateCheck([self] {
                if (self && self->Talvokom)
                    self->Talvokom->Quit();
            });
        };
}
