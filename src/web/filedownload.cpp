/*
 * Fetches one address into a QSaveFile, so the target only changes when the file is committed.
 * begin() clears the state of the last run, opens the file and builds a THTTPConnection. The
 * connection's callbacks update the counters and pass them on to the On* handlers. end() then
 * settles the result, commits or discards the file and calls OnDone. Run drives this through the
 * blocking Get and Start through GetAsync. DownloadFileName turns an address into a local name.
 */
#include "web/filedownload.h"

#include "config/codec.h"
#include "config/fileutil.h"
#include "web/httpconnection.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>
#include <QUrl>

namespace {
// Longest file name most file systems take, in bytes.
constexpr int kMaxFileNameBytes = 255;
// An extension longer than this is no extension worth keeping.
constexpr int kMaxKeptExtension = 16;

} // namespace

QString DownloadFileName(const QString& url)
{
    const QString path = QUrl(url).path(QUrl::FullyDecoded);
    // Blanks first, then dots: "  .zip" must not become a hidden ".zip".
    QString name = SafeFileName(path.mid(path.lastIndexOf(u'/') + 1)).trimmed();
    while (name.startsWith(u'.') || name.startsWith(u' '))
        name = name.mid(1);
    name = name.trimmed();
    // Example: a 300-byte name ending in ".tar.gz" keeps ".gz" (3 characters, within 16). Its base
    // goes to LeftUtf8 with 255 - 3 = 252 bytes. An extension longer than 16 characters is not
    // kept, so the whole name is cut.
    if (name.toUtf8().size() > kMaxFileNameBytes) {
        // Too long for a file name: the base is shortened, the extension kept.
        const qsizetype dot = name.lastIndexOf(u'.');
        const QString ext = dot > 0 && name.size() - dot <= kMaxKeptExtension ? name.mid(dot) : QString();
        const QString base = name.left(name.size() - ext.size());
        name = LeftUtf8(base, kMaxFileNameBytes - int(ext.toUtf8().size())).trimmed() + ext;
    }
    return SafeFileName(name);
}

TFileDownload::TFileDownload(QObject* parent) : QObject(parent) {}

TFileDownload::~TFileDownload()
{
    // The connection goes first, so nothing reaches the file while it is discarded. cancelWriting
    // on a file that was never committed leaves the target as it was.
    FConnection.reset();
    if (FFile)
        FFile->cancelWriting();
}

bool TFileDownload::Busy() const
{
    return FConnection && FConnection->Busy();
}

int TFileDownload::StatusCode() const
{
    return FConnection ? FConnection->StatusCode() : 0;
}

void TFileDownload::Cancel()
{
    FCancelled = true;
    if (FConnection)
        FConnection->Abort();
}

bool TFileDownload::begin()
{
    // All state of a run is reset, so one object can download again. When begin fails, Run returns
    // false without OnDone.
    FCancelled = false;
    FFailed = false;
    FOk = false;
    FError.clear();
    FReceived = 0;
    FTotal = 0;
    FFile = std::make_unique<QSaveFile>(LocalPath);
    // A directory path fails before open. The text is QSaveFile's error, or "Cannot write <path>"
    // when that text is empty.
    if (LocalPath.isEmpty() || QFileInfo(LocalPath).isDir() || !FFile->open(QIODevice::WriteOnly)) {
        FError = LocalPath.isEmpty() ? QStringLiteral("No file to write to") : FFile->errorString();
        if (FError.isEmpty())
            FError = QStringLiteral("Cannot write ") + LocalPath;
        FFile.reset();
        return false;
    }
    FConnection = std::make_unique<THTTPConnection>();
    THTTPConnection& c = *FConnection;
    c.SetReceiveStream(FFile.get());
    c.ProxyHost = ProxyHost;
    c.ProxyPort = ProxyPort;
    c.NoCache = NoCache;
    c.MaxDocumentSize = MaxSize;
    c.OnRequestBegin = [this](TURLConnection&, int) {
        if (OnStart)
            OnStart(*this);
    };
    c.OnHeaderEnd = [this](TURLConnection& sender) {
        FTotal = sender.ContentLength();
        // Checked on the target's directory, where the temporary file is written. An unknown
        // length (0) or an unknown volume skips the check. FFailed is set before Abort so that
        // end() keeps this text.
        const QStorageInfo disk(QFileInfo(LocalPath).absolutePath());
        if (FTotal > 0 && disk.isValid() && FTotal > disk.bytesAvailable()) {
            FFailed = true;
            FError = QStringLiteral("Not enough free disk space for %1 bytes").arg(FTotal);
            sender.Abort();
            return;
        }
        if (OnHeaders)
            OnHeaders(*this, FTotal);
    };
    c.OnDocData = [this](TURLConnection& sender, const QByteArray&) {
        // ReceivedCount is the connection's running total, so progress gets the bytes received so
        // far, not the size of this chunk.
        FReceived = sender.ReceivedCount();
        if (OnProgress)
            OnProgress(*this, FReceived, FTotal);
    };
    c.OnRequestDone = [this](TURLConnection&, QObject*, int, bool error) { end(!error); };
    return true;
}

void TFileDownload::end(bool ok)
{
    THTTPConnection& c = *FConnection;
    // Error text by priority: a failure found here keeps its own text, otherwise the connection's
    // status text on error, and a cancel replaces both. A cancel or a failure makes ok false even
    // when the transfer itself succeeded.
    if (!FFailed)
        FError = ok ? QString() : c.StatusText();
    if (FCancelled)
        FError = QStringLiteral("Cancelled");
    ok = ok && !FCancelled && !FFailed;
    if (FFile) {
        // Commit renames over the target. When it fails, the download fails with the file's error
        // text.
        if (ok && !FFile->commit()) {
            ok = false;
            FError = FFile->errorString();
        }
        if (!ok)
            FFile->cancelWriting();
        // The stream is detached before the file is destroyed, so the connection keeps no pointer
        // to it.
        c.SetReceiveStream(nullptr);
        // A temporary file that was never committed goes with the object.
        FFile.reset();
    }
    FOk = ok;
    if (OnDone)
        OnDone(*this, ok);
}

bool TFileDownload::Run()
{
    if (!begin())
        return false;
    FConnection->Get(Url);
    // FOk is only set by end(). The return value of Get is not used.
    return FOk;
}

void TFileDownload::Start()
{
    // A failed begin is still reported through OnDone. It is queued, so it comes after Start
    // returns, like any other asynchronous end.
    if (!begin()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (OnDone)
                    OnDone(*this, false);
            },
            Qt::QueuedConnection);
        return;
    }
    FConnection->GetAsync(Url);
}
