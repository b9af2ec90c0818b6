// Profile pages 3 (hobbies and interests) and 4 (technical data).
#include "config/ini.h"
#include "config/lang.h"
#include "config/settings.h"
#include "platform/platform.h"
#include "ui/settings/profilepages.h"
#include "ui/settings/profilesync.h"
#include "ui/widgets/fieldguard.h"
#include "ui/widgets/flatbuttontalvo.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>

namespace {
// Page 3 keeps its categories in their own Hobbies section, while Likes and Dislikes stay in
// Profile, the section that page 4 uses too.
const QString kProfile = QStringLiteral("Profile");
const QString kHobbies = QStringLiteral("Hobbies");
// A one-character string of the profile item separator, which joins the three likes and the three
// dislikes.
const QString kSepB6 = QString(QChar(kProfileItemSep));

// The stored key of check box i (18 categories, then Other).
QString categoryKey(int i)
{
    // QStringList::value gives an empty key when i is past the end of the category list.
    return HobbyCategories().value(i);
}

// Always three parts: missing ones become empty and extra ones are dropped. "a<sep>b" gives a, b
// and an empty third; the default of two separators gives three empty parts.
QStringList threeParts(const QString& stored)
{
    QStringList p = stored.split(kSepB6);
    while (p.size() < 3)
        p << QString();
    return p.mid(0, 3);
}
} // namespace

TWizard_page3::TWizard_page3(QWidget* owner) : TProfileWindow(3, owner)
{
    const auto refused = [this](const QString& m) {
        if (Information)
            Information(m);
    };
    auto* categories = new QGroupBox(T(3), Panel);
    auto* grid = new QGridLayout(categories);
    // Entry 18 is Other; entries 0 to 17 are the language's categories. Two per row, so Other
    // lands in row 9, column 0.
    for (int i = 0; i < 19; ++i) {
        const bool other = i == 18;
        QString caption = other ? T(4) : TKey(QStringLiteral("H%1").arg(i + 1));
        // A category with no language caption falls back to T(2).
        auto* box = new QCheckBox(caption.isEmpty() ? T(2) : caption, categories);
        box->setObjectName(QStringLiteral("Box_") + categoryKey(i));
        auto* detail = new QComboBox(categories);
        detail->setObjectName(QStringLiteral("Detail_") + categoryKey(i));
        detail->setEditable(true);
        // The interests string separates the categories with it.
        GuardField(detail->lineEdit(), TFieldRule::Ansi, refused, kSepB6);
        if (!other) {
            // The suggestions are keys H<n>-0, H<n>-1 and so on, up to the first empty one; Other
            // gets none.
            for (int n = 0;; ++n) {
                const QString d = TKey(QStringLiteral("H%1-%2").arg(i + 1).arg(n));
                if (d.isEmpty())
                    break;
                detail->addItem(d);
            }
        }
        // The two spare categories exist only where the language names them.
        if (i >= 16 && !other && caption.isEmpty()) {
            box->hide();
            detail->hide();
        }
        // The connection made here enables the detail when its box is checked. The loading loop
        // below checks boxes after this point, so every stored category also opens its detail.
        detail->setEnabled(false);
        connect(box, &QCheckBox::toggled, detail, &QWidget::setEnabled);
        Boxes << box;
        Details << detail;
        grid->addWidget(box, i / 2, (i % 2) * 2);
        grid->addWidget(detail, i / 2, (i % 2) * 2 + 1);
    }
    auto* likes = new QGroupBox(T(5), Panel);
    auto* lg = new QGridLayout(likes);
    lg->addWidget(new QLabel(T(6), likes), 0, 0);
    lg->addWidget(new QLabel(T(7), likes), 1, 0);
    for (int i = 0; i < 3; ++i) {
        auto* l = new QLineEdit(likes);
        auto* d = new QLineEdit(likes);
        l->setObjectName(QStringLiteral("Likes%1").arg(i));
        d->setObjectName(QStringLiteral("Dislikes%1").arg(i));
        // The parts are joined by the separator: it cannot be typed.
        for (QLineEdit* e : {l, d})
            GuardField(e, TFieldRule::Ansi, refused, kSepB6);
        Likes << l;
        Dislikes << d;
        lg->addWidget(l, 0, i + 1);
        lg->addWidget(d, 1, i + 1);
    }
    auto* body = new QVBoxLayout;
    body->addWidget(categories, 1);
    body->addWidget(likes);
    Finish(body);

    for (int i = 0; i < 19; ++i) {
        const QString v = IniReadString(kHobbies, categoryKey(i));
        // A category counts as chosen when its stored value is non-empty. "X" means chosen with no
        // detail and shows as an empty detail, so a detail typed as "X" comes back empty.
        Boxes[i]->setChecked(!v.isEmpty());
        Details[i]->setCurrentText(v == QLatin1String("X") ? QString() : v);
    }
    const QStringList l = threeParts(IniReadStringDef(kProfile, QStringLiteral("Likes"), kSepB6 + kSepB6));
    const QStringList d = threeParts(IniReadStringDef(kProfile, QStringLiteral("Dislikes"), kSepB6 + kSepB6));
    for (int i = 0; i < 3; ++i) {
        Likes[i]->setText(l[i]);
        Dislikes[i]->setText(d[i]);
    }
}

bool TWizard_page3::Save()
{
    const bool send = Settings::ProfileToSend.Bool();
    bool changed = false;
    // Unchecked stores an empty value, checked with no detail stores "X", and otherwise the detail
    // text is stored, the mapping the constructor reverses.
    for (int i = 0; i < 19; ++i) {
        const QString detail = Details[i]->currentText();
        const QString value = !Boxes[i]->isChecked() ? QString() : detail.isEmpty() ? QStringLiteral("X") : detail;
        if (value != IniReadString(kHobbies, categoryKey(i))) {
            IniWriteString(kHobbies, categoryKey(i), value);
            changed = true;
        }
    }
    // The categories travel together: the whole Interests string is sent once, after every
    // category has been written, and only when at least one category changed and the profile is on
    // the server.
    if (changed && send)
        SendField(QStringLiteral("Interests"), InterestsString(HobbyCategories()));
    const auto joined = [](const QList<QLineEdit*>& f) {
        return f[0]->text() + kSepB6 + f[1]->text() + kSepB6 + f[2]->text();
    };
    for (const auto& [key, fields] :
         {std::pair{QStringLiteral("Likes"), Likes}, std::pair{QStringLiteral("Dislikes"), Dislikes}}) {
        const QString value = joined(fields);
        // A missing key compares against two separators, so three empty edits write nothing.
        if (value == IniReadStringDef(kProfile, key, kSepB6 + kSepB6))
            continue;
        IniWriteString(kProfile, key, value);
        if (send)
            SendField(key, value);
    }
    // Page 3 never refuses a save.
    return true;
}

// Page 4 ---------------------------------------------------------------------

namespace {
const char* const kResolutions[] = {"800 x 600",  "960 x 720",   "1024 x 768",  "1152 x 864",
                                    "1280 x 960", "1280 x 1024", "1600 x 1024", "1600 x 1200"};

// True only for text that converts to a number and is at least 0: "586" and "0" are true, while
// "-1" and "P5" are false.
bool isNonNegativeNumber(const QString& s)
{
    bool ok = false;
    return s.toDouble(&ok) >= 0 && ok;
}
} // namespace

TWizard_page4::TWizard_page4(QWidget* owner) : TProfileWindow(4, owner)
{
    const auto refused = [this](const QString& m) {
        if (Information)
            Information(m);
    };
    const auto edit = [&](const char* name) {
        auto* e = new QLineEdit(Panel);
        e->setObjectName(QLatin1String(name));
        GuardField(e, TFieldRule::Ansi, refused);
        return e;
    };
    Processor = new QComboBox(Panel);
    Processor->setObjectName(QStringLiteral("Processor"));
    Processor->setEditable(true);
    GuardField(Processor->lineEdit(), TFieldRule::Ansi, refused);
    for (int n = 0;; ++n) {
        const QString p = TKey(QStringLiteral("P%1").arg(n));
        if (p.isEmpty())
            break;
        Processor->addItem(p);
    }
    CpuSpeed = edit("CpuSpeed");
    MemorySize = edit("MemorySize");
    VideoCard = edit("VideoCard");
    VideoMemory = edit("VideoMemory");
    // These three fields take only digits, '%', the apostrophe and '.'.
    for (QLineEdit* e : {CpuSpeed, MemorySize, VideoMemory})
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9%'.]*")), e));
    Resolution = new QComboBox(Panel);
    Resolution->setObjectName(QStringLiteral("Resolution"));
    // Adding the first item makes it current, so "800 x 600" stays selected unless loading finds a
    // listed resolution.
    for (const char* r : kResolutions)
        Resolution->addItem(QLatin1String(r));
    WinVersion = edit("WinVersion");
    WebCamYes = new QRadioButton(T(10), Panel);
    WebCamNo = new QRadioButton(T(11), Panel);
    auto* cam = new QButtonGroup(this);
    cam->addButton(WebCamYes);
    cam->addButton(WebCamNo);
    WebCamType = edit("WebCamType");
    // The type field is open only while Yes is checked.
    connect(WebCamYes, &QRadioButton::toggled, WebCamType, &QWidget::setEnabled);
    OtherComp = new QPlainTextEdit(Panel);
    OtherComp->setObjectName(QStringLiteral("OtherComp"));
    GuardText(OtherComp, refused);

    auto* form = new QFormLayout;
    form->addRow(T(2), Processor);
    form->addRow(T(3), CpuSpeed);
    form->addRow(T(4), MemorySize);
    form->addRow(T(5), VideoCard);
    form->addRow(T(6), Resolution);
    form->addRow(T(7), VideoMemory);
    form->addRow(T(8), WinVersion);
    auto* camRow = new QHBoxLayout;
    camRow->addWidget(WebCamYes);
    camRow->addWidget(WebCamNo);
    camRow->addWidget(WebCamType, 1);
    form->addRow(T(9), camRow);
    form->addRow(T(12), OtherComp);
    Finish(form);
    // Page 4's confirm button shows its own text, T(13), instead of the common confirm text.
    ConfirmButton->setText(T(13));

    TPlatform& platform = Platform();
    QString processor = IniReadString(kProfile, QStringLiteral("PROCESSOR"));
    // An empty or purely numeric stored processor, such as "586", is replaced by the name taken
    // from the platform's CPU information.
    if (processor.isEmpty() || isNonNegativeNumber(processor))
        processor = ProcessorName(platform.CpuInfo());
    Processor->setCurrentText(processor);
    QString speed = IniReadString(kProfile, QStringLiteral("CPUSPEED"));
    if (speed.isEmpty()) {
        const int mhz = platform.MeasureCpuMHz();
        // If the measurement gives 0 or less, the field stays empty.
        speed = mhz > 0 ? QString::number(mhz) : QString();
    }
    // Only the text before the first comma is kept, so "2400,5" shows as 2400.
    CpuSpeed->setText(speed.section(u',', 0, 0));
    QString memory = IniReadString(kProfile, QStringLiteral("MEMORYSIZE"));
    if (memory.isEmpty() || memory == QLatin1String("0"))
        memory = QString::number(MemTotalBytes(platform.MemInfo()) / (1024 * 1024) + 1);
    MemorySize->setText(memory);
    // The video card, the resolution and the video memory are stored in one value, joined by the
    // item separator.
    const QStringList video = IniReadString(kProfile, QStringLiteral("VIDEODISPLAY")).split(QChar(kProfileItemSep));
    VideoCard->setText(video.value(0));
    QString resolution = video.value(1);
    // A stored resolution that is not in the list is replaced by the screen size. If that is not
    // listed either, as with "1920 x 1080", the combo keeps its first item.
    if (Resolution->findText(resolution) < 0) {
        const TScreenInfo s = platform.Screen();
        resolution = QStringLiteral("%1 x %2").arg(s.Width).arg(s.Height);
    }
    if (Resolution->findText(resolution) >= 0)
        Resolution->setCurrentIndex(Resolution->findText(resolution));
    VideoMemory->setText(video.value(2));
    QString version = IniReadString(kProfile, QStringLiteral("WinVersion"));
    WinVersion->setText(version.isEmpty() ? platform.SystemVersion() : version);
    const QString webcam = IniReadString(kProfile, QStringLiteral("WebCam"));
    // An empty stored WebCam value means No; "X" means Yes with no type given.
    WebCamYes->setChecked(!webcam.isEmpty());
    WebCamNo->setChecked(webcam.isEmpty());
    WebCamType->setEnabled(!webcam.isEmpty());
    WebCamType->setText(webcam == QLatin1String("X") ? QString() : webcam);
    OtherComp->setPlainText(IniReadString(kProfile, QStringLiteral("OtherComp")));
}

bool TWizard_page4::Save()
{
    // Unlike the store on the other pages, this one sends every change regardless of
    // ProfileToSend, and a missing key compares as empty.
    const auto store = [](const char* key, const QString& value, bool send = true) {
        const QString k = QLatin1String(key);
        if (value == IniReadString(kProfile, k))
            return;
        IniWriteString(kProfile, k, value);
        if (send)
            SendField(k, value);
    };
    store("PROCESSOR", Processor->currentText());
    store("CPUSpeed", CpuSpeed->text());
    store("MemorySize", MemorySize->text());
    store("VIDEODISPLAY", VideoCard->text() + QChar(kProfileItemSep) + Resolution->currentText() +
                              QChar(kProfileItemSep) + VideoMemory->text());
    // The system version is stored but never sent.
    store("WinVersion", WinVersion->text(), false);
    // The value is empty for No and "X" for Yes with no type, as the constructor reads it back.
    store("WebCam", WebCamYes->isChecked() ? (WebCamType->text().isEmpty() ? QStringLiteral("X") : WebCamType->text())
                                           : QString());
    store("OtherComp", ProfileLineText(OtherComp->toPlainText()));
    return true;
}

int OpenProfilePage(int page)
{
    // The page is owned here and deleted when ShowModal returns, so any callback that outlives it
    // must not use the page.
    std::unique_ptr<TProfileWindow> w;
    switch (page) {
    case 1:
        w = std::make_unique<TWizard_page1>();
        break;
    case 2:
        w = std::make_unique<TWizard_page2>();
        break;
    case 3:
        w = std::make_unique<TWizard_page3>();
        break;
    case 4:
        w = std::make_unique<TWizard_page4>();
        break;
    // Any number other than 1 to 4 opens nothing and reports cancel.
    default:
        return Tvorlage::mrCancel;
    }
    return w->ShowModal();
}
