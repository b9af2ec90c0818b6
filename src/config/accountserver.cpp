#include "config/accountserver.h"

#include "config/ini.h"

QString GetServerAddress()
{
    const QString v = IniReadScrambled(QStringLiteral("Client"), QStringLiteral("IP"));
    return v.isEmpty() ? ResetServerAddress() : v;
}

QString ResetServerAddress()
{
    const QString v = QLatin1String(kDefaultServerAddress);
    IniWriteScrambled(QStringLiteral("Client"), QStringLiteral("IP"), v);
    return v;
}

QString GetServerPort()
{
    const QString v = IniReadScrambled(QStringLiteral("Client"), QStringLiteral("Port"));
    return v.isEmpty() ? ResetServerPort() : v;
}

QString ResetServerPort()
{
    const QString v = QLatin1String(kDefaultServerPort);
    IniWriteScrambled(QStringLiteral("Client"), QStringLiteral("Port"), v);
    return v;
}
