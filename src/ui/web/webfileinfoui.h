#pragma once
// The windows of the update component (web/webfileinfo.h): the system's
// message boxes and questions, a small wait window while the check page is
// read, the save dialog, the download progress window (TWebDlProgress), and
// starting the downloaded installer.
//
// Installers on this platform are shell scripts (started with /bin/sh and
// the update's parameters, split like a command line) or program archives
// (opened with the desktop's handler).

#include "web/webfileinfo.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QWidget>
#include <functional>

class TWebFileInfoUI : public IWebFileInfoUI {
public:
    explicit TWebFileInfoUI(QWidget* parent = nullptr) : FParent(parent) {}
    ~TWebFileInfoUI() override;

    // The look of the windows.
    QFont UIFont;
    QColor ColorWait = QColor(0xFF, 0xFF, 0xE1);
    QColor ColorWaitFont = Qt::black;
    // How the program ends for the installer; the default quits the event loop.
    std::function<void()> OnExit;

    void MessageBox(const QString& text, const QString& caption, TBoxKind kind) override;
    bool Ask(const QString& text, const QString& caption) override;
    void MessageDialog(const QString& text) override;
    void BeginWait(const QString& text) override;
    void EndWait() override;
    QString SaveFileName(const QString& proposedName, const QStringList& filters, bool overwritePrompt,
                         int* filterIndex) override;
    std::unique_ptr<IDownloadProgress> ProgressWindow(const QString& caption) override;
    bool OpenFile(const QString& path, const QString& params) override;
    void ExitProgram() override;
    QString ApplicationTitle() const override;

    // What OpenFile runs for a file: the program and its arguments (empty
    // program: the desktop's handler opens the file).
    static QStringList InstallerCommand(const QString& path, const QString& params);

private:
    QPointer<QWidget> FParent;
    QPointer<QWidget> FWait;
};
