/*
 * A download window that draws itself, waits until it has been shown once, and then runs one
 * TFileDownload from a queued call. The download's callbacks write the total size and the received
 * count into the window's fields and refresh both value labels. When Run returns, the window
 * records the outcome, reports a failure that was not a cancel, and sets its modal result. The
 * window may be deleted while the download runs, so a QPointer is checked before each step that
 * touches it afterwards.
 */
#include "ui/web/downloadform.h"

#include "config/dformat.h"
#include "config/lang.h"
#include "config/skinconfig.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/skincolor.h"
#include "ui/widgets/talvobox.h"
#include "web/filedownload.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QShowEvent>

namespace {
const QString kSection = QStringLiteral("Download");

// Text n of the language section Download.
QString T(int n)
{
    return LangText(kSection, n);
}
} // namespace

// No stored placement and a fixed 315 x 152 size: the same compact box opens every time.
TDownLoadForm::TDownLoadForm(QWidget* owner) : Tvorlage(owner, QStringLiteral("DownLoad"))
{
    PlacementMemory = false;
    SetUserResizable(false);
    min->hide();
    max->hide();
    setFixedSize(315, 152);
    FormResize();
    SetWindowCaption(this, T(6));

    const TSkinColors& c = SkinColors();
    QPalette pal = Panel->palette();
    pal.setColor(QPalette::Window, TColorToQColor(c.ContentColor));
    pal.setColor(QPalette::WindowText, TColorToQColor(c.ContentTextColor));
    Panel->setPalette(pal);

    // Plain text format keeps any markup in the texts from being rendered as rich text.
    const auto label = [this](const char* name, const QString& text) {
        auto* l = new QLabel(text, Panel);
        l->setObjectName(QLatin1String(name));
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    Label1 = label("Label1", T(7));
    Label2 = label("Label2", T(8));
    Status = label("Status", QString());
    TimeLeft = label("TimeLeft", QString());
    // Only the two captions are bold; the value labels keep the normal font.
    for (QLabel* l : {Label1, Label2}) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    CancelButton = new TFlatButtonTalvo(Panel);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setText(T(9));
    CancelButton->setFixedSize(75, 22);
    {
        QPalette bp = CancelButton->palette();
        bp.setColor(QPalette::ButtonText, TColorToQColor(c.CloseOff));
        CancelButton->setPalette(bp);
    }
    connect(CancelButton, &QAbstractButton::clicked, this, &TDownLoadForm::cancelClick);

    // Captions go in column 0 and values in column 1, which takes the spare width. The stretching
    // row 2 pushes Cancel down to row 3, where it spans both columns and is centred.
    auto* grid = new QGridLayout(Panel);
    grid->setContentsMargins(14, 12, 14, 10);
    grid->setHorizontalSpacing(10);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(Status, 0, 1);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(TimeLeft, 1, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(2, 1);
    grid->addWidget(CancelButton, 3, 0, 1, 2, Qt::AlignHCenter);
}

TDownLoadForm::~TDownLoadForm()
{
    // FDownload stays null until the first show, so deleting it here is a no-op when the download
    // never started.
    delete FDownload;
}

QString TDownLoadForm::TimeLeftText(qint64 total, qint64 received, qint64 elapsedMs)
{
    // An unknown total, nothing received yet, or more received than the total gives the fixed text
    // 10; the received check also keeps the division below from dividing by zero.
    if (total <= 0 || received <= 0 || received > total)
        return T(10);
    // Only whole seconds of elapsed time count. For total 1000, received 250 and 4500 ms: 750 * 4
    // / 250 = 12 s, written as hours, minutes and seconds. Below 1000 ms the estimate is 0.
    const qint64 remaining = (total - received) * (elapsedMs / 1000) / received;
    return DFormat(QStringLiteral("%2.2d:%2.2d:%2.2d"), {remaining / 3600, (remaining / 60) % 60, remaining % 60});
}

QString TDownLoadForm::StatusText(qint64 total, qint64 received, qint64 elapsedMs)
{
    // Bytes per millisecond, which is about kilobytes per second. For 204800 bytes in 2000 ms the
    // rate is 102.4 and 200k are shown.
    const double rate = elapsedMs > 0 ? double(received) / double(elapsedMs) : 0.0;
    // Without a known total, text 12 shows only the received amount; sizes are whole KiB by
    // integer division.
    if (total <= 0)
        return DFormat(T(12), {received / 1024, rate});
    return DFormat(T(11), {received / 1024, total / 1024, rate});
}

void TDownLoadForm::showEvent(QShowEvent* event)
{
    Tvorlage::showEvent(event);
    // Only the first show starts a download; later shows after hiding do nothing.
    if (FStarted)
        return;
    FStarted = true;
    // Painted first, then the download.
    QMetaObject::invokeMethod(this, &TDownLoadForm::startDownload, Qt::QueuedConnection);
}

void TDownLoadForm::startDownload()
{
    QPointer<TDownLoadForm> self(this);
    FReceived = 0;
    FDownload = new TFileDownload;
    FDownload->Url = URL;
    FDownload->LocalPath = TargetPath;
    FDownload->ProxyHost = ProxyHost;
    FDownload->ProxyPort = ProxyPort;
    // The clock starts when the download reports its start, so time spent connecting before that
    // is not counted.
    FDownload->OnStart = [this](TFileDownload&) { FClock.start(); };
    FDownload->OnHeaders = [this](TFileDownload&, qint64 total) { FTotal = total; };
    FDownload->OnProgress = [this](TFileDownload&, qint64 received, qint64) {
        FReceived = received;
        const qint64 elapsed = FClock.elapsed();
        // Before the clock reaches one millisecond the labels are left as they are; the received
        // count is still recorded.
        if (elapsed < 1)
            return;
        TimeLeft->setText(TimeLeftText(FTotal, received, elapsed));
        Status->setText(StatusText(FTotal, received, elapsed));
    };
    FSucceeded = FDownload->Run();
    // The window can be deleted while Run is under way; then nothing more may touch it.
    if (!self)
        return;
    FError = FDownload->ErrorText();
    // A cancelled download ends silently. Any other failure goes to OnFailure when set, else to an
    // error box.
    if (!FSucceeded && !FDownload->Cancelled()) {
        if (OnFailure)
            OnFailure(*this, FError);
        else
            ShowTalvoBox(FError, QString(), 0, windowTitle(), biFehler);
    }
    // The handler or the box may have deleted the window in turn.
    if (!self)
        return;
    // Only success gives mrOk, which RunLinkDownload requires; a window not shown modally closes
    // itself instead.
    setModalResult(FSucceeded ? mrOk : mrCancel);
    if (!IsModal())
        close();
}

void TDownLoadForm::FormClose(TCloseAction& action)
{
    Tvorlage::FormClose(action);
    // Hidden, the download would go on where nobody can stop it.
    if (FDownload && FDownload->Busy())
        FDownload->Cancel();
}

void TDownLoadForm::cancelClick()
{
    // Before the download starts there is nothing to cancel.
    if (FDownload)
        FDownload->Cancel();
}

bool RunLinkDownload(QWidget* owner, const QString& url, const QString& proxyHost, int proxyPort)
{
    // The dialog proposes the name DownloadFileName gives for url, in the home directory; an empty
    // path means the dialog was cancelled.
    const QString path = QFileDialog::getSaveFileName(owner, T(6), QDir::home().filePath(DownloadFileName(url)));
    if (path.isEmpty())
        return false;
    // The window lives on the stack for the modal run and is destroyed when this function returns.
    TDownLoadForm form(owner);
    form.TargetPath = path;
    form.URL = url;
    form.ProxyHost = proxyHost;
    form.ProxyPort = proxyPort;
    return form.ShowModal() == Tvorlage::mrOk && form.Succeeded();
}
