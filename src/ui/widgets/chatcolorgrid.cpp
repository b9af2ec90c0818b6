/*
 * Draws the 4 by 4 chat colour grid and lets the mouse pick the foreground and background numbers;
 * each change repaints the grid and fires OnChange. The dialog puts the grid above Ok and Cancel
 * on the skin's content colour and maps Enter and Escape to them. ChooseChatColors runs the dialog
 * modally and reads the grid only after Ok.
 */
#include "ui/widgets/chatcolorgrid.h"

#include "chat/chattext.h"
#include "config/skinconfig.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/skincolor.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr int kCells = 4;
constexpr int kFrame = 1; // the grid's frame
constexpr int kLine = 1;  // grid line after every cell
} // namespace

TChatColorGrid::TChatColorGrid(QWidget* parent) : QWidget(parent)
{
    QFont f;
    f.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans")});
    f.setPointSize(10);
    setFont(f);
    resize(200, 160);
}

void TChatColorGrid::SetVColor(int n)
{
    // Setting the same number again neither repaints nor fires OnChange.
    if (n == FVColor)
        return;
    FVColor = n;
    update();
    if (OnChange)
        OnChange(*this);
}

void TChatColorGrid::SetHColor(int n)
{
    if (n == FHColor)
        return;
    FHColor = n;
    update();
    if (OnChange)
        OnChange(*this);
}

QRect TChatColorGrid::CellRect(int n) const
{
    // Numbers outside 0 to 15 give an empty rectangle, which CellAt never matches.
    if (n < 0 || n >= kCells * kCells)
        return {};
    // Each cell gets an equal share of the space left after the frame on both sides and one line
    // per cell. Example: width 200 gives (200 - 2 - 4) / 4 = 48, so column 2 starts at 1 + 2 * 49
    // = 99.
    const int w = (width() - 2 * kFrame - kCells * kLine) / kCells;
    const int h = (height() - 2 * kFrame - kCells * kLine) / kCells;
    const int c = n % kCells, r = n / kCells;
    return QRect(kFrame + c * (w + kLine), kFrame + r * (h + kLine), std::max(0, w), std::max(0, h));
}

int TChatColorGrid::CellAt(const QPoint& p) const
{
    for (int n = 0; n < kCells * kCells; ++n)
        if (CellRect(n).contains(p))
            return n;
    return -1;
}

void TChatColorGrid::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Frame and grid lines.
    p.fillRect(rect(), palette().color(QPalette::Mid));
    p.setPen(palette().color(QPalette::Dark));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    const QFontMetrics fm(font());
    for (int n = 0; n < kCells * kCells; ++n) {
        const QRect cell = CellRect(n);
        p.fillRect(cell, palette().color(QPalette::Window));
        p.fillRect(cell.adjusted(2, 2, -2, -2), ChatColor(n));
        p.setPen(n == 1 || n == 12 ? Qt::white : Qt::black);
        p.drawText(cell, Qt::AlignCenter, QString::number(n));
        const QPoint c = cell.center();
        const int y = c.y() - fm.height() / 2;
        if (n == FVColor) {
            const int w = fm.horizontalAdvance(u'V');
            const int numberLeft = c.x() - fm.horizontalAdvance(QString::number(n)) / 2;
            // The V sits left of the number, 8 pixels left of the centre or 2 pixels left of the
            // number's left edge, whichever is farther out.
            p.drawText(QRect(std::min(c.x() - 8, numberLeft - 2) - w, y, w, fm.height()), Qt::AlignCenter,
                       QStringLiteral("V"));
        }
        if (n == FHColor) {
            const int w = fm.horizontalAdvance(u'H');
            const int numberRight = c.x() + fm.horizontalAdvance(QString::number(n)) / 2;
            // The H mirrors the V on the right side.
            p.drawText(QRect(std::max(c.x() + 8, numberRight + 2), y, w, fm.height()), Qt::AlignCenter,
                       QStringLiteral("H"));
        }
    }
}

void TChatColorGrid::mousePressEvent(QMouseEvent* event)
{
    const int n = CellAt(event->position().toPoint());
    // Clicks on the frame or on a grid line match no cell and are ignored.
    if (n < 0)
        return;
    if (event->button() == Qt::LeftButton)
        SetVColor(n);
    else if (event->button() == Qt::RightButton && FHColor >= 0)
        SetHColor(n);
}

TChatColorDialog::TChatColorDialog(QWidget* owner) : Tvorlage(owner, QStringLiteral("ChatColorDialog"))
{
    resize(250, 250);
    SetWindowCaption(this, QStringLiteral("Please choose a color"));
    SetUserResizable(false);
    const TSkinColors& c = SkinColors();
    QPalette pal = Panel->palette();
    pal.setColor(QPalette::Window, TColorToQColor(c.ContentColor));
    pal.setColor(QPalette::WindowText, TColorToQColor(c.ContentTextColor));
    Panel->setPalette(pal);

    Grid = new TChatColorGrid(Panel);
    Grid->setObjectName(QStringLiteral("Grid"));
    OkButton = new TFlatButtonTalvo(Panel);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->setText(QStringLiteral("Ok"));
    OkButton->setFixedSize(80, 24);
    CancelButton = new TFlatButtonTalvo(Panel);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setText(QStringLiteral("Cancel"));
    CancelButton->setFixedSize(80, 24);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addStretch(1);
    buttons->addWidget(CancelButton);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(Panel);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->addWidget(Grid, 1);
    layout->addLayout(buttons);
    // Ok and Cancel report through setModalResult, giving the same values as Enter and Escape in
    // keyPressEvent.
    connect(OkButton, &QAbstractButton::clicked, this, [this] { setModalResult(mrOk); });
    connect(CancelButton, &QAbstractButton::clicked, this, [this] { setModalResult(mrCancel); });
}

void TChatColorDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        setModalResult(mrCancel);
    else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        setModalResult(mrOk);
    else
        Tvorlage::keyPressEvent(event);
}

TChatColorChoice ChooseChatColors()
{
    TChatColorDialog dialog;
    // Any result other than Ok, including closing the window, gives the default pair 1 and 0.
    if (dialog.ShowModal() != Tvorlage::mrOk)
        return {1, 0};
    return {dialog.Grid->VColor(), dialog.Grid->HColor()};
}
