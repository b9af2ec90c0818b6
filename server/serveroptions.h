#pragma once
// The command line of talvo-server.

#include "server/accountserver.h"
#include "server/servercore.h"

#include <QString>
#include <QStringList>

enum class TAdminCommand { None, AddAccount, Deactivate, Activate, ResetPassword };

struct TServerOptions {
    TServerSettings Settings;
    TListenSettings Listen;
    QString DatabasePath = QStringLiteral("talvo-server.db");
    // A libpq connection string: the shared PostgreSQL store instead of the
    // SQLite file (several processes, each a login or main server or both).
    QString Postgres;
    bool Demo = false;
    // The PEM certificate (chain) and key for TLS; both or neither.
    QString TlsCertificate;
    QString TlsKey;

    TAdminCommand Admin = TAdminCommand::None;
    qint64 AdminTid = 0;
    QString AdminNick;
    QString AdminEmail;
    QString AdminPassword; // "-": read one line from standard input
};

// False with a message in error for a bad command line; true with
// exitNow set after --help or --version (text holds what to print).
bool ParseServerOptions(const QStringList& arguments, TServerOptions& options, QString& error, bool& exitNow,
                        QString& text);
