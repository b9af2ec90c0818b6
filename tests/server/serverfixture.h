#pragma once
// A fixture for tests against the real talvo-server: it starts the binary on
// free loopback ports and talks to it with the scripted line client. Each
// simulated user connects from its own 127.0.x.y address; the fixture keeps
// the session key each login handed out, so openMain names the session as
// the client does. Every test runs on the SQLite file and on a PostgreSQL
// database of its own (backends.h), and the fixture's own tests once more
// on SQLite with TLS: the server has a certificate of the test's own, and
// every login and main connection the fixture opens begins with STARTTLS
// and checks the certificate (connections a test opens itself stay plain).
#include "accountserver.h"
#include "backends.h"
#include "lineclient.h"
#include "testcert.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QTemporaryDir>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <memory>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline const QChar S(1);

// How the fixture's server runs: its store, and whether the fixture's
// clients use TLS.
struct TServerMode {
    TBackend Store;
    bool Tls;
    TServerMode(TBackend store, bool tls = false) : Store(store), Tls(tls) {}
};

inline std::string ModeName(const ::testing::TestParamInfo<TServerMode>& info)
{
    const std::string store = info.param.Store == TBackend::SQLite ? "SQLite" : "PostgreSQL";
    return info.param.Tls ? store + "TLS" : store;
}

struct ServerFixture : ::testing::TestWithParam<TServerMode> {
    TAccountServerProcess server;
    QHash<QString, QString> keys; // the last session key handed out, by source address
    int registrations = 0;
    QString conninfo; // PostgreSQL: the test's database
    QTemporaryDir tlsDir;
    TTestCertificate certificate; // with TLS: the server's

    bool isPg() const { return GetParam().Store == TBackend::PostgreSQL; }
    bool isTls() const { return GetParam().Tls; }

    void SetUp() override
    {
        if (isPg()) {
            conninfo = FreshPostgresDatabase();
            ASSERT_FALSE(conninfo.isEmpty());
        }
        if (isTls()) {
            QString error;
            ASSERT_TRUE(MakeTestCertificate(tlsDir.path(), QStringLiteral("server"), certificate, &error))
                << error.toStdString();
        }
        start({});
    }

    void start(TAccountServerConfig config)
    {
        if (config.HashIterations == 0)
            config.HashIterations = 1000; // cheap hashes keep the suite quick
        if (isPg() && config.Postgres.isEmpty())
            config.Postgres = conninfo;
        if (isTls() && config.TlsCertificate.isEmpty()) {
            config.TlsCertificate = certificate.CertificatePath;
            config.TlsKey = certificate.KeyPath;
        }
        ASSERT_TRUE(server.Start(config)) << server.Log().toStdString();
    }

    // STARTTLS and the handshake on a fresh connection, as a current client
    // does; the server must show the test's certificate.
    void secure(TLineClient& c)
    {
        EXPECT_TRUE(c.StartTls()) << c.TlsError().toStdString();
        EXPECT_EQ(c.PeerFingerprint(), certificate.Fingerprint);
    }

    std::unique_ptr<TLineClient> connectLogin(const QString& source, bool crypt = true)
    {
        auto c = std::make_unique<TLineClient>(crypt);
        EXPECT_TRUE(c->Connect(server.Address(), server.LoginPort(), source));
        auto greeting = c->Read();
        EXPECT_TRUE(greeting && greeting->startsWith(QLatin1String("100 "))) << greeting.value_or("none").toStdString();
        if (isTls()) {
            // Offered in field 2 of the greeting's tail; inside TLS the
            // greeting comes again without it.
            EXPECT_EQ(greeting.value_or(QString()).mid(4).section(S, 1), QStringLiteral("STARTTLS"));
            secure(*c);
            greeting = c->Read();
            EXPECT_TRUE(greeting && greeting->startsWith(QLatin1String("100 ")) && !greeting->contains(S))
                << greeting.value_or("none").toStdString();
        }
        return c;
    }

    // One request on a fresh login connection; the server must close it
    // after the reply.
    QString loginRequest(const QString& source, const QString& line)
    {
        auto c = connectLogin(source);
        c->Send(line);
        const auto reply = c->Read();
        EXPECT_TRUE(c->WaitClosed()) << line.toStdString();
        return reply.value_or(QString());
    }

    // Registrations are limited per address: each comes from an address of
    // its own unless one is given.
    qint64 registerAccount(const QString& nick, const QString& password, QString source = {})
    {
        if (source.isEmpty())
            source = QStringLiteral("127.0.250.%1").arg(++registrations);
        const QString reply = loginRequest(source, QStringLiteral("NEW %1\1%2\1%1@example.org").arg(nick, password));
        EXPECT_TRUE(reply.startsWith(QLatin1String("102 "))) << reply.toStdString();
        return reply.mid(4).toLongLong();
    }

    // An account added by the administration command, its password hashed
    // with the given iterations (0: the server's default); its TID.
    qint64 addAccount(const QString& nick, const QString& password, int iterations)
    {
        QStringList args{QStringLiteral("--add-account"), nick, QStringLiteral("--password"), password};
        if (iterations > 0)
            args << QStringLiteral("--hash-iterations") << QString::number(iterations);
        QString out;
        EXPECT_EQ(server.RunAdmin(args, &out), 0) << out.toStdString();
        return out.trimmed().section(u' ', 1).toLongLong();
    }

    QString login(const QString& source, qint64 tid, const QString& password, bool visible = true)
    {
        const QString reply =
            loginRequest(source, QStringLiteral("LOG %1\1%2\1%3").arg(tid).arg(password).arg(visible ? "J" : "N"));
        if (reply.startsWith(QLatin1String("101 "))) {
            keys[source] = reply.section(S, 3, 3);
            // Inside TLS the main server's certificate comes along, and only there.
            EXPECT_EQ(reply.section(S, 4, 4), isTls() ? certificate.Fingerprint : QString()) << reply.toStdString();
        }
        return reply;
    }

    // A main connection that names the session last logged in from source.
    std::unique_ptr<TLineClient> openMain(const QString& source)
    {
        auto c = std::make_unique<TLineClient>();
        EXPECT_TRUE(c->Connect(server.Address(), server.MainPort(), source));
        const QString key = keys.value(source);
        if (isTls()) {
            // Address sessions greet at once in plain, and again inside TLS.
            if (key.isEmpty())
                EXPECT_EQ(c->Read().value_or(QString()), QStringLiteral("200"));
            secure(*c);
        }
        if (!key.isEmpty())
            c->Send(QStringLiteral("AUTH ") + key);
        EXPECT_EQ(c->Read().value_or(QString()), QStringLiteral("200"));
        return c;
    }

    // Logs in from source and opens the main connection.
    std::unique_ptr<TLineClient> online(const QString& source, qint64 tid, const QString& password, bool visible = true)
    {
        const QString r = login(source, tid, password, visible);
        EXPECT_TRUE(r.startsWith(QLatin1String("101 "))) << r.toStdString();
        return openMain(source);
    }

    QStringList ask(TLineClient& c, const QString& line, const QStringList& until)
    {
        c.Send(line);
        return c.ReadUntil(until);
    }

    // The password hash the store holds for the account, read beside the
    // running server.
    QString storedPasswordHash(qint64 tid) const
    {
        QString hash;
        if (isPg()) {
            PGconn* c = PQconnectdb(conninfo.toUtf8().constData());
            const QByteArray sql = "SELECT password FROM accounts WHERE tid = " + QByteArray::number(tid);
            PGresult* r = PQexec(c, sql.constData());
            if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
                hash = QString::fromUtf8(PQgetvalue(r, 0, 0));
            PQclear(r);
            PQfinish(c);
            return hash;
        }
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(server.DatabasePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT password FROM accounts WHERE tid = ?1", -1, &st, nullptr) == SQLITE_OK) {
                sqlite3_bind_int64(st, 1, tid);
                if (sqlite3_step(st) == SQLITE_ROW)
                    hash = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
                sqlite3_finalize(st);
            }
        }
        sqlite3_close(db);
        return hash;
    }

    QString ask(TLineClient& c, const QString& line)
    {
        c.Send(line);
        return c.Read().value_or(QStringLiteral("(nothing)"));
    }
};
