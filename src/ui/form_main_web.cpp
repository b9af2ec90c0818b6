// The main window and the web: the update check it runs once per run, the
// progress window every download shows, and packages handed to the program
// (command line, another program's request, a file manager) or fetched from
// the product site (a chat partner's missing avatar).
#include "ui/downloadprogress.h"
#include "ui/form_main.h"
#include "ui/formupdate.h"
#include "ui/fpriv.h"
#include "ui/messagepopup.h"
#include "ui/modules_dlg.h"
#include "ui/packagehooks.h"
#include "ui/talvobox.h"
#include "ui/vorlage.h"

#include "packages/packagedispatch.h"
#include "session/talvo.h"
#include "web/downloadtofile.h"

#include <QApplication>
#include <QCursor>
#include <QPointer>

TPackageHooks ProgramPackageHooks()
{
    TPackageHooks h;
    h.ask = [](const QString& caption, const QString& upper, const QString& lower) {
        return ShowTalvoBox(upper, lower, 1, caption, biFrage) == Tvorlage::mrYes;
    };
    h.notify = [](const QString& text) { ShowNotification(text); };
    h.startModule = [](const QString& path) { StartModuleFile(path); };
    h.moduleRunning = [](const QString& path) { return ModuleFileRunning(path); };
    h.busy = [](bool on) {
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    };
    h.download = [](const QUrl& url, const QString& file, qint64 maxSize) {
        QString error;
        return DownloadToFile(nullptr, url.toString(), file, &error, maxSize);
    };
    return h;
}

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
    if (!OnOpenModules)
        OnOpenModules = [] { Tmodules_dlg::Open(); };
    if (!OnImportPackage)
        OnImportPackage = [](const QString& file) { OpenPackageFile(file, ProgramPackageHooks()); };
    if (!TfPriv::ImportAvatarFromUrl)
        TfPriv::ImportAvatarFromUrl = [](const QUrl& archive) {
            return ImportAvatarFromUrl(archive, ProgramPackageHooks());
        };
}
