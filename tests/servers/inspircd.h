#pragma once
// A real IRC network that logs users in to accounts with SASL: InspIRCd
// with Anope services linked to it, both started as children of the test
// on free loopback ports with configurations written to a temporary
// directory (Anope's from the installed defaults, trimmed to NickServ and
// SASL), and stopped by PID. The server offers the capabilities clients
// negotiate today (away-notify, account-notify, extended-join, chghost,
// invite-notify, server-time, message-tags, batch, echo-message,
// cap-notify, multi-prefix, userhost-in-names), cloaks a user's host on
// mode +x, and knows an operator "talvo" (password "operpass") who may
// load and unload modules.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class TestInspircd {
public:
    ~TestInspircd() { Stop(); }
    bool Start(QString* error);
    void Stop();
    // Client port.
    quint16 Port() const { return FPort; }
    // Registers nick as an account with password through NickServ (waits
    // until the services have linked).
    bool RegisterAccount(const QString& nick, const QString& password, QString* error);

private:
    bool writeAnopeConfig(const QString& dir, QString* error);

    QTemporaryDir FDir;
    QProcess FIrcd, FServices;
    quint16 FPort = 0, FLinkPort = 0;
};
