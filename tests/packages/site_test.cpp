// The sample site as the build makes it: every shipped skin and avatar is
// published as a package with a preview and listed in the catalogues, and
// each installs from the site over HTTP to exactly what ships.
#include "packagetest.h"
#include "serverutil.h"
#include "testtree.h"
#include "waitfor.h"

#include "config/ini.h"
#include "config/lang.h"
#include "packages/packagedispatch.h"
#include "web/sitepaths.h"

#include <gtest/gtest.h>

#include "testpaths.h"
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

namespace {
// Root of the site the build generates; the www and www-de host folders sit under it.
const QString kSite = (TestBinaryDir() + QStringLiteral("/site"));
// Source data folder that holds the shipped skins, avatars and language files.
const QString kData = (TestSourceDir() + QStringLiteral("/data"));

// The shipped items: folders of data/<kind> that hold their description.
QStringList shipped(const QString& kind, const QString& ext)
{
    QStringList out;
    const QDir d(kData + u'/' + kind);
    // Folders are taken in name order, and a folder counts only if it holds Name/Name plus ext.
    // The tests depend on this order matching the order of the catalogue lines.
    for (const QString& n : d.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (QFileInfo::exists(d.filePath(n + u'/' + n + ext)))
            out << n;
    return out;
}

QStringList catalogue(const QString& path)
{
    // Catalogue lines end in CRLF. Empty pieces are skipped, so a trailing CRLF adds no blank
    // entry.
    return QString::fromLatin1(readFile(path)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

QMap<QString, QByteArray> unpacked(const QString& archive)
{
    TZLBArchive z;
    z.setCheckCRC(true);
    // The temporary folder is removed when it goes out of scope, so the snapshot has to be taken
    // before the function returns.
    QTemporaryDir out;
    z.Open(archive);
    z.ExtractAll(out.path());
    return snapshot(out.path());
}
} // namespace

TEST(Site, CataloguesListEveryShippedSkinAndAvatarWithItsFiles)
{
    const QStringList skins = shipped(QStringLiteral("skins"), QStringLiteral(".tsi"));
    const QStringList avatars = shipped(QStringLiteral("avatar"), QStringLiteral(".tai"));
    // Lower bounds guard against an empty data folder, which would let every loop below pass
    // without checking anything.
    ASSERT_GE(skins.size(), 2);
    ASSERT_GE(avatars.size(), 4);

    const QStringList skinLines = catalogue(kSite + QStringLiteral("/www/bin/skins/skins.dat"));
    // Line i is checked against item i, so the catalogue must list its items in the same name
    // order that shipped returns.
    ASSERT_EQ(skinLines.size(), skins.size());
    for (int i = 0; i < skins.size(); ++i) {
        const QString name = skins[i], lower = name.toLower();
        // A skin line is Name|lower.tsa|lower-preview.bmp|lower.txt; every published file name is
        // the lower-cased item name.
        EXPECT_EQ(skinLines[i], QStringLiteral("%1|%2.tsa|%2-preview.bmp|%2.txt").arg(name, lower));
        const QString bin = kSite + QStringLiteral("/www/bin/skins/");
        // The archive must unpack to exactly the source folder, with its description and preview
        // files included.
        EXPECT_EQ(unpacked(bin + lower + QStringLiteral(".tsa")), snapshot(kData + QStringLiteral("/skins/") + name));
        EXPECT_EQ(readFile(bin + lower + QStringLiteral("-preview.bmp")),
                  readFile(kData + QStringLiteral("/skins/%1/preview.bmp").arg(name)));
        EXPECT_TRUE(readFile(bin + lower + QStringLiteral(".txt")).contains("(c)")) << qPrintable(name);
    }

    const QStringList avatarLines = catalogue(kSite + QStringLiteral("/www/bin/avatars/avatars.dat"));
    ASSERT_EQ(avatarLines.size(), avatars.size());
    for (int i = 0; i < avatars.size(); ++i) {
        const QString name = avatars[i], lower = name.toLower();
        // Avatar lines put the preview before the archive, unlike skin lines.
        EXPECT_EQ(avatarLines[i], QStringLiteral("%1|%2-preview.bmp|%2.taa").arg(name, lower));
        const QString bin = kSite + QStringLiteral("/www/bin/avatars/");
        EXPECT_EQ(unpacked(bin + lower + QStringLiteral(".taa")), snapshot(kData + QStringLiteral("/avatar/") + name));
        EXPECT_EQ(readFile(bin + lower + QStringLiteral("-preview.bmp")),
                  readFile(kData + QStringLiteral("/avatar/%1/idle01.bmp").arg(name)));
    }

    // Both hosts' catalogue pages link every package, and serve it.
    for (const char* host : {"www", "www-de"}) {
        const QString h = kSite + u'/' + QLatin1String(host);
        const QString skinPage = QString::fromLatin1(readFile(h + QStringLiteral("/inline/skins.shtml")));
        const QString avatarPage = QString::fromLatin1(readFile(h + QStringLiteral("/inline/avatars.shtml")));
        for (const QString& s : skins) {
            EXPECT_TRUE(skinPage.contains(QStringLiteral("href=\"/bin/skins/%1.tsa\"").arg(s.toLower()))) << host;
            EXPECT_TRUE(QFileInfo::exists(h + QStringLiteral("/bin/skins/%1.tsa").arg(s.toLower()))) << host;
        }
        for (const QString& a : avatars) {
            EXPECT_TRUE(avatarPage.contains(QStringLiteral("href=\"/bin/avatars/%1.taa\"").arg(a.toLower()))) << host;
            EXPECT_TRUE(QFileInfo::exists(h + QStringLiteral("/bin/avatars/%1.taa").arg(a.toLower()))) << host;
        }
        // A page that still holds the text "catalogue rows" fails this check, which catches a page
        // whose rows were never filled in.
        EXPECT_FALSE(skinPage.contains(QStringLiteral("catalogue rows")));
        // The sample modules, as packages.
        const QString modulePage = QString::fromLatin1(readFile(h + QStringLiteral("/inline/modules.shtml")));
        for (const char* m : {"clock", "headlines", "notepad"}) {
            EXPECT_TRUE(modulePage.contains(QStringLiteral("href=\"/bin/modules/%1.tma\"").arg(QLatin1String(m))))
                << host << " " << m;
            EXPECT_TRUE(QFileInfo::exists(h + QStringLiteral("/bin/modules/%1.tma").arg(QLatin1String(m)))) << host;
        }
        EXPECT_FALSE(modulePage.contains(QStringLiteral("catalogue rows")));
    }
}

namespace {
// Python's web server on the built site, on a free loopback port.
class SiteServer {
public:
    SiteServer()
    {
        // FreeLoopbackPort picks the port before python3 starts and binds it.
        FPort = FreeLoopbackPort();
        FProcess.setProgram(QStringLiteral("python3"));
        FProcess.setArguments({QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(FPort),
                               QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"),
                               kSite + QStringLiteral("/www")});
        FProcess.setStandardOutputFile(QProcess::nullDevice());
        FProcess.setStandardErrorFile(QProcess::nullDevice());
        FProcess.start();
        // up() is true only once the process has started and the port accepts connections, each
        // within 10 seconds. The test asserts it before it sends any request.
        FUp = FProcess.waitForStarted(10000) && WaitForPort(QStringLiteral("127.0.0.1"), FPort, 10000);
    }
    ~SiteServer()
    {
        // The server is killed, because http.server keeps serving until it is stopped from
        // outside.
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
    bool up() const { return FUp; }
    QString host() const { return QStringLiteral("http://127.0.0.1:%1").arg(FPort); }

private:
    QProcess FProcess;
    quint16 FPort = 0;
    bool FUp = false;
};

bool download(QNetworkAccessManager& net, const QUrl& url, const QString& file)
{
    QNetworkReply* r = net.get(QNetworkRequest(url));
    // WaitFor gives up after 15 seconds. ok also requires the reply to have finished, so a timeout
    // counts as a failed download.
    WaitFor([&] { return r->isFinished(); }, 15000);
    const bool ok = r->isFinished() && r->error() == QNetworkReply::NoError &&
                    r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    const QByteArray body = r->readAll();
    r->deleteLater();
    // The body is written only on success, so a failed download creates no file.
    if (ok)
        writeFile(file, body);
    return ok;
}
} // namespace

// What a user gets from the site's links: each package, fetched by the
// address the client makes for it, installs as it ships.
TEST(Site, EveryPackageInstallsFromTheSiteOverHttp)
{
    SiteServer server;
    ASSERT_TRUE(server.up());
    TestTree tree;
    // This is written before any URL helper is called, so the addresses those helpers make point
    // at the local server.
    IniWriteString(QStringLiteral("Web"), QStringLiteral("Host"), server.host());
    // English is loaded because the notices are compared word for word further down.
    ASSERT_TRUE(OpenLanguageFile(kData + QStringLiteral("/lang/english.tli")));

    QNetworkAccessManager net;
    QStringList notices;
    TPackageHooks hooks;
    // Every question is answered yes, so installs go ahead without a user. Notices are collected
    // so they can be printed on failure and checked afterwards.
    hooks.ask = [](const QString&, const QString&, const QString&) { return true; };
    hooks.notify = [&](const QString& text) { notices << text; };
    // Package downloads go through the same helper as the catalogue, and the size argument is
    // ignored.
    hooks.download = [&](const QUrl& url, const QString& file, qint64) { return download(net, url, file); };

    // Skins by the archive named in the catalogue.
    QTemporaryDir tmp;
    ASSERT_TRUE(download(net, SkinsListUrl(), tmp.filePath(QStringLiteral("skins.dat"))));
    for (const QString& line : catalogue(tmp.filePath(QStringLiteral("skins.dat")))) {
        // The first field is the display name, and the second is the archive file name passed to
        // SkinFileUrl.
        const QString name = line.section(u'|', 0, 0);
        ASSERT_TRUE(ImportSkinFromUrl(SkinFileUrl(line.section(u'|', 1, 1)), hooks)) << qPrintable(notices.join(u'\n'));
        // An installed skin lands in the test tree under its lower-cased name.
        EXPECT_EQ(snapshot(tree.path(QStringLiteral("skins/") + name.toLower())),
                  snapshot(kData + QStringLiteral("/skins/") + name));
    }
    // Avatars by name, as a chat partner's missing avatar is fetched.
    for (const QString& name : shipped(QStringLiteral("avatar"), QStringLiteral(".tai"))) {
        ASSERT_TRUE(ImportAvatarFromUrl(AvatarArchiveUrl(name), hooks)) << qPrintable(notices.join(u'\n'));
        EXPECT_EQ(snapshot(tree.path(QStringLiteral("avatar/") + name.toLower())),
                  snapshot(kData + QStringLiteral("/avatar/") + name));
    }
    // After the loop, the last notice must be the install message for the last shipped avatar in
    // name order.
    EXPECT_EQ(
        notices.last(),
        QStringLiteral("%1 has been installed.").arg(shipped(QStringLiteral("avatar"), QStringLiteral(".tai")).last()));
    // Modules by the links of the module catalogue: each module file with
    // its description lands in modules/.
    for (const char* m : {"clock", "headlines", "notepad"}) {
        ASSERT_TRUE(ImportModuleFromUrl(
            QUrl(server.host() + QStringLiteral("/bin/modules/%1.tma").arg(QLatin1String(m))), hooks))
            << qPrintable(notices.join(u'\n'));
        // Modules are compared with the built modules folder, not the source data folder.
        for (const char* ext : {".tpi", ".diz"})
            EXPECT_EQ(readFile(tree.path(QStringLiteral("modules/") + QLatin1String(m) + QLatin1String(ext))),
                      readFile((TestBinDir() + QStringLiteral("/modules/")) + QLatin1String(m) + QLatin1String(ext)))
                << m << ext;
    }
    // A package the site does not have is a failed download.
    notices.clear();
    // Nobody is not a shipped avatar, so the download fails and the import returns false.
    EXPECT_FALSE(ImportAvatarFromUrl(AvatarArchiveUrl(QStringLiteral("Nobody")), hooks));
    // Exactly one notice is expected, and it names the avatar that could not be fetched.
    EXPECT_EQ(notices, QStringList{QStringLiteral("The avatar Nobody could not be downloaded.")});
    CloseLanguage();
}
