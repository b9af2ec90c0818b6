#pragma once
// Shared pieces of the web tests: a running test HTTP server per test case.

#include "httpserver.h"
#include "qtprint.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(Server.Start(QString(), &error)) << qPrintable(error);
    }
    // Puts a file under the served directory.
    void Serve(const QString& rel, const QByteArray& data)
    {
        const QString path = Server.Root() + u'/' + rel;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    TestHttpServer Server;
};
