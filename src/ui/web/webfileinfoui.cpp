/*
 * Implements the update component's windows with Qt. Box texts have their '\r' breaks turned into
 * '\n'. BeginWait shows a frameless, always-on-top wait window and sets a wait cursor; EndWait
 * closes the window and restores the cursor, and the destructor ends any wait still showing.
 * ProgressWindow wraps a TWebDlProgress in an adapter that the download drives. OpenFile runs a
 * .sh installer through /bin/sh and hands any other file to the desktop's handler.
 */
#include "ui/web/webfileinfoui.h"

#include "ui/web/webdlprogress.h"
#include "web/downloadtofile.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// Box texts use '\r' for their line breaks.
QString lines(QString text)
{
    return text.replace(u'\r', u'\n');
}

class TWebDlProgressAdapter : public IDownloadProgress {
public:
    TWebDlProgressAdapter(QWidget* parent, const QFont& font)
    {
        FWindow = new TWebDlProgress(parent);
        if (font != QFont())
            FWindow->setFont(font);
        // The window's Cancel passes to the adapter's OnCancel, if one is set. The lambda captures
        // this, which holds because the destructor deletes the window.
        FWindow->OnCancel = [this](TDownloadProgress&) {
            if (OnCancel)
                OnCancel();
        };
    }
    // FWindow is a QPointer: if the parent has already destroyed the window, it reads null, and
    // deleting null does nothing.
    ~TWebDlProgressAdapter() override { delete FWindow.data(); }
    void Start(const QString& caption) override
    {
        FWindow->SetCaptionText(caption);
        // Application-modal, so no other window takes input while the download runs.
        FWindow->setWindowModality(Qt::ApplicationModal);
        FWindow->center();
        FWindow->show();
        FWindow->raise();
    }
    void Progress(qint64 received, qint64 total) override
    {
        if (FWindow)
            FWindow->Progress(received, total);
    }

private:
    QPointer<TWebDlProgress> FWindow;
};
} // namespace

TWebFileInfoUI::~TWebFileInfoUI()
{
    EndWait();
}

void TWebFileInfoUI::MessageBox(const QString& text, const QString& caption, TBoxKind kind)
{
    if (kind == bkInformation)
        QMessageBox::information(FParent, caption, lines(text));
    else
        QMessageBox::warning(FParent, caption, lines(text));
}

bool TWebFileInfoUI::Ask(const QString& text, const QString& caption)
{
    return QMessageBox::question(FParent, caption, lines(text), QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TWebFileInfoUI::MessageDialog(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), lines(text), QMessageBox::Ok, FParent);
    box.exec();
}

void TWebFileInfoUI::BeginWait(const QString& text)
{
    // A second BeginWait replaces the first window; ending it first keeps exactly one override
    // cursor set.
    EndWait();
    auto* w = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // This makes close() in EndWait delete the window as well.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, ColorWait);
    pal.setColor(QPalette::WindowText, ColorWaitFont);
    w->setPalette(pal);
    if (UIFont != QFont())
        w->setFont(UIFont);
    auto* label = new QLabel(text, w);
    label->setTextFormat(Qt::PlainText);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->addWidget(label);
    w->adjustSize();
    const QWidget* over = FParent ? FParent->window() : nullptr;
    // Centred over the parent's top-level window, frame included, or over the primary screen's
    // usable area when there is no parent.
    const QRect area = over ? over->frameGeometry() : QApplication::primaryScreen()->availableGeometry();
    w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
    w->show();
    FWait = w;
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TWebFileInfoUI::EndWait()
{
    // With no wait window there is no cursor to restore, so repeated calls do nothing.
    if (!FWait)
        return;
    FWait->close();
    FWait = nullptr;
    QApplication::restoreOverrideCursor();
}

QString TWebFileInfoUI::SaveFileName(const QString& proposedName, const QStringList& filters, bool overwritePrompt,
                                     int* filterIndex)
{
    // The first filter starts selected; with no filters, this is empty.
    QString selected = filters.value(0);
    const QString path = QFileDialog::getSaveFileName(
        FParent, QString(), QDir::home().filePath(proposedName), filters.join(QStringLiteral(";;")), &selected,
        overwritePrompt ? QFileDialog::Options() : QFileDialog::DontConfirmOverwrite);
    if (filterIndex)
        *filterIndex = int(filters.indexOf(selected)) + 1;
    return path;
}

std::unique_ptr<IDownloadProgress> TWebFileInfoUI::ProgressWindow(const QString&)
{
    return std::make_unique<TWebDlProgressAdapter>(FParent, UIFont);
}

QStringList TWebFileInfoUI::InstallerCommand(const QString& path, const QString& params)
{
    if (!path.endsWith(QLatin1String(".sh"), Qt::CaseInsensitive))
        return {};
    // Example: path /tmp/up.sh with params ` -q "a b" ` gives /bin/sh, /tmp/up.sh, -q, a b.
    return QStringList{QStringLiteral("/bin/sh"), path} + QProcess::splitCommand(params.trimmed());
}

bool TWebFileInfoUI::OpenFile(const QString& path, const QString& params)
{
    const QStringList command = InstallerCommand(path, params);
    if (command.isEmpty())
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    // Started detached, with the installer's folder as its working directory, so it does not end
    // with this process.
    return QProcess::startDetached(command.first(), command.mid(1), QFileInfo(path).absolutePath());
}

void TWebFileInfoUI::ExitProgram()
{
    if (OnExit)
        OnExit();
    else
        QCoreApplication::quit();
}

QString TWebFileInfoUI::ApplicationTitle() const
{
    const QString name = QGuiApplication::applicationDisplayName();
    // Falls back to a fixed name when no display name is set.
    return name.isEmpty() ? QStringLiteral("Talvo") : name;
}
