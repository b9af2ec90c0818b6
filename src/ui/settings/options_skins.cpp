// The options dialog's Skins and Avatar pages: the installed skins and
// avatars, their previews and checks, choosing one, and importing archives.
#include "avatar/avatarkwparser.h"
#include "config/appdir.h"
#include "config/avatarfiles.h"
#include "config/checks.h"
#include "config/dformat.h"
#include "config/fileutil.h"
#include "config/inichecker.h"
#include "config/inifile.h"
#include "config/lang.h"
#include "config/settings.h"
#include "config/skinconfig.h"
#include "ui/settings/options_pages.h"
#include "ui/widgets/avataranimator.h"
#include "ui/widgets/skin.h"
#include "ui/widgets/skincolor.h"
#include "web/sitepaths.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>

namespace {
// Text number n from the "Import" section through LangText; both pages use it for their import
// button and menu captions.
QString IT(int n)
{
    return LangText(QStringLiteral("Import"), n);
}
// Text number n from the "console" section; both the missing-picture case and a failed structure
// check show CT(8).
QString CT(int n)
{
    return LangText(QStringLiteral("console"), n);
}

// Folder names of a directory, sorted; with the spelling shown.
struct TEntry {
    // Shown is the text the list displays. Folder is the real directory name, which each list item
    // keeps in its UserRole, so lookups still work when the shown spelling differs from the
    // folder's case.
    QString Shown, Folder;
};
QList<TEntry> folders(const QString& dir, bool capitalise)
{
    QList<TEntry> out;
    // QDir already sorts case-insensitively, but the final order is set by the sort on the shown
    // text below.
    const QStringList names = QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& n : names) {
        // Shown names are all lower case, with the first letter raised only when capitalise is
        // set. For example, folder "DarkBLUE" shows as "Darkblue" on the Skins page and "darkblue"
        // on the Avatar page.
        QString shown = n.toLower();
        if (capitalise && !shown.isEmpty())
            shown[0] = shown[0].toUpper();
        out.append({shown, n});
        // A long list keeps the window responding.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    // Re-sorting on the shown text keeps the list in the order the user reads. Two folders that
    // differ only in case get equal shown names; both stay listed and are told apart by Folder.
    std::sort(out.begin(), out.end(), [](const TEntry& a, const TEntry& b) { return a.Shown < b.Shown; });
    return out;
}

// Builds the two-entry Import menu, with the web entry first and the file entry second;
// importCaptions relies on that order. The actions have no text until Captions runs. Because
// parent is the connection context, both callbacks are dropped when the page is destroyed.
QMenu* importMenu(QWidget* parent, std::function<void()> web, std::function<void()> file)
{
    auto* menu = new QMenu(parent);
    QAction* w = menu->addAction(QString());
    w->setObjectName(QStringLiteral("ImportFromWeb"));
    QObject::connect(w, &QAction::triggered, parent, std::move(web));
    QAction* f = menu->addAction(QString());
    f->setObjectName(QStringLiteral("ImportFromFile"));
    QObject::connect(f, &QAction::triggered, parent, std::move(file));
    return menu;
}

// Captions the entries by position: action 0 is the web entry and action 1 the file entry, in the
// order importMenu adds them.
void importCaptions(QMenu* menu)
{
    const QList<QAction*> a = menu->actions();
    a.value(0)->setText(IT(4));
    a.value(1)->setText(IT(5));
}

// The archive's name as the lists show it: without the extension, first
// letter upper case (skins) or all lower case (avatars).
QString archiveName(const QString& file, bool capitalise)
{
    // completeBaseName strips only the last extension. For a skin, "Night.Sky.tsa" becomes
    // "night.sky" and then "Night.sky", which is the spelling folders() gives a folder of that
    // name.
    QString n = QFileInfo(file).completeBaseName().toLower();
    if (capitalise && !n.isEmpty())
        n[0] = n[0].toUpper();
    return n;
}

// Matches the shown text case-insensitively, and the first match wins. When nothing matches, the
// current row stays as it was, which is row 0 right after a rebuild.
void selectShown(QListWidget* list, const QString& shown)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text().compare(shown, Qt::CaseInsensitive) == 0) {
            list->setCurrentRow(i);
            return;
        }
}
} // namespace

// --- Skins ----------------------------------------------------------------------

TSkinsPage::TSkinsPage(Toptions_dlg& dlg) : TOptionsPage(dlg, "SkinsPage", 1)
{
    list_skins = new QListWidget(this);
    list_skins->setObjectName(QStringLiteral("list_skins"));
    Bind(list_skins, Settings::Skin);
    Preview = new QLabel(this);
    Preview->setObjectName(QStringLiteral("Preview"));
    Preview->setFixedSize(160, 120);
    Preview->setFrameShape(QFrame::Box);
    ChangeButton = new QPushButton(this);
    ChangeButton->setObjectName(QStringLiteral("ChangeButton"));
    ImportButton = new QPushButton(this);
    ImportButton->setObjectName(QStringLiteral("ImportButton"));
    ImportMenu = importMenu(
        this, [this] { ImportFromWeb(); }, [this] { ImportFromFile(); });
    ImportButton->setMenu(ImportMenu);
    // The preview follows the current row, including rows set from code. Row -1, as when the list
    // is emptied, is ignored.
    connect(list_skins, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            PreviewSkin(list_skins->item(row)->data(Qt::UserRole).toString());
    });
    // A double-click changes the skin only when the last preview passed its checks, since only
    // then is ChangeButton enabled.
    connect(list_skins, &QListWidget::itemDoubleClicked, this, [this] {
        if (ChangeButton->isEnabled())
            ChangeSkinClick();
    });
    connect(ChangeButton, &QPushButton::clicked, this, [this] { ChangeSkinClick(); });

    auto* right = new QVBoxLayout;
    right->addWidget(Preview);
    right->addWidget(ChangeButton);
    right->addWidget(ImportButton);
    right->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(list_skins, 1);
    top->addLayout(right);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(BottomRow());
    // The page has no save step of its own; a skin is applied through ChangeSkinClick instead.
    SaveButton->hide();
}

void TSkinsPage::Captions()
{
    ChangeButton->setText(T(8));
    ChangeButton->setToolTip(T(44));
    ImportButton->setText(IT(6));
    ImportButton->setToolTip(IT(7));
    importCaptions(ImportMenu);
}

void TSkinsPage::Load()
{
    RebuildList();
}

void TSkinsPage::RebuildList()
{
    // The wait cursor and status text cover the folder scan, which folders() keeps repainting
    // during.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    StatusBar->setText(T(71));
    list_skins->clear();
    for (const TEntry& e : folders(AppDir() + QStringLiteral("skins"), true)) {
        auto* item = new QListWidgetItem(e.Shown, list_skins);
        item->setData(Qt::UserRole, e.Folder);
    }
    StatusBar->clear();
    QApplication::restoreOverrideCursor();
    // Selecting row 0 runs PreviewSkin through currentRowChanged, and PreviewSkin decides whether
    // ChangeButton is enabled. With no skins, the button is disabled here instead.
    if (list_skins->count() > 0)
        list_skins->setCurrentRow(0);
    else
        ChangeButton->setEnabled(false);
}

void TSkinsPage::PreviewSkin(const QString& name)
{
    // Reads the skin's description file. The picture named by Client/BMP is searched for inside
    // skins/<name>/ with FindFileInside.
    const TIniFile tsi(SkinDescriptionPath(name));
    const QString base = AppDir() + QStringLiteral("skins/") + name + u'/';
    const QString bmpValue = tsi.ReadString(QStringLiteral("Client"), QStringLiteral("BMP"));
    const QString bmp = bmpValue.isEmpty() ? QString() : FindFileInside(base, bmpValue);
    // No BMP entry, or an entry that is not an existing file, blanks the preview and blocks the
    // skin before any structure check runs.
    if (bmp.isEmpty() || !QFileInfo(bmp).isFile()) {
        Preview->clear();
        ChangeButton->setEnabled(false);
        StatusBar->setText(CT(8));
        return;
    }
    const QString copyright = tsi.ReadString(QStringLiteral("Info"), QStringLiteral("Copyright"));
    const QColor face = palette().color(QPalette::Button);
    // Without a TransparentColor entry the key is the button face colour, so matching pixels turn
    // transparent over a fill of that same colour and look unchanged.
    QColor transparent = face;
    if (tsi.ValueExists(QStringLiteral("Client"), QStringLiteral("TransparentColor")))
        transparent = TColorToQColor(tsi.ReadInteger(QStringLiteral("Client"), QStringLiteral("TransparentColor"), 0));
    QPixmap shown(Preview->size());
    shown.fill(face);
    QImage picture(bmp);
    if (!picture.isNull()) {
        picture = picture.convertToFormat(QImage::Format_ARGB32);
        // Only RGB is compared and alpha is ignored. Each matching pixel becomes 0, which is fully
        // transparent, so the face fill shows through; with a key of 0xFF00FF, every pure magenta
        // pixel turns clear.
        const QRgb key = transparent.rgb() & 0xFFFFFF;
        for (int y = 0; y < picture.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                if ((line[x] & 0xFFFFFF) == key)
                    line[x] = 0;
        }
        QPainter p(&shown);
        // The picture is stretched to the fixed 160 by 120 preview, whatever its own size.
        p.drawImage(shown.rect(), picture);
    }
    Preview->setPixmap(shown);

    StatusBar->setText(T(71));
    // A structure error disables the change and reports CT(8) on the status bar. It is also shown
    // as an information message when the dialog provides one.
    try {
        CheckSkinStructure(AppDir(), name);
    } catch (const EIniChecker&) {
        ChangeButton->setEnabled(false);
        StatusBar->setText(CT(8));
        if (Dialog().Ui.Information)
            Dialog().Ui.Information(CT(8));
        return;
    }
    // Size mismatches are reported but do not keep the skin from being used.
    CheckSkinBitmaps(name, false);
    ChangeButton->setEnabled(true);
    StatusBar->setText(copyright);
}

void TSkinsPage::ChangeSkinClick()
{
    // Applies the selected skin by its folder name: through the ChangeSkin hook when one is set,
    // otherwise by calling ChangeSkin directly. Either way the dialog is told of a change.
    QListWidgetItem* item = list_skins->currentItem();
    if (!item)
        return;
    const QString name = item->data(Qt::UserRole).toString();
    if (Toptions_dlg::Hooks().ChangeSkin)
        Toptions_dlg::Hooks().ChangeSkin(name);
    else
        ChangeSkin(name, nullptr);
    Changed();
}

void TSkinsPage::ImportFromFile()
{
    if (!Dialog().Ui.OpenFileName)
        return;
    const QString file = Dialog().Ui.OpenFileName(QStringLiteral("Skin Archive Filename?"),
                                                  QStringLiteral("TALVO Skin Archive (*.tsa)"), AppDir());
    // Stops when the user cancels, when no import hook is set, or when the hook reports failure.
    if (file.isEmpty() || !Toptions_dlg::Hooks().ImportFile || !Toptions_dlg::Hooks().ImportFile(file))
        return;
    // The rebuild first selects row 0; selectShown then moves to the imported skin, and that row
    // change previews it.
    RebuildList();
    selectShown(list_skins, archiveName(file, true));
}

void TSkinsPage::ImportFromWeb()
{
    // Opens the skin catalogue with IT(7) as its text. Without the hook, the menu entry does
    // nothing.
    if (Toptions_dlg::Hooks().OpenWebArchive)
        Toptions_dlg::Hooks().OpenWebArchive(SkinsCatalogUrl(), IT(7));
}

// --- Avatar ---------------------------------------------------------------------

TAvatarPage::TAvatarPage(Toptions_dlg& dlg) : TOptionsPage(dlg, "AvatarPage", 54)
{
    AvatarListBox = new QListWidget(this);
    AvatarListBox->setObjectName(QStringLiteral("AvatarListBox"));
    Bind(AvatarListBox, Settings::AvatarSelf);
    EmotionList = new QListWidget(this);
    EmotionList->setObjectName(QStringLiteral("EmotionList"));
    KeywordList = new QListWidget(this);
    KeywordList->setObjectName(QStringLiteral("KeywordList"));
    // Keywords are for reading only; the list allows no selection.
    KeywordList->setSelectionMode(QAbstractItemView::NoSelection);
    KeywordsLabel = new QLabel(this);
    PreviewAnimator = new TAvatarAnimator(this);
    PreviewAnimator->setObjectName(QStringLiteral("PreviewAnimator"));
    PreviewAnimator->setFixedSize(PreviewAnimator->sizeHint());
    ChangeButton = new QPushButton(this);
    ChangeButton->setObjectName(QStringLiteral("ChangeButton"));
    ImportButton = new QPushButton(this);
    ImportButton->setObjectName(QStringLiteral("ImportButton"));
    ImportMenu = importMenu(
        this, [this] { ImportFromWeb(); }, [this] { ImportFromFile(); });
    ImportButton->setMenu(ImportMenu);
    // The avatar and emotion lists react to clicks, not to current-row changes. Code that sets a
    // row must therefore call LoadAvatar or SelectEmotion itself.
    connect(AvatarListBox, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { LoadAvatar(item->data(Qt::UserRole).toString()); });
    connect(AvatarListBox, &QListWidget::itemDoubleClicked, this, [this] { ChangeAvatarClick(); });
    connect(EmotionList, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { SelectEmotion(item->text()); });
    connect(ChangeButton, &QPushButton::clicked, this, [this] { ChangeAvatarClick(); });

    auto* middle = new QVBoxLayout;
    middle->addWidget(PreviewAnimator, 0, Qt::AlignHCenter);
    middle->addWidget(EmotionList, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(KeywordsLabel);
    right->addWidget(KeywordList, 1);
    right->addWidget(ChangeButton);
    right->addWidget(ImportButton);
    auto* top = new QHBoxLayout;
    top->addWidget(AvatarListBox, 1);
    top->addLayout(middle, 1);
    top->addLayout(right, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(BottomRow());
    SaveButton->hide();
}

void TAvatarPage::Captions()
{
    ChangeButton->setText(T(55));
    ChangeButton->setToolTip(T(45));
    ImportButton->setText(IT(6));
    ImportButton->setToolTip(IT(13));
    KeywordsLabel->setText(T(70));
    importCaptions(ImportMenu);
}

void TAvatarPage::Load()
{
    // Gives the animator the page's window colour before any avatar is drawn.
    PreviewAnimator->SetBackgroundColor(palette().color(QPalette::Window));
    RebuildList();
}

void TAvatarPage::RebuildList()
{
    AvatarListBox->clear();
    EmotionList->clear();
    KeywordList->clear();
    for (const TEntry& e : folders(AppDir() + QStringLiteral("avatar"), false)) {
        // Folders whose CheckAvatarFolder result is -1 or -2 are left out. Every other result is
        // listed and checked again in LoadAvatar.
        const int r = CheckAvatarFolder(e.Folder);
        if (r == -1 || r == -2)
            continue;
        auto* item = new QListWidgetItem(e.Shown, AvatarListBox);
        item->setData(Qt::UserRole, e.Folder);
    }
    // ChangeButton depends only on the list having entries, not on whether an avatar loads.
    ChangeButton->setEnabled(AvatarListBox->count() > 0);
    if (AvatarListBox->count() == 0)
        return;
    // Row 0 is loaded first, so a preview shows even when the saved avatar is not in the list.
    AvatarListBox->setCurrentRow(0);
    LoadAvatar(AvatarListBox->item(0)->data(Qt::UserRole).toString());
    // The saved avatar is matched against the lower-case shown names, so a setting of "Cat"
    // selects the item "cat". LoadAvatar may remove items, which is why the loop rereads count on
    // each pass.
    const QString self = Settings::AvatarSelf.String();
    for (int i = 0; i < AvatarListBox->count(); ++i)
        if (!self.isEmpty() && AvatarListBox->item(i)->text() == self.toLower()) {
            AvatarListBox->setCurrentRow(i);
            LoadAvatar(AvatarListBox->item(i)->data(Qt::UserRole).toString());
            break;
        }
}

// Returns true only when the avatar passes its folder and file checks and the animator accepts it.
// Some failures report an error and keep the item, some remove it, and one case removes it without
// a message.
bool TAvatarPage::LoadAvatar(const QString& name)
{
    StatusBar->setText(T(60) + u' ' + name.toLower());
    const auto error = [this](int number, int text) {
        if (Dialog().Ui.Error)
            Dialog().Ui.Error(number, T(text));
    };
    // Removes the first item whose folder equals name, so the list no longer offers an avatar that
    // failed certain checks.
    const auto drop = [this, &name] {
        for (int i = 0; i < AvatarListBox->count(); ++i)
            if (AvatarListBox->item(i)->data(Qt::UserRole).toString() == name) {
                delete AvatarListBox->takeItem(i);
                break;
            }
    };
    // Folder results -2 and -1 are reported and the item is kept; only after them does the file
    // check run.
    const int folder = CheckAvatarFolder(name);
    if (folder == -2) {
        error(143001, 57);
        return false;
    }
    if (folder == -1) {
        error(144001, 56);
        return false;
    }
    const int file = CheckAvatarFile(name);
    // A folder result of 1 combined with any file result except 0 or 2 drops the item with no
    // message.
    if (folder == 1 && file != 0 && file != 2) {
        drop();
        return false;
    }
    // File results 1 and -1 report an error and keep the item. Result -2 reports and removes it.
    // Results 0 and 2 go on to loading.
    switch (file) {
    case 1:
        error(141001, 59);
        return false;
    case -2:
        error(144002, 41);
        drop();
        return false;
    case -1:
        error(143002, 58);
        return false;
    default:
        break;
    }
    EmotionList->clear();
    // The emotions are the section names of avatar/<name>/<name>.tai; for "cat" that is
    // avatar/cat/cat.tai.
    const TIniFile tai(AppDir() + QStringLiteral("avatar/") + name + u'/' + name + QStringLiteral(".tai"));
    EmotionList->addItems(tai.ReadSections());
    // An exception from the animator is reported like file result 1, after the emotion list has
    // already been filled.
    try {
        PreviewAnimator->SetAvatarName(name);
    } catch (const std::exception&) {
        error(141001, 59);
        return false;
    }
    StatusBar->setText(T(61));
    // Searches case-insensitively for "idle". When there is none, no emotion is selected or
    // played.
    for (int i = 0; i < EmotionList->count(); ++i)
        if (EmotionList->item(i)->text().compare(QLatin1String("idle"), Qt::CaseInsensitive) == 0) {
            EmotionList->setCurrentRow(i);
            SelectEmotion(EmotionList->item(i)->text());
            break;
        }
    return true;
}

void TAvatarPage::SelectEmotion(const QString& emotion)
{
    KeywordList->clear();
    // Shows keywords only when the animator has an avatar and that avatar has an animation for the
    // emotion; the emotion is played in every case.
    if (const TAvatarKwParser* avatar = PreviewAnimator->Player().Avatar())
        if (const TAvatarAnim* anim = avatar->FindAnimation(emotion))
            KeywordList->addItems(anim->Keywords());
    PreviewAnimator->Play(emotion);
}

void TAvatarPage::ChangeAvatarClick()
{
    QListWidgetItem* item = AvatarListBox->currentItem();
    if (!item)
        return;
    // Stores the shown lower-case name, not the folder name kept in UserRole.
    Settings::AvatarSelf.WriteString(item->text());
    StatusBar->setText(T(62));
    Changed();
}

void TAvatarPage::ImportFromFile()
{
    if (!Dialog().Ui.OpenFileName)
        return;
    const QString file = Dialog().Ui.OpenFileName(QStringLiteral("TALVO Avatar?"),
                                                  QStringLiteral("TALVO Avatar Archive (*.taa)"), AppDir());
    if (file.isEmpty() || !Toptions_dlg::Hooks().ImportFile || !Toptions_dlg::Hooks().ImportFile(file))
        return;
    RebuildList();
    // Avatar archive names are made all lower case, matching the avatar list's spelling.
    const QString name = archiveName(file, false);
    selectShown(AvatarListBox, name);
    // Selecting a row does not load an avatar on this page, so the imported one is loaded here
    // explicitly.
    if (QListWidgetItem* item = AvatarListBox->currentItem())
        LoadAvatar(item->data(Qt::UserRole).toString());
}

void TAvatarPage::ImportFromWeb()
{
    // Opens the avatar catalogue with IT(13) as its text; without the hook, the menu entry does
    // nothing.
    if (Toptions_dlg::Hooks().OpenWebArchive)
        Toptions_dlg::Hooks().OpenWebArchive(AvatarsCatalogUrl(), IT(13));
}
