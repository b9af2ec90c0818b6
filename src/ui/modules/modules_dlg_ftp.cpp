// The module dialog's server page: connecting, the server's list and
// descriptions, version comparison, downloads and starting server modules.
#include "plugins/moduletexts.h"
#include "plugins/talvopluginloader.h"
#include "ui/modules/modules_dlg.h"
#include "ui/modules/pluginform.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/talvobox.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabWidget>

namespace {
// The download is written under this name in the modules directory. It gets its final name only
// after it completes without being cancelled; a failed or cancelled download removes it instead.
const char* const kDownloadFile = "_PI_FILE.TMP";
const char* const kLocation = "Tmodules_dlg.DownloadPlugIn";

// Sends an error number to the dialog's Ui().Error hook if one is set, and to ShowError otherwise.
// Callers compare the answer with mrYes to decide whether to go on.
int showError(int number)
{
    auto& ui = Tmodules_dlg::Ui();
    return ui.Error ? ui.Error(number, QString(), QLatin1String(kLocation))
                    : ShowError(number, QString(), QLatin1String(kLocation));
}

void notify(const QString& text)
{
    auto& ui = Tmodules_dlg::Ui();
    if (ui.Notify)
        ui.Notify(text);
    else
        ShowNotification(text);
}
} // namespace

void Tmodules_dlg::ShowFTPInfo()
{
    showInfo(true);
}

// FLastPage holds the page being left. The connection drops only when the server page is left for
// another page while connected. A failing Disconnect is ignored and the flag is cleared anyway.
void Tmodules_dlg::pageChanged(int index)
{
    // Leaving the server page ends the connection.
    if (FLastPage == pcPages->indexOf(tsFTP) && index != FLastPage && FFTPConnected) {
        try {
            FFTP->Disconnect();
        } catch (const EPlugInLoaderAbort&) {
        }
        FFTPConnected = false;
        updateButtons();
    }
    FLastPage = index;
}

// FFTPListLoaded turns true only when ListModules succeeds. After a failure the list is shown
// empty, and the next successful ConnectFTP lists again.
void Tmodules_dlg::RefreshFTP()
{
    clearInfo(true);
    FFTPListLoaded = false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    enterBusy(false, false);
    setStatus(ModuleText(2));
    QStringList list;
    try {
        FFTP->ListModules(list);
        FFTPListLoaded = true;
    } catch (const EPlugInLoaderAbort&) {
        list.clear();
    }
    lbxFTPPlugIns->clear();
    lbxFTPPlugIns->addItems(list);
    leaveBusy();
    setStatus(QString());
    QApplication::restoreOverrideCursor();
    updateButtons();
}

void Tmodules_dlg::ConnectFTP()
{
    // A second click while connected disconnects instead of connecting again.
    if (FBusy)
        return;
    if (FFTPConnected) {
        try {
            FFTP->Disconnect();
        } catch (const EPlugInLoaderAbort&) {
        }
        FFTPConnected = false;
        updateButtons();
        return;
    }
    enterBusy(false, false);
    setStatus(ModuleText(1));
    try {
        FFTP->Connect();
        FFTPConnected = true;
    } catch (const EPlugInLoaderAbort&) {
        FFTPConnected = false;
    }
    leaveBusy();
    setStatus(QString());
    if (!FFTPConnected) {
        notify(ModuleText(37));
        return;
    }
    // The flag stays true across disconnects, so a reconnect lists the modules again only if no
    // listing has succeeded yet.
    if (!FFTPListLoaded)
        RefreshFTP();
}

// Opens the same file name in the local and the server loader. An abort from either loader gives
// mvcDifferent, and both loaders are closed even then.
TModuleVersionCompare Tmodules_dlg::CompareVersions(const QString& fileName)
{
    TModuleVersionCompare r = mvcDifferent;
    try {
        FLocal->OpenModule(fileName);
        FFTP->OpenModule(fileName);
        r = CompareModuleVersions(FLocal->GetName(), FLocal->GetMajorVersion(), FLocal->GetMinorVersion(),
                                  FFTP->GetName(), FFTP->GetMajorVersion(), FFTP->GetMinorVersion());
    } catch (const EPlugInLoaderAbort&) {
        r = mvcDifferent;
    }
    FLocal->CloseModule();
    FFTP->CloseModule();
    return r;
}

QString Tmodules_dlg::DownloadPlugIn()
{
    QListWidgetItem* item = picked(lbxFTPPlugIns);
    if (!item || FBusy)
        return QString();
    const QString selected = item->text();
    const QString dir = FLocal->ModulesDir();
    const QString temp = dir + QLatin1String(kDownloadFile);
    QString installed;
    // Question boxes, the update form and progress callbacks run while the dialog waits, so it may
    // be gone afterwards. The guard lets the cleanup after the lambda run only while the dialog
    // still exists.
    QPointer<Tmodules_dlg> self(this);

    enterBusy(true, true);
    setStatus(ModuleText(4), true);
    // Each early return in this lambda skips straight to the shared busy and status cleanup below
    // it.
    [&] {
        // A module that is not installed counts as mvcDifferent and is downloaded without a
        // question.
        const TModuleVersionCompare cmp = FLocal->ModuleExists(selected) ? CompareVersions(selected) : mvcDifferent;
        bool deleteOld = false;
        switch (cmp) {
        case mvcLocalNewer:
            if (showError(221101) != mrYes)
                return;
            break;
        case mvcRemoteNewer: {
            bool ok = false;
            // The hook both answers whether to go on and sets deleteOld.
            if (Ui().AskUpdate) {
                ok = Ui().AskUpdate(deleteOld);
            } else {
                TPlugInUpdateForm form;
                ok = form.ShowModal() == mrOk;
                deleteOld = form.cbxDeleteOld->isChecked();
            }
            if (!ok)
                return;
            break;
        }
        case mvcSame:
            if (showError(221102) != mrYes)
                return;
            break;
        case mvcDifferent:
            break;
        }
        try {
            FRemoteSize = FFTP->GetRemoteSize(selected);
        } catch (const EPlugInLoaderAbort&) {
            // With a size of -1 or 0, the progress text shows only the byte count.
            FRemoteSize = -1;
        }
        bool failed = false;
        try {
            // The percentage is bytes * 100 / FRemoteSize, rounded. For example, 512 of 2048 bytes
            // gives qRound(25.0), shown as "25%".
            FFTP->Download(selected, temp, [this](qint64 bytes, bool& cancel) {
                if (FShowProgress) {
                    if (FRemoteSize <= 0)
                        setStatus(ModuleTextF(6, {QString::number(bytes)}), true);
                    else
                        setStatus(ModuleTextF(5, {QString::number(bytes), QStringLiteral("%1%").arg(qRound(
                                                                              double(bytes) * 100 / FRemoteSize))}),
                                  true);
                }
                if (Ui().Progress)
                    Ui().Progress(bytes);
                cancel = FCancelRequest;
            });
        } catch (const EPlugInLoaderAbort&) {
            failed = true;
        }
        // A cancel is checked first, so it reports 224001 even when the download also threw.
        if (FCancelRequest || failed) {
            QFile::remove(temp);
            showError(FCancelRequest ? 224001 : 224002);
            return;
        }
        QString target;
        // Only an update with deleteOld set reuses the server's file name, after removing the old
        // file. Every other case takes the name UniqueModuleName returns.
        if (cmp == mvcRemoteNewer && deleteOld) {
            target = selected;
            QFile::remove(dir + target);
        } else {
            target = UniqueModuleName(dir, selected);
        }
        // If the rename fails, it is tried once more under a name from UniqueModuleName. If that
        // also fails, the temporary file is removed.
        if (!QFile::rename(temp, dir + target)) {
            target = UniqueModuleName(dir, selected);
            if (!QFile::rename(temp, dir + target)) {
                QFile::remove(temp);
                showError(224002);
                return;
            }
        }
        installed = target;
        // The description shown for it is kept beside it.
        QFile diz(dir + QFileInfo(target).completeBaseName() + QStringLiteral(".diz"));
        if (diz.open(QIODevice::WriteOnly | QIODevice::Truncate))
            diz.write(mmFTPDescription->toPlainText().toLatin1());
        notify(ModuleTextF(8, {installed}));
    }();
    if (self) {
        leaveBusy();
        setStatus(QString());
    }
    return installed;
}

// An installed module that is the same as the server's or newer starts from the installed file. A
// newer or different server copy goes through DownloadPlugIn, which asks first.
void Tmodules_dlg::StartFTP()
{
    QListWidgetItem* item = picked(lbxFTPPlugIns);
    if (!item || FBusy)
        return;
    const QString selected = item->text();
    QString file;
    if (FLocal->ModuleExists(selected)) {
        // The comparison fetches the server's description and loads the
        // installed module: work like any other, with the controls off.
        QPointer<Tmodules_dlg> self(this);
        enterBusy(false, false);
        const TModuleVersionCompare cmp = CompareVersions(selected);
        if (!self)
            return;
        // The flag is read before leaveBusy. If a close was waiting, nothing is started.
        const bool closing = FCloseWhenIdle;
        leaveBusy();
        if (closing)
            return;
        file = cmp == mvcRemoteNewer || cmp == mvcDifferent ? DownloadPlugIn() : selected;
    } else {
        file = DownloadPlugIn();
    }
    // An empty name means nothing was installed. A hidden dialog has been closed in the meantime.
    if (file.isEmpty() || !isVisible())
        return;
    // Like every module window, it joins the module menu.
    startFile(file, true);
}
