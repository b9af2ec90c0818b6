#pragma once
// The module dialog: the installed modules (page "Local") with their
// descriptions, started in module windows; the module server (page "FTP",
// shown only when the INI Modules/ShowFTP is on) with its modules'
// descriptions, downloads and updates; and the Import button (a module
// package from a file; "Import from the Web" is a hook the web windows
// set). There is at most one dialog; it joins the module window menu.
//
// Downloads. A module fetched from the server lands in the modules folder
// as _PI_FILE.TMP and is then renamed: to its own name when it replaces an
// older version the user chose to delete, else to the first free name of
// "Chat.tpi", "Chat (1).tpi", "Chat (2).tpi", ... The server's names are
// plain file names by then (the FTP loader keeps no other), so nothing it
// names lands outside the modules folder. Esc while a download runs
// cancels it (error 224001) and the temporary file goes.
//
// StartModuleFile starts a .tpi handed to the program (command line, file
// manager, another program's request): copied into the modules folder
// when it is elsewhere, then started in a module window.

#include "packages/packagedispatch.h"
#include "ui/widgets/vorlage.h"

#include <QStringList>
#include <functional>
#include <memory>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QTabWidget;
class QToolButton;
class QAction;
class TPlugInForm;
class TTALVOPlugInLoader;
class TTALVOPlugInLoaderFTP;
class TTALVOPlugInLoaderLocal;

// How a module on the server stands against the installed one of the same
// file name.
enum TModuleVersionCompare { mvcDifferent, mvcSame, mvcRemoteNewer, mvcLocalNewer };
// Module names (compared in upper case) and (major, minor) versions.
TModuleVersionCompare CompareModuleVersions(const QString& localName, int localMajor, int localMinor,
                                            const QString& remoteName, int remoteMajor, int remoteMinor);
// The first free name in dir for fileName: the name itself, then
// "<base> (1)<ext>", "<base> (2)<ext>", ... (without an extension: ".tpi").
QString UniqueModuleName(const QString& dir, const QString& fileName);

// The update question: download the newer version, and whether to delete
// the old one.
class TPlugInUpdateForm : public Tvorlage {
    Q_OBJECT
public:
    explicit TPlugInUpdateForm(QWidget* owner = nullptr);
    QLabel* lblBut = nullptr;
    QCheckBox* cbxDeleteOld = nullptr;
    QAbstractButton* btnStartDownload = nullptr;
    QAbstractButton* btnCancelDownload = nullptr;
};

class Tmodules_dlg : public Tvorlage {
    Q_OBJECT
public:
    explicit Tmodules_dlg(QWidget* owner = nullptr);
    ~Tmodules_dlg() override;

    // The dialog, created (and registered in the module window menu) on the
    // first call, brought to the front on later ones.
    static Tmodules_dlg* Open();
    static Tmodules_dlg* Instance();

    // Components.
    QTabWidget* pcPages = nullptr;
    QWidget* tsLocal = nullptr;
    QWidget* tsFTP = nullptr;
    QLabel* sbrStatusBar = nullptr;
    QAction* tbtnLocalRefresh = nullptr;
    QAction* tbtnLocalStart = nullptr;
    QToolButton* importbutton = nullptr;
    QMenu* pmImport = nullptr;
    QAction* ImportWeb = nullptr;
    QAction* ImportFile = nullptr;
    QListWidget* lbxLocalPlugIns = nullptr;
    QLineEdit *edLocalName = nullptr, *edLocalShortDescription = nullptr, *edLocalAuthor = nullptr,
              *edLocalCompany = nullptr, *edLocalVersion = nullptr, *edLocalCopyright = nullptr;
    QPlainTextEdit* mmLocalDescription = nullptr;
    QAction* tbtnFTPConnect = nullptr;
    QAction* tbtnFTPRefresh = nullptr;
    QAction* tbtnFTPStart = nullptr;
    QAction* tbtnFTPDownload = nullptr;
    QListWidget* lbxFTPPlugIns = nullptr;
    QLineEdit *edFTPName = nullptr, *edFTPShortDescription = nullptr, *edFTPAuthor = nullptr, *edFTPCompany = nullptr,
              *edFTPVersion = nullptr, *edFTPCopyright = nullptr;
    QPlainTextEdit* mmFTPDescription = nullptr;

    TTALVOPlugInLoaderLocal& LocalLoader() const { return *FLocal; }
    TTALVOPlugInLoaderFTP& FTPLoader() const { return *FFTP; }
    bool Busy() const { return FBusy; }
    bool FTPConnected() const { return FFTPConnected; }
    QString StatusText() const;

    // The buttons' actions.
    void RefreshLocal();
    // A module package was installed elsewhere (a web page): the list shows
    // it, now or once the work that runs is over.
    void ModulesInstalled();
    void RefreshFTP();
    void ShowLocalInfo();
    void ShowFTPInfo();
    void StartLocal();
    void StartFTP();
    void ConnectFTP();
    // Downloads the selected server module; the installed file name, or
    // empty when nothing was installed.
    QString DownloadPlugIn();
    // Compares the selected name on both loaders.
    TModuleVersionCompare CompareVersions(const QString& fileName);

    void FormShow() override;
    void FormClose(TCloseAction& action) override;

    // How the dialog reaches the user; tests replace these.
    struct TUi {
        std::function<int(int number, const QString& text, const QString& location)> Error;
        std::function<void(const QString& text)> Notify;
        // The update question: true to download; deleteOld as ticked.
        std::function<bool(bool& deleteOld)> AskUpdate;
        // The file dialog of "Import from File": a .tma path or empty.
        std::function<QString()> ChooseArchive;
        // Told of each progress step of a download (bytes so far).
        std::function<void(qint64 bytes)> Progress;
    };
    static TUi& Ui();
    // "Import from the Web": set by the web windows; unset, the item does
    // nothing.
    static std::function<void()> OnImportWeb;
    // The program's windows for a package import (questions, notices,
    // downloads): set by the main window; unset, an import asks nothing and
    // so installs nothing.
    static std::function<TPackageHooks()> PackageHooks;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildLocalPage();
    void buildFTPPage();
    void setStatus(const QString& text, bool cancellable = false);
    void enterBusy(bool escCancels, bool showProgress);
    void leaveBusy();
    // The row the user picked (current and selected), or null.
    static QListWidgetItem* picked(QListWidget* list);
    void updateButtons();
    void clearInfo(bool ftp);
    void showInfo(bool ftp);
    void importFromFile();
    void pageChanged(int index);
    TPlugInForm* startFile(const QString& fileName, bool registerInMenu);

    std::unique_ptr<TTALVOPlugInLoaderLocal> FLocal;
    std::unique_ptr<TTALVOPlugInLoaderFTP> FFTP;
    bool FBusy = false;
    int FBusyDepth = 0;
    bool FCloseWhenIdle = false;
    bool FRefreshWhenIdle = false;
    bool FEscCancels = false;
    bool FShowProgress = false;
    bool FCancelRequest = false;
    qint64 FRemoteSize = -1;
    bool FFTPListLoaded = false;
    bool FFTPConnected = false;
    int FLastPage = 0;
};

// Starts a module file handed to the program from outside; the module
// window, or null when the file could not be put into the modules folder.
TPlugInForm* StartModuleFile(const QString& path);
// The name of a module's window (its stored place is kept under it) made
// from the part of the module's file name before its first ".".
QString ModuleWindowName(const QString& name);
// Whether a module window runs this module file now.
bool ModuleFileRunning(const QString& path);
