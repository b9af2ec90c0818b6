// The skin and avatar pages of the first-run wizard against a real HTTP
// server serving the site's catalogues, the registration window's steps,
// and the loop that shows the pages one after another.
#include "config/appdir.h"
#include "config/ini.h"
#include "config/settings.h"
#include "httpserver.h"
#include "optionstest.h"
#include "ui/settings/wizard_account.h"
#include "ui/settings/wizard_pages.h"
#include "ui/settings/wizard_register.h"
#include "ui/widgets/avataranimator.h"
#include "waitfor.h"
#include "web/downloadtofile.h"

#include <gtest/gtest.h>

#include "testpaths.h"
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>

namespace {
// A program tree with the resource library, a site on a real HTTP server,
// and the wizard's hooks recording what they are asked.
struct WizardFixture {
    OptionsTree tree;
    TestHttpServer site;
    QStringList infos, imported, applied, asked;
    int proxyDialogs = 0, firewallDialogs = 0, accountReady = 0, registrations = 0;
    bool online = true;
    int goOnlineAnswer = 2;
    bool importWorks = true;
    bool registrationStarts = true;
    QPointer<QWidget> registration;

    WizardFixture()
    {
        PendingNewAccount().reset();
        QFile::copy((TestBinDir() + QStringLiteral("/libTalvoRes.so")), tree.path(QStringLiteral("libTalvoRes.so")));
        WizardCurrentSkin() = QStringLiteral("talvo");
        WizardCurrentAvatar() = QStringLiteral("noria");
        TWizardHooks& h = WizardHooks();
        h = {};
        h.IsOnline = [this] { return online; };
        h.AskGoOnline = [this](const QString& text, const QString&) {
            asked << text;
            online = goOnlineAnswer != 2;
            return goOnlineAnswer;
        };
        h.Download = [](const QUrl& url, const QString& file) {
            QString error;
            return DownloadToFile(nullptr, url.toString(), file, &error);
        };
        h.ProxyDialog = [this] { ++proxyDialogs; };
        h.FirewallDialog = [this] { ++firewallDialogs; };
        h.ImportSkin = [this](const QUrl& u) {
            imported << u.path();
            return importWorks;
        };
        h.ImportAvatar = h.ImportSkin;
        h.ApplySkin = [this](const QString& s) { applied << s; };
        h.AccountReady = [this] { ++accountReady; };
        h.StartRegistration = [this] {
            ++registrations;
            return registrationStarts;
        };
        h.RegistrationOpened = [this](QWidget* w) { registration = w; };
        h.Information = [this](const QString& t) { infos << t; };
    }
    ~WizardFixture()
    {
        delete registration.data();
        WizardHooks() = {};
    }
    bool startSite()
    {
        if (!site.Start())
            return false;
        Settings::SiteHost.WriteString(site.Url());
        return true;
    }
    void serve(const QString& rel, const QByteArray& data) const
    {
        const QString file = site.Root() + u'/' + rel;
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(data);
    }
    void servePicture(const QString& rel) const
    {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::red);
        image.save(site.Root() + u'/' + rel, "PNG");
    }
    QStringList requests() const
    {
        QStringList paths;
        for (const QString& r : site.Requests())
            paths << r.section(u' ', 2, 2).section(u'|', 0, 0);
        return paths;
    }
};

QStringList names(const QList<TWizEntry>& entries)
{
    QStringList out;
    for (const TWizEntry& e : entries)
        out << e.Name() + (e.Remote ? QStringLiteral("@") : QString());
    return out;
}
} // namespace

TEST(WizardPages, CatalogueLinesWithPathsOrControlCharactersAreLeftOut)
{
    const QByteArray data = "Aqua|aqua.tsa|aqua.png|aqua.txt\r\n\r\n"
                            "../evil|e.tsa|e.png|e.txt\r\n"
                            "a/b|x.tsa|x.png|x.txt\r\n"
                            "Short|only\r\n"
                            "Bad\x01name|b.tsa|b.png|b.txt\r\n"
                            "Moss|moss.tsa|moss.png|moss.txt";
    const QList<QStringList> lines = ParseWizardCatalogue(data, 4);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0][0], QStringLiteral("Aqua"));
    EXPECT_EQ(lines[1], QStringList({QStringLiteral("Moss"), QStringLiteral("moss.tsa"), QStringLiteral("moss.png"),
                                     QStringLiteral("moss.txt")}));
}

TEST(WizardPages, TheSkinPageListsTheSitesAndTheInstalledSkinsAndInstallsTheChosenOne)
{
    WizardFixture f;
    ASSERT_TRUE(f.startSite());
    f.serve(QStringLiteral("bin/skins/skins.dat"), "Aqua|Aqua.TSA|aqua.png|aqua.txt\r\n"
                                                   "talvo|talvo.tsa|t.png|t.txt\r\n"
                                                   "Ember|ember.tsa|missing.png|missing.txt\r\n");
    f.servePicture(QStringLiteral("bin/skins/aqua.png"));
    f.serve(QStringLiteral("bin/skins/aqua.txt"), "Blue like water");
    TfWizard2 page(nullptr);
    // The catalogue's line of the current skin (exact name) is not offered;
    // an installed skin and a remote one of the same name both are.
    EXPECT_EQ(names(page.Entries), QStringList({QStringLiteral("Aqua@"), QStringLiteral("Ember"),
                                                QStringLiteral("Ember@"), QStringLiteral("Talvo")}));
    // The page starts on the current skin, shown from its description.
    EXPECT_EQ(page.SkinName->text(), QStringLiteral("Talvo"));
    // Forward wraps around to the first entry: a remote skin's preview and
    // text come from the site.
    page.Step(1);
    EXPECT_EQ(page.SkinName->text(), QStringLiteral("Aqua"));
    EXPECT_EQ(page.Info->toPlainText(), QStringLiteral("Blue like water"));
    EXPECT_FALSE(page.Preview->pixmap().isNull());
    // A remote skin whose files are missing shows the placeholders.
    page.Step(2);
    EXPECT_EQ(page.SkinName->text(), QStringLiteral("Ember"));
    EXPECT_TRUE(page.Info->toPlainText().contains(LangText(QStringLiteral("NewWiz2"), 2)));
    // OK on the remote Aqua: its archive (in lower case) is installed, the
    // name stored and the skin applied.
    page.Step(-2);
    page.OkClick();
    EXPECT_EQ(page.result(), wrNext);
    EXPECT_EQ(f.imported, QStringList(QStringLiteral("/bin/skins/aqua.tsa")));
    EXPECT_EQ(Settings::Skin.String(), QStringLiteral("Aqua"));
    EXPECT_EQ(f.applied, QStringList(QStringLiteral("Aqua")));
    EXPECT_EQ(f.proxyDialogs, 0);
}

TEST(WizardPages, TheSkinPageKeepsTheCurrentSkinWhenAnImportFailsOrIsNotNeeded)
{
    struct Case {
        const char* current;
        bool importWorks;
        int imports;
        const char* stored;
    } cases[] = {
        {"talvo", false, 1, "talvo"}, // the import failed
        {"AQUA", true, 0, "AQUA"},    // the same skin, ignoring case: nothing to fetch
    };
    for (const Case& c : cases) {
        WizardFixture f;
        ASSERT_TRUE(f.startSite());
        f.serve(QStringLiteral("bin/skins/skins.dat"), "Aqua|aqua.tsa|aqua.png|aqua.txt\r\n");
        WizardCurrentSkin() = QLatin1String(c.current);
        f.importWorks = c.importWorks;
        TfWizard2 page(nullptr);
        page.Position = int(names(page.Entries).indexOf(QStringLiteral("Aqua@")));
        ASSERT_GE(page.Position, 0);
        page.OkClick();
        EXPECT_EQ(f.imported.size(), c.imports) << c.current;
        EXPECT_EQ(Settings::Skin.String(), QLatin1String(c.stored)) << c.current;
    }
}

TEST(WizardPages, AFailedSkinCatalogueOffersTheProxyOnceAndOfflineSkipsTheSite)
{
    {
        // Nothing at the catalogue's address: the proxy dialog, one more try,
        // then the report; the installed skins stay on offer.
        WizardFixture f;
        ASSERT_TRUE(f.startSite());
        TfWizard2 page(nullptr);
        EXPECT_EQ(f.proxyDialogs, 1);
        EXPECT_EQ(f.requests().count(QStringLiteral("/bin/skins/skins.dat")), 2);
        EXPECT_EQ(f.infos, QStringList(LangText(QStringLiteral("NewWiz2"), 5)));
        EXPECT_EQ(names(page.Entries), QStringList({QStringLiteral("Ember"), QStringLiteral("Talvo")}));
    }
    {
        // Off-line and the user cancels the question: no download at all.
        WizardFixture f;
        ASSERT_TRUE(f.startSite());
        f.online = false;
        TfWizard2 page(nullptr);
        EXPECT_EQ(f.asked.size(), 1);
        EXPECT_TRUE(f.requests().isEmpty());
        EXPECT_EQ(names(page.Entries), QStringList({QStringLiteral("Ember"), QStringLiteral("Talvo")}));
    }
}

TEST(WizardPages, TheAvatarPageInstallsTheChosenAvatarAndGoesBackOrOn)
{
    WizardFixture f;
    ASSERT_TRUE(f.startSite());
    f.serve(QStringLiteral("bin/avatars/avatars.dat"), "Noria|noria.png|Noria.TAA\r\nOwl|owl.png|owl.taa\r\n");
    f.servePicture(QStringLiteral("bin/avatars/noria.png"));
    {
        TfWizard3 page(nullptr);
        EXPECT_EQ(names(page.Entries),
                  QStringList({QStringLiteral("Blob"), QStringLiteral("Kitty"), QStringLiteral("Noria@"),
                               QStringLiteral("Owl@"), QStringLiteral("Robo"), QStringLiteral("Sunny")}));
        // Placed on the current avatar "noria": a remote one, shown as a
        // picture from the site.
        EXPECT_EQ(page.AvatarName->text(), QStringLiteral("Noria"));
        EXPECT_FALSE(page.Preview->isHidden());
        EXPECT_TRUE(page.Animator->isHidden());
        EXPECT_FALSE(page.Preview->pixmap().isNull());
        // An installed one plays in the animator.
        page.Step(-1);
        EXPECT_EQ(page.AvatarName->text(), QStringLiteral("Kitty"));
        EXPECT_FALSE(page.Animator->isHidden());
        EXPECT_EQ(page.Animator->AvatarName(), QStringLiteral("Kitty"));
        // The two back pictures.
        page.BackToAccount->click();
        EXPECT_EQ(page.result(), wrBackTwo);
        page.BackToSkin->click();
        EXPECT_EQ(page.result(), wrBack);
    }
    {
        // No account yet: OK installs Owl and opens the registration window.
        TfWizard3 page(nullptr);
        page.Position = int(names(page.Entries).indexOf(QStringLiteral("Owl@")));
        page.OkClick();
        EXPECT_EQ(page.result(), wrEnd);
        EXPECT_EQ(f.imported, QStringList(QStringLiteral("/bin/avatars/owl.taa")));
        EXPECT_EQ(Settings::AvatarSelf.String(), QStringLiteral("Owl"));
        ASSERT_TRUE(f.registration);
        EXPECT_TRUE(qobject_cast<Tfwizard4*>(f.registration.data()));
        EXPECT_EQ(f.accountReady, 0);
        delete f.registration.data();
    }
    {
        // An account entered by number: OK connects instead.
        Settings::ProfileTid.WriteInteger(1234567);
        TfWizard3 page(nullptr);
        page.Position = int(names(page.Entries).indexOf(QStringLiteral("Robo")));
        page.OkClick();
        EXPECT_EQ(Settings::AvatarSelf.String(), QStringLiteral("Robo"));
        EXPECT_EQ(f.accountReady, 1);
        EXPECT_FALSE(f.registration);
    }
}

TEST(WizardPages, AnEmptyAvatarCatalogueIsReported)
{
    WizardFixture f;
    ASSERT_TRUE(f.startSite());
    f.serve(QStringLiteral("bin/avatars/avatars.dat"), "\r\n");
    TfWizard3 page(nullptr);
    EXPECT_EQ(f.infos, QStringList(LangText(QStringLiteral("NewWiz3"), 1)));
    EXPECT_EQ(page.Entries.size(), 4);
}

TEST(WizardPages, TheRegistrationWindowRegistersAtFiveAndOffersTheFirewallOnceAfterATimeout)
{
    WizardFixture f;
    Settings::ProfileToSend.WriteBool(true);
    f.registrationStarts = false;
    Tfwizard4 w;
    w.Timer->stop();
    for (int i = 0; i < 4; ++i)
        w.Tick();
    EXPECT_EQ(f.registrations, 0);
    w.Tick(); // 5: registration starts, the profile is to be sent after it
    EXPECT_EQ(f.registrations, 1);
    EXPECT_FALSE(Settings::ProfileToSend.Bool());
    // It could not start: the bar jumps on, the timeout follows at 44.
    EXPECT_EQ(w.Progress->value(), 43);
    EXPECT_EQ(f.firewallDialogs, 0);
    w.Tick();
    EXPECT_EQ(f.firewallDialogs, 1);
    EXPECT_EQ(f.infos, QStringList(LangText(QStringLiteral("NewWiz4"), 2)));
    EXPECT_EQ(w.Progress->value(), 0);
    EXPECT_TRUE(w.Timer->isActive());
    // Tried once more from the start; the report comes once per window.
    w.Timer->stop();
    for (int i = 0; i < 5; ++i)
        w.Tick();
    EXPECT_EQ(f.registrations, 2);
    for (int i = 0; i < 4; ++i)
        w.Tick();
    EXPECT_EQ(f.firewallDialogs, 1);
    EXPECT_EQ(w.Progress->value(), 45);
}

TEST(WizardPages, OffLineTheRegistrationWindowClosesWhenTheUserCancels)
{
    WizardFixture f;
    f.online = false;
    auto* w = new Tfwizard4;
    QPointer<Tfwizard4> alive(w);
    bool closed = false;
    WizardHooks().RegistrationClosed = [&] { closed = true; };
    w->show();
    w->Timer->stop();
    for (int i = 0; i < 5; ++i)
        w->Tick();
    EXPECT_EQ(f.registrations, 0);
    EXPECT_TRUE(closed);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(alive);
}

TEST(WizardPages, TheLoopFollowsThePagesResults)
{
    WizardFixture f;
    ASSERT_TRUE(f.startSite());
    // Each page as it comes up gets the next answer.
    const QList<int> answers = {wrNext, wrBack, wrNext, wrNext, wrBackTwo, 0, wrNext, wrNext, wrBack, wrNext, wrEnd};
    QStringList shown;
    int next = 0;
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* page = qobject_cast<TWizardPage*>(QApplication::activeModalWidget());
        if (!page || next >= answers.size())
            return;
        shown << page->objectName();
        page->done(answers[next++]);
    });
    driver.start();
    EXPECT_EQ(RunFirstRunWizard(), wrEnd);
    // 0 (the window closed otherwise) shows the same page again.
    EXPECT_EQ(shown, QStringList({"TfWizard1", "TfWizard2", "TfWizard1", "TfWizard2", "TfWizard3", "TfWizard1",
                                  "TfWizard1", "TfWizard2", "TfWizard3", "TfWizard2", "TfWizard3"}));
}

TEST(WizardPages, WithoutTheResourceLibraryTheWizardOnlyReports)
{
    WizardFixture f;
    QFile::remove(f.tree.path(QStringLiteral("libTalvoRes.so")));
    EXPECT_EQ(RunFirstRunWizard(), wrEnd);
    EXPECT_EQ(f.infos, QStringList(LangText(QStringLiteral("NewWiz"), 5)));
}
