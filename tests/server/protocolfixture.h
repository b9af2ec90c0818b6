#pragma once
// The login and main line handlers driven directly, without sockets, on a
// fake clock against a real (in-memory) SQLite store.
#include "server/accountrules.h"
#include "server/loginprotocol.h"
#include "server/mainprotocol.h"
#include "server/passwordhash.h"
#include "server/servercore.h"
#include "server/servertime.h"
#include "server/sqlitestore.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QHash>
#include <QHostAddress>

#include <memory>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline const QChar S(1);
inline quint32 addr(const char* text)
{
    return QHostAddress(QLatin1String(text)).toIPv4Address();
}

struct Result {
    QStringList lines;
    bool close = false;
};

inline Result run(ILineProtocol& p, const QString& line)
{
    TProtocolOutput out;
    p.HandleLine(line, out);
    RunDeferredNow(out);
    return {out.Lines, out.Close};
}

inline Result open(ILineProtocol& p)
{
    TProtocolOutput out;
    p.Open(out);
    return {out.Lines, out.Close};
}

struct ProtocolFixture : ::testing::Test {
    TSqliteStore store;
    std::unique_ptr<TServerCore> core;
    qint64 now = 1000;
    QStringList log;
    qint64 alice = 0, bob = 0, carol = 0, dave = 0;
    QHash<QString, QString> keys; // the session key of the last login, by address

    void SetUp() override { configure({}); }

    void configure(TServerSettings settings)
    {
        core.reset();
        ASSERT_TRUE(store.Open(QStringLiteral(":memory:")));
        // Cheap hashes, unless a test asks for a count of its own.
        if (settings.HashIterations == kDefaultHashIterations)
            settings.HashIterations = 1;
        core = std::make_unique<TServerCore>(store, settings);
        core->Clock = [this] { return now; };
        core->OnLog = [this](const QString& t) { log << t; };
        alice = create(QStringLiteral("alice"), QStringLiteral("alice1"), true);
        bob = create(QStringLiteral("bob"), QStringLiteral("bob123"), true);
        carol = create(QStringLiteral("carol"), QStringLiteral("carol1"), true);
        dave = create(QStringLiteral("dave"), QStringLiteral("dave12"), false);
    }

    qint64 create(const QString& nick, const QString& password, bool active)
    {
        TAccount a;
        a.Nick = a.UserName = nick;
        a.Email = nick + QStringLiteral("@example.org");
        a.Active = active;
        a.PasswordHash = HashPassword(password, 1);
        EXPECT_EQ(store.CreateAccount(a), TStoreResult::Ok);
        return a.TID;
    }

    Result login(const char* from, qint64 tid, const QString& password, const char* flag = "J")
    {
        TLoginProtocol p(*core, addr(from), QStringLiteral("10.9.8.7"), 20001);
        EXPECT_EQ(open(p).lines, QStringList{QStringLiteral("100 talvo-server ready")});
        Result r = run(p, QStringLiteral("LOG %1\1%2\1%3").arg(tid).arg(password, QLatin1String(flag)));
        if (r.lines.value(0).startsWith(QLatin1String("101 ")))
            keys[QLatin1String(from)] = r.lines[0].section(S, 3, 3);
        return r;
    }

    // A main connection that names the session last logged in from the
    // address (with address sessions: that greets at once).
    std::unique_ptr<TMainProtocol> main(const char* from)
    {
        auto p = std::make_unique<TMainProtocol>(*core, addr(from));
        Result r = open(*p);
        if (!core->Settings().AddressSessions) {
            EXPECT_TRUE(r.lines.isEmpty());
            r = run(*p, QStringLiteral("AUTH ") + keys.value(QLatin1String(from)));
        }
        EXPECT_EQ(r.lines, QStringList{QStringLiteral("200")});
        EXPECT_FALSE(r.close);
        return p;
    }
};
