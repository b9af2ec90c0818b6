#pragma once
// Account administration from the command line, and the demo accounts.

#include "server/accountstore.h"
#include "server/serveroptions.h"

#include <QList>
#include <QString>

class QTextStream;

// Runs options.Admin on the store; prints the result to out, problems to err.
// Returns the process exit code.
int RunAdminCommand(IAccountStore& store, const TServerOptions& options, QTextStream& out, QTextStream& err);

struct TDemoAccount {
    qint64 TID = 0;
    QString Nick;
    QString Password;
};

// Seeds the demo accounts (with profiles and memos) when the store holds no
// account yet. Returns the demo accounts the store holds afterwards (none
// when it held other accounts already).
bool SeedDemoAccounts(IAccountStore& store, int hashIterations, QList<TDemoAccount>& accounts, QString& error);
