#pragma once
// TDownloadProgress: the small progress window of DownloadToFile (a caption
// "Downloading <file>", a bar 0 to 100 that never moves back, the byte
// counts "received / total" grouped by thousands, and Cancel). Its client
// area is 272 x 123; it belongs to the given panel or stands alone, and it
// never stores a placement. Texts: language section Download.
//
// InstallDownloadProgressWindow() makes DownloadToFile (web/downloadtofile.h)
// show this window; the program calls it once at start-up.

#include "ui/widgets/vorlage.h"

class QLabel;
class QProgressBar;
class TFlatButtonTalvo;

class TDownloadProgress : public Tvorlage {
    Q_OBJECT
public:
    explicit TDownloadProgress(QWidget* owner = nullptr,
                               const QString& designName = QStringLiteral("DownloadProgress"));
    ~TDownloadProgress() override;

    QLabel* lblDownloading = nullptr;
    QProgressBar* pbarProgress = nullptr;
    QLabel* lblProgress = nullptr;
    TFlatButtonTalvo* btnCancel = nullptr;

    // The text above the bar.
    void SetCaptionText(const QString& text);
    // Moves the bar (never back) and shows the counts.
    void Progress(qint64 received, qint64 total);
    bool Cancelled() const { return FCancelled; }

    // Cancel was pressed.
    std::function<void(TDownloadProgress& sender)> OnCancel;

protected:
    // The counts as this window writes them.
    virtual QString ProgressText(qint64 received, qint64 total) const;
    void keyPressEvent(QKeyEvent* event) override;
    // Closing the window is Cancel.
    void FormClose(TCloseAction& action) override;

private:
    void cancel();
    bool FCancelled = false;
};

void InstallDownloadProgressWindow();
