// The own profile after login, against the real account server: a new
// account sends what it stored, an account entered by number takes the
// server's copy into its empty keys only.
#include "accountserver.h"
#include "clienttree.h"
#include "config/appdir.h"
#include "config/diag.h"
#include "config/ini.h"
#include "config/settings.h"
#include "serverutil.h"
#include "session/talvo.h"
#include "ui/main/form_main.h"
#include "ui/settings/options_dlg.h"
#include "ui/settings/options_pages.h"
#include "ui/settings/profilesync.h"
#include "ui/web/browsercheck.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>

#include <csignal>

namespace {
const QString B6 = QString(QChar(kProfileItemSep));

struct ProfileServer {
    TAccountServerProcess server;
    bool start()
    {
        TAccountServerConfig config;
        config.Demo = true;
        return server.Start(config);
    }
    // The account's profile as another account's WHOIS shows it.
    QMap<QString, QString> profileOf(const QString& tid)
    {
        TTalvo bob;
        bob.setcrypt(true);
        bob.setTID(QStringLiteral("100001"));
        bob.setPasswd(QStringLiteral("bob123"));
        bob.setBindAddress(QStringLiteral("127.0.0.3"));
        bob.setServerPort(QStringLiteral("0"));
        bob.setLoginAddr(server.Address());
        bob.setLoginPort(QString::number(server.LoginPort()));
        QMap<QString, QString> fields;
        bool done = false;
        bob.OnProfileLine = [&](TTalvo&, const QString& t, const QString& f, const QString& v) {
            if (t == tid)
                fields[f] = v;
        };
        bob.OnProfileEnd = [&](TTalvo&, const QString&) { done = true; };
        if (!bob.Login(true) || !WaitFor([&] { return bob.TalvoMode() == onMain; }, 10000))
            return {{QStringLiteral("error"), QStringLiteral("bob cannot log in")}};
        bob.Whois(tid);
        WaitFor([&] { return done; }, 10000);
        bob.Quit();
        WaitFor([&] { return bob.Userstate() == us_Offline; }, 3000);
        return fields;
    }
};

void storeLogin(const TAccountServerProcess& server)
{
    Settings::ProfileTid.WriteString(QStringLiteral("100000"));
    Settings::ProfilePassword.WriteString(QStringLiteral("alice1"));
    Settings::ServerAddress.WriteString(QStringLiteral("127.0.0.1"));
    Settings::ServerPort.WriteString(QString::number(server.LoginPort()));
    Settings::PeerPort.WriteString(QStringLiteral("0"));
    Settings::AutoConnect.WriteBool(false);
}

void quiet(Tform_main& form)
{
    form.Ui.Notification = [](const QString&) {};
    form.Ui.TimedNotification = [](const QString&, int) {};
    form.Ui.Error = [](int, const QString& t, const QString&) {
        ADD_FAILURE() << qPrintable(t);
        return 1;
    };
    form.Ui.Message = [](const QString&) {};
    form.Ui.TimedPopup = [](const QString&, const QString&, const QString&, int, const QString&) {};
    form.Ui.PlaySound = [](const QString&) {};
}
} // namespace

// A new account's first login: everything stored goes to the server once,
// the nick, e-mail and password with their own commands, the interests built
// from the hobby keys; the password shows up in no diagnostic line.
TEST(ProfileSync, TheFirstLoginOfANewAccountSendsTheStoredProfile)
{
    ProfileServer s;
    ASSERT_TRUE(s.start()) << qPrintable(s.server.Log());
    ClientTree tree;
    storeLogin(s.server);
    Settings::ProfileNick.WriteString(QStringLiteral("Alicia"));
    Settings::ProfileEMail.WriteString(QStringLiteral("alicia@example.net"));
    IniWriteString(QStringLiteral("Profile"), QStringLiteral("City"), QStringLiteral("Potsdam"));
    IniWriteString(QStringLiteral("Profile"), QStringLiteral("Street"), QStringLiteral("Hauptstra\u00dfe 1"));
    IniWriteString(QStringLiteral("Profile"), QStringLiteral("Likes"), QStringLiteral("Tea") + B6 + B6 + B6);
    IniWriteString(QStringLiteral("Hobbies"), QStringLiteral("SPORTS"), QStringLiteral("X"));
    IniWriteString(QStringLiteral("Hobbies"), QStringLiteral("MUSIC"), QStringLiteral("Jazz"));
    tree.write(QStringLiteral("kc.319"), "[MKZ]\r\nMKZ=42\r\n");
    Settings::ProfileToSend.WriteBool(false);
    Settings::ProfileFetch.WriteBool(false);
    QStringList diagnostics;
    SetDebugSink([&diagnostics](const QString& line) { diagnostics << line; });
    SetDiagnostics(true);
    struct SinkGuard {
        ~SinkGuard()
        {
            SetDiagnostics(false);
            SetDebugSink({});
        }
    } sinkGuard;

    {
        Tform_main form;
        quiet(form);
        ASSERT_EQ(form.FormCreate({}), Tform_main::crOk);
        form.ConnectAction();
        ASSERT_TRUE(WaitFor([&] { return Settings::ProfileToSend.Bool(); }, 15000))
            << qPrintable(s.server.Log()) << qPrintable(diagnostics.join(u'\n'));
        ASSERT_TRUE(WaitFor([&] { return form.Talvokom->CommandQueue().isEmpty(); }, 10000));
        Pump(500);
        form.ConnectAction(); // log out
        WaitFor([&] { return !form.Online; }, 5000);
    }
    const QMap<QString, QString> p = s.profileOf(QStringLiteral("100000"));
    EXPECT_EQ(p.value(QStringLiteral("USERNAME")), QStringLiteral("Alicia"));
    EXPECT_EQ(p.value(QStringLiteral("EMAIL")), QStringLiteral("alicia@example.net"));
    EXPECT_EQ(p.value(QStringLiteral("CITY")), QStringLiteral("Potsdam"));
    EXPECT_EQ(p.value(QStringLiteral("STREET")), QStringLiteral("Hauptstra\u00dfe 1"));
    EXPECT_EQ(p.value(QStringLiteral("LIKES")), QStringLiteral("Tea") + B6 + B6 + B6);
    // The language file's order of categories; "X" adds no detail.
    EXPECT_EQ(p.value(QStringLiteral("INTERESTS")), QStringLiteral("MUSIC:Jazz") + B6 + QStringLiteral("SPORTS:") + B6);
    EXPECT_EQ(p.value(QStringLiteral("MKZ")), QStringLiteral("42"));

    // Fields stored nowhere are not sent; the server's own stay.
    EXPECT_EQ(p.value(QStringLiteral("JOB")), QStringLiteral("Engineer"));
    EXPECT_FALSE(p.contains(QStringLiteral("PASSWORD")));
    EXPECT_FALSE(p.contains(QStringLiteral("HOMEPAGE")));
    for (const QString& line : diagnostics)
        EXPECT_FALSE(line.contains(QStringLiteral("alice1"))) << qPrintable(line);

    // Sent once: the next login sends nothing of it again.
    IniWriteString(QStringLiteral("Profile"), QStringLiteral("City"), QStringLiteral("Cottbus"));
    {
        Tform_main form;
        quiet(form);
        ASSERT_EQ(form.FormCreate({}), Tform_main::crOk);
        form.ConnectAction();
        ASSERT_TRUE(WaitFor([&] { return form.Online && form.Talvokom->TalvoMode() == onMain; }, 15000));
        Pump(1500);
        // The version reports after a login: the browser's is the web
        // engine's version, not Qt's.
        form.reportAfterLogin();
        ASSERT_TRUE(WaitFor([&] { return form.Talvokom->CommandQueue().isEmpty(); }, 10000));
        Pump(500);
        form.ConnectAction();
        WaitFor([&] { return !form.Online; }, 5000);
    }
    const QMap<QString, QString> again = s.profileOf(QStringLiteral("100000"));
    EXPECT_EQ(again.value(QStringLiteral("CITY")), QStringLiteral("Potsdam"));
    EXPECT_FALSE(BrowserEngineVersion().isEmpty());
    EXPECT_NE(BrowserEngineVersion(), QString::fromLatin1(qVersion()));
    EXPECT_EQ(again.value(QStringLiteral("MSIE_VERSION")), BrowserEngineVersion());
}

// The server goes away while the upload is under way: the command it had
// not answered is lost with the connection, so the profile counts as sent
// only once the server has answered all of it; the session's own retries
// bring it back and the next login sends the whole profile again.
TEST(ProfileSync, AnUploadCutShortByTheServerStoppingIsSentAgain)
{
    ProfileServer s;
    TAccountServerConfig config;
    config.Demo = true;
    config.LoginPort = FreeLoopbackPort();
    config.MainPort = FreeLoopbackPort();
    ASSERT_TRUE(s.server.Start(config)) << qPrintable(s.server.Log());
    ClientTree tree;
    storeLogin(s.server);
    Settings::BuddyInterval.WriteString(QStringLiteral("1000"));
    const QList<QPair<QString, QString>> fields = {
        {QStringLiteral("Name"), QStringLiteral("Liddell")},
        {QStringLiteral("FirstName"), QStringLiteral("Alice")},
        {QStringLiteral("Street"), QStringLiteral("Rabbit Hole")},
        {QStringLiteral("ZIP"), QStringLiteral("12345")},
        {QStringLiteral("City"), QStringLiteral("Oxford")},
        {QStringLiteral("State"), QStringLiteral("Oxon")},
        {QStringLiteral("Country"), QStringLiteral("England")},
        {QStringLiteral("FAX"), QStringLiteral("0815")},
        {QStringLiteral("Job"), QStringLiteral("Dreamer")},
        {QStringLiteral("Pager"), QStringLiteral("42")},
    };
    for (const auto& [key, value] : fields)
        IniWriteString(QStringLiteral("Profile"), key, value);
    Settings::ProfileToSend.WriteBool(false);
    Settings::ProfileFetch.WriteBool(false);

    Tform_main form;
    quiet(form);
    ASSERT_EQ(form.FormCreate({}), Tform_main::crOk);
    // The server dies the moment it has answered the third line of the
    // upload; the next line is on its way to it then.
    int answered = 0;
    bool killed = false;
    const auto lines = form.Talvokom->OnMsgLine;
    form.Talvokom->OnMsgLine = [&](QObject& sender, const QString& verb, const QString& tail) {
        lines(sender, verb, tail);
        const bool uploading = form.Talvokom->CommandQueue().filter(QStringLiteral("PROFCHG ")).size() > 0;
        if (!killed && uploading && ++answered == 3) {
            killed = true;
            s.server.Stop(SIGKILL);
        }
    };
    form.ConnectAction();
    ASSERT_TRUE(WaitFor([&] { return killed; }, 15000)) << qPrintable(s.server.Log());
    EXPECT_FALSE(Settings::ProfileToSend.Bool());
    Pump(3000);
    ASSERT_TRUE(s.server.Start(config)) << qPrintable(s.server.Log());
    ASSERT_TRUE(WaitFor([&] { return Settings::ProfileToSend.Bool(); }, 40000)) << qPrintable(s.server.Log());
    ASSERT_TRUE(WaitFor([&] { return form.Talvokom->CommandQueue().isEmpty(); }, 10000));
    Pump(500);
    form.ConnectAction(); // log out
    WaitFor([&] { return !form.Online; }, 5000);
    const QMap<QString, QString> p = s.profileOf(QStringLiteral("100000"));
    for (const auto& [key, value] : fields)
        EXPECT_EQ(p.value(key.toUpper()), value) << qPrintable(key);
}

// An account entered by its number: the first login fetches the server's
// profile once and fills only the keys that are empty here; the generated
// IRC identity gives way to the real one, the own user list line takes the
// nick.
TEST(ProfileSync, AnEnteredAccountTakesTheServersProfileIntoEmptyKeysOnly)
{
    ProfileServer s;
    ASSERT_TRUE(s.start()) << qPrintable(s.server.Log());
    ClientTree tree;
    storeLogin(s.server);
    // What the account page stores for an existing account.
    Settings::ProfileNick.WriteString(QStringLiteral("100000"));
    Settings::IrcNick.WriteString(QStringLiteral("TALVO0000"));
    Settings::IrcRealName.WriteString(QStringLiteral("TALVO User TID 100000"));
    Settings::IrcEMail.WriteString(QStringLiteral("TID100000@talvo.example"));
    Settings::ProfileFetch.WriteBool(true);
    Settings::ProfileToSend.WriteBool(false);
    tree.write(QStringLiteral("db/userlist.dat"), "100000|100000\r\nbob|100001\r\n");
    // Local values that must stay.
    IniWriteString(QStringLiteral("Profile"), QStringLiteral("City"), QStringLiteral("Potsdam"));
    IniWriteString(QStringLiteral("Hobbies"), QStringLiteral("MUSIC"), QStringLiteral("Rock"));
    {
        // The server's copy has interests too.
        TTalvo seed;
        seed.setcrypt(true);
        seed.setTID(QStringLiteral("100000"));
        seed.setPasswd(QStringLiteral("alice1"));
        seed.setServerPort(QStringLiteral("0"));
        seed.setLoginAddr(s.server.Address());
        seed.setLoginPort(QString::number(s.server.LoginPort()));
        ASSERT_TRUE(seed.Login(true));
        ASSERT_TRUE(WaitFor([&] { return seed.TalvoMode() == onMain; }, 10000));
        seed.ChangeProfile(QStringLiteral("Interests"), QStringLiteral("MUSIC:Jazz") + B6 + QStringLiteral("ARTS:") +
                                                            B6 + QStringLiteral("BOGUS:x") + B6);
        seed.Quit();
        ASSERT_TRUE(WaitFor([&] { return seed.Userstate() == us_Offline; }, 5000));
    }

    Tform_main form;
    quiet(form);
    ASSERT_EQ(form.FormCreate({}), Tform_main::crOk);
    form.ConnectAction();
    ASSERT_TRUE(WaitFor([&] { return !Settings::ProfileFetch.Bool(); }, 15000)) << qPrintable(s.server.Log());
    EXPECT_EQ(Settings::ProfileNick.String(), QStringLiteral("alice"));
    EXPECT_EQ(Settings::IrcNick.String(), QStringLiteral("alice"));
    EXPECT_EQ(Settings::IrcRealName.String(), QStringLiteral("Example"));
    EXPECT_EQ(Settings::IrcEMail.String(), QStringLiteral("alice@example.org"));
    EXPECT_EQ(Settings::ProfileEMail.String(), QStringLiteral("alice@example.org"));
    EXPECT_EQ(IniReadString(QStringLiteral("Profile"), QStringLiteral("City")), QStringLiteral("Potsdam"));
    EXPECT_EQ(IniReadString(QStringLiteral("Profile"), QStringLiteral("Job")), QStringLiteral("Engineer"));
    EXPECT_EQ(IniReadString(QStringLiteral("Profile"), QStringLiteral("FirstName")), QStringLiteral("Alice"));
    EXPECT_EQ(IniReadString(QStringLiteral("Hobbies"), QStringLiteral("MUSIC")), QStringLiteral("Rock"));
    EXPECT_EQ(IniReadString(QStringLiteral("Hobbies"), QStringLiteral("ARTS")), QStringLiteral("X"));
    EXPECT_FALSE(IniValueExists(QStringLiteral("Hobbies"), QStringLiteral("BOGUS")));
    EXPECT_TRUE(tree.read(QStringLiteral("db/userlist.dat")).contains("alice|100000"))
        << tree.read(QStringLiteral("db/userlist.dat")).constData();
    Pump(1000);
    // Nothing of the local profile went to the server on this login.
    EXPECT_EQ(s.profileOf(QStringLiteral("100000")).value(QStringLiteral("CITY")), QStringLiteral("Berlin"));
    form.ConnectAction();
    WaitFor([&] { return !form.Online; }, 5000);
}

// An account entered by number whose nick on the server is beyond what the
// account page lets a user type: the nick is taken all the same, so the
// options' Profile page and its four profile buttons open (they are locked
// while the nick is still the account number the login used).
TEST(ProfileSync, AServerNickWithUmlautsIsTakenAndTheProfilePagesOpen)
{
    ProfileServer s;
    ASSERT_TRUE(s.start()) << qPrintable(s.server.Log());
    ClientTree tree;
    storeLogin(s.server);
    Settings::ProfileNick.WriteString(QStringLiteral("100000"));
    Settings::IrcNick.WriteString(QStringLiteral("TALVO0000"));
    Settings::ProfileFetch.WriteBool(true);
    Settings::ProfileToSend.WriteBool(false);
    tree.write(QStringLiteral("db/userlist.dat"), "100000|100000\r\n");
    const QString nick = QStringLiteral("J\u00fcrgen M\u00fcller");
    {
        TTalvo seed;
        seed.setcrypt(true);
        seed.setTID(QStringLiteral("100000"));
        seed.setPasswd(QStringLiteral("alice1"));
        seed.setServerPort(QStringLiteral("0"));
        seed.setLoginAddr(s.server.Address());
        seed.setLoginPort(QString::number(s.server.LoginPort()));
        ASSERT_TRUE(seed.Login(true));
        ASSERT_TRUE(WaitFor([&] { return seed.TalvoMode() == onMain; }, 10000));
        seed.ChangeUserName(nick);
        seed.Quit();
        ASSERT_TRUE(WaitFor([&] { return seed.Userstate() == us_Offline; }, 5000));
    }
    ASSERT_EQ(s.profileOf(QStringLiteral("100000")).value(QStringLiteral("USERNAME")), nick);

    Tform_main form;
    quiet(form);
    form.InstallOptionsHooks();
    ASSERT_EQ(form.FormCreate({}), Tform_main::crOk);
    form.ConnectAction();
    ASSERT_TRUE(WaitFor([&] { return !Settings::ProfileFetch.Bool(); }, 15000)) << qPrintable(s.server.Log());
    EXPECT_EQ(Settings::ProfileNick.String(), nick);
    EXPECT_EQ(Settings::IrcNick.String(), nick);
    EXPECT_TRUE(QString::fromLatin1(tree.read(QStringLiteral("db/userlist.dat")))
                    .contains(QStringLiteral("J\u00fcrgen M\u00fcller|100000")));
    ASSERT_TRUE(form.Online);
    Toptions_dlg* d = Toptions_dlg::Open(nullptr, QString());
    d->ShowPage(Toptions_dlg::pgProfile);
    d->OnlineStateChanged(true);
    EXPECT_EQ(d->Profile->TalvoNick->text(), nick);
    for (QWidget* w :
         {static_cast<QWidget*>(d->Profile->AddressButton), static_cast<QWidget*>(d->Profile->TechnicalButton),
          static_cast<QWidget*>(d->Profile->TalvoNick)})
        EXPECT_TRUE(w->isEnabled()) << qPrintable(w->objectName());
    delete Toptions_dlg::Instance();
    Toptions_dlg::Hooks() = {};
    form.ConnectAction();
    WaitFor([&] { return !form.Online; }, 5000);
}

// Lines the merge must not take: another account's, the server's counters,
// and field names that would not be one INI key; a chosen IRC nick stays.
TEST(ProfileSync, TheMergeRefusesForeignLinesAndKeepsChosenNames)
{
    ClientTree tree;
    Settings::IrcNick.WriteString(QStringLiteral("ally"));
    Settings::IrcEMail.WriteString(QStringLiteral("ally@example.net"));
    const QString own = QStringLiteral("100000");
    struct Case {
        const char* tid;
        const char* field;
        bool taken;
    } cases[] = {
        {"100001", "CITY", false},          {"100000", "MKZ", false}, {"100000", "TALVO_STARTS", false},
        {"100000", "X]\r\n[Client", false}, {"100000", "A=B", false}, {"100000", "", false},
        {"100000", "PAGER", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MergeServerProfileLine(own, QLatin1String(c.tid), QLatin1String(c.field), QStringLiteral("v")),
                  c.taken)
            << c.field;
    }
    EXPECT_EQ(IniReadString(QStringLiteral("Profile"), QStringLiteral("Pager")), QStringLiteral("v"));
    EXPECT_FALSE(IniValueExists(QStringLiteral("Profile"), QStringLiteral("City")));
    EXPECT_FALSE(IniValueExists(QStringLiteral("Profile"), QStringLiteral("MKZ")));
    // A nick that would split the user-list line or a presence record, or
    // that the server could not hold, is not taken.
    Settings::IrcNick.WriteString(QStringLiteral("TALVO0000"));
    for (const QString& bad : {QStringLiteral("x|100001"), QStringLiteral("a:b"), QStringLiteral("a@b"),
                               QStringLiteral(" lead"), QStringLiteral("trail "),
                               QStringLiteral("a\x01"
                                              "b"),
                               QStringLiteral("\u03a9mega"), QString(33, u'n'), QString()})
        EXPECT_FALSE(MergeServerProfileLine(own, own, QStringLiteral("USERNAME"), bad)) << qPrintable(bad);
    EXPECT_EQ(Settings::IrcNick.String(), QStringLiteral("TALVO0000"));
    EXPECT_TRUE(Settings::ProfileNick.String().isEmpty());
    // Any nick the server holds and the wire carries is taken, also one the
    // account page would not let a user type.
    for (const QString& good :
         {QStringLiteral("J\u00fcrgen M\u00fcller"), QString(32, u'n'), QStringLiteral("a-b_c!")}) {
        Settings::IrcNick.WriteString(QStringLiteral("TALVO0000"));
        Settings::ProfileNick.Delete();
        EXPECT_TRUE(MergeServerProfileLine(own, own, QStringLiteral("USERNAME"), good)) << qPrintable(good);
        EXPECT_EQ(Settings::ProfileNick.String(), good);
        EXPECT_EQ(Settings::IrcNick.String(), good);
    }
    Settings::ProfileNick.Delete();
    Settings::IrcNick.WriteString(QStringLiteral("ally"));
    MergeServerProfileLine(own, own, QStringLiteral("USERNAME"), QStringLiteral("alice"));
    MergeServerProfileLine(own, own, QStringLiteral("EMAIL"), QStringLiteral("alice@example.org"));
    MergeServerProfileLine(own, own, QStringLiteral("PAGER"), QStringLiteral("w"));
    EXPECT_EQ(Settings::IrcNick.String(), QStringLiteral("ally"));
    EXPECT_EQ(Settings::IrcEMail.String(), QStringLiteral("ally@example.net"));
    EXPECT_EQ(Settings::ProfileNick.String(), QStringLiteral("alice")); // was empty
    EXPECT_EQ(IniReadString(QStringLiteral("Profile"), QStringLiteral("Pager")), QStringLiteral("v"));
}

// The own profile from a hostile server: only the fields the program knows,
// each of bounded length, written to talvo.ini once when the profile is
// complete (1,500 fields of 4,000 characters used to mean 1,500 rewrites
// of a file that grew to megabytes).
TEST(ProfileSync, TheServersProfileTakesKnownFieldsOfBoundedSizeInOneWrite)
{
    ClientTree tree;
    const QString own = QStringLiteral("100000");
    const QString ini = AppDir() + QStringLiteral("talvo.ini");
    QFile before(ini);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray original = before.readAll();
    before.close();
    const QString password = IniReadString(QStringLiteral("Profile"), QStringLiteral("Password"));

    TServerProfileMerge merge(own);
    const QString huge(4000, u'x');
    for (int i = 0; i < 1500; ++i)
        EXPECT_FALSE(merge.Line(own, QStringLiteral("FIELD%1").arg(i), huge));
    EXPECT_FALSE(merge.Line(own, QStringLiteral("CITY"), QString(TServerProfileMerge::kMaxValueChars + 1, u'c')));
    EXPECT_FALSE(merge.Line(own, QStringLiteral("PASSWORD"), QStringLiteral("from the server")));
    EXPECT_TRUE(merge.Line(own, QStringLiteral("CITY"), QStringLiteral("Berlin")));
    EXPECT_TRUE(merge.Line(own, QStringLiteral("Job"), QStringLiteral("engineer")));
    // Nothing is written line by line.
    QFile during(ini);
    ASSERT_TRUE(during.open(QIODevice::ReadOnly));
    EXPECT_EQ(during.readAll(), original);
    during.close();

    ASSERT_TRUE(merge.Commit());
    EXPECT_EQ(IniReadString(QStringLiteral("Profile"), QStringLiteral("City")), QStringLiteral("Berlin"));
    EXPECT_EQ(IniReadString(QStringLiteral("Profile"), QStringLiteral("JOB")), QStringLiteral("engineer"));
    EXPECT_FALSE(IniValueExists(QStringLiteral("Profile"), QStringLiteral("FIELD1")));
    EXPECT_EQ(IniReadString(QStringLiteral("Profile"), QStringLiteral("Password")), password);
    EXPECT_LT(QFileInfo(ini).size(), original.size() + 200);
}
