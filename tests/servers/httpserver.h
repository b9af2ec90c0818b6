#pragma once
// A real HTTP server (tests/servers/httpserver.py, Python's http.server) on
// a free loopback port, started as a child of the test and stopped by PID.
// It serves a directory and scripted endpoints (see the script) and records
// every request in a log the test can read.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TestHttpServer {
public:
    ~TestHttpServer() { Stop(); }
    // Serves root (a fresh temporary directory when empty).
    bool Start(const QString& root = QString(), QString* error = nullptr);
    void Stop();
    quint16 Port() const { return FPort; }
    // http://127.0.0.1:<port> followed by path.
    QString Url(const QString& path = QString()) const;
    // The directory served.
    QString Root() const { return FRoot; }
    // The requests so far: "METHOD HOST PATH|Cookie: value".
    QStringList Requests() const;
    // The same with what they sent: "METHOD PATH?QUERY<TAB>Content-Type<TAB>
    // body" (the query only when there is one; the body's line breaks as
    // \n).
    QStringList Targets() const;
    void ClearRequests() const;

private:
    QTemporaryDir FDir;
    QProcess FProc;
    QString FRoot;
    quint16 FPort = 0;
};
