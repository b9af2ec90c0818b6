/*
 * Builds the fixed-size about dialog: a drawn logo, the version text, a fixed line, an Okay button
 * and a TSecretPanel that scrolls lines upward on a 100 ms timer. The dialog fills the panel from
 * the language section About and lets it cycle. A left click on the logo, caught by an event
 * filter, swaps in the credits with Cycle off. When those have scrolled out, the panel's OnStop
 * reloads the about text and resumes cycling; FCredits makes sure only a credits run does this.
 * Showing the dialog starts the scroll, and closing or hiding it stops the timer.
 */
#include "ui/widgets/about_dlg.h"

#include "config/lang.h"
#include "config/skinconfig.h"
#include "ui/widgets/appstate.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/imageover.h"
#include "ui/widgets/skincolor.h"

#include <QHideEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

namespace {
// Names of the people behind the program, shown after a click on the logo.
const char* const kCredits[] = {
    "Programming:",
    "  the Talvo client team",
    "Graphics and skins:",
    "  the Talvo design team",
    "",
    "Thanks to:",
    "  everyone who tested and translated",
};

// Forwards a click on the logo.
class TClickFilter : public QObject {
public:
    TClickFilter(QObject* parent, std::function<void()> onClick) : QObject(parent), FOnClick(std::move(onClick)) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Only a left press counts, and it is consumed so the image never sees it; every other
        // event passes on.
        if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
            FOnClick();
            return true;
        }
        return false;
    }

private:
    std::function<void()> FOnClick;
};
} // namespace

// ---------------------------------------------------------------------------

TSecretPanel::TSecretPanel(QWidget* parent) : QWidget(parent)
{
    // One pixel per 100 ms. A panel 89 pixels high with 10 lines of 15 pixels needs 89 + 150 + 1 =
    // 240 steps, 24 seconds, per pass.
    FTimer.setInterval(100);
    connect(&FTimer, &QTimer::timeout, this, &TSecretPanel::Step);
}

int TSecretPanel::textHeight() const
{
    // Line count times line spacing; empty Lines gives 0.
    return int(Lines.size()) * fontMetrics().lineSpacing();
}

void TSecretPanel::Start()
{
    // Offset 0 puts the first line's top at y = height, just below the visible area.
    FOffset = 0;
    FTimer.start();
    update();
}

void TSecretPanel::Stop()
{
    FTimer.stop();
}

void TSecretPanel::Step()
{
    ++FOffset;
    // The text enters from the bottom edge and leaves at the top.
    if (FOffset > height() + textHeight()) {
        // With Cycle on, the text restarts from the bottom; otherwise one pass ends here.
        if (Cycle) {
            FOffset = 0;
        } else {
            FTimer.stop();
            update();
            // OnStop runs last, after the timer has stopped, so it may refill Lines and call Start
            // again, as the dialog's handler does.
            if (OnStop)
                OnStop(*this);
            return;
        }
    }
    update();
}

void TSecretPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setClipRect(rect());
    p.setPen(palette().color(QPalette::WindowText));
    const int ls = fontMetrics().lineSpacing();
    // The first line's top lies FOffset pixels above the bottom edge; for example, height 89 and
    // offset 20 give y = 69.
    int y = height() - FOffset;
    for (const QString& line : Lines) {
        // Lines wholly above or below the panel are skipped; the clip rect trims the partly
        // visible ones.
        if (y + ls > 0 && y < height())
            p.drawText(QRect(4, y, width() - 8, ls), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += ls;
    }
}

// ---------------------------------------------------------------------------

QPixmap TAbout_dlg::Logo(int size)
{
    // Every shape scales with size except the 1.2 pen width and the 1.5 corner radii.
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QLinearGradient g(0, 0, 0, s);
    g.setColorAt(0, QColor(0x6F, 0xC3, 0xFF));
    g.setColorAt(1, QColor(0x10, 0x4E, 0x9C));
    p.setPen(QPen(QColor(0x0A, 0x2A, 0x55), 1.2));
    p.setBrush(g);
    p.drawEllipse(QRectF(1, 1, s - 2, s - 2));
    // A "T" cut into the disc.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The cross bar of the T, then the stem, which is centred: 0.435 + 0.13 / 2 = 0.5 of the
    // width.
    p.drawRoundedRect(QRectF(s * 0.24, s * 0.25, s * 0.52, s * 0.13), 1.5, 1.5);
    p.drawRoundedRect(QRectF(s * 0.435, s * 0.25, s * 0.13, s * 0.52), 1.5, 1.5);
    return pm;
}

TAbout_dlg::TAbout_dlg(QWidget* owner) : Tvorlage(owner, QStringLiteral("About_dlg"))
{
    setFixedSize(330, 250);
    SetUserResizable(false);
    max->hide(); // a dialog of one size
    const TSkinColors& c = SkinColors();

    Panel1 = new QWidget(Panel);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setAutoFillBackground(true);
    // FormShow sets this again after the base show, so Panel1 matches Panel's size at that point.
    Panel1->setGeometry(Panel->rect());
    {
        QPalette pal = Panel1->palette();
        pal.setColor(QPalette::Window, TColorToQColor(c.ContentColor));
        pal.setColor(QPalette::WindowText, TColorToQColor(c.ContentTextColor));
        Panel1->setPalette(pal);
    }

    Image1 = new TImageOver(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(8, 8, 33, 33);
    Image1->setPixmap(Logo(33));
    Image1->setCursor(Qt::PointingHandCursor);
    // The filter is parented to Image1, so it is deleted with the image.
    Image1->installEventFilter(new TClickFilter(Image1, [this] { ShowCredits(); }));

    Label1 = new QLabel(Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    {
        QFont f = Label1->font();
        f.setBold(true);
        f.setPixelSize(16);
        Label1->setFont(f);
        QPalette pal = Label1->palette();
        pal.setColor(QPalette::WindowText, TColorToQColor(c.CloseOff));
        Label1->setPalette(pal);
    }
    Label1->setText(UiState().VersionText);
    Label1->setGeometry(48, 16, 262, 22);

    Label2 = new QLabel(Panel1);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setText(QStringLiteral("Chats, messages and more."));
    Label2->setGeometry(80, 56, 230, 18);

    SecretPanel1 = new TSecretPanel(Panel1);
    SecretPanel1->setObjectName(QStringLiteral("SecretPanel1"));
    SecretPanel1->setGeometry(8, 80, 302, 89);
    SecretPanel1->OnStop = [this](TSecretPanel&) {
        // OnStop fires after every pass that does not cycle; only a run started by ShowCredits
        // brings back the about text and turns cycling on again.
        if (!FCredits)
            return;
        FCredits = false;
        LoadAboutText();
        SecretPanel1->Cycle = true;
        SecretPanel1->Start();
    };

    OkayButton = new TFlatButtonTalvo(Panel1);
    OkayButton->setObjectName(QStringLiteral("OkayButton"));
    OkayButton->setText(QStringLiteral("Okay"));
    OkayButton->setGeometry(232, 184, 75, 25);
    {
        QPalette pal = OkayButton->palette();
        pal.setColor(QPalette::ButtonText, TColorToQColor(c.CloseOff));
        OkayButton->setPalette(pal);
    }
    connect(OkayButton, &QAbstractButton::clicked, this, [this] { setModalResult(mrCancel); });

    SetWindowCaption(this, QStringLiteral("About Talvo"));
    LoadAboutText();
}

TAbout_dlg::~TAbout_dlg() = default;

void TAbout_dlg::LoadAboutText()
{
    SecretPanel1->Lines.clear();
    // Reads L0, L1, ... and stops at the first key whose text is empty, so any gap in the keys
    // ends the text there.
    for (int n = 0;; ++n) {
        const QString key = QStringLiteral("L") + QString::number(n);
        const QString line = LangTextByKey(QStringLiteral("About"), key);
        if (line.isEmpty())
            break;
        SecretPanel1->Lines << line;
    }
    SecretPanel1->update();
}

void TAbout_dlg::ShowCredits()
{
    SecretPanel1->Lines.clear();
    for (const char* l : kCredits)
        SecretPanel1->Lines << QLatin1String(l);
    // The credits run once, and FCredits tells OnStop to restore the about text afterwards. A
    // click during the credits restarts them from the bottom.
    SecretPanel1->Cycle = false;
    FCredits = true;
    SecretPanel1->Start();
}

void TAbout_dlg::FormShow()
{
    Tvorlage::FormShow();
    // Sized again here, after the base class has shown the form, so Panel1 covers Panel at its
    // shown size.
    Panel1->setGeometry(Panel->rect());
    SecretPanel1->Start();
}

void TAbout_dlg::FormClose(TCloseAction& action)
{
    Tvorlage::FormClose(action);
    SecretPanel1->Stop();
}

void TAbout_dlg::hideEvent(QHideEvent* event)
{
    // Stopped on hide as well as on close, so the timer never ticks for a hidden dialog.
    SecretPanel1->Stop();
    Tvorlage::hideEvent(event);
}
