/*
 * Carries out command-line account commands against an IAccountStore, and fills an empty store
 * with fixed demo accounts. RunAdminCommand either creates an account, or loads one by TID,
 * changes its active flag or password hash and writes it back. It reports on the two streams and
 * returns an exit code. SeedDemoAccounts seeds only a store with no accounts, then lists the seeds
 * found at their expected TIDs.
 */
#include "server/accountadmin.h"

#include "server/accountrules.h"
#include "server/passwordhash.h"

#include <QDateTime>
#include <QTextStream>

#include <iostream>
#include <string>

namespace {
// One demo account: its plain-text password, its e-mail, and the profile fields stored for it as
// (field, value) pairs.
struct TDemoSeed {
    const char* Nick;
    const char* Password;
    const char* Email;
    QList<QPair<const char*, const char*>> Profile;
};

// Fixed data, so the accounts printed at start are the ones in the store.
const QList<TDemoSeed>& demoSeeds()
{
    static const QList<TDemoSeed> seeds = {
        {"alice",
         "alice1",
         "alice@example.org",
         {{"NAME", "Example"},
          {"FIRSTNAME", "Alice"},
          {"CITY", "Berlin"},
          {"COUNTRY", "Germany"},
          {"SEX", "female"},
          {"JOB", "Engineer"},
          {"EMAIL", "alice@example.org"}}},
        {"bob",
         "bob123",
         "bob@example.org",
         {{"NAME", "Builder"},
          {"FIRSTNAME", "Bob"},
          {"CITY", "Hamburg"},
          {"COUNTRY", "Germany"},
          {"SEX", "male"},
          {"LIKES", "Chess\xb6Jazz\xb6"}}},
        {"carol",
         "carol1",
         "carol@example.org",
         {{"FIRSTNAME", "Carol"}, {"CITY", "Bern"}, {"COUNTRY", "Switzerland"}, {"SEX", "female"}}},
        {"dave",
         "dave12",
         "dave@example.org",
         {{"FIRSTNAME", "Dave"}, {"CITY", "Vienna"}, {"COUNTRY", "Austria"}, {"SEX", "male"}}},
        {"erin", "erin12", "erin@example.org", {{"FIRSTNAME", "Erin"}, {"CITY", "Munich"}, {"COUNTRY", "Germany"}}},
    };
    return seeds;
}

// An option of "-" means the password comes as one line on standard input, so it need not appear
// on the command line; any other value is the password itself.
QString readPassword(const QString& option)
{
    if (option != QLatin1String("-"))
        return option;
    std::string line;
    std::getline(std::cin, line);
    // Drops a trailing carriage return left by CRLF input; at end of input the line stays empty
    // and IsValidPassword rejects it.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromLocal8Bit(line.c_str());
}
} // namespace

// Exit codes: 0 done, 1 the store failed or has no such account, 2 unusable input or a command
// this function does not handle.
int RunAdminCommand(IAccountStore& store, const TServerOptions& o, QTextStream& out, QTextStream& err)
{
    if (o.Admin == TAdminCommand::AddAccount) {
        TAccount account;
        account.Nick = account.UserName = o.AdminNick;
        account.Email = o.AdminEmail;
        // Read before any check, so a "-" password consumes its input line even when the nick is
        // refused.
        const QString password = readPassword(o.AdminPassword);
        if (!IsValidNick(account.Nick)) {
            err << "unusable nick: " << account.Nick << '\n';
            return 2;
        }
        if (!IsValidPassword(password)) {
            err << "unusable password\n";
            return 2;
        }
        if (!account.Email.isEmpty() && !IsValidEmail(account.Email)) {
            err << "unusable e-mail address: " << account.Email << '\n';
            return 2;
        }
        account.PasswordHash = HashPassword(password, o.Settings.HashIterations);
        if (store.CreateAccount(account) != TStoreResult::Ok) {
            err << "cannot create the account: " << store.LastError() << '\n';
            return 1;
        }
        out << "TID " << account.TID << '\n';
        return 0;
    }

    TAccount account;
    // Every other command edits an existing account, so it is loaded first and its other fields
    // are written back unchanged.
    const TStoreResult r = store.GetAccount(o.AdminTid, account);
    if (r == TStoreResult::NotFound) {
        err << "no account " << o.AdminTid << '\n';
        return 1;
    }
    if (r == TStoreResult::Failed) {
        err << "cannot read account " << o.AdminTid << ": " << store.LastError() << '\n';
        return 1;
    }
    switch (o.Admin) {
    case TAdminCommand::Deactivate:
        account.Active = false;
        break;
    case TAdminCommand::Activate:
        account.Active = true;
        break;
    case TAdminCommand::ResetPassword: {
        const QString password = readPassword(o.AdminPassword);
        if (!IsValidPassword(password)) {
            err << "unusable password\n";
            return 2;
        }
        account.PasswordHash = HashPassword(password, o.Settings.HashIterations);
        break;
    }
    default:
        // Returns before UpdateAccount, so an unhandled command leaves the account untouched.
        return 2;
    }
    if (store.UpdateAccount(account) != TStoreResult::Ok) {
        err << "cannot change account " << o.AdminTid << ": " << store.LastError() << '\n';
        return 1;
    }
    out << "account " << account.TID << " (" << account.Nick << ")"
        << (o.Admin == TAdminCommand::ResetPassword ? " has a new password"
                                                    : (account.Active ? " is active" : " is inactive"))
        << '\n';
    return 0;
}

// Clears accounts first, so on failure it holds nothing; error gets the store's last error text.
bool SeedDemoAccounts(IAccountStore& store, int hashIterations, QList<TDemoAccount>& accounts, QString& error)
{
    accounts.clear();
    qint64 count = 0;
    if (store.CountAccounts(count) != TStoreResult::Ok) {
        error = store.LastError();
        return false;
    }
    const QList<TDemoSeed>& seeds = demoSeeds();
    // In an empty store the seeds get TIDs kFirstTID, kFirstTID + 1, ... in list order, which the
    // memos rely on: alice is kFirstTID, bob kFirstTID + 1, carol kFirstTID + 2.
    if (count == 0) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        for (const TDemoSeed& seed : seeds) {
            TAccount a;
            a.Nick = a.UserName = QLatin1String(seed.Nick);
            a.Email = QLatin1String(seed.Email);
            a.PasswordHash = HashPassword(QLatin1String(seed.Password), hashIterations);
            if (store.CreateAccount(a) != TStoreResult::Ok) {
                error = store.LastError();
                return false;
            }
            // Profile fields need the TID, so they are written after CreateAccount; a failure
            // leaves the accounts created so far in place.
            for (const auto& [field, value] : seed.Profile)
                if (store.SetProfileField(a.TID, QLatin1String(field), QLatin1String(value)) != TStoreResult::Ok) {
                    error = store.LastError();
                    return false;
                }
        }
        // bob -> alice, carol -> bob; and a welcome from the server to alice.
        TMemo m1{
            {0, kFirstTID + 1, now - 3600, QStringLiteral("Welcome")},
            {QStringLiteral("Hi Alice,"), QString(), QStringLiteral("good to see you here."), QStringLiteral("Bob")}};
        TMemo m2{{0, kFirstTID + 2, now - 600, QStringLiteral("Chess tonight?")},
                 {QStringLiteral("Are you on-line tonight for a game?")}};
        TMemo m3{{0, kSystemTID, now, QStringLiteral("Demo server")},
                 {QStringLiteral("This server runs with demo accounts. Memos you send to them are kept.")}};
        // m1 and m3 go to alice, m2 to bob; the || chain stops at the first failing AddMemo.
        if (store.AddMemo(kFirstTID, m1) != TStoreResult::Ok || store.AddMemo(kFirstTID + 1, m2) != TStoreResult::Ok ||
            store.AddMemo(kFirstTID, m3) != TStoreResult::Ok) {
            error = store.LastError();
            return false;
        }
    }
    // List the demo accounts that are there (a restart with --demo lists
    // them again; a database of real accounts is left alone).
    for (qsizetype i = 0; i < seeds.size(); ++i) {
        TAccount a;
        // A seed is listed only when the account at its TID still has its nick, so a store of
        // other accounts yields an empty list and still returns true.
        if (store.GetAccount(kFirstTID + i, a) == TStoreResult::Ok && a.Nick == QLatin1String(seeds[i].Nick))
            accounts.append({kFirstTID + i, a.Nick, QLatin1String(seeds[i].Password)});
    }
    return true;
}
