/*
 * Starts the http.server script through the shared helpers, with a root and two log files in the
 * temporary directory. Requests and Targets read those files line by line, and ClearRequests
 * deletes them.
 */
#include "httpserver.h"

#include "portscript.h"

#include "testpaths.h"
#include <QDir>
#include <QFile>

bool TestHttpServer::Start(const QString& root, QString* error)
{
    FRoot = root.isEmpty() ? FDir.filePath(QStringLiteral("www")) : root;
    // A root that is passed in is not created, so it must already exist.
    if (root.isEmpty())
        QDir().mkpath(FRoot);
    return StartScriptServer(FProc, QStringLiteral("python3"),
                             {TestSourceDir() + QStringLiteral("/tests/servers/httpserver.py"),
                              QStringLiteral("--root"), FRoot, QStringLiteral("--log"),
                              FDir.filePath(QStringLiteral("requests.log")), QStringLiteral("--targets"),
                              FDir.filePath(QStringLiteral("targets.log"))},
                             QStringLiteral("HTTP"), &FPort, error);
}

void TestHttpServer::Stop()
{
    StopScriptServer(FProc);
}

QString TestHttpServer::Url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(FPort).arg(path);
}

QStringList TestHttpServer::Requests() const
{
    QFile f(FDir.filePath(QStringLiteral("requests.log")));
    // A missing file, as after ClearRequests or before any request, gives an empty list.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void TestHttpServer::ClearRequests() const
{
    QFile::remove(FDir.filePath(QStringLiteral("requests.log")));
    QFile::remove(FDir.filePath(QStringLiteral("targets.log")));
}

QStringList TestHttpServer::Targets() const
{
    QFile f(FDir.filePath(QStringLiteral("targets.log")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Read as Latin-1, where Requests reads UTF-8. Empty lines are dropped.
    return QString::fromLatin1(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}
