/*
 * Builds the first-run wizard's skin page and avatar page, the borderless page base and picture
 * buttons they share, and the loop that shows the pages one after another. Every contact with the
 * running program goes through the hook table from WizardHooks(); a hook that is not set is
 * skipped or counts as a failure. Each page collects entries from a downloaded site catalogue
 * (when on-line) and from installed folders, sorts them, starts at the entry matching the current
 * name and shows one entry at a time. OK stores the choice in the settings and in the shared
 * current-name string. RunFirstRunWizard builds one page per step, runs it modally, destroys it
 * and moves the step by the page's result code; the avatar page's OK calls FinishWizard.
 */
#include "ui/settings/wizard_pages.h"

#include "config/appdir.h"
#include "config/fileutil.h"
#include "config/inifile.h"
#include "config/lang.h"
#include "config/settings.h"
#include "config/skinconfig.h"
#include "platform/resourcelib.h"
#include "ui/settings/wizard_account.h"
#include "ui/settings/wizard_register.h"
#include "ui/widgets/avataranimator.h"
#include "ui/widgets/skincolor.h"
#include "web/sitepaths.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <algorithm>

TWizardHooks& WizardHooks()
{
    // Function-local static, made on the first call and shared by every page and the registration
    // window; unset members stay empty std::function objects, so callers test them before calling.
    static TWizardHooks hooks;
    return hooks;
}

QString& WizardCurrentSkin()
{
    // The default skin name until a page's OK writes a new one through the returned reference.
    static QString name = QStringLiteral("talvo");
    return name;
}

QString& WizardCurrentAvatar()
{
    static QString name = QStringLiteral("noria");
    return name;
}

namespace {
void inform(const QString& text)
{
    if (WizardHooks().Information)
        WizardHooks().Information(text);
}

bool download(const QUrl& url, const QString& file)
{
    // An empty URL or a missing Download hook counts as a failed download, and the hook is then
    // never called.
    return !url.isEmpty() && WizardHooks().Download && WizardHooks().Download(url, file);
}

bool plainName(const QString& name)
{
    // Rejects blank names, names over 64 characters, "." and "..", and any name holding a
    // character below 0x20, DEL, '/', '\\', ':' or '|'. For example "blue sky" passes and "../x"
    // fails on '/'. A name that passes stays a single path component.
    if (name.trimmed().isEmpty() || name.size() > 64 || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return std::none_of(name.begin(), name.end(), [](QChar c) {
        return c.unicode() < 0x20 || c == u'/' || c == u'\\' || c == u':' || c == u'|' || c == u'\x7f';
    });
}

// The installed folders (not "." or "..", with a non-blank name).
QStringList installedFolders(const QString& dir)
{
    QStringList names;
    // Whitespace-only folder names are dropped, so every listed name can be shown and looked up.
    for (const QString& n : QDir(AppDir() + dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (!n.trimmed().isEmpty())
            names << n;
    return names;
}

// Sorted, without duplicates (an installed item and a remote one of the same
// name both stay: they are different entries).
void sortEntries(QList<TWizEntry>& entries)
{
    // The key joins all fields with '|' and ends in '@' for remote or ' ' for installed, so a
    // remote "blue|blue.zip|..." and an installed "blue" never share a key. The sort compares keys
    // case-insensitively; std::unique then drops each entry whose key equals the one before it.
    const auto key = [](const TWizEntry& e) { return e.Fields.join(u'|') + (e.Remote ? u'@' : u' '); };
    std::sort(entries.begin(), entries.end(),
              [&](const TWizEntry& a, const TWizEntry& b) { return key(a).compare(key(b), Qt::CaseInsensitive) < 0; });
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [&](const TWizEntry& a, const TWizEntry& b) { return key(a) == key(b); }),
                  entries.end());
}

// Case-insensitive substring match, so the current name "talvo" also matches an entry "Talvo Dark"
// that sorts first. No match, or an empty list, gives 0.
int firstContaining(const QList<TWizEntry>& entries, const QString& name)
{
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].Name().contains(name, Qt::CaseInsensitive))
            return i;
    return 0;
}

// The text's baseline sits at 10 plus the font ascent, so its top lies 10 pixels below the top
// edge.
QPixmap placeholder(const QSize& size, const QColor& face, const QString& text)
{
    QPixmap p(size);
    p.fill(face);
    QPainter painter(&p);
    painter.setPen(Qt::white);
    painter.drawText(10, 10 + painter.fontMetrics().ascent(), text);
    return p;
}
} // namespace

// Each byte becomes one character through Latin-1, and trimming also removes the '\r' of CRLF
// lines. With fields 4, "blue|blue.zip|blue.jpg|blue.txt" is kept; "blue|blue.zip" is dropped for
// too few fields. Lines with extra fields are kept whole.
QList<QStringList> ParseWizardCatalogue(const QByteArray& data, int fields)
{
    QList<QStringList> lines;
    for (const QByteArray& raw : data.split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        if (line.isEmpty())
            continue;
        const QStringList f = line.split(u'|');
        if (f.size() < fields || !plainName(f[0]))
            continue;
        lines << f;
    }
    return lines;
}

// --- the picture button -----------------------------------------------------------

TWizPicture::TWizPicture(const QPixmap& on, const QPixmap& off, TMode mode, QWidget* parent)
    : QAbstractButton(parent), FOn(on), FOff(off), FMode(mode)
{
    setCursor(Qt::PointingHandCursor);
    // The picture never takes keyboard focus, so Return and Enter reach the page's keyPressEvent.
    setFocusPolicy(Qt::NoFocus);
    // Without an "on" picture the button gets a 72x26 size; the pages may resize it afterwards.
    resize(on.isNull() ? QSize(72, 26) : on.size());
}

bool TWizPicture::ShowsOn() const
{
    // EnabledSwitch follows isEnabled(); HoverSwitch follows FHover, which enterEvent and
    // leaveEvent set.
    return FMode == EnabledSwitch ? isEnabled() : FHover;
}

void TWizPicture::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPixmap& shown = ShowsOn() ? FOn : FOff;
    if (!shown.isNull()) {
        // Drawing into rect() scales the picture to the button's size.
        p.drawPixmap(rect(), shown);
    } else {
        // Without a picture the button is still visible: green when on, grey when off.
        p.fillRect(rect(), ShowsOn() ? QColor(0x2a, 0x7a, 0x2a) : QColor(0x9a, 0xa0, 0x9a));
    }
    if (!text().isEmpty()) {
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, text());
    }
}

void TWizPicture::enterEvent(QEnterEvent* event)
{
    FHover = true;
    // Repaints so ShowsOn() is read again with the new hover state.
    update();
    QAbstractButton::enterEvent(event);
}

void TWizPicture::leaveEvent(QEvent* event)
{
    FHover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// --- common to the pages ----------------------------------------------------------

TWizardPage::TWizardPage(int number, const TResourceLibrary* resources, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint), FResources(resources)
{
    setFixedSize(400, 360);
    // All pages share the fixed 400x360 size and the window shape from TfWizard1::Shape().
    setMask(TfWizard1::Shape());
    const bool german = QLocale::system().language() == QLocale::German;
    // For page 2 under a German system locale the resource name is "WIZ2BACKGNDGER", otherwise
    // "WIZ2BACKGND".
    const QByteArray name = "WIZ" + QByteArray::number(number) + "BACKGND" + (german ? "GER" : "");
    FBackground = Picture(name.constData(), "JPG");
}

QPixmap TWizardPage::Picture(const char* name, const char* type) const
{
    QPixmap p;
    // Without a loaded library, or when the data does not decode, the pixmap stays null; callers
    // fall back to drawn colours.
    if (FResources && FResources->Loaded())
        p.loadFromData(FResources->Resource(name, type));
    return p;
}

QString TWizardPage::Text(const char* section, int n) const
{
    return LangText(QLatin1String(section), n);
}

bool TWizardPage::GoOnline()
{
    const TWizardHooks& h = WizardHooks();
    // Without an IsOnline hook this returns true at once. Otherwise each round asks the question
    // again; only answer 2, or a missing AskGoOnline hook, gives up with false.
    while (h.IsOnline && !h.IsOnline()) {
        const QString text = LangText(QStringLiteral("NewWiz2"), 3) + u'\n' + LangText(QStringLiteral("NewWiz2"), 6);
        if (!h.AskGoOnline || h.AskGoOnline(text, LangText(QStringLiteral("NewWiz2"), 4)) == 2)
            return false;
    }
    return true;
}

void TWizardPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The background is drawn at its own size from the top-left; without it a dark frame and a
    // light 384x324 inner area stand in.
    if (!FBackground.isNull()) {
        p.drawPixmap(0, 0, FBackground);
        return;
    }
    p.fillRect(rect(), QColor(0x20, 0x30, 0x50));
    p.fillRect(QRect(8, 18, 384, 324), QColor(0xe8, 0xec, 0xf4));
}

void TWizardPage::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        FDrag = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TWizardPage::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        move(event->globalPosition().toPoint() - FDrag);
}

void TWizardPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F4 && (event->modifiers() & Qt::AltModifier)) {
        // Alt+F4 on a wizard page ends the program.
        QApplication::exit(0);
        return;
    }
    // Return and Enter are handled here, so QDialog's default-button handling never runs; the skin
    // and avatar pages run OkClick.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        ReturnPressed();
        return;
    }
    if (event->key() == Qt::Key_Escape)
        return; // the pages end only through their pictures
    QDialog::keyPressEvent(event);
}

// --- the skin page ------------------------------------------------------------------

TfWizard2::TfWizard2(const TResourceLibrary* resources, QWidget* parent) : TWizardPage(2, resources, parent)
{
    setObjectName(QStringLiteral("TfWizard2"));
    // The wait cursor covers the whole construction, downloads included, and is restored at its
    // end.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto* caption = new QLabel(Text("NewWiz", 20), this);
    caption->setGeometry(24, 28, 352, 22);
    caption->setStyleSheet(QStringLiteral("font-weight: bold"));
    Preview = new QLabel(this);
    Preview->setObjectName(QStringLiteral("Preview"));
    Preview->setGeometry(64, 56, 272, 150);
    Preview->setAlignment(Qt::AlignCenter);
    SkinName = new QLabel(this);
    SkinName->setObjectName(QStringLiteral("SkinName"));
    SkinName->setAlignment(Qt::AlignCenter);
    SkinName->setGeometry(64, 208, 272, 20);
    Info = new QPlainTextEdit(this);
    Info->setReadOnly(true);
    Info->setGeometry(24, 232, 352, 66);
    LeftArrow =
        new TWizPicture(Picture("WIZ2LEFTON", "JPG"), Picture("WIZ2LEFTOFF", "JPG"), TWizPicture::HoverSwitch, this);
    LeftArrow->setObjectName(QStringLiteral("LeftArrow"));
    LeftArrow->setGeometry(24, 116, 32, 32);
    RightArrow =
        new TWizPicture(Picture("WIZ2RIGHTON", "JPG"), Picture("WIZ2RIGHTOFF", "JPG"), TWizPicture::HoverSwitch, this);
    RightArrow->setObjectName(QStringLiteral("RightArrow"));
    RightArrow->setGeometry(344, 116, 32, 32);
    OkButton =
        new TWizPicture(Picture("WIZOKON", "BITMAP"), Picture("WIZOKOFF", "BITMAP"), TWizPicture::EnabledSwitch, this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->move(304, 308);
    BackButton =
        new TWizPicture(Picture("WIZ2LEFTON", "JPG"), Picture("WIZ2LEFTOFF", "JPG"), TWizPicture::HoverSwitch, this);
    BackButton->setObjectName(QStringLiteral("BackButton"));
    BackButton->setToolTip(Text("NewWiz", 22));
    BackButton->setGeometry(24, 304, 32, 32);
    connect(LeftArrow, &QAbstractButton::clicked, this, [this] { Step(-1); });
    connect(RightArrow, &QAbstractButton::clicked, this, [this] { Step(1); });
    connect(OkButton, &QAbstractButton::clicked, this, [this] { OkClick(); });
    // wrBack makes the loop go back one step, to the account page.
    connect(BackButton, &QAbstractButton::clicked, this, [this] { done(wrBack); });

    // A copy of the current skin's name; catalogue lines with exactly this name are left out, so
    // the current skin appears only as its installed folder.
    const QString current = WizardCurrentSkin();
    if (GoOnline()) {
        const TWizardHooks& h = WizardHooks();
        // The temporary folder and the downloaded file are removed when scratch leaves scope, so
        // the file is read inside this block.
        QTemporaryDir scratch;
        const QString file = scratch.filePath(QStringLiteral("skins.dat"));
        bool ok = scratch.isValid() && download(SkinsListUrl(), file);
        // After a first failure the proxy dialog is offered and the download tried once more; a
        // second failure informs the user, and the list then holds only installed skins.
        if (!ok && scratch.isValid()) {
            if (h.ProxyDialog)
                h.ProxyDialog();
            ok = download(SkinsListUrl(), file);
            if (!ok)
                inform(Text("NewWiz2", 5));
        }
        if (ok) {
            QFile f(file);
            if (f.open(QIODevice::ReadOnly))
                for (const QStringList& line : ParseWizardCatalogue(f.readAll(), 4))
                    if (line[0] != current)
                        Entries << TWizEntry{true, line};
        }
    }
    for (const QString& n : installedFolders(QStringLiteral("skins")))
        Entries << TWizEntry{false, {n}};
    sortEntries(Entries);
    Position = firstContaining(Entries, current);
    ShowEntry();
    QApplication::restoreOverrideCursor();
}

void TfWizard2::Step(int delta)
{
    if (Entries.isEmpty())
        return;
    // Wraps both ways: with 5 entries, position 0 and delta -1 give (0 - 1 + 5) % 5 = 4, and
    // position 4 with delta 1 gives 0.
    Position = (Position + delta + Entries.size()) % Entries.size();
    ShowEntry();
}

void TfWizard2::ShowEntry()
{
    Info->clear();
    // With no entries OK is disabled, so its EnabledSwitch picture shows "off".
    OkButton->setEnabled(!Entries.isEmpty());
    if (Entries.isEmpty()) {
        SkinName->clear();
        Preview->setPixmap(placeholder(Preview->size(), palette().color(QPalette::Button), Text("NewWiz2", 1)));
        return;
    }
    const TWizEntry& e = Entries[Position];
    SkinName->setText(e.Name());
    QPixmap picture;
    // A remote entry's preview and text are downloaded again each time it is shown. At most 64 KiB
    // of text is read as Latin-1; on failure the NewWiz2 text 2 is shown.
    if (e.Remote) {
        QTemporaryDir scratch;
        const QString pic = scratch.filePath(QStringLiteral("preview"));
        if (scratch.isValid() && download(SkinFileUrl(e.Fields[2]), pic))
            picture.load(pic);
        const QString txt = scratch.filePath(QStringLiteral("info.txt"));
        QFile f(txt);
        if (scratch.isValid() && download(SkinFileUrl(e.Fields[3]), txt) && f.open(QIODevice::ReadOnly))
            Info->setPlainText(QString::fromLatin1(f.read(64 * 1024)));
        else
            Info->appendPlainText(Text("NewWiz2", 2));
    } else {
        // An installed skin's preview file name comes from its description's [Preview] Small value
        // and is used only if it passes plainName.
        const TIniFile tsi(SkinDescriptionPath(e.Name()));
        const QString base = AppDir() + QStringLiteral("skins/") + e.Name() + u'/';
        const QString small = tsi.ReadString(QStringLiteral("Preview"), QStringLiteral("Small"));
        if (!small.isEmpty() && plainName(small))
            picture.load(FindFileInside(base, small));
        if (!picture.isNull() && tsi.ValueExists(QStringLiteral("Client"), QStringLiteral("TransparentColor"))) {
            // The skin's transparent colour shows the page behind it.
            const QColor key =
                TColorToQColor(tsi.ReadInteger(QStringLiteral("Client"), QStringLiteral("TransparentColor"), 0));
            // Every pixel whose RGB equals the key, alpha ignored, becomes 0, fully transparent.
            // With key 0xFF00FF, pixel 0xFFFF00FF masks to 0xFF00FF and is cleared.
            QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < image.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    if ((line[x] & 0xFFFFFF) == (key.rgb() & 0xFFFFFF))
                        line[x] = 0;
            }
            picture = QPixmap::fromImage(image);
        }
        const auto info = [&](const char* key) { return tsi.ReadString(QStringLiteral("Info"), QLatin1String(key)); };
        const QStringList lines = {(info("Copyright") + u' ' + info("Artist")).trimmed(), info("Description"),
                                   info("Homepage")};
        Info->setPlainText(lines.join(u'\n'));
    }
    // A null picture becomes a placeholder with the NewWiz2 text 1; a picture is scaled into the
    // preview keeping its aspect.
    if (picture.isNull())
        Preview->setPixmap(placeholder(Preview->size(), palette().color(QPalette::Button), Text("NewWiz2", 1)));
    else
        Preview->setPixmap(picture.scaled(Preview->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void TfWizard2::OkClick()
{
    if (Entries.isEmpty())
        return;
    const TWizEntry e = Entries[Position];
    QString chosen = e.Name();
    QString& current = WizardCurrentSkin();
    // A remote entry whose name differs from the current one, ignoring case, is imported from its
    // lowercased archive name; without the hook, or if the import fails, the current skin stays. A
    // remote entry naming the current skin keeps it unchanged with no import, for example remote
    // "Talvo" while "talvo" is current. Installed entries are taken as they are.
    if (e.Remote && chosen.compare(current, Qt::CaseInsensitive) != 0) {
        const QUrl archive = SkinFileUrl(e.Fields[1].toLower());
        const bool installed = !archive.isEmpty() && WizardHooks().ImportSkin && WizardHooks().ImportSkin(archive);
        if (!installed)
            chosen = current;
    } else if (e.Remote) {
        chosen = current;
    }
    // The setting and the shared name change before ApplySkin, so the hook sees the new value
    // stored.
    Settings::Skin.WriteString(chosen);
    current = chosen;
    if (WizardHooks().ApplySkin)
        WizardHooks().ApplySkin(chosen);
    // wrNext moves the loop on to the avatar page.
    done(wrNext);
}

// --- the avatar page ----------------------------------------------------------------

TfWizard3::TfWizard3(const TResourceLibrary* resources, QWidget* parent) : TWizardPage(3, resources, parent)
{
    setObjectName(QStringLiteral("TfWizard3"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto* caption = new QLabel(Text("NewWiz", 21), this);
    caption->setGeometry(24, 28, 352, 22);
    caption->setStyleSheet(QStringLiteral("font-weight: bold"));
    Preview = new QLabel(this);
    Preview->setObjectName(QStringLiteral("Preview"));
    Preview->setGeometry(100, 60, 200, 200);
    Preview->setAlignment(Qt::AlignCenter);
    // The avatar plays at its own size in the middle of the preview.
    Animator = new TAvatarAnimator(this);
    // The 64x64 animator at (168,128) has its centre at (200,160), the centre of the 200x200
    // preview at (100,60).
    Animator->setGeometry(168, 128, 64, 64);
    Animator->SetBackgroundColor(QColor(0xe8, 0xec, 0xf4));
    AvatarName = new QLabel(this);
    AvatarName->setObjectName(QStringLiteral("AvatarName"));
    AvatarName->setAlignment(Qt::AlignCenter);
    AvatarName->setGeometry(64, 266, 272, 20);
    // Arrows of this page use BITMAP pictures, switch on hover and are 32x32.
    const auto arrow = [this](const char* on, const char* off, const char* name) {
        auto* a = new TWizPicture(Picture(on, "BITMAP"), Picture(off, "BITMAP"), TWizPicture::HoverSwitch, this);
        a->setObjectName(QLatin1String(name));
        a->resize(32, 32);
        return a;
    };
    LeftArrow = arrow("WIZ3LEFTON", "WIZ3LEFTOFF", "LeftArrow");
    LeftArrow->move(40, 144);
    RightArrow = arrow("WIZ3RIGHTON", "WIZ3RIGHTOFF", "RightArrow");
    RightArrow->move(328, 144);
    BackToAccount = arrow("WIZ3LEFTON", "WIZ3LEFTOFF", "BackToAccount");
    BackToAccount->move(24, 304);
    BackToAccount->setToolTip(Text("NewWiz", 22));
    BackToSkin = arrow("WIZ3LEFTON", "WIZ3LEFTOFF", "BackToSkin");
    BackToSkin->move(60, 304);
    BackToSkin->setToolTip(Text("NewWiz", 20));
    OkButton =
        new TWizPicture(Picture("WIZOKON", "BITMAP"), Picture("WIZOKOFF", "BITMAP"), TWizPicture::EnabledSwitch, this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->move(304, 308);
    connect(LeftArrow, &QAbstractButton::clicked, this, [this] { Step(-1); });
    connect(RightArrow, &QAbstractButton::clicked, this, [this] { Step(1); });
    connect(OkButton, &QAbstractButton::clicked, this, [this] { OkClick(); });
    // wrBackTwo takes the loop two steps back, to the account page; wrBack goes back only to the
    // skin page.
    connect(BackToAccount, &QAbstractButton::clicked, this, [this] { done(wrBackTwo); });
    connect(BackToSkin, &QAbstractButton::clicked, this, [this] { done(wrBack); });

    // Three fields are required. A failed download, unreadable file or catalogue without valid
    // lines gives one message, with no proxy retry; unlike the skin page, the current avatar's
    // remote line stays in the list.
    if (GoOnline()) {
        QTemporaryDir scratch;
        const QString file = scratch.filePath(QStringLiteral("avatars.dat"));
        QList<QStringList> lines;
        QFile f(file);
        if (scratch.isValid() && download(AvatarsListUrl(), file) && f.open(QIODevice::ReadOnly))
            lines = ParseWizardCatalogue(f.readAll(), 3);
        if (lines.isEmpty())
            inform(Text("NewWiz3", 1));
        for (const QStringList& line : lines)
            Entries << TWizEntry{true, line};
    }
    for (const QString& n : installedFolders(QStringLiteral("avatar")))
        Entries << TWizEntry{false, {n}};
    sortEntries(Entries);
    Position = firstContaining(Entries, WizardCurrentAvatar());
    ShowEntry();
    QApplication::restoreOverrideCursor();
}

void TfWizard3::Step(int delta)
{
    if (Entries.isEmpty())
        return;
    Position = (Position + delta + Entries.size()) % Entries.size();
    ShowEntry();
}

void TfWizard3::ShowEntry()
{
    OkButton->setEnabled(!Entries.isEmpty());
    // With no entries the animator is hidden and the preview left blank.
    if (Entries.isEmpty()) {
        AvatarName->clear();
        Animator->hide();
        Preview->show();
        Preview->clear();
        return;
    }
    const TWizEntry& e = Entries[Position];
    AvatarName->setText(e.Name());
    // A remote avatar shows only a still picture from field 1; an installed one plays its "smile"
    // animation.
    if (e.Remote) {
        Animator->hide();
        Preview->show();
        QTemporaryDir scratch;
        const QString pic = scratch.filePath(QStringLiteral("preview"));
        QPixmap picture;
        if (scratch.isValid() && download(AvatarFileUrl(e.Fields[1]), pic))
            picture.load(pic);
        if (picture.isNull())
            Preview->setPixmap(placeholder(Preview->size(), palette().color(QPalette::Button), Text("NewWiz2", 1)));
        else
            Preview->setPixmap(picture.scaled(Preview->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        Preview->hide();
        Animator->show();
        Animator->SetAvatarName(e.Name());
        Animator->Play(QStringLiteral("smile"));
    }
}

void TfWizard3::OkClick()
{
    if (Entries.isEmpty())
        return;
    const TWizEntry e = Entries[Position];
    QString chosen = e.Name();
    QString& current = WizardCurrentAvatar();
    // The same choice rules as the skin page, with the archive taken from field 2.
    if (e.Remote && chosen.compare(current, Qt::CaseInsensitive) != 0) {
        const QUrl archive = AvatarFileUrl(e.Fields[2].toLower());
        const bool installed = !archive.isEmpty() && WizardHooks().ImportAvatar && WizardHooks().ImportAvatar(archive);
        if (!installed)
            chosen = current;
    } else if (e.Remote) {
        chosen = current;
    }
    Settings::AvatarSelf.WriteString(chosen);
    current = chosen;
    // FinishWizard runs while this dialog is still open, before done(wrEnd) ends the loop.
    FinishWizard();
    done(wrEnd);
}

std::optional<TNewAccount>& PendingNewAccount()
{
    // Empty until the account page sets a new account, and reset by CommitNewAccount.
    static std::optional<TNewAccount> pending;
    return pending;
}

bool NewAccountWanted()
{
    // A new account is wanted when one is pending or ProfileTid reads as -1, its fallback.
    return PendingNewAccount().has_value() || Settings::ProfileTid.IntegerOr(-1) == -1;
}

void CommitNewAccount(const QString& tid)
{
    // The number is stored even without a pending account; then the pending nick, e-mail and
    // password are copied, the nick also as the IRC real name. The reset makes a later call store
    // only the number.
    Settings::ProfileTid.WriteString(tid);
    std::optional<TNewAccount>& pending = PendingNewAccount();
    if (!pending)
        return;
    Settings::ProfileFetch.WriteBool(false);
    Settings::ProfileEMail.WriteString(pending->EMail);
    Settings::IrcEMail.WriteString(pending->EMail);
    Settings::IrcRealName.WriteString(pending->Nick);
    Settings::ProfileNick.WriteString(pending->Nick);
    Settings::IrcNick.WriteString(pending->Nick);
    Settings::ProfilePassword.WriteString(pending->Password);
    pending.reset();
}

void FinishWizard()
{
    const TWizardHooks& h = WizardHooks();
    if (NewAccountWanted()) {
        // The window has no parent; it deletes itself when closed through its WA_DeleteOnClose
        // attribute.
        auto* registration = new Tfwizard4();
        registration->show();
    } else {
        if (h.ShowConsole)
            h.ShowConsole();
        if (h.AccountReady)
            h.AccountReady();
    }
}

// --- the loop -----------------------------------------------------------------------

int RunFirstRunWizard(TWizardStart start)
{
    // The library outlives every page, which keep only a pointer to it.
    const TResourceLibrary resources(ResourceLibraryDir());
    if (!resources.Loaded()) {
        inform(LangText(QStringLiteral("NewWiz"), 5));
        return wrEnd;
    }
    int step = 1;
    int result = 0;
    // Step 1 is the account page, 2 the skin page, 3 the avatar page. For example step 2 with
    // wrBack goes to 1, step 3 with wrBackTwo to 1; any other result code shows the same page
    // again.
    while (step != 4) {
        std::unique_ptr<QDialog> page;
        if (step == 1) {
            auto* p = new TfWizard1(&resources);
            // The hook is copied into the page before it runs.
            p->OnUserListChanged = WizardHooks().UserListChanged;
            page.reset(p);
        } else if (step == 2) {
            page.reset(new TfWizard2(&resources));
        } else {
            page.reset(new TfWizard3(&resources));
        }
        result = page->exec();
        // The page is destroyed before the next is built, so only one wizard page exists at a
        // time.
        page.reset();
        // In account-only mode just the account page runs, and any result ends the loop.
        if (start == wsAccountOnly) {
            // Skin and avatar were chosen before: the account goes on from here.
            if (result == wrNext) {
                FinishWizard();
                result = wrEnd;
            }
            break;
        }
        if (result == wrNext)
            ++step;
        else if (result == wrEnd)
            break;
        else if (result == wrBack)
            step = std::max(1, step - 1);
        else if (result == wrBackTwo)
            step = std::max(1, step - 2);
    }
    // The account page may have chosen the language.
    OpenLanguage(Settings::Language.String());
    return result;
}
