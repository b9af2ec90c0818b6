/*
 * Turns the stored SOCKS settings into the TSocksSettings each session connects with; both
 * sessions read the same stored fields through fromStore and differ only in how SockAuth is
 * applied.
 */
#include "net/sockssettings.h"

#include "config/settings.h"

namespace {
TSocksSettings fromStore()
{
    TSocksSettings s;
    // The connections take the level as text; a missing key is "5".
    s.Level = Settings::SockLevel.String();
    s.Server = Settings::SockServer.String();
    s.Port = Settings::SockPort.String();
    s.Usercode = Settings::SockUserCode.String();
    s.Password = Settings::SockPasswd.String();
    return s;
}
} // namespace

TSocksSettings AccountSessionSocks()
{
    TSocksSettings s = fromStore();
    s.Authentication = Settings::SockAuth.Integer() == 1 ? socksAuthenticateUsercode : socksNoAuthentication;
    return s;
}

TSocksSettings IrcSessionSocks()
{
    // SockAuth 0 gives default-constructed settings, whatever server is stored.
    if (Settings::SockAuth.Integer() == 0)
        return TSocksSettings{};
    TSocksSettings s = fromStore();
    s.Authentication = socksAuthenticateUsercode;
    return s;
}
