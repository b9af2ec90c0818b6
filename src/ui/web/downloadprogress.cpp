/*
 * A small progress window and the adapter through which DownloadToFile drives it.
 * InstallDownloadProgressWindow registers a factory, so each download creates one adapter, and the
 * adapter owns one window through a QPointer. Start shows the window and sets the wait cursor,
 * Progress forwards the counts, and the adapter's destructor deletes the window and restores the
 * cursor. Cancel, Escape and closing the window all reach cancel(), which sets the modal result
 * and passes the cancel on to the adapter's OnCancel.
 */
#include "ui/web/downloadprogress.h"

#include "config/lang.h"
#include "config/skinconfig.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/skincolor.h"
#include "web/downloadtofile.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>

namespace {
const QString kSection = QStringLiteral("Download");

QString T(int n)
{
    return LangText(kSection, n);
}

// Connects DownloadToFile to a window.
class TDownloadProgressAdapter : public IDownloadProgress {
public:
    // The window's cancel is forwarded to the adapter's OnCancel, and only when that is set.
    explicit TDownloadProgressAdapter(QWidget* parent)
    {
        FWindow = new TDownloadProgress(parent);
        FWindow->OnCancel = [this](TDownloadProgress&) {
            if (OnCancel)
                OnCancel();
        };
    }
    ~TDownloadProgressAdapter() override
    {
        // Pairs with the override cursor Start sets.
        QApplication::restoreOverrideCursor();
        // The QPointer is null if the window was deleted elsewhere, for example with its parent;
        // deleting null does nothing.
        delete FWindow.data();
    }
    void Start(const QString& fileName) override
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        FWindow->SetCaptionText(T(2) + u' ' + fileName);
        FWindow->center();
        FWindow->show();
        FWindow->raise();
        FWindow->activateWindow();
    }
    void Progress(qint64 received, qint64 total) override
    {
        // Counts that arrive after the window is gone are dropped.
        if (FWindow)
            FWindow->Progress(received, total);
    }

private:
    QPointer<TDownloadProgress> FWindow;
};
} // namespace

TDownloadProgress::TDownloadProgress(QWidget* owner, const QString& designName) : Tvorlage(owner, designName)
{
    PlacementMemory = false;
    // Without an owner the window stands alone at top level.
    if (!owner)
        MakeTopLevel();
    SetUserResizable(false);
    min->hide();
    max->hide();
    // A client area of 272 x 123 inside the template's frame.
    setFixedSize(272 + width() - Panel->width(), 123 + height() - Panel->height());
    FormResize();
    SetWindowCaption(this, T(1));

    const TSkinColors& c = SkinColors();
    QPalette pal = Panel->palette();
    pal.setColor(QPalette::Window, TColorToQColor(c.ContentColor));
    pal.setColor(QPalette::WindowText, TColorToQColor(c.ContentTextColor));
    Panel->setPalette(pal);
    // Without auto-fill the panel would not paint the skin's content colour set above.
    Panel->setAutoFillBackground(true);

    lblDownloading = new QLabel(Panel);
    lblDownloading->setObjectName(QStringLiteral("lblDownloading"));
    lblDownloading->setTextFormat(Qt::PlainText);
    lblDownloading->setAlignment(Qt::AlignCenter);
    lblDownloading->setGeometry(2, 10, 268, 18);

    pbarProgress = new QProgressBar(Panel);
    pbarProgress->setObjectName(QStringLiteral("pbarProgress"));
    // The bar shows percent and has no text; the exact counts are in lblProgress.
    pbarProgress->setRange(0, 100);
    pbarProgress->setValue(0);
    pbarProgress->setTextVisible(false);
    pbarProgress->setGeometry(36, 40, 200, 14);

    lblProgress = new QLabel(Panel);
    lblProgress->setObjectName(QStringLiteral("lblProgress"));
    lblProgress->setTextFormat(Qt::PlainText);
    lblProgress->setAlignment(Qt::AlignCenter);
    lblProgress->setGeometry(2, 60, 268, 22);

    btnCancel = new TFlatButtonTalvo(Panel);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setText(T(3));
    btnCancel->setGeometry(102, 94, 68, 22);
    // Cancel keeps the arrow cursor while the window and bar show the wait cursor below.
    btnCancel->setCursor(Qt::ArrowCursor);
    {
        QPalette bp = btnCancel->palette();
        bp.setColor(QPalette::ButtonText, TColorToQColor(c.CloseOff));
        btnCancel->setPalette(bp);
    }
    // The window is hidden right after cancelling; the download itself ends through OnCancel.
    connect(btnCancel, &QAbstractButton::clicked, this, [this] {
        cancel();
        hide();
    });
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(pbarProgress)})
        w->setCursor(Qt::WaitCursor);
}

TDownloadProgress::~TDownloadProgress() = default;

void TDownloadProgress::SetCaptionText(const QString& text)
{
    lblDownloading->setText(text);
}

QString TDownloadProgress::ProgressText(qint64 received, qint64 total) const
{
    // An unknown total shows only the received count.
    if (total <= 0)
        return GroupDigits(received);
    return GroupDigits(received) + QStringLiteral(" / ") + GroupDigits(total);
}

void TDownloadProgress::Progress(qint64 received, qint64 total)
{
    lblProgress->setText(ProgressText(received, total));
    if (total > 0) {
        // Percent is capped at 100 and only raises the bar. For received 512 of 2048 it is 25; a
        // later, smaller value leaves the bar where it is.
        const int percent = int(std::min<qint64>(100, received * 100 / total));
        if (percent > pbarProgress->value())
            pbarProgress->setValue(percent);
    }
}

void TDownloadProgress::cancel()
{
    // FCancelled is set first, so a close that follows does not cancel a second time.
    FCancelled = true;
    setModalResult(mrCancel);
    if (OnCancel)
        OnCancel(*this);
}

void TDownloadProgress::FormClose(TCloseAction& action)
{
    Tvorlage::FormClose(action);
    // Hidden, the download would go on where nobody can stop it.
    if (!FCancelled)
        cancel();
}

void TDownloadProgress::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape goes through the button, so it also cancels and hides.
        btnCancel->click();
        return;
    }
    Tvorlage::keyPressEvent(event);
}

void InstallDownloadProgressWindow()
{
    SetDownloadProgressFactory([](QObject* parent) -> std::unique_ptr<IDownloadProgress> {
        // A parent that is not a widget casts to null, which makes the window stand alone.
        return std::make_unique<TDownloadProgressAdapter>(qobject_cast<QWidget*>(parent));
    });
}
