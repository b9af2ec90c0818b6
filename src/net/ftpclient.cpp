#include "net/ftpclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QUrl>
#include <curl/curl.h>

struct TFtpClient::Curl {
    CURL* handle = nullptr;
};

namespace {
struct Transfer {
    QFile* out = nullptr;
    const TFtpClient::TProgress* progress = nullptr;
    qint64 bytes = 0;
    qint64 maxBytes = -1;
    bool cancel = false;
    const bool* cancelFlag = nullptr; // the client's own cancel (Cancel, Quit)
    bool writeFailed = false;
    bool tooLarge = false;
    QElapsedTimer pump;
};

size_t writeTo(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const qint64 n = qint64(size * count);
    // Without a file (SIZE, CWD) libcurl still hands over what it learnt
    // ("Content-Length: ..."): not ours to keep.
    if (!t->out)
        return size_t(n);
    if (t->maxBytes >= 0 && t->bytes + n > t->maxBytes) {
        t->tooLarge = true;
        return 0;
    }
    if (t->out->write(data, n) != n) {
        t->writeFailed = true;
        return 0;
    }
    t->bytes += n;
    return size_t(n);
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    // The event loop runs now and then, so windows stay responsive.
    if (!t->pump.isValid() || t->pump.elapsed() >= 20) {
        t->pump.restart();
        QCoreApplication::processEvents();
    }
    if (t->progress && *t->progress)
        (*t->progress)(t->bytes, t->cancel);
    if (t->cancelFlag && *t->cancelFlag)
        t->cancel = true;
    return t->cancel ? 1 : 0;
}

struct GlobalInit {
    GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};
} // namespace

TFtpClient::TFtpClient()
{
    static GlobalInit init;
    FCurl = new Curl;
}

TFtpClient::~TFtpClient()
{
    Quit();
    delete FCurl;
}

QString TFtpClient::url(const QString& name) const
{
    QString path = QStringLiteral("/");
    if (!HostDirectory.isEmpty())
        path += QString::fromLatin1(QUrl::toPercentEncoding(HostDirectory, "/")) + u'/';
    path += QString::fromLatin1(QUrl::toPercentEncoding(name));
    return QStringLiteral("ftp://%1:%2%3").arg(Host).arg(Port).arg(path);
}

bool TFtpClient::perform(const QString& u, bool noBody, bool listOnly, QFile* out, const TProgress* progress,
                         qint64 maxBytes)
{
    // The event loop runs inside a transfer: whatever it runs may ask for
    // another one on the same handle, which libcurl cannot do.
    if (FInTransfer) {
        FLastError = QStringLiteral("another transfer is under way");
        return false;
    }
    FInTransfer = true;
    FCancelled = false;
    if (!FCurl->handle) {
        FCurl->handle = curl_easy_init();
        if (!FCurl->handle) {
            FLastError = QStringLiteral("libcurl could not start");
            return false;
        }
    }
    CURL* c = FCurl->handle;
    // The connection stays; the options are those of this operation only.
    curl_easy_reset(c);
    const QByteArray urlBytes = u.toUtf8();
    const QByteArray user = UserName.toUtf8(), pass = Password.toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_VERBOSE, qEnvironmentVariableIsSet("TALVO_FTP_TRACE") ? 1L : 0L);
    if (!UserName.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, pass.constData());
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(TimeoutSeconds));
    // A transfer that stalls for the time-out is given up.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(TimeoutSeconds));
    curl_easy_setopt(c, CURLOPT_FTP_RESPONSE_TIMEOUT, long(TimeoutSeconds));
    // A server may also send just fast enough never to stall: what nobody
    // can cancel (listing, descriptions, SIZE, CWD) ends after the time-out
    // as a whole. A transfer with a progress handler is the user's to end.
    if (!progress || !*progress)
        curl_easy_setopt(c, CURLOPT_TIMEOUT, long(TimeoutSeconds));
    curl_easy_setopt(c, CURLOPT_NOBODY, noBody ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_DIRLISTONLY, listOnly ? 1L : 0L);
    if (listOnly)
        curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 1L); // ASCII, as a listing is
    Transfer t;
    t.cancelFlag = &FCancelNow;
    t.out = out;
    t.progress = progress;
    t.maxBytes = maxBytes;
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeTo);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    const CURLcode rc = curl_easy_perform(c);
    FInTransfer = false;
    FCancelNow = false;
    FCancelled = t.cancel;
    if (FQuitPending) {
        // Quit was asked for while the transfer ran: done now.
        FQuitPending = false;
        Quit();
        FLastError = QStringLiteral("the connection was closed");
        return false;
    }
    if (rc != CURLE_OK) {
        FLastError = t.tooLarge      ? QStringLiteral("the file is larger than it may be")
                     : t.writeFailed ? QStringLiteral("the local file could not be written")
                                     : QString::fromLatin1(curl_easy_strerror(rc));
        // A connection that failed below the FTP level is gone.
        if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_LOGIN_DENIED ||
            rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR ||
            rc == CURLE_WEIRD_SERVER_REPLY || rc == CURLE_GOT_NOTHING)
            FConnected = false;
        return false;
    }
    FLastError.clear();
    return true;
}

bool TFtpClient::Connect()
{
    const QString dir = HostDirectory;
    HostDirectory.clear();
    FConnected = perform(url(QString()), true, false, nullptr, nullptr, -1);
    HostDirectory = dir;
    return FConnected;
}

bool TFtpClient::ChangeDir(const QString& dir)
{
    const QString previous = HostDirectory;
    HostDirectory = dir;
    if (!perform(url(QString()), true, false, nullptr, nullptr, -1)) {
        HostDirectory = previous;
        return false;
    }
    return true;
}

bool TFtpClient::NameList(const QString& localFile, qint64 maxBytes)
{
    QFile out(localFile);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        FLastError = QStringLiteral("the local file could not be written");
        return false;
    }
    return perform(url(QString()), false, true, &out, nullptr, maxBytes);
}

qint64 TFtpClient::Size(const QString& remoteName)
{
    if (!perform(url(remoteName), true, false, nullptr, nullptr, -1))
        return -1;
    curl_off_t size = -1;
    if (curl_easy_getinfo(FCurl->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK)
        return -1;
    return size < 0 ? -1 : qint64(size);
}

bool TFtpClient::Retrieve(const QString& remoteName, const QString& localFile, const TProgress& progress,
                          qint64 maxBytes)
{
    QFile out(localFile);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        FLastError = QStringLiteral("the local file could not be written");
        return false;
    }
    return perform(url(remoteName), false, false, &out, &progress, maxBytes);
}

void TFtpClient::Cancel()
{
    if (FInTransfer)
        FCancelNow = true;
}

void TFtpClient::Quit()
{
    if (FInTransfer) {
        // Not under libcurl's feet: the transfer ends first.
        FCancelNow = true;
        FQuitPending = true;
        return;
    }
    // Cleaning the handle up sends QUIT on its open connection.
    if (FCurl && FCurl->handle) {
        curl_easy_cleanup(FCurl->handle);
        FCurl->handle = nullptr;
    }
    FConnected = false;
}
