#pragma once
// The product web site: its two hosts (international and German) and the
// paths the client fetches there. Every site address of the program is built
// here. The hosts are settings (Web/Host, Web/HostDE in talvo.ini: a base
// address such as http://127.0.0.1:20080, without a trailing slash); the
// defaults are the demo site the run command serves on this machine.

#include <QString>
#include <QUrl>

inline constexpr const char* kDefaultSiteHost = "http://127.0.0.1:20080";
inline constexpr const char* kDefaultSiteHostDE = "http://127.0.0.1:20081";

// The international or the German host.
QString SiteHost(bool german);
// The language-dependent host: German when Client/Language is deutsch.
bool UseGermanSite();
// Whether url is on one of the two hosts (an address that names a port
// must name the site's).
bool OnProductSite(const QUrl& url);

QUrl NewsUrl();
QUrl ModulesCatalogUrl();
QUrl SkinsCatalogUrl();
QUrl AvatarsCatalogUrl();
QUrl SkinsListUrl();
// A skin archive, preview or text named in the skin list; an empty URL when
// the name is not a plain file name.
QUrl SkinFileUrl(const QString& fileName);
QUrl AvatarsListUrl();
QUrl AvatarFileUrl(const QString& fileName);
// The archive of the avatar of that name: <name in lower case>.taa.
QUrl AvatarArchiveUrl(const QString& avatarName);
QUrl UpdateCheckUrl();
