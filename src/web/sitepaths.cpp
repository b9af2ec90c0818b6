/*
 * Builds every product-site URL from one of two configurable base hosts. Each URL is either fixed
 * to the international host or chosen by the language setting. Hosts are trimmed and stripped of
 * trailing slashes, so each path, which starts with '/', is appended directly.
 */
#include "web/sitepaths.h"

#include "config/fileutil.h"
#include "config/ini.h"
#include "config/settings.h"

namespace {
QUrl build(bool german, const QString& path)
{
    return QUrl(SiteHost(german) + path);
}

// A name that is not a plain file name gives an empty URL. The name is percent-encoded, so
// characters such as spaces or '#' stay part of the path. Files always come from the international
// host.
QUrl binFile(const char* dir, const QString& fileName)
{
    if (!IsPlainFileName(fileName))
        return QUrl();
    return build(false, QLatin1String(dir) + QString::fromLatin1(QUrl::toPercentEncoding(fileName)));
}
}  // namespace

QString SiteHost(bool german)
{
    QString h = german ? Settings::SiteHostDE.StringOr(QLatin1String(kDefaultSiteHostDE))
                       : Settings::SiteHost.StringOr(QLatin1String(kDefaultSiteHost));
    h = h.trimmed();
    while (h.endsWith(u'/'))
        h.chop(1);
    return h;
}

bool OnProductSite(const QUrl& url)
{
    const auto portOf = [](const QUrl& u) {
        return u.port(u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    };
    for (const bool german : {false, true}) {
        const QUrl site(SiteHost(german));
        if (site.host().isEmpty() || site.host().compare(url.host(), Qt::CaseInsensitive) != 0)
            continue;
        if ((site.port() == -1 && url.port() == -1) || portOf(site) == portOf(url))
            return true;
    }
    return false;
}

bool UseGermanSite()
{
    // Only the word "deutsch", in any case, picks the German host; every other language uses the
    // international one.
    return Settings::Language.String().compare(QLatin1String("deutsch"), Qt::CaseInsensitive) == 0;
}

QUrl NewsUrl() { return build(UseGermanSite(), QStringLiteral("/inline/")); }
QUrl ModulesCatalogUrl() { return build(UseGermanSite(), QStringLiteral("/inline/modules.shtml")); }
QUrl SkinsCatalogUrl() { return build(UseGermanSite(), QStringLiteral("/inline/skins.shtml")); }
QUrl AvatarsCatalogUrl() { return build(UseGermanSite(), QStringLiteral("/inline/avatars.shtml")); }
QUrl SkinsListUrl() { return build(false, QStringLiteral("/bin/skins/skins.dat")); }
QUrl SkinFileUrl(const QString& fileName) { return binFile("/bin/skins/", fileName); }
QUrl AvatarsListUrl() { return build(false, QStringLiteral("/bin/avatars/avatars.dat")); }
QUrl AvatarFileUrl(const QString& fileName) { return binFile("/bin/avatars/", fileName); }
QUrl AvatarArchiveUrl(const QString& avatarName) { return AvatarFileUrl(avatarName.toLower() + QStringLiteral(".taa")); }
QUrl UpdateCheckUrl() { return build(false, QStringLiteral("/check.html")); }
