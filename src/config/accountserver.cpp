/*
 * Reads the account server's address and port from the settings and writes the default back
 * whenever a stored value is empty. It also judges whether a nick is one the account server may
 * hold.
 */
#include "config/accountserver.h"

#include "config/appdir.h"
#include "config/codec.h"
#include "config/settings.h"
#include "config/userfiles.h"

QString AccountCertificatesFile()
{
    return AppDir() + QLatin1String(UserFiles::kAccountCerts);
}

QString GetServerAddress()
{
    const QString v = Settings::ServerAddress.String();
    // An empty value resets the setting, so the next read finds the default already stored.
    return v.isEmpty() ? ResetServerAddress() : v;
}

QString ResetServerAddress()
{
    const QString v = QLatin1String(kDefaultServerAddress);
    Settings::ServerAddress.WriteString(v);
    return v;
}

QString GetServerPort()
{
    const QString v = Settings::ServerPort.String();
    return v.isEmpty() ? ResetServerPort() : v;
}

QString ResetServerPort()
{
    const QString v = QLatin1String(kDefaultServerPort);
    Settings::ServerPort.WriteString(v);
    return v;
}

bool IsAccountNick(const QString& nick)
{
    if (nick.isEmpty() || nick.size() > kAccountNickMax || nick.trimmed() != nick)
        return false;
    // A negative UnicodeToAnsi result marks a character that Windows-1252 cannot carry, and that
    // character rejects the whole nick.
    for (QChar c : nick)
        if (c.category() == QChar::Other_Control || UnicodeToAnsi(c.unicode()) < 0 || c == u':' || c == u'|' ||
            c == u'@')
            return false;
    return true;
}
