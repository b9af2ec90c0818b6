// The module dialog: construction, the local page, starting modules and
// module files handed to the program. The server page is in
// modules_dlg_ftp.cpp.
#include "ui/modules/modules_dlg.h"

#include "config/appdir.h"
#include "config/fileutil.h"
#include "config/ini.h"
#include "config/lang.h"
#include "net/ftpclient.h"
#include "packages/packagedispatch.h"
#include "plugins/moduletexts.h"
#include "plugins/talvopluginloader.h"
#include "plugins/talvopluginwrapper.h"
#include "ui/modules/pluginform.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/talvobox.h"
#include "ui/widgets/translate.h"
#include "ui/widgets/windowmenus.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

std::function<void()> Tmodules_dlg::OnImportWeb;
std::function<TPackageHooks()> Tmodules_dlg::PackageHooks;

namespace {
// A QPointer, so it turns null by itself once the dialog is deleted (FormClose answers caFree when
// idle) and the next Open builds a new one.
QPointer<Tmodules_dlg>& instance()
{
    static QPointer<Tmodules_dlg> d;
    return d;
}

// The hourglass, put back on every way out.
struct Hourglass {
    // Override cursors stack: each Hourglass pushes one and its destructor pops that one again,
    // also when an exception leaves the scope.
    Hourglass() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~Hourglass() { QApplication::restoreOverrideCursor(); }
};

// Tags of the captions in language section "module".
enum {
    // Each control's tag picks its caption from the language section. The values run on by one
    // from here: tagFTP is 21, tagName 24, tagDescription 30, tagFTPDownload 34. Inserting or
    // reordering a name shifts every tag after it.
    tagLocal = 20,
    tagFTP,
    tagRefresh,
    tagStart,
    tagName,
    tagShort,
    tagAuthor,
    tagCompany,
    tagVersion,
    tagCopyright,
    tagDescription,
    tagConnect,
    tagFTPRefresh,
    tagFTPStart,
    tagFTPDownload
};

// Filled by buildListPage and then copied into the dialog's own pointers, so that one builder
// serves both pages.
struct InfoFields {
    QLineEdit *name, *shortDescription, *author, *company, *version, *copyright;
    QPlainTextEdit* memo;
};

// One list and its info panel side by side (list 180 pixels, splitter 8).
QWidget* buildListPage(QWidget* page, QToolBar* bar, const QString& prefix, QListWidget*& list, InfoFields& f)
{
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(bar);
    auto* split = new QSplitter(Qt::Horizontal, page);
    split->setHandleWidth(8);
    list = new QListWidget(split);
    // Object names are built from the prefix: "Local" gives lbxLocalPlugIns, edLocalName and
    // mmLocalDescription, the same names the dialog's members carry.
    list->setObjectName("lbx" + prefix + "PlugIns");
    auto* info = new QWidget(split);
    info->setObjectName("pnl" + prefix + "Info");
    auto* v = new QVBoxLayout(info);
    v->setContentsMargins(8, 4, 8, 8);
    v->setSpacing(2);
    // One row per read-only field. The field name goes into the object name, the German caption is
    // only the default until TranslateForm replaces it by tag, and edit points at the InfoFields
    // slot to fill.
    const struct {
        const char* field;
        const char* caption;
        int tag;
        QLineEdit** edit;
    } rows[] = {
        {"Name", "Name:", tagName, &f.name},
        {"ShortDescription", "Kurzbeschreibung:", tagShort, &f.shortDescription},
        {"Author", "Autor:", tagAuthor, &f.author},
        {"Company", "Firma:", tagCompany, &f.company},
        {"Version", "Version:", tagVersion, &f.version},
        {"Copyright", "Copyright:", tagCopyright, &f.copyright},
    };
    for (const auto& r : rows) {
        auto* label = new QLabel(QString::fromUtf8(r.caption), info);
        SetTag(label, r.tag);
        v->addWidget(label);
        *r.edit = new QLineEdit(info);
        (*r.edit)->setObjectName("ed" + prefix + QLatin1String(r.field));
        (*r.edit)->setReadOnly(true);
        v->addWidget(*r.edit);
    }
    auto* label = new QLabel(QStringLiteral("Beschreibung:"), info);
    SetTag(label, tagDescription);
    v->addWidget(label);
    f.memo = new QPlainTextEdit(info);
    f.memo->setObjectName("mm" + prefix + "Description");
    f.memo->setReadOnly(true);
    // Stretch 1 lets the description take all spare height below the six single-line fields.
    v->addWidget(f.memo, 1);
    split->addWidget(list);
    split->addWidget(info);
    // The sizes only set the start split. Stretch factor 1 on the info panel gives it any extra
    // width when the dialog is widened, so the list keeps its 180 pixels.
    split->setSizes({180, 320});
    split->setStretchFactor(1, 1);
    outer->addWidget(split, 1);
    return info;
}
} // namespace

// A function-local static: one set of hooks for every dialog. An empty member means the built-in
// behaviour, as in OnReport, which falls back to ShowNotification when Notify is unset.
Tmodules_dlg::TUi& Tmodules_dlg::Ui()
{
    static TUi ui;
    return ui;
}

TModuleVersionCompare CompareModuleVersions(const QString& localName, int localMajor, int localMinor,
                                            const QString& remoteName, int remoteMajor, int remoteMinor)
{
    // Names that differ (ignoring case) end the comparison, whatever the versions. Versions
    // compare as numbers: local "chat" 1.2 against remote "CHAT" 1.10 has equal majors and 2 < 10,
    // so the result is mvcRemoteNewer.
    if (localName.toUpper() != remoteName.toUpper())
        return mvcDifferent;
    if (localMajor == remoteMajor && localMinor == remoteMinor)
        return mvcSame;
    if (localMajor < remoteMajor || (localMajor == remoteMajor && localMinor < remoteMinor))
        return mvcRemoteNewer;
    return mvcLocalNewer;
}

QString ModuleWindowName(const QString& name)
{
    // The window's name keys its stored place in talvo.ini: characters that
    // mean something on an INI line (a name may come from a module server)
    // are left out.
    QString r = name;
    // Each of = [ ] ; becomes "_", and outer spaces go afterwards: " Chat [beta] " gives "Chat
    // _beta_".
    for (QChar& c : r)
        if (c == u'=' || c == u'[' || c == u']' || c == u';')
            c = u'_';
    return r.trimmed();
}

QString UniqueModuleName(const QString& dir, const QString& fileName)
{
    // Only the last dot starts the extension: "my.chat.tpi" gives base "my.chat" and ext ".tpi".
    // For "Chat" with no dot, "Chat.tpi" is the first candidate.
    const int dot = fileName.lastIndexOf(u'.');
    const QString base = dot < 0 ? fileName : fileName.left(dot);
    const QString ext = dot < 0 ? QStringLiteral(".tpi") : fileName.mid(dot);
    QString candidate = base + ext;
    // Counts up while the candidate exists: with "Chat.tpi" and "Chat (1).tpi" present, "Chat
    // (2).tpi" comes back. After 16777216 tries the last candidate is returned as it stands.
    for (int n = 1; QFileInfo::exists(QDir(dir).filePath(candidate)) && n <= 16777216; ++n)
        candidate = QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(ext);
    return candidate;
}

// The caller reads the modal result and cbxDeleteOld through the public members. The label's text
// is ModuleText(43), the same number as its tag. Tags 43 to 46 are translated in section "module"
// at the end of the constructor.
TPlugInUpdateForm::TPlugInUpdateForm(QWidget* owner) : Tvorlage(owner, QStringLiteral("PlugInUpdateForm"))
{
    PlacementMemory = false;
    resize(360, 150);
    auto* v = new QVBoxLayout(Panel);
    lblBut = new QLabel(ModuleText(43), Panel);
    lblBut->setObjectName(QStringLiteral("lblBut"));
    lblBut->setWordWrap(true);
    SetTag(lblBut, 43);
    cbxDeleteOld = new QCheckBox(QStringLiteral("Alte Version löschen"), Panel);
    cbxDeleteOld->setObjectName(QStringLiteral("cbxDeleteOld"));
    SetTag(cbxDeleteOld, 44);
    auto* row = new QHBoxLayout;
    auto* start = new QPushButton(QStringLiteral("&Download starten"), Panel);
    start->setObjectName(QStringLiteral("btnStartDownload"));
    start->setDefault(true);
    SetTag(start, 45);
    auto* cancel = new QPushButton(QStringLiteral("Download &abbrechen"), Panel);
    cancel->setObjectName(QStringLiteral("btnCancelDownload"));
    SetTag(cancel, 46);
    btnStartDownload = start;
    btnCancelDownload = cancel;
    row->addStretch(1);
    row->addWidget(start);
    row->addWidget(cancel);
    v->addWidget(lblBut);
    v->addWidget(cbxDeleteOld);
    v->addStretch(1);
    v->addLayout(row);
    // Start sets mrOk and cancel sets mrCancel; these are the only two results the buttons give.
    connect(start, &QPushButton::clicked, this, [this] { setModalResult(mrOk); });
    connect(cancel, &QPushButton::clicked, this, [this] { setModalResult(mrCancel); });
    SetWindowCaption(this, QStringLiteral("Plug-In Update"));
    TranslateForm(this, QStringLiteral("module"));
}

// The pages must be built before TranslateForm, so every tagged control exists when the captions
// are applied. The Import texts come afterwards because those controls carry no tag.
Tmodules_dlg::Tmodules_dlg(QWidget* owner) : Tvorlage(owner, QStringLiteral("modules_dlg"))
{
    setMinimumSize(400, 450);
    // The default size applies only when no placement is stored, so a remembered size is not
    // overwritten.
    if (!HasStoredPlacement(this))
        resize(500, 450);
    auto* v = new QVBoxLayout(Panel);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    pcPages = new QTabWidget(Panel);
    pcPages->setObjectName(QStringLiteral("pcPages"));
    v->addWidget(pcPages, 1);
    sbrStatusBar = new QLabel(Panel);
    sbrStatusBar->setObjectName(QStringLiteral("sbrStatusBar"));
    sbrStatusBar->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Plain text, so names coming from a loader or a server are shown literally and not read as
    // markup.
    sbrStatusBar->setTextFormat(Qt::PlainText);
    v->addWidget(sbrStatusBar);

    buildLocalPage();
    buildFTPPage();
    TranslateForm(this, QStringLiteral("module"));
    // The Import menu's texts live in section Import.
    const QString importText = LangText(QStringLiteral("Import"), 6);
    // Each Import text replaces the default only when the language has one. Number 12 also serves
    // as the file filter caption in importFromFile.
    if (!importText.isEmpty())
        importbutton->setText(importText);
    if (const QString t = LangText(QStringLiteral("Import"), 4); !t.isEmpty())
        ImportWeb->setText(t);
    if (const QString t = LangText(QStringLiteral("Import"), 5); !t.isEmpty())
        ImportFile->setText(t);
    if (const QString t = LangText(QStringLiteral("Import"), 12); !t.isEmpty())
        importbutton->setToolTip(t);

    // The loaders' errors reach the user as notifications.
    TTALVOPlugInLoader::OnReport = [](const ETALVOPlugInLoader& e) {
        // The loaders' report hook is static and global to them, and each dialog construction sets
        // it again.
        if (Ui().Notify)
            Ui().Notify(e.Message());
        else
            ShowNotification(e.Message());
    };
    FLocal = std::make_unique<TTALVOPlugInLoaderLocal>();
    // The FTP loader keeps a pointer to the local one. It is created after it and, in the
    // destructor, reset before it, so it never outlives what it points at.
    FFTP = std::make_unique<TTALVOPlugInLoaderFTP>(FLocal.get());
    // The server page is there for those who turn it on.
    const bool ftp = IniReadBool(QStringLiteral("Modules"), QStringLiteral("ShowFTP"), false);
    // Hidden and disabled, so the page can be reached neither by the mouse nor by keyboard
    // switching.
    pcPages->setTabVisible(pcPages->indexOf(tsFTP), ftp);
    pcPages->setTabEnabled(pcPages->indexOf(tsFTP), ftp);
    // Connected only after addTab has made the first page current, so construction itself never
    // reaches pageChanged. setCurrentWidget below changes nothing, since Local is already index 0.
    connect(pcPages, &QTabWidget::currentChanged, this, &Tmodules_dlg::pageChanged);

    // An aborted listing leaves the list empty. No status text is set here, unlike RefreshLocal.
    try {
        QStringList list;
        FLocal->ListModules(list);
        lbxLocalPlugIns->addItems(list);
    } catch (const EPlugInLoaderAbort&) {
        lbxLocalPlugIns->clear();
    }
    pcPages->setCurrentWidget(tsLocal);
    updateButtons();
}

Tmodules_dlg::~Tmodules_dlg()
{
    // enterBusy installs the filter on the whole application. If the dialog goes while still busy,
    // the filter is taken off here.
    if (FBusy)
        qApp->removeEventFilter(this);
    FFTP.reset();
    FLocal.reset();
}

void Tmodules_dlg::buildLocalPage()
{
    // Created without a parent; addTab reparents the page into the tab widget.
    tsLocal = new QWidget;
    tsLocal->setObjectName(QStringLiteral("tsLocal"));
    SetTag(tsLocal, tagLocal);
    auto* bar = new QToolBar(tsLocal);
    bar->setObjectName(QStringLiteral("tbrLocal"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    tbtnLocalRefresh = bar->addAction(QStringLiteral("Refresh Modules"));
    tbtnLocalRefresh->setObjectName(QStringLiteral("tbtnLocalRefresh"));
    tbtnLocalRefresh->setToolTip(QStringLiteral("Liste neu einlesen"));
    SetTag(tbtnLocalRefresh, tagRefresh);
    bar->addSeparator();
    tbtnLocalStart = bar->addAction(QStringLiteral("Module Start"));
    tbtnLocalStart->setObjectName(QStringLiteral("tbtnLocalStart"));
    tbtnLocalStart->setToolTip(QStringLiteral("Plug-in starten"));
    SetTag(tbtnLocalStart, tagStart);
    importbutton = new QToolButton(bar);
    importbutton->setObjectName(QStringLiteral("importbutton"));
    importbutton->setText(QStringLiteral("Import"));
    // InstantPopup: a click opens the menu at once; the button has no action of its own.
    importbutton->setPopupMode(QToolButton::InstantPopup);
    pmImport = new QMenu(importbutton);
    pmImport->setObjectName(QStringLiteral("pmImport"));
    ImportWeb = pmImport->addAction(QStringLiteral("Import from the Web"));
    ImportWeb->setObjectName(QStringLiteral("ImportWeb"));
    ImportFile = pmImport->addAction(QStringLiteral("Import from File"));
    ImportFile->setObjectName(QStringLiteral("ImportFile"));
    importbutton->setMenu(pmImport);
    bar->addWidget(importbutton);
    InfoFields f{};
    buildListPage(tsLocal, bar, QStringLiteral("Local"), lbxLocalPlugIns, f);
    edLocalName = f.name, edLocalShortDescription = f.shortDescription, edLocalAuthor = f.author;
    edLocalCompany = f.company, edLocalVersion = f.version, edLocalCopyright = f.copyright;
    mmLocalDescription = f.memo;
    pcPages->addTab(tsLocal, QStringLiteral("Local"));

    connect(tbtnLocalRefresh, &QAction::triggered, this, &Tmodules_dlg::RefreshLocal);
    connect(tbtnLocalStart, &QAction::triggered, this, &Tmodules_dlg::StartLocal);
    // The description is read when the user picks a row (it loads the
    // module): not when the list takes the focus and makes its first row
    // current by itself.
    connect(lbxLocalPlugIns, &QListWidget::itemSelectionChanged, this, [this] {
        ShowLocalInfo();
        updateButtons();
    });
    // A row made current by focus alone is not selected. So this only updates the buttons (picked
    // stays null) and loads no module; loading happens only on a selection change.
    connect(lbxLocalPlugIns, &QListWidget::currentRowChanged, this, [this] { updateButtons(); });
    connect(lbxLocalPlugIns, &QListWidget::itemDoubleClicked, this, [this] { StartLocal(); });
    // The hook is read when the item is triggered, so a hook set after the dialog was built still
    // takes effect.
    connect(ImportWeb, &QAction::triggered, this, [] {
        if (OnImportWeb)
            OnImportWeb();
    });
    connect(ImportFile, &QAction::triggered, this, &Tmodules_dlg::importFromFile);
}

void Tmodules_dlg::buildFTPPage()
{
    tsFTP = new QWidget;
    tsFTP->setObjectName(QStringLiteral("tsFTP"));
    SetTag(tsFTP, tagFTP);
    auto* bar = new QToolBar(tsFTP);
    bar->setObjectName(QStringLiteral("tbrFTP"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto add = [bar](const char* name, const char* text, int tag) {
        QAction* a = bar->addAction(QString::fromUtf8(text));
        a->setObjectName(QLatin1String(name));
        SetTag(a, tag);
        return a;
    };
    // The caption is a default. updateButtons switches it between "&Connect" and "&Disconnect" as
    // the connection state changes.
    tbtnFTPConnect = add("tbtnFTPConnect", "&Connect", tagConnect);
    tbtnFTPRefresh = add("tbtnFTPRefresh", "Refresh FTP", tagFTPRefresh);
    bar->addSeparator();
    tbtnFTPStart = add("tbtnFTPStart", "Start FTP", tagFTPStart);
    tbtnFTPDownload = add("tbtnFTPDownload", "FTP Download", tagFTPDownload);
    tbtnFTPDownload->setToolTip(QStringLiteral("Plug-in herunterladen"));
    InfoFields f{};
    buildListPage(tsFTP, bar, QStringLiteral("FTP"), lbxFTPPlugIns, f);
    edFTPName = f.name, edFTPShortDescription = f.shortDescription, edFTPAuthor = f.author;
    edFTPCompany = f.company, edFTPVersion = f.version, edFTPCopyright = f.copyright;
    mmFTPDescription = f.memo;
    pcPages->addTab(tsFTP, QStringLiteral("FTP"));

    connect(tbtnFTPConnect, &QAction::triggered, this, &Tmodules_dlg::ConnectFTP);
    connect(tbtnFTPRefresh, &QAction::triggered, this, &Tmodules_dlg::RefreshFTP);
    connect(tbtnFTPStart, &QAction::triggered, this, &Tmodules_dlg::StartFTP);
    // The returned file name is not needed here.
    connect(tbtnFTPDownload, &QAction::triggered, this, [this] { DownloadPlugIn(); });
    connect(lbxFTPPlugIns, &QListWidget::itemSelectionChanged, this, [this] {
        ShowFTPInfo();
        updateButtons();
    });
    connect(lbxFTPPlugIns, &QListWidget::currentRowChanged, this, [this] { updateButtons(); });
    connect(lbxFTPPlugIns, &QListWidget::itemDoubleClicked, this, [this] { StartFTP(); });
}

Tmodules_dlg* Tmodules_dlg::Instance()
{
    return instance();
}

// The caption ModuleText(36) and the window menu entry are set only when the dialog is created.
// Later calls restore a minimised dialog and bring it to the front.
Tmodules_dlg* Tmodules_dlg::Open()
{
    Tmodules_dlg* d = instance();
    if (!d) {
        d = new Tmodules_dlg();
        instance() = d;
        const QString caption = ModuleText(36);
        SetWindowCaption(d, caption);
        d->AddToWindowMenu(wk_Other, caption);
    }
    if (d->IsMinimizedWindow())
        d->RestoreWindow();
    d->show();
    d->raise();
    d->ActivateAmongTemplates();
    return d;
}

QString Tmodules_dlg::StatusText() const
{
    return sbrStatusBar->text();
}

void Tmodules_dlg::setStatus(const QString& text, bool cancellable)
{
    // An empty text clears the bar even when cancellable is set. Otherwise a cancellable "X" shows
    // as "X" followed by ModuleText(7).
    sbrStatusBar->setText(text.isEmpty() ? QString() : cancellable ? text + ModuleText(7) : text);
}

// Busy calls nest through FBusyDepth. Inner calls only OR in their flags: a description read
// (false, false) inside a download (true, true) leaves both flags true. Only the outermost call
// resets the cancel request and FRemoteSize and disables the tab bar, both lists, every info field
// and five actions. The Connect action and the Import button are left as they are.
void Tmodules_dlg::enterBusy(bool escCancels, bool showProgress)
{
    // Work inside work (a version check before a download): the outer one
    // keeps the controls off and ends the busy state.
    if (FBusyDepth++ > 0) {
        FEscCancels = FEscCancels || escCancels;
        FShowProgress = FShowProgress || showProgress;
        return;
    }
    FBusy = true;
    FEscCancels = escCancels;
    FShowProgress = showProgress;
    FCancelRequest = false;
    FRemoteSize = -1;
    for (QWidget* w : std::initializer_list<QWidget*>{
             pcPages->tabBar(), lbxLocalPlugIns, lbxFTPPlugIns, edLocalName, edLocalShortDescription, edLocalAuthor,
             edLocalCompany, edLocalVersion, edLocalCopyright, mmLocalDescription, edFTPName, edFTPShortDescription,
             edFTPAuthor, edFTPCompany, edFTPVersion, edFTPCopyright, mmFTPDescription})
        w->setEnabled(false);
    for (QAction* a : {tbtnLocalRefresh, tbtnFTPRefresh, tbtnLocalStart, tbtnFTPStart, tbtnFTPDownload})
        a->setEnabled(false);
    // Esc must reach us whichever control has the focus (most are off).
    qApp->installEventFilter(this);
}

void Tmodules_dlg::leaveBusy()
{
    // Only the outermost leave does the work. A call at depth 0 also lands here and sets the depth
    // back to 0.
    if (FBusyDepth > 1) {
        --FBusyDepth;
        return;
    }
    FBusyDepth = 0;
    qApp->removeEventFilter(this);
    FBusy = false;
    for (QWidget* w : std::initializer_list<QWidget*>{
             pcPages->tabBar(), lbxLocalPlugIns, lbxFTPPlugIns, edLocalName, edLocalShortDescription, edLocalAuthor,
             edLocalCompany, edLocalVersion, edLocalCopyright, mmLocalDescription, edFTPName, edFTPShortDescription,
             edFTPAuthor, edFTPCompany, edFTPVersion, edFTPCopyright, mmFTPDescription})
        w->setEnabled(true);
    // Only the two refresh actions come back unconditionally. Start and download depend on the
    // picked rows, which updateButtons decides below.
    for (QAction* a : {tbtnLocalRefresh, tbtnFTPRefresh})
        a->setEnabled(true);
    updateButtons();
    // exchange clears the flag before RefreshLocal runs, so the refresh happens once.
    if (std::exchange(FRefreshWhenIdle, false))
        RefreshLocal();
    // The user closed the dialog while the work ran: it closes now.
    if (FCloseWhenIdle) {
        FCloseWhenIdle = false;
        // Deferred to the event loop, so close (and the caFree delete it may cause) happens after
        // the caller of leaveBusy has finished with this object.
        QTimer::singleShot(0, this, [this] { close(); });
    }
}

bool Tmodules_dlg::eventFilter(QObject* watched, QEvent* event)
{
    // While busy, both the press and the release of Esc are swallowed for this dialog and its
    // children, so no control in it acts on the key. Only the release sets the cancel request, and
    // only when some busy level asked for it. Keys to other windows pass.
    if (FBusy && (event->type() == QEvent::KeyRelease || event->type() == QEvent::KeyPress) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && (w == this || isAncestorOf(w))) {
            if (event->type() == QEvent::KeyRelease && FEscCancels)
                FCancelRequest = true;
            return true; // swallowed either way
        }
    }
    return Tvorlage::eventFilter(watched, event);
}

void Tmodules_dlg::updateButtons()
{
    // Skipped while busy, because enterBusy has set the actions off; leaveBusy calls it again at
    // the end.
    if (FBusy)
        return;
    tbtnLocalStart->setEnabled(picked(lbxLocalPlugIns) != nullptr);
    const bool ftpSelected = picked(lbxFTPPlugIns) != nullptr;
    tbtnFTPStart->setEnabled(ftpSelected);
    tbtnFTPDownload->setEnabled(ftpSelected);
    tbtnFTPConnect->setEnabled(true); // it disconnects when connected
    tbtnFTPConnect->setText(FFTPConnected ? QStringLiteral("&Disconnect") : QStringLiteral("&Connect"));
    // Refreshing the server list needs a connection; the Connect action itself always stays on.
    tbtnFTPRefresh->setEnabled(FFTPConnected);
}

void Tmodules_dlg::clearInfo(bool ftp)
{
    const QList<QLineEdit*> edits = ftp ? QList<QLineEdit*>{edFTPName,    edFTPShortDescription, edFTPAuthor,
                                                            edFTPCompany, edFTPVersion,          edFTPCopyright}
                                        : QList<QLineEdit*>{edLocalName,    edLocalShortDescription, edLocalAuthor,
                                                            edLocalCompany, edLocalVersion,          edLocalCopyright};
    for (QLineEdit* e : edits)
        e->clear();
    (ftp ? mmFTPDescription : mmLocalDescription)->clear();
}

QListWidgetItem* Tmodules_dlg::picked(QListWidget* list)
{
    // Focus alone makes the first row current without the user choosing it;
    // a module's library is loaded only for the row the user picked.
    QListWidgetItem* item = list->currentItem();
    // A current row that is not also selected counts as nothing picked.
    return item && item->isSelected() ? item : nullptr;
}

void Tmodules_dlg::showInfo(bool ftp)
{
    // While work runs (the event loop runs inside it) the lists are off;
    // whatever still asks waits for the next choice.
    if (FBusy)
        return;
    clearInfo(ftp);
    QListWidget* list = ftp ? lbxFTPPlugIns : lbxLocalPlugIns;
    QListWidgetItem* item = picked(list);
    if (!item)
        return;
    const QString name = item->text();
    TTALVOPlugInLoader& loader = ftp ? static_cast<TTALVOPlugInLoader&>(*FFTP) : *FLocal;
    // A module's code runs while its description is read (it may even run
    // the event loop): the dialog stays until it returns.
    enterBusy(false, false);
    if (ftp)
        setStatus(ModuleText(3));
    try {
        loader.OpenModule(name);
        (ftp ? edFTPName : edLocalName)->setText(loader.GetName());
        (ftp ? edFTPShortDescription : edLocalShortDescription)->setText(loader.GetShortDescription());
        (ftp ? edFTPAuthor : edLocalAuthor)->setText(loader.GetAuthor());
        (ftp ? edFTPCompany : edLocalCompany)->setText(loader.GetCompany());
        const int major = loader.GetMajorVersion(), minor = loader.GetMinorVersion();
        // A negative major or minor leaves the version field empty, as clearInfo left it.
        if (major >= 0 && minor >= 0)
            (ftp ? edFTPVersion : edLocalVersion)->setText(QStringLiteral("%1.%2").arg(major).arg(minor));
        (ftp ? edFTPCopyright : edLocalCopyright)->setText(loader.GetCopyright());
        (ftp ? mmFTPDescription : mmLocalDescription)->setPlainText(loader.GetDescription());
    } catch (const EPlugInLoaderAbort&) {
        // What was filled stays.
    }
    // Reached after success and after an abort alike, so the module is closed either way. The
    // leaveBusy that follows also runs a close or refresh that was asked for meanwhile.
    loader.CloseModule();
    if (ftp)
        setStatus(QString());
    leaveBusy();
}

void Tmodules_dlg::ShowLocalInfo()
{
    showInfo(false);
}

void Tmodules_dlg::ModulesInstalled()
{
    // The loader may be busy with a module (a download): the list follows
    // when that is over.
    if (FBusy)
        FRefreshWhenIdle = true;
    else
        RefreshLocal();
}

// Not guarded by FBusy, so it runs whenever it is called. The status shows ModuleText(12) while
// listing and ModuleText(58) afterwards, and the hourglass shows until the function returns.
void Tmodules_dlg::RefreshLocal()
{
    clearInfo(false);
    setStatus(ModuleText(12));
    Hourglass h;
    QStringList list;
    try {
        FLocal->ListModules(list);
    } catch (const EPlugInLoaderAbort&) {
        list.clear();
    }
    lbxLocalPlugIns->clear();
    lbxLocalPlugIns->addItems(list);
    setStatus(ModuleText(58));
    updateButtons();
}

TPlugInForm* Tmodules_dlg::startFile(const QString& fileName, bool registerInMenu)
{
    // The window name is cut at the first dot: "Chat.tpi" gives "Chat", and "my.chat.tpi" gives
    // "my". It is set just before the form is constructed.
    Tvorlage::SetPendingWindowName(ModuleWindowName(fileName.section(u'.', 0, 0)));
    auto* form = new TPlugInForm();
    // The loader's ModulesDir is joined to the file name directly, with no separator added.
    form->setPlugInFileName(FLocal->ModulesDir() + fileName);
    // Without registerInMenu the module is not opened here, and the form gets neither a caption
    // nor a menu entry. With it, the caption is the module's own name or else the file's complete
    // base name ("my.chat.tpi" gives "my.chat").
    if (registerInMenu) {
        QString caption;
        enterBusy(false, false);
        try {
            FLocal->OpenModule(fileName);
            caption = FLocal->GetName();
        } catch (const EPlugInLoaderAbort&) {
        }
        FLocal->CloseModule();
        leaveBusy();
        if (caption.isEmpty())
            caption = QFileInfo(fileName).completeBaseName();
        SetWindowCaption(form, caption);
        form->AddToWindowMenu(wk_Other, caption);
    }
    form->show();
    return form;
}

void Tmodules_dlg::StartLocal()
{
    QListWidgetItem* item = picked(lbxLocalPlugIns);
    // Nothing starts while busy, so a double-click during a transfer is ignored.
    if (!item || FBusy)
        return;
    Hourglass h;
    startFile(item->text(), true);
}

void Tmodules_dlg::importFromFile()
{
    QString path;
    // A test hook replaces the file dialog. An empty path, from either source, means nothing
    // happens.
    if (Ui().ChooseArchive) {
        path = Ui().ChooseArchive();
    } else {
        const QString filter = LangText(QStringLiteral("Import"), 12);
        path = QFileDialog::getOpenFileName(this, ImportFile->text(), QDir::homePath(),
                                            (filter.isEmpty() ? QStringLiteral("Module archive") : filter) +
                                                QStringLiteral(" (*.tma)"));
    }
    if (path.isEmpty())
        return;
    // The list is refreshed here, once.
    TPackageHooks hooks = PackageHooks ? PackageHooks() : TPackageHooks();
    // The import's own refresh is dropped so the list is read once, by RefreshLocal below. Without
    // PackageHooks, a default TPackageHooks is used.
    hooks.refresh = nullptr;
    ImportPackageFile(TPackageKind::Module, path, hooks);
    RefreshLocal();
}

void Tmodules_dlg::FormShow()
{
    Tvorlage::FormShow();
    // On every show the dialog goes back to the Local page. Focusing the list makes a row current
    // but not selected, so no module is loaded.
    pcPages->setCurrentWidget(tsLocal);
    lbxLocalPlugIns->setFocus();
}

void Tmodules_dlg::FormClose(TCloseAction& action)
{
    if (!FBusy) {
        // caFree deletes the dialog, and instance() then turns null.
        action = caFree;
        return;
    }
    // A transfer or a module call is under way (its code is on the stack
    // below us): it is cancelled where it can be, and the dialog closes
    // once it has returned.
    action = caNone;
    // The close is refused for now. leaveBusy later posts a close, and that one, no longer busy,
    // frees the dialog. Setting FCancelRequest asks the running work to stop as Esc would,
    // whatever escCancels was.
    FCloseWhenIdle = true;
    FCancelRequest = true;
    if (FFTP)
        FFTP->Client().Cancel();
}

// ---------------------------------------------------------------------------

bool ModuleFileRunning(const QString& path)
{
    // Compared as absolute paths, which leaves links and case unresolved. Only forms whose module
    // is loaded count.
    const QString wanted = QFileInfo(path).absoluteFilePath();
    for (Tvorlage* t : Tvorlage::AllTemplates())
        if (auto* f = qobject_cast<TPlugInForm*>(t))
            if (f->ModuleLoaded() && QFileInfo(f->PlugInFileName()).absoluteFilePath() == wanted)
                return true;
    return false;
}

TPlugInForm* StartModuleFile(const QString& path)
{
    const QFileInfo source(path);
    const QString fileName = source.fileName();
    const QString modules = AppDir() + QStringLiteral("modules/");
    const QString target = modules + fileName;
    // Only a plain file name for an existing regular file is accepted; anything else starts
    // nothing.
    if (!IsPlainFileName(fileName) || !source.isFile())
        return nullptr;
    // From elsewhere: copied in first, over a read-only copy too. Paths are
    // told apart as the file system does (case counts, links are followed):
    // a file that is the installed one is never removed to copy it onto
    // itself, and a file from another folder is never mistaken for one here.
    const QString targetFile = QFileInfo(target).canonicalFilePath();
    // canonicalFilePath is empty when the file does not exist, so a missing target always takes
    // the copy branch.
    if (targetFile.isEmpty() || targetFile != source.canonicalFilePath()) {
        // A running module's file is never replaced under it.
        if (!targetFile.isEmpty() && ModuleFileRunning(target))
            return nullptr;
        QDir().mkpath(modules);
        if (QFileInfo::exists(target)) {
            // Owner write permission is added first so that a read-only installed copy can be
            // removed. The removal is needed because QFile::copy does not overwrite an existing
            // file.
            QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner);
            if (!QFile::remove(target))
                return nullptr;
        }
        if (!QFile::copy(source.absoluteFilePath(), target))
            return nullptr;
    }
    // The window name is the part before the first dot, lowercased with a capital first letter:
    // "CHAT.TPI" gives "Chat".
    QString pending = fileName.section(u'.', 0, 0).toLower();
    if (!pending.isEmpty())
        pending[0] = pending[0].toUpper();
    Tvorlage::SetPendingWindowName(ModuleWindowName(pending));
    auto* form = new TPlugInForm();
    form->setPlugInFileName(target);
    // Its own local loader reads the caption, so this works whether or not the dialog is open.
    TTALVOPlugInLoaderLocal loader;
    QString caption;
    try {
        loader.OpenModule(fileName);
        caption = loader.GetName();
    } catch (const EPlugInLoaderAbort&) {
    }
    // Closed after success and after an abort alike. On failure the caption falls back to the
    // file's complete base name.
    loader.CloseModule();
    if (caption.isEmpty())
        caption = QFileInfo(fileName).completeBaseName();
    SetWindowCaption(form, caption);
    form->AddToWindowMenu(wk_Other, caption);
    form->show();
    return form;
}
