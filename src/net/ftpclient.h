#pragma once
// A small FTP client on libcurl for the module server: log in, change to a
// directory, list names (NLST), ask a file's size (SIZE), fetch a file in
// binary mode with progress and cancelling, quit. One control connection is
// kept open between the operations.
//
// Operations are synchronous but keep the program responsive: while a
// transfer runs, the progress callback lets the event loop run (so a
// window can take the Esc key that cancels). Nothing throws; every
// operation answers true or false and LastError() says why.

#include <QString>
#include <functional>

class TFtpClient {
public:
    TFtpClient();
    ~TFtpClient();
    TFtpClient(const TFtpClient&) = delete;
    TFtpClient& operator=(const TFtpClient&) = delete;

    QString Host;
    int Port = 21;
    QString UserName; // empty: anonymous
    QString Password;
    QString HostDirectory;
    int TimeoutSeconds = 40;

    // Opens the control connection and logs in.
    bool Connect();
    // Makes dir (relative to the current one) the host directory; false when
    // it cannot be entered.
    bool ChangeDir(const QString& dir);
    // The names of the host directory (NLST) into a local file, one a line.
    // A server that sends more than maxBytes (when not negative) fails it.
    bool NameList(const QString& localFile, qint64 maxBytes = -1);
    // A file's size, -1 when it cannot be had.
    qint64 Size(const QString& remoteName);
    // Fetches a file of the host directory in binary mode. progress gets
    // the bytes so far and may set cancel. A cancelled or failed transfer
    // leaves the local file as it got (the caller deletes it). A file
    // larger than maxBytes (when not negative) is given up at that size.
    using TProgress = std::function<void(qint64 bytes, bool& cancel)>;
    bool Retrieve(const QString& remoteName, const QString& localFile, const TProgress& progress = TProgress(),
                  qint64 maxBytes = -1);
    // Ends the control connection; during a transfer (from the event loop
    // it runs) the transfer is cancelled and the connection ends after it.
    void Quit();
    // Cancels the transfer under way, if any.
    void Cancel();
    // One transfer at a time: while one runs (the event loop runs inside
    // it), another operation fails at once.
    bool InTransfer() const { return FInTransfer; }
    bool Connected() const { return FConnected; }
    bool Cancelled() const { return FCancelled; }
    const QString& LastError() const { return FLastError; }

private:
    struct Curl;
    QString url(const QString& name) const;
    bool perform(const QString& url, bool noBody, bool listOnly, class QFile* out, const TProgress* progress,
                 qint64 maxBytes);

    Curl* FCurl = nullptr;
    bool FConnected = false;
    bool FCancelled = false;
    bool FInTransfer = false, FCancelNow = false, FQuitPending = false;
    QString FLastError;
};
