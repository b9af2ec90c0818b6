#pragma once
// The server's tests run against both stores: the embedded SQLite file and
// PostgreSQL (a server of the test program's own, tests/servers/postgres.h,
// with a fresh database per test).
#include "postgres.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QString>

#include <string>

enum class TBackend { SQLite, PostgreSQL };

inline std::string BackendName(const ::testing::TestParamInfo<TBackend>& info)
{
    return info.param == TBackend::SQLite ? "SQLite" : "PostgreSQL";
}

// A database of its own for the running test (its name from the test's),
// on the shared PostgreSQL server; empty, and the test failed, when there
// is none.
inline QString FreshPostgresDatabase(const QString& suffix = {})
{
    QString error;
    TPostgresServer* pg = SharedPostgres(&error);
    if (!pg) {
        ADD_FAILURE() << "no PostgreSQL server: " << error.toStdString();
        return {};
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QByteArray full = QByteArray(test->test_suite_name()) + '.' + test->name() + suffix.toUtf8();
    // Short, unique and a plain identifier.
    const QString name = QStringLiteral("t_") +
                         QString::fromLatin1(QCryptographicHash::hash(full, QCryptographicHash::Sha1).toHex().left(24));
    const QString conninfo = pg->CreateDatabase(name, &error);
    if (conninfo.isEmpty())
        ADD_FAILURE() << "cannot create a database: " << error.toStdString();
    return conninfo;
}
