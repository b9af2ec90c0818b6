/*
 * Checks a skin's description and files before the skin is used, and applies the open description
 * to the main window and every other skinned window. CheckSkinStructure walks the sections in a
 * fixed order through TIniChecker and the require helpers, so the problem reported is the earliest
 * one in that order. Each picture goes through ValidateSkinPicture, which screens a bitmap's
 * header against the file size before QImageReader decodes it. At run time ChangeSkin writes the
 * setting and reopens the description through SelectCurrentSkin. Only then do the main window,
 * chat colours, console and template windows read their values from it.
 */
#include "ui/widgets/skin.h"

#include "config/appdir.h"
#include "config/fileutil.h"
#include "config/ini.h"
#include "config/inichecker.h"
#include "config/lang.h"
#include "config/settings.h"
#include "config/skinconfig.h"
#include "ui/widgets/appstate.h"
#include "ui/widgets/coolform.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/listboxwsb.h"
#include "ui/widgets/regiontype.h"
#include "ui/widgets/skincolor.h"
#include "ui/widgets/talvoanimbutton.h"
#include "ui/widgets/vorlage.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QtEndian>

namespace {
// Stores the reason only when the caller asked for one, and always returns false so that a check
// can end with return fail(...).
bool fail(QString* why, const QString& text)
{
    if (why)
        *why = text;
    return false;
}

// The header of a Windows bitmap against the file's size: a bitmap that
// announces more pixels than it holds is refused before decoding.
bool checkBmpHeader(QFile& f, QString* why)
{
    const qint64 size = f.size();
    // Peeks instead of reading, so the file position stays at 0 for the decoder. The 54 bytes
    // cover the 14-byte file header and a 40-byte info header, but a shorter file may still hold
    // the 12-byte core header.
    const QByteArray h = f.peek(14 + 40);
    if (h.size() < 14 + 12)
        return fail(why, QStringLiteral("bitmap header truncated"));
    const char* p = h.constData();
    // Offset 10 holds where the pixels begin. Offset 14 opens the info header with its own size,
    // which decides where width, height and depth are read from.
    const quint32 offBits = qFromLittleEndian<quint32>(p + 10);
    const quint32 infoSize = qFromLittleEndian<quint32>(p + 14);
    qint64 width = 0, height = 0;
    quint16 bits = 0;
    quint32 compression = 0;
    // Size 12 is the core header with 16-bit sides. Size 40 and above all share the 40-byte layout
    // at the same offsets.
    if (infoSize == 12) {
        width = qFromLittleEndian<quint16>(p + 18);
        height = qFromLittleEndian<qint16>(p + 20);
        bits = qFromLittleEndian<quint16>(p + 24);
    } else if (infoSize >= 40) {
        if (h.size() < 14 + 40)
            return fail(why, QStringLiteral("bitmap header truncated"));
        width = qFromLittleEndian<qint32>(p + 18);
        height = qFromLittleEndian<qint32>(p + 22);
        bits = qFromLittleEndian<quint16>(p + 28);
        compression = qFromLittleEndian<quint32>(p + 30);
    } else {
        return fail(why, QStringLiteral("unknown bitmap header size %1").arg(infoSize));
    }
    // A negative height marks a top-down bitmap, so only the magnitude counts: -200 gives 200
    // rows.
    const qint64 absHeight = height < 0 ? -height : height;
    if (width <= 0 || absHeight == 0 || width > kMaxSkinPictureSide || absHeight > kMaxSkinPictureSide)
        return fail(why, QStringLiteral("absurd bitmap size %1 x %2").arg(width).arg(height));
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return fail(why, QStringLiteral("unsupported colour depth %1").arg(bits));
    // The pixels may not start inside the headers or past the end of the file.
    if (offBits < 14 + infoSize || offBits > size)
        return fail(why, QStringLiteral("pixel data offset outside the file"));
    // Only compressions 0, 3 and 6 have a pixel size that follows from the header; any other
    // compression is left to the decoder. Rows are padded to 4 bytes: width 101 at 24 bits gives
    // (2424 + 31) / 32 * 4 = 304 bytes a row, so 100 rows need 30,400 bytes after offBits.
    if (compression == 0 || compression == 3 || compression == 6) {
        const qint64 stride = ((width * bits + 31) / 32) * 4;
        if (offBits + stride * absHeight > size)
            return fail(why, QStringLiteral("bitmap truncated: %1 bytes of pixels announced, %2 present")
                                 .arg(stride * absHeight)
                                 .arg(size - offBits));
    }
    return true;
}

// The key must name an existing file that ValidateSkinPicture accepts. The exception carries the
// key's value, not the reason the picture check found.
void requirePicture(const TIniChecker& chk, const QString& section, const QString& key)
{
    chk.RequireFile(section, key);
    const QString path = chk.FilePath(section, key);
    if (path.isEmpty())
        return; // "0": no picture
    if (!ValidateSkinPicture(path))
        throw EIniChecker(EIniChecker::ikInvalidValue, chk.Path(), section, key, chk.Value(section, key));
}

// Works like requirePicture for a region file. The file is parsed into a throwaway QRegion only to
// prove that ReadRegionFile can read it.
void requireRegion(const TIniChecker& chk, const QString& section, const QString& key)
{
    chk.RequireFile(section, key);
    const QString path = chk.FilePath(section, key);
    if (path.isEmpty())
        return;
    QRegion r;
    if (!ReadRegionFile(path, r))
        throw EIniChecker(EIniChecker::ikInvalidValue, chk.Path(), section, key, chk.Value(section, key));
}

// Keys are checked in list order, so the first bad one is the one reported.
void requireIntegers(const TIniChecker& chk, const QString& section, std::initializer_list<const char*> keys)
{
    for (const char* k : keys)
        chk.RequireInteger(section, QLatin1String(k));
}
} // namespace

const QStringList& SkinButtonSections()
{
    // Built once, on the first call. CheckSkinStructure follows this order, which decides which
    // section's problem is reported first.
    static const QStringList s = {
        QStringLiteral("Minimize"),    QStringLiteral("Maximize"),   QStringLiteral("Close"),
        QStringLiteral("Help"),        QStringLiteral("Modules"),    QStringLiteral("News"),
        QStringLiteral("Messenger"),   QStringLiteral("Channels"),   QStringLiteral("Options"),
        QStringLiteral("Connect"),     QStringLiteral("DisConnect"), QStringLiteral("UserlistUp"),
        QStringLiteral("UserlistDown")};
    return s;
}

bool ValidateSkinPicture(const QString& path, QString* why)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return fail(why, QStringLiteral("cannot open"));
    // Only files that start with the bitmap signature get the header check; every other format
    // goes straight to QImageReader.
    if (f.peek(2) == "BM" && !checkBmpHeader(f, why))
        return false;
    QImageReader reader(&f);
    // size() comes from the header alone. When a format cannot tell its size, the result is
    // invalid, this bound is skipped and the full decode decides.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxSkinPictureSide || size.height() > kMaxSkinPictureSide))
        return fail(why, QStringLiteral("absurd picture size"));
    QImage img;
    // The full decode is what proves the file usable, and the reader's own error text becomes the
    // reason.
    if (!reader.read(&img) || img.isNull())
        return fail(why, reader.errorString());
    return true;
}

void CheckSkinStructure(const QString& programDir, const QString& skin)
{
    // The slash is added so that a directory given with or without one yields the same relative
    // lookup.
    QString dir = programDir;
    if (!dir.isEmpty() && !dir.endsWith(u'/'))
        dir += u'/';
    const TIniChecker chk(FindFileCI(dir, QStringLiteral("skins/%1/%1.tsi").arg(skin)));

    for (const QString& s : SkinButtonSections()) {
        chk.RequireSection(s);
        requirePicture(chk, s, QStringLiteral("off1"));
        // The count gives how many numbered keys follow: 3 means over1, over2 and over3 must each
        // name a valid picture.
        const int over = chk.RequireSeries(s, QStringLiteral("over"));
        for (int i = 1; i <= over; ++i)
            requirePicture(chk, s, QStringLiteral("over%1").arg(i));
        // A sound only has to exist; its content is not checked.
        chk.RequireFile(s, QStringLiteral("oversound"));
        const int click = chk.RequireSeries(s, QStringLiteral("click"));
        for (int i = 1; i <= click; ++i)
            requirePicture(chk, s, QStringLiteral("click%1").arg(i));
        chk.RequireFile(s, QStringLiteral("clicksound"));
        requireIntegers(chk, s, {"Left", "Top", "Width", "Height", "Interval"});
    }

    const QString client = QStringLiteral("Client");
    // Client holds the main window's picture and outline region, which ApplySkinToMainWindow reads
    // back.
    requirePicture(chk, client, QStringLiteral("BMP"));
    requireRegion(chk, client, QStringLiteral("Mask"));
    chk.RequireInteger(client, QStringLiteral("TransparentColor"));

    requireIntegers(chk, QStringLiteral("TID"), {"Left", "Top", "Textcolor", "Width", "Height"});
    requireIntegers(
        chk, QStringLiteral("Userlist"),
        {"Left", "Top", "Width", "Height", "Textcolor", "BackColor", "HighlightBackColor", "HighlightTextColor"});

    const QString m = QStringLiteral("Maximized");
    requirePicture(chk, m, QStringLiteral("CornerLeftBottom"));
    requireIntegers(chk, m, {"CornerLeftBottomwidth", "CornerLeftBottomheight"});
    requirePicture(chk, m, QStringLiteral("CornerLeftTop"));
    requirePicture(chk, m, QStringLiteral("CornerRightBottom"));
    requireIntegers(chk, m, {"CornerRightBottomWidth", "CornerRightBottomHeight"});
    for (const char* k : {"BgTile", "Tab", "Edge", "EdgeBottom"})
        requirePicture(chk, m, QLatin1String(k));
    requireIntegers(chk, m, {"EdgeHeight", "EdgeWidth"});
    for (const char* k : {"Cascade", "Tile", "Channel", "OneToOne", "Modules", "Beat"})
        requirePicture(chk, m, QLatin1String(k));

    requireIntegers(
        chk, QStringLiteral("Windows"),
        {"WindowColor", "BorderTop", "BorderBottom", "CloseOff", "CloseOn", "ContentColor", "ContentTextColor"});
}

// The button pointers are left null for the main window to fill in, and ApplySkinToMainWindow
// skips any that stay null. Hint is the number of the console language text used as the tooltip.
QList<TMainSkinParts::Button> MainWindowButtons()
{
    // The news button's hint is set a second time after the messenger's in
    // the order the main window has always used, so it ends as text 37.
    return {{nullptr, QStringLiteral("Minimize"), 29},   {nullptr, QStringLiteral("Maximize"), 30},
            {nullptr, QStringLiteral("Close"), 31},      {nullptr, QStringLiteral("News"), 37},
            {nullptr, QStringLiteral("Channels"), 33},   {nullptr, QStringLiteral("Modules"), 34},
            {nullptr, QStringLiteral("Options"), 35},    {nullptr, QStringLiteral("Messenger"), 36},
            {nullptr, QStringLiteral("UserlistUp"), 38}, {nullptr, QStringLiteral("UserlistDown"), 39},
            {nullptr, QStringLiteral("Help"), 40},       {nullptr, QStringLiteral("Connect"), 41}};
}

bool SelectCurrentSkin()
{
    // Trimmed so that stray spaces in the setting do not change the folder that is looked up.
    const QString skin = Settings::Skin.String().trimmed();
    return OpenSkin(skin);
}

void ApplySkinToMainWindow(const TMainSkinParts& parts)
{
    const QString client = QStringLiteral("Client");
    if (parts.CoolForm) {
        // A picture that fails to load leaves the form's size alone, but it is still handed to the
        // CoolForm.
        const QPixmap picture(SkinReadPath(client, QStringLiteral("BMP")));
        if (!picture.isNull() && parts.Form)
            parts.Form->setFixedSize(picture.size());
        parts.CoolForm->SetPicture(picture);
        // A skin without a region file ("0") is rectangular; a region file
        // that cannot be read leaves the outline as it was.
        const QString mask = SkinReadString(client, QStringLiteral("Mask")).trimmed();
        if (mask.isEmpty() || mask == QLatin1String("0"))
            parts.CoolForm->ApplyRegion(QRegion());
        else
            parts.CoolForm->LoadRegionFile(SkinReadPath(client, QStringLiteral("Mask")));
    }
    if (QLabel* l = parts.TidLabel) {
        const QString t = QStringLiteral("TID");
        l->setGeometry(SkinReadInteger(t, QStringLiteral("Left")), SkinReadInteger(t, QStringLiteral("Top")),
                       SkinReadInteger(t, QStringLiteral("Width")), SkinReadInteger(t, QStringLiteral("Height")));
        // The label's background is transparent so the skin picture behind it shows through; only
        // the text colour comes from the skin.
        l->setAttribute(Qt::WA_TranslucentBackground);
        l->setAutoFillBackground(false);
        QPalette pal = l->palette();
        // Colours are Windows integers, so 255 (0x0000FF) becomes pure red.
        pal.setColor(QPalette::WindowText, TColorToQColor(SkinReadInteger(t, QStringLiteral("TextColor"))));
        l->setPalette(pal);
    }
    if (TListBoxWSB* u = parts.UserList) {
        const QString s = QStringLiteral("Userlist");
        u->setGeometry(SkinReadInteger(s, QStringLiteral("Left")), SkinReadInteger(s, QStringLiteral("Top")),
                       SkinReadInteger(s, QStringLiteral("Width")), SkinReadInteger(s, QStringLiteral("Height")));
        QPalette pal = u->palette();
        pal.setColor(QPalette::Text, TColorToQColor(SkinReadInteger(s, QStringLiteral("TextColor"))));
        pal.setColor(QPalette::Base, TColorToQColor(SkinReadInteger(s, QStringLiteral("BackColor"))));
        pal.setColor(QPalette::Highlight, TColorToQColor(SkinReadInteger(s, QStringLiteral("HighlightBackColor"))));
        pal.setColor(QPalette::HighlightedText,
                     TColorToQColor(SkinReadInteger(s, QStringLiteral("HighlightTextColor"))));
        u->setPalette(pal);
    }
    // Read once, because every button loads its pictures from the same skin, each under its own
    // section.
    const QString skin = SkinName();
    for (const TMainSkinParts::Button& b : parts.Buttons) {
        if (!b.Button)
            continue;
        b.Button->SetSkin(skin, b.Section);
        b.Button->setCursor(Qt::PointingHandCursor);
        // Sounds follow the setting as it is at apply time; this code does not pick up a later
        // change.
        b.Button->setPlaySounds(UiState().SoundsEnabled);
        // The tooltip text comes from the console group, for example text 31 for Close.
        b.Button->setToolTip(LangText(QStringLiteral("console"), b.Hint));
    }
}

bool ChangeSkin(const QString& name, const TMainSkinParts* mainWindow)
{
    // Checked before anything is written, so a missing skin leaves both the setting and the open
    // description as they were.
    if (!QFileInfo(SkinDescriptionPath(name)).isFile())
        return false;
    // Written first because SelectCurrentSkin reads the name back from the setting.
    Settings::Skin.WriteString(name);
    if (!SelectCurrentSkin())
        return false;
    if (mainWindow)
        ApplySkinToMainWindow(*mainWindow);
    // Chat colours, the console and the template windows all read from the newly opened
    // description, so they must come after SelectCurrentSkin.
    ResolveChatColors();
    if (TForm_Maximized* console = ConsoleWindow()) {
        console->skin_init();
        console->skin_refresh();
        console->update();
    }
    Tvorlage::RefreshAllSkins();
    return true;
}
