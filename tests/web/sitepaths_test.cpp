// Site addresses from the two configured hosts.
#include "config/ini.h"
#include "testtree.h"
#include "web/sitepaths.h"

#include <gtest/gtest.h>

TEST(SitePaths, HostsByLanguageAndFixedPaths)
{
    TestTree t;
    IniWriteString(QStringLiteral("Web"), QStringLiteral("Host"), QStringLiteral("http://intl.example:8080/"));
    IniWriteString(QStringLiteral("Web"), QStringLiteral("HostDE"), QStringLiteral("http://de.example"));
    struct Case {
        const char* language;
        const char* news;
        const char* skinsCatalog;
    } cases[] = {
        {"english", "http://intl.example:8080/inline/", "http://intl.example:8080/inline/skins.shtml"},
        {"Deutsch", "http://de.example/inline/", "http://de.example/inline/skins.shtml"},
    };
    for (const Case& c : cases) {
        IniWriteString(QStringLiteral("Client"), QStringLiteral("Language"), QLatin1String(c.language));
        EXPECT_EQ(NewsUrl().toString(), QLatin1String(c.news));
        EXPECT_EQ(SkinsCatalogUrl().toString(), QLatin1String(c.skinsCatalog));
        // Files and the update page always come from the international host.
        EXPECT_EQ(SkinsListUrl().toString(), QStringLiteral("http://intl.example:8080/bin/skins/skins.dat"));
        EXPECT_EQ(UpdateCheckUrl().toString(), QStringLiteral("http://intl.example:8080/check.html"));
    }
    EXPECT_EQ(ModulesCatalogUrl().path(), QStringLiteral("/inline/modules.shtml"));
    EXPECT_EQ(AvatarsCatalogUrl().path(), QStringLiteral("/inline/avatars.shtml"));
    EXPECT_EQ(AvatarsListUrl().toString(), QStringLiteral("http://intl.example:8080/bin/avatars/avatars.dat"));
    EXPECT_EQ(AvatarArchiveUrl(QStringLiteral("Robo Kid")).toString(QUrl::FullyEncoded),
              QStringLiteral("http://intl.example:8080/bin/avatars/robo%20kid.taa"));
    EXPECT_EQ(SkinFileUrl(QStringLiteral("Blue.tsa")).path(), QStringLiteral("/bin/skins/Blue.tsa"));
    // Names from a catalogue never leave their folder.
    EXPECT_TRUE(SkinFileUrl(QStringLiteral("../check.html")).isEmpty());
    EXPECT_TRUE(AvatarFileUrl(QStringLiteral("a/b.taa")).isEmpty());
}

TEST(SitePaths, DefaultsPointAtTheDemoSite)
{
    TestTree t;
    EXPECT_EQ(SiteHost(false), QLatin1String(kDefaultSiteHost));
    EXPECT_EQ(SiteHost(true), QLatin1String(kDefaultSiteHostDE));
    EXPECT_EQ(NewsUrl().toString(), QLatin1String(kDefaultSiteHost) + QStringLiteral("/inline/"));
}
