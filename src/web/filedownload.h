#pragma once
// One HTTP download into a local file, the core of every download window.
//
// The document is written to a temporary file beside the target and renamed
// over it only when the whole document arrived, so a failure or a cancel
// leaves nothing half-written and an existing file untouched. A download
// whose announced size does not fit the free space of the target's disk, or
// passes MaxSize, is refused before anything is written.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QSaveFile;
class THTTPConnection;

// The plain file name an address names (the text after its last '/',
// decoded, query and fragment left out), for proposing or composing a local
// name: directories, leading dots and control characters never pass; empty
// when nothing usable is left.
QString DownloadFileName(const QString& url);

class TFileDownload : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultMaxSize = qint64(2) * 1024 * 1024 * 1024;

    explicit TFileDownload(QObject* parent = nullptr);
    ~TFileDownload() override;

    QString Url;
    QString LocalPath;
    // Empty host: no proxy.
    QString ProxyHost;
    int ProxyPort = 80;
    bool NoCache = false;
    qint64 MaxSize = kDefaultMaxSize;

    // Downloads and waits (the event loop runs); true when the file is
    // complete in place.
    bool Run();
    // Starts and returns; OnDone tells the end.
    void Start();
    // Ends the transfer; the result is then false with Cancelled() true.
    void Cancel();

    bool Busy() const;
    bool Cancelled() const { return FCancelled; }
    // The HTTP status (0 when no answer came).
    int StatusCode() const;
    // The server's reason phrase or what went wrong.
    QString ErrorText() const { return FError; }
    qint64 Received() const { return FReceived; }
    // The announced length; 0 when none was announced.
    qint64 Total() const { return FTotal; }

    // The request goes out.
    std::function<void(TFileDownload& sender)> OnStart;
    // The headers are in (the total is known from here).
    std::function<void(TFileDownload& sender, qint64 total)> OnHeaders;
    std::function<void(TFileDownload& sender, qint64 received, qint64 total)> OnProgress;
    std::function<void(TFileDownload& sender, bool ok)> OnDone;

private:
    bool begin();
    void end(bool ok);
    std::unique_ptr<THTTPConnection> FConnection;
    std::unique_ptr<QSaveFile> FFile;
    bool FCancelled = false;
    bool FFailed = false;
    bool FOk = false;
    QString FError;
    qint64 FReceived = 0;
    qint64 FTotal = 0;
};
