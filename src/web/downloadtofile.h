#pragma once
// DownloadToFile: a blocking download of a URL into a local file with a
// small progress window, for package links and the first-run wizard.
//
// The window is the user interface's: it installs a factory at start-up
// (InstallDownloadProgressWindow in ui/web/downloadprogress.h). Without one the
// download runs without a window. Cancel ends the download with false.
// Nothing half-written stays behind (see TFileDownload).

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

// What a progress window shows and how it reports a cancel.
class IDownloadProgress {
public:
    virtual ~IDownloadProgress() = default;
    // Shows the window; fileName is the local file's name.
    virtual void Start(const QString& fileName) = 0;
    virtual void Progress(qint64 received, qint64 total) = 0;
    // Set by the download; the window calls it when the user cancels.
    std::function<void()> OnCancel;
};

// parent: the panel the window belongs to, or none.
using TDownloadProgressFactory = std::function<std::unique_ptr<IDownloadProgress>(QObject* parent)>;
void SetDownloadProgressFactory(TDownloadProgressFactory factory);

// Downloads url into localPath through the proxy when useProxy is set.
// True when the whole file is in place; error (when given) says why not.
// A document longer than maxSize (0: TFileDownload's default) fails.
bool DownloadToFile(QObject* parent, const QString& url, const QString& proxyHost, const QString& localPath,
                    bool useProxy, int proxyPort, QString* error = nullptr, qint64 maxSize = 0);
// The same with the program's proxy settings.
bool DownloadToFile(QObject* parent, const QString& url, const QString& localPath, QString* error = nullptr,
                    qint64 maxSize = 0);

// Byte counts as the download windows show them: digits grouped by three
// with ',' (1234567 → "1,234,567").
QString GroupDigits(qint64 n);
