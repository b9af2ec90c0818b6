#pragma once
// TDownLoadForm: the "DownLoad" window the web windows open for a link to a
// file. The opener sets TargetPath, URL and the proxy and shows it modally;
// once it is painted it downloads on its own, shows the status ("<n>k of
// <m>k (at <r>k/sec)") and the time left, and closes itself. Cancel ends
// the download. A failure shows the server's status text in an error box;
// nothing half-written stays behind and an existing target is kept.
// Texts: language section Download.
//
// RunLinkDownload asks for the target with a save dialog (proposing the
// plain name the address ends in) and runs the window.

#include "ui/widgets/vorlage.h"

#include <QElapsedTimer>

class QLabel;
class TFileDownload;
class TFlatButtonTalvo;

class TDownLoadForm : public Tvorlage {
    Q_OBJECT
public:
    explicit TDownLoadForm(QWidget* owner = nullptr);
    ~TDownLoadForm() override;

    QLabel* Label1 = nullptr; // "Status:"
    QLabel* Label2 = nullptr; // "Time Left:"
    QLabel* Status = nullptr;
    QLabel* TimeLeft = nullptr;
    TFlatButtonTalvo* CancelButton = nullptr;

    QString TargetPath;
    QString URL;
    QString ProxyHost; // empty: direct
    int ProxyPort = 80;

    // How it ended: true when the file is complete.
    bool Succeeded() const { return FSucceeded; }
    QString ErrorText() const { return FError; }
    qint64 Received() const { return FReceived; }

    // A failure is shown in an error box unless this is set.
    std::function<void(TDownLoadForm& sender, const QString& text)> OnFailure;

    // The labels' texts.
    static QString TimeLeftText(qint64 total, qint64 received, qint64 elapsedMs);
    static QString StatusText(qint64 total, qint64 received, qint64 elapsedMs);

protected:
    void showEvent(QShowEvent* event) override;
    // Closing the window while it downloads cancels the download.
    void FormClose(TCloseAction& action) override;

private:
    void startDownload();
    void cancelClick();

    TFileDownload* FDownload = nullptr;
    QElapsedTimer FClock;
    qint64 FTotal = 0;
    qint64 FReceived = 0;
    bool FStarted = false;
    bool FSucceeded = false;
    QString FError;
};

// Asks where to save the file url names and downloads it there with the
// window; false when the user cancelled or the download failed.
bool RunLinkDownload(QWidget* owner, const QString& url, const QString& proxyHost, int proxyPort);
