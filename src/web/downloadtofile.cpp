/*
 * Runs one TFileDownload to its end, tied to a progress window from the installed factory when
 * there is one: every chunk moves the window and its cancel reaches the download. The short
 * overload takes the proxy from the program's settings.
 */
#include "web/downloadtofile.h"

#include "web/filedownload.h"
#include "web/proxysettings.h"

#include <QFileInfo>

namespace {
TDownloadProgressFactory& factory()
{
    // Empty until SetDownloadProgressFactory is called, so callers test it before calling it.
    static TDownloadProgressFactory f;
    return f;
}
} // namespace

void SetDownloadProgressFactory(TDownloadProgressFactory f)
{
    factory() = std::move(f);
}

QString GroupDigits(qint64 n)
{
    // The sign is taken off before grouping. For 1234567, i is 4 and then 1, which gives
    // "1234,567" and then "1,234,567".
    QString digits = QString::number(n < 0 ? -n : n);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, u',');
    return n < 0 ? u'-' + digits : digits;
}

bool DownloadToFile(QObject* parent, const QString& url, const QString& proxyHost, const QString& localPath,
                    bool useProxy, int proxyPort, QString* error, qint64 maxSize)
{
    TFileDownload download;
    download.Url = url;
    download.LocalPath = localPath;
    if (maxSize > 0)
        download.MaxSize = maxSize;
    if (useProxy) {
        download.ProxyHost = proxyHost;
        download.ProxyPort = proxyPort;
    }
    // Both lambdas capture locals by reference. They are only called while Run is still on the
    // stack, and the window is gone right after it.
    std::unique_ptr<IDownloadProgress> window = factory() ? factory()(parent) : nullptr;
    if (window) {
        window->OnCancel = [&download] { download.Cancel(); };
        download.OnProgress = [&window](TFileDownload&, qint64 received, qint64 total) {
            window->Progress(received, total);
        };
        window->Start(QFileInfo(localPath).fileName());
    }
    const bool ok = download.Run();
    window.reset();
    if (error)
        *error = download.ErrorText();
    return ok;
}

bool DownloadToFile(QObject* parent, const QString& url, const QString& localPath, QString* error, qint64 maxSize)
{
    const THttpProxy proxy = GetHttpProxySettings();
    return DownloadToFile(parent, url, proxy.Host, localPath, proxy.Use, proxy.PortNumber(), error, maxSize);
}
