#pragma once
// The request log Monitor.txt in the cache directory: one line per request
// the web windows make (time, method, address, status, size, duration). The
// first web window of a run starts it afresh; connections given the log
// (TURLConnection::RequestLog) add their lines.
//
// The log records no secrets: user names, passwords, queries and fragments
// are left out of addresses (a query shows as "?…"), and nothing a server
// sends can start a line of its own (control characters become '?'). It
// stops growing at kMaxSize with a last line saying so.

#include <QFile>
#include <QString>
#include <QUrl>

class TRequestLog {
public:
    static constexpr qint64 kMaxSize = 1024 * 1024;

    // Opens the log at path, emptied. Open() tells whether that worked.
    explicit TRequestLog(const QString& path);
    bool Open() const { return FFile.isOpen(); }
    QString Path() const { return FFile.fileName(); }

    void Add(const QString& method, const QUrl& url, int status, const QString& statusText, qint64 bytes,
             qint64 elapsedMs);

    // The address as the log writes it.
    static QString LoggedUrl(const QUrl& url);

private:
    void writeLine(const QString& line);
    QFile FFile;
    bool FFull = false;
};
