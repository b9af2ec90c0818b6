// The main window: start-up checks, the start counter, the session status
// reactions, the buddy list and its menu.
#include "../session/scriptserver.h"
#include "accountserver.h"
#include "clienttree.h"
#include "config/accountserver.h"
#include "config/ini.h"
#include "config/skinconfig.h"
#include "net/linecipher.h"
#include "netutil/inetdetector.h"
#include "serverutil.h"
#include "session/talvo.h"
#include "ui/main/form_main.h"
#include "ui/main/packagehooks.h"
#include "ui/modules/modules_dlg.h"
#include "ui/modules/pluginform.h"
#include "ui/peer/messenger_dlg.h"
#include "ui/web/formie.h"
#include "ui/widgets/appstate.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/listboxwsb.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/skincolor.h"
#include "ui/widgets/talvoanimbutton.h"
#include "ui/widgets/talvobox.h"
#include "ui/widgets/vorlage.h"
#include "ui/widgets/windowmenus.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMenu>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QWidgetAction>

#include "testpaths.h"
#include <sys/stat.h>

namespace {
// Everything the window tells the user.
struct Told {
    QStringList notes, messages;
    QList<int> errors;
    QStringList popups;
    int beeps = 0;
    int passwordAsks = 0;
    void attach(Tform_main& f)
    {
        f.Ui.Notification = [this](const QString& t) { notes << t; };
        f.Ui.TimedNotification = [this](const QString& t, int) { notes << t; };
        f.Ui.Error = [this](int n, const QString& t, const QString&) {
            errors << n;
            messages << t;
            return 1;
        };
        f.Ui.Message = [this](const QString& t) { messages << t; };
        f.Ui.Ask = [](const QString&, const QString&) { return 1; };
        // Timed popups are the real ones (they wait for nobody), so closing
        // them is checked for real too.
        f.Ui.TimedPopup = [this](const QString& t, const QString& title, const QString& tid, int ms,
                                 const QString& follow) {
            popups << t;
            ShowTimedPopup(t, title, tid, ms, follow);
        };
        f.Ui.Beep = [this] { ++beeps; };
        f.Ui.PlaySound = [](const QString&) {};
        f.Ui.OpenUrl = [](const QUrl&) { return true; };
        // The password dialog, cancelled.
        f.Ui.AskNewPassword = [this](const QString&, const QString&) {
            ++passwordAsks;
            return int(Tvorlage::mrCancel);
        };
    }
};
// Texts are compared with what the English language file says, never with
// the same look-up the window makes (that could not catch a wrong key).
} // namespace

TEST(StartUp, FailureTable)
{
    struct Case {
        const char* name;
        std::function<void(ClientTree&)> setup;
        Tform_main::TCreateResult result;
        const char* told; // part of what the user is told ("" = nothing)
    } cases[] = {
        {"all there", [](ClientTree&) {}, Tform_main::crOk, ""},
        {"no talvo.ini", [](ClientTree& t) { QFile::remove(t.path(QStringLiteral("talvo.ini"))); }, Tform_main::crStop,
         "Talvo configuration file not found - terminating application !"},
        {"no language directory", [](ClientTree& t) { QDir(t.path(QStringLiteral("lang"))).removeRecursively(); },
         Tform_main::crStop, "No language directory found. Talvo stopped !"},
        {"no language database",
         [](ClientTree& t) {
             for (const char* f : {"lang/english.tli", "lang/deutsch.tli"})
                 QFile::remove(t.path(QLatin1String(f)));
         },
         Tform_main::crStop, "No language database found. Talvo stopped !"},
        {"language falls back",
         [](ClientTree&) {
             IniWriteString(QStringLiteral("Client"), QStringLiteral("Language"), QStringLiteral("klingon"));
         },
         Tform_main::crOk, "Selected language database not found. Talvo will use the default one."},
        {"no skins directory", [](ClientTree& t) { QDir(t.path(QStringLiteral("skins"))).removeRecursively(); },
         Tform_main::crStop, "The skins folder is missing"},
        {"skin falls back",
         [](ClientTree&) { IniWriteString(QStringLiteral("Skin"), QStringLiteral("Skin"), QStringLiteral("Gone")); },
         Tform_main::crOk, "The selected skin was not found"},
        {"no skin at all",
         [](ClientTree& t) {
             IniWriteString(QStringLiteral("Skin"), QStringLiteral("Skin"), QStringLiteral("Gone"));
             QDir(t.path(QStringLiteral("skins/Talvo"))).removeRecursively();
         },
         Tform_main::crStop, "No skin found"},
        {"half-installed skin", [](ClientTree& t) { t.write(QStringLiteral("skins/Talvo/main.bmp"), "BM truncated"); },
         Tform_main::crStop, "main.bmp"},
        {"skin without its region file",
         [](ClientTree& t) { QFile::remove(t.path(QStringLiteral("skins/Talvo/main.rgn"))); }, Tform_main::crStop,
         "main.rgn"},
        {"db had to be created", [](ClientTree& t) { QDir(t.path(QStringLiteral("db"))).removeRecursively(); },
         Tform_main::crStop, "The data folder db was missing"},
        {"files is created", [](ClientTree& t) { QDir(t.path(QStringLiteral("files"))).removeRecursively(); },
         Tform_main::crOk, ""},
        {"16 colours", [](ClientTree& t) { t.Screen.Info.BitsPerPixel = 4; }, Tform_main::crClose,
         "at least 256 colours"},
        {"256 colours warn", [](ClientTree& t) { t.Screen.Info.BitsPerPixel = 8; }, Tform_main::crOk,
         "only 256 colours"},
        {"small screen", [](ClientTree& t) { t.Screen.Info.Width = 640; }, Tform_main::crClose, "too small"},
        // The browser window cannot run: information once the console is up,
        // the start goes on.
        {"no browser", [](ClientTree&) { qputenv("QTWEBENGINE_PROCESS_PATH", "/nonexistent/QtWebEngineProcess"); },
         Tform_main::crOk,
         "The web browser cannot start on this computer; Talvo shows web pages in its own HTML window."},
        // Switched off by the user: no warning.
        {"browser switched off", [](ClientTree&) { qputenv("TALVO_NO_BROWSER", "1"); }, Tform_main::crOk, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientTree t;
        c.setup(t);
        Tform_main f;
        Told told;
        told.attach(f);
        EXPECT_EQ(f.FormCreate({}), c.result);
        // What the console tells once it is up (the browser notice).
        if (c.result == Tform_main::crOk)
            f.TellBrowserCheck();
        qunsetenv("TALVO_NO_BROWSER");
        qunsetenv("QTWEBENGINE_PROCESS_PATH");
        const QString all = (told.notes + told.messages).join(u'|');
        if (QLatin1String(c.told).isEmpty()) {
            EXPECT_TRUE(all.isEmpty()) << qPrintable(all);
        } else {
            EXPECT_TRUE(all.contains(QLatin1String(c.told))) << qPrintable(all);
        }
        if (QLatin1String(c.name) == QLatin1String("no browser")) {
            EXPECT_TRUE(told.errors.isEmpty()) << "an information box, not an error to answer";
        }
        // db/ and files/ are created when missing.
        EXPECT_TRUE(c.result == Tform_main::crStop || t.exists(QStringLiteral("files")));
        if (QLatin1String(c.name) == QLatin1String("db had to be created")) {
            EXPECT_TRUE(t.exists(QStringLiteral("db")));
        }
    }
}

TEST(StartUp, TheInternetDetectorTakesTheBrowserWindowsOffAndOnLine)
{
    ClientTree t;
    Tform_main f;
    Told told;
    told.attach(f);
    ASSERT_EQ(f.FormCreate({}), Tform_main::crOk);
    ASSERT_NE(f.InetDetector, nullptr);
    f.InetDetector->OnDisconnect(*f.InetDetector);
    EXPECT_TRUE(TFormIE::IsOffline());
    // On-line already: the session is left alone, the pages come back.
    f.Online = true;
    f.InetDetector->OnConnect(*f.InetDetector);
    EXPECT_FALSE(TFormIE::IsOffline());
    f.Online = false;
}

TEST(StartUp, StartCounterBackgroundAndAccountLabel)
{
    ClientTree t;
    for (int expected : {0, 1, 2}) {
        Tform_main f;
        Told told;
        told.attach(f);
        ASSERT_EQ(f.FormCreate({}), Tform_main::crOk);
        EXPECT_EQ(IniReadScrambled(QStringLiteral("Client"), QStringLiteral("NSU")), QString::number(expected));
        EXPECT_FALSE(f.BackgroundStart);
        EXPECT_EQ(f.label_tid->text(), QStringLiteral("TID: no account yet"));
        EXPECT_FALSE(f.HasAccount);
    }
    IniWriteInteger(QStringLiteral("Profile"), QStringLiteral("TID"), 100042);
    Tform_main f;
    Told told;
    told.attach(f);
    ASSERT_EQ(f.FormCreate({QStringLiteral("/BACKGROUND"), QStringLiteral("skin.tsa")}), Tform_main::crOk);
    EXPECT_TRUE(f.BackgroundStart);
    EXPECT_EQ(f.CommandLine, QStringList{QStringLiteral("skin.tsa")});
    EXPECT_EQ(f.label_tid->text(), QStringLiteral("TID: 100042"));
    EXPECT_TRUE(f.HasAccount);
    EXPECT_TRUE(f.ShowNewsPending);
    EXPECT_EQ(f.Talvokom->TID(), QStringLiteral("100042"));
}

TEST(StartUp, InstanceGuard)
{
    TestTree t;
    {
        TInstanceGuard first(t.path());
        ASSERT_TRUE(first.Acquired());
        TInstanceGuard second(t.path());
        EXPECT_FALSE(second.Acquired());
    }
    // Released when the first goes (also after a failed start).
    TInstanceGuard again(t.path());
    EXPECT_TRUE(again.Acquired());
}

namespace {
// A main window with an account, talking to a scripted login server.
struct Logged {
    ClientTree tree;
    ScriptServer login{true};
    ScriptServer main{true};
    Tform_main form;
    Told told;
    QString refusal; // a 401 reason, or empty for success
    Logged()
    {
        IniWriteInteger(QStringLiteral("Profile"), QStringLiteral("TID"), 100001);
        IniWriteString(QStringLiteral("Profile"), QStringLiteral("Nick"), QStringLiteral("Me"));
        IniWriteScrambled(QStringLiteral("Profile"), QStringLiteral("Password"), QStringLiteral("pw"));
        IniWriteScrambled(QStringLiteral("Client"), QStringLiteral("IP"), QStringLiteral("127.0.0.1"));
        IniWriteScrambled(QStringLiteral("Client"), QStringLiteral("Port"), QString::number(login.port()));
        IniWriteString(QStringLiteral("Client"), QStringLiteral("PeerPort"), QStringLiteral("0"));
        tree.write(QStringLiteral("db/userlist.dat"), "Zoe|100004\r\nAnna|100002\r\nBert|100003\r\nMe|100001\r\n");
        told.attach(form);
        form.FormCreate({});
        login.onConnect = [this] { login.send(QStringLiteral("100 hi")); };
        login.onLine = [this](const QString&) {
            if (refusal.isEmpty())
                login.send(QStringLiteral("101 127.0.0.1\1") + QString::number(main.port()) + QStringLiteral("\1") +
                           QStringLiteral("7"));
            else
                login.send(QStringLiteral("401 ") + refusal);
            login.closeClient();
        };
        main.onConnect = [this] { main.send(QStringLiteral("200")); };
    }
};
} // namespace

TEST(MainWindow, ConnectButtonFollowsTheOnlineState)
{
    Logged l;
    EXPECT_EQ(l.form.btn_connect->SkinSection(), QStringLiteral("Connect"));
    EXPECT_EQ(l.form.btn_connect->toolTip(), QStringLiteral("Connect"));
    l.form.ConnectAction();
    EXPECT_EQ(l.form.label_tid->text(), QStringLiteral("Connecting..."));
    ASSERT_TRUE(WaitFor([&] { return l.form.Online; }));
    EXPECT_EQ(l.form.btn_connect->SkinSection(), QStringLiteral("DisConnect"));
    EXPECT_EQ(l.form.btn_connect->toolTip(), QStringLiteral("Disconnect"));
    EXPECT_EQ(l.form.label_tid->text(), QStringLiteral("TID: 100001 (online)"));
    EXPECT_EQ(l.form.Beat, 7);
    // A press while busy is ignored.
    l.form.Busy = true;
    l.form.ConnectAction();
    EXPECT_TRUE(l.form.Online);
    l.form.Busy = false;
    // Disconnecting sends QUIT and shows everyone off-line.
    ASSERT_TRUE(WaitFor([&] { return l.main.hasClient(); }));
    l.form.ConnectAction();
    EXPECT_FALSE(l.form.Online);
    EXPECT_EQ(l.form.btn_connect->SkinSection(), QStringLiteral("Connect"));
    ASSERT_TRUE(WaitFor([&] { return l.main.lines.contains(QStringLiteral("QUIT")); }));
}

TEST(MainWindow, LoginRefusalsAndLostConnections)
{
    struct Case {
        const char* reason;
        int error;
        const char* text;
    } cases[] = {{"1", 102001, "This account is already online from another computer."},
                 {"2", 103003, "The account server does not know this TID."},
                 {"3", 104001, "This account has been deactivated."},
                 {"5", 104002, "The account server has a problem. Please try again later."},
                 {"6", 104003, "The login took too long. Please try again."},
                 {"x", 104004, "The login was refused for an unknown reason."}};
    for (const Case& c : cases) {
        Logged l;
        l.refusal = QLatin1String(c.reason);
        l.form.ConnectAction();
        ASSERT_TRUE(WaitFor([&] { return !l.told.errors.isEmpty(); })) << c.reason;
        EXPECT_EQ(l.told.errors.first(), c.error) << c.reason;
        EXPECT_EQ(l.told.messages.first(), QString::fromUtf8(c.text));
        EXPECT_FALSE(l.form.Online);
        EXPECT_EQ(l.form.label_tid->text(), QStringLiteral("Offline"));
    }
    // Nobody listens: the label of a shown window says the server cannot
    // be reached.
    Logged l;
    l.form.show();
    IniWriteScrambled(QStringLiteral("Client"), QStringLiteral("Port"), QString::number(FreeLoopbackPort()));
    l.form.ConnectAction();
    ASSERT_TRUE(WaitFor([&] { return l.form.Talvokom->Userstate() == us_CantConnect; }));
    EXPECT_FALSE(l.form.Online);
    ASSERT_TRUE(l.form.label_tid->isVisible());
    EXPECT_EQ(l.form.label_tid->text(), QStringLiteral("The account server cannot be reached."));
    // A login the user never got is not retried by the program.
    Pump(2500);
    EXPECT_FALSE(l.form.TimerRelogin->isActive());
}

TEST(MainWindow, PresenceOrderKeyboardAndRequestsOfOtherPrograms)
{
    Logged l;
    Tform_main& f = l.form;
    // File order sorted by text; on-line buddies move to the top.
    f.ApplyPresence({QStringLiteral("100004@10.0.0.4:N:Zoe"), QStringLiteral("100003@10.0.0.3:J:Bert")});
    QStringList names;
    for (int i = 0; i < f.list_user->count(); ++i)
        names << f.list_user->item(i)->text();
    EXPECT_EQ(names.mid(0, 2), (QStringList{QStringLiteral("Bert"), QStringLiteral("Zoe")}));
    EXPECT_EQ(names.mid(2), (QStringList{QStringLiteral("Me"), QStringLiteral("Anna")}));

    // Typing a letter selects the first off-line row (in list order) whose
    // name starts with that letter or a later one, or the last row.
    struct Key {
        char letter;
        const char* selected;
    } keys[] = {{'a', "Me"}, {'m', "Me"}, {'b', "Me"}, {'n', "Anna"}, {'z', "Anna"}};
    for (const Key& k : keys) {
        f.SelectByLetter(QChar(k.letter));
        EXPECT_EQ(f.list_user->currentItem()->text(), QLatin1String(k.selected)) << k.letter;
    }
    // Everyone on-line: the last row.
    f.ApplyPresence({QStringLiteral("100001@1.1.1.1:N:Me"), QStringLiteral("100002@1.1.1.2:N:Anna"),
                     QStringLiteral("100003@1.1.1.3:N:Bert"), QStringLiteral("100004@1.1.1.4:N:Zoe")});
    f.SelectByLetter(u'a');
    EXPECT_EQ(f.list_user->currentRow(), f.list_user->count() - 1);

    // The buddy-list request of another program: records, each followed by ';'.
    const auto answer = f.HandleRemoteRequest({kMsgCopyData, 0, 1, {}});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->DwData, 257u);
    EXPECT_TRUE(answer->Data.startsWith("100001@1.1.1.1:N:Me;100002@1.1.1.2:N:Anna;"));
    EXPECT_TRUE(answer->Data.endsWith(QByteArray(";\0", 2)));
    EXPECT_FALSE(f.HandleRemoteRequest({kMsgCopyData, 0, 2, {}}).has_value());
    int page = 0;
    f.OnOpenMessenger = [&](int p) { page = p; };
    EXPECT_FALSE(f.HandleRemoteRequest({kMsgOpenMessenger, 0x0105, 0, {}}).has_value());
    ASSERT_TRUE(WaitFor([&] { return page != 0; }));
    EXPECT_EQ(page, 5);
}

// Another program hands a package file on (a second start): only the
// absolute path of a regular file of a package kind is taken; the import
// then runs once for it.
TEST(MainWindow, PackageFilesFromAnotherProgram)
{
    Logged l;
    Tform_main& f = l.form;
    QStringList imported;
    f.OnImportPackage = [&](const QString& file) { imported << file; };
    l.tree.write(QStringLiteral("in/Frost.tsa"), "package");
    l.tree.write(QStringLiteral("in/readme.txt"), "text");
    l.tree.write(QStringLiteral("in/folder.taa/x"), "a folder");
    const QString fifo = l.tree.path(QStringLiteral("in/pipe.tma"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(fifo, l.tree.path(QStringLiteral("in/link.tsa"))));
    const auto hand = [&](const QString& path) {
        const auto answer = f.HandleRemoteRequest({kMsgPackageFile, 0, 0, path.toUtf8()});
        return answer ? int(answer->DwData) : -1;
    };
    for (const QString& refused :
         {QStringLiteral("in/Frost.tsa"), QStringLiteral("Frost.tsa"), l.tree.path(QStringLiteral("in/readme.txt")),
          l.tree.path(QStringLiteral("in/folder.taa")), fifo, l.tree.path(QStringLiteral("in/link.tsa")),
          l.tree.path(QStringLiteral("in/missing.tsa")), QString()})
        EXPECT_EQ(hand(refused), 0) << qPrintable(refused);
    const QString good = l.tree.path(QStringLiteral("in/Frost.tsa"));
    EXPECT_EQ(hand(good), 1);
    ASSERT_TRUE(WaitFor([&] { return !imported.isEmpty(); }));
    Pump(50);
    EXPECT_EQ(imported, QStringList{QFileInfo(good).absoluteFilePath()});
}

TEST(MainWindow, BuddyMenuAndChatRefusals)
{
    Logged l;
    Tform_main& f = l.form;
    auto visible = [&] {
        QStringList v;
        for (QAction* a : f.BuddyMenuActions())
            if (a->isVisible() && !a->isSeparator() && !a->objectName().isEmpty())
                v << a->objectName();
        return v;
    };
    f.list_user->clearSelection();
    f.list_user->setCurrentRow(-1);
    f.PrepareBuddyMenu();
    EXPECT_EQ(visible(),
              (QStringList{QStringLiteral("mnSearch"), QStringLiteral("mnTellAFriend"), QStringLiteral("mnRefresh")}));

    // Anna off-line, selected: the whole menu with her information lines.
    const int anna = [&] {
        for (int i = 0; i < f.list_user->count(); ++i)
            if (f.list_user->item(i)->text() == QLatin1String("Anna"))
                return i;
        return -1;
    }();
    ASSERT_GE(anna, 0);
    f.list_user->setCurrentRow(anna);
    f.PrepareBuddyMenu();
    EXPECT_EQ(visible().size(), 8);
    auto* first = qobject_cast<QWidgetAction*>(f.BuddyMenuActions().first());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(qobject_cast<QLabel*>(first->defaultWidget())->text(), QStringLiteral("Anna"));

    // Chat refusals, before any connection is made.
    f.ChatWithSelected(); // not online
    EXPECT_EQ(l.told.notes.last(), QStringLiteral("You are not online."));
    f.Online = true;
    f.ChatWithSelected(); // Anna is off-line
    EXPECT_EQ(l.told.notes.last(), QStringLiteral("This buddy is offline."));
    for (int i = 0; i < f.list_user->count(); ++i)
        if (f.list_user->item(i)->text() == QLatin1String("Me"))
            f.list_user->setCurrentRow(i);
    f.ChatWithSelected(); // oneself
    EXPECT_EQ(l.told.notes.last(), QStringLiteral("You cannot chat with yourself (TID 100001)."));
    EXPECT_TRUE(f.Talvokom->ServerClients().isEmpty());
    EXPECT_TRUE(l.told.popups.isEmpty());

    // Deleting a buddy writes the file.
    f.list_user->setCurrentRow(anna);
    f.DeleteSelected();
    EXPECT_FALSE(l.tree.read(QStringLiteral("db/userlist.dat")).contains("Anna"));
    EXPECT_TRUE(l.told.errors.isEmpty());
    // When the file cannot be written, the user hears of it.
    QDir(l.tree.path(QStringLiteral("db"))).removeRecursively();
    l.tree.write(QStringLiteral("db"), "a file where the folder was");
    f.list_user->setCurrentRow(0);
    f.DeleteSelected();
    ASSERT_EQ(l.told.messages.size(), 1);
    EXPECT_TRUE(l.told.messages.last().startsWith(QStringLiteral("The buddy list could not be saved")))
        << qPrintable(l.told.messages.last());
}

TEST(MainWindow, ServerMemosAreStoredWhileTheMessengerIsClosedThenDeletedOnTheServer)
{
    Logged l;
    l.form.ConnectAction();
    ASSERT_TRUE(WaitFor([&] { return l.form.Online && l.main.hasClient(); }));
    // What the message store holds when the server is told to delete.
    QStringList filesAtDelete;
    l.main.onLine = [&](const QString& line) {
        if (line == QLatin1String("MEMOGET 7")) {
            l.main.send(QStringLiteral("165 100002\1") + QStringLiteral("46000.5\1Hi"));
            l.main.send(QStringLiteral("166  first line"));
            l.main.send(QStringLiteral("167"));
            return;
        }
        if (line == QLatin1String("MEMODEL 7"))
            filesAtDelete = QDir(l.tree.path(QStringLiteral("db/Messages"))).entryList({QStringLiteral("*.mes")});
        l.main.send(QStringLiteral("200"));
    };
    l.main.send(QStringLiteral("161 7\1") + QStringLiteral("100002\1") + QStringLiteral("46000.5\1Hi"));
    ASSERT_TRUE(WaitFor([&] { return l.main.lines.contains(QStringLiteral("MEMODEL 7")); }));
    EXPECT_EQ(l.main.lines.filter(QStringLiteral("MEMOGET")), QStringList{QStringLiteral("MEMOGET 7")});
    EXPECT_LT(l.main.lines.indexOf(QStringLiteral("MEMOGET 7")), l.main.lines.indexOf(QStringLiteral("MEMODEL 7")));
    ASSERT_EQ(filesAtDelete.size(), 1);
    const QByteArray file = l.tree.read(QStringLiteral("db/Messages/") + filesAtDelete.first());
    EXPECT_TRUE(file.contains("SENDER:100002\r\nSUBJECT:Hi\r\nDATE:46000.5\r\n--- SERVERNR:7\r\n first line\r\n"))
        << file.constData();
    // No messenger was open, and none was opened for it.
    EXPECT_EQ(l.form.Messenger(), nullptr);
}

TEST(MainWindow, StatusRows)
{
    // Away and back, then a logout by the server.
    {
        Logged l;
        l.form.ConnectAction();
        ASSERT_TRUE(WaitFor([&] { return l.form.Online && l.main.hasClient(); }));
        l.main.send(QStringLiteral("107 J"));
        ASSERT_TRUE(WaitFor([&] { return l.told.notes.contains(QStringLiteral("You are marked as away.")); }));
        l.form.MemoNoticeArmed = false;
        // Bert is on-line until the server logs us out: then nobody is.
        l.form.ApplyPresence({QStringLiteral("100003@10.0.0.3:N:Bert")});
        ASSERT_EQ(l.form.Buddies.Find(QStringLiteral("100003")), QStringLiteral("100003@10.0.0.3:N:Bert"));
        l.main.send(QStringLiteral("104"));
        l.main.closeClient();
        ASSERT_TRUE(WaitFor([&] { return !l.form.Online; }));
        EXPECT_EQ(l.form.label_tid->text(), QStringLiteral("Offline"));
        EXPECT_TRUE(l.form.MemoNoticeArmed);
        EXPECT_EQ(l.form.btn_connect->SkinSection(), QStringLiteral("Connect"));
        EXPECT_EQ(l.form.Buddies.Find(QStringLiteral("100003")), QStringLiteral("100003@0.0.0.0:O:Bert"));
        // The user did not end the session: the program logs in again.
        ASSERT_TRUE(WaitFor([&] { return l.form.Online; }, 6000));
        EXPECT_EQ(l.login.connections, 2);
    }
    // A new account: the other language's welcome memo goes, one new memo
    // is announced.
    for (const char* language : {"english", "deutsch"}) {
        Logged l;
        IniWriteString(QStringLiteral("Client"), QStringLiteral("Language"), QLatin1String(language));
        l.tree.write(QStringLiteral("db/Messages/0.mes"), "ID:0\r\n");
        l.tree.write(QStringLiteral("db/Messages/1.mes"), "ID:1\r\n");
        IniWriteBool(QStringLiteral("Server"), QStringLiteral("SPTS"), true);
        l.login.onLine = [&](const QString& line) {
            if (line.startsWith(QLatin1String("NEW ")))
                l.login.send(QStringLiteral("102 100077"));
            else
                l.login.send(QStringLiteral("401 2"));
            l.login.closeClient();
        };
        l.form.Talvokom->setLoginAddr(QStringLiteral("127.0.0.1"));
        l.form.Talvokom->setLoginPort(QString::number(l.login.port()));
        ASSERT_TRUE(l.form.Talvokom->LoginNewUser());
        ASSERT_TRUE(
            WaitFor([&] { return l.told.notes.contains(QStringLiteral("A new message is waiting for you.")); }));
        const bool german = QLatin1String(language) == QLatin1String("deutsch");
        EXPECT_EQ(l.tree.exists(QStringLiteral("db/Messages/0.mes")), !german) << language;
        EXPECT_EQ(l.tree.exists(QStringLiteral("db/Messages/1.mes")), german) << language;
        EXPECT_FALSE(IniReadBool(QStringLiteral("Server"), QStringLiteral("SPTS"), true));
        EXPECT_TRUE(l.told.notes.contains(QStringLiteral("A new message is waiting for you.")));
        EXPECT_EQ(IniReadString(QStringLiteral("Profile"), QStringLiteral("TID")), QStringLiteral("100077"));
    }
}

TEST(MainWindow, ALostSessionComesBackByItselfAfterTheServerRestarts)
{
    TAccountServerProcess server;
    TAccountServerConfig config;
    config.Demo = true;
    config.LoginPort = FreeLoopbackPort();
    config.MainPort = FreeLoopbackPort();
    ASSERT_TRUE(server.Start(config)) << qPrintable(server.Log());
    ClientTree tree;
    IniWriteInteger(QStringLiteral("Profile"), QStringLiteral("TID"), 100000);
    IniWriteString(QStringLiteral("Profile"), QStringLiteral("Nick"), QStringLiteral("alice"));
    IniWriteScrambled(QStringLiteral("Profile"), QStringLiteral("Password"), QStringLiteral("alice1"));
    IniWriteScrambled(QStringLiteral("Client"), QStringLiteral("IP"), QStringLiteral("127.0.0.1"));
    IniWriteScrambled(QStringLiteral("Client"), QStringLiteral("Port"), QString::number(server.LoginPort()));
    IniWriteString(QStringLiteral("Client"), QStringLiteral("PeerPort"), QStringLiteral("0"));
    IniWriteBool(QStringLiteral("Client"), QStringLiteral("AutoConnect"), false);
    // The profile has been sent before. This test is about the session's own
    // retries while the main server cannot be reached. The upload of a new
    // profile opens the main connection at once after login; a main
    // connection open when the server stops cleanly gets its 104 (the
    // session ended), and the program then logs in anew through the main
    // window's relogin instead, whose Login starts the session's counter
    // afresh. Both paths come back (an upload cut short is tested with the
    // profile synchronisation); without the upload nothing races the stop.
    IniWriteBool(QStringLiteral("Server"), QStringLiteral("SPTS"), true);
    IniWriteInteger(QStringLiteral("Client"), QStringLiteral("BuddyInterval"), 1000);
    tree.write(QStringLiteral("db/userlist.dat"), "bob|100001\r\n");
    Tform_main form;
    Told told;
    told.attach(form);
    ASSERT_EQ(form.FormCreate({}), Tform_main::crOk);
    form.ConnectAction();
    ASSERT_TRUE(WaitFor([&] { return form.Online; }, 10000));

    // The server goes away: the next poll finds it gone; one notice, no pile.
    ASSERT_TRUE(server.Stop());
    ASSERT_TRUE(WaitFor([&] { return !form.Online; }, 10000));
    // Long enough for several retries (after 2, 4 and 8 s).
    Pump(15000);
    EXPECT_GE(form.Talvokom->ReconnectAttempts(), 3);
    EXPECT_LE(told.notes.size(), 1) << qPrintable(told.notes.join(u'|'));
    EXPECT_TRUE(told.errors.isEmpty());
    EXPECT_LE(form.Talvokom->CommandQueue().count(QStringLiteral("QUIT")), 1);
    // Back, without the old session: the program logs in again by itself
    // (auto-connect is off) and stays on-line.
    ASSERT_TRUE(server.Start(config)) << qPrintable(server.Log());
    ASSERT_TRUE(WaitFor([&] { return form.Online; }, 30000)) << qPrintable(server.Log());
    Pump(2500);
    EXPECT_TRUE(form.Online);
    EXPECT_EQ(form.Talvokom->Userstate(), us_Idle);
    EXPECT_EQ(server.Log().count(QStringLiteral("TID 100000 (alice) logged in")), 2) << qPrintable(server.Log());
    EXPECT_EQ(server.Log().count(QStringLiteral("QUIT")), 0);
    EXPECT_TRUE(told.errors.isEmpty());
}

TEST(MainWindow, TheInternetDetectorNeverLogsTheUserOut)
{
    Logged l;
    l.form.ConnectAction();
    ASSERT_TRUE(WaitFor([&] { return l.form.Online && l.main.hasClient(); }));
    TInetDetector& d = *l.form.InetDetector;
    // A connection reported while on-line, and a (wrong) report of none.
    d.OnConnect(d);
    d.OnDisconnect(d);
    Pump(300);
    EXPECT_TRUE(l.form.Online);
    EXPECT_FALSE(l.main.lines.contains(QStringLiteral("QUIT")));
    EXPECT_EQ(l.login.connections, 1);
}

TEST(MainWindow, SmallReports)
{
    // The version text names the language actually used.
    {
        ClientTree t;
        IniWriteString(QStringLiteral("Client"), QStringLiteral("Language"), QStringLiteral("klingon"));
        Tform_main f;
        Told told;
        told.attach(f);
        ASSERT_EQ(f.FormCreate({}), Tform_main::crOk);
        EXPECT_TRUE(UiState().VersionText.endsWith(QStringLiteral(" en"))) << qPrintable(UiState().VersionText);
    }
    // Tell a friend: subject and body reach the mail program whole.
    {
        const QString subject = QStringLiteral("Meet me & more?");
        const QString body = QStringLiteral("Hi,\nMy TID is 100001, nick a+b=c & d#e\n100% sure");
        const QUrl url = TellAFriendUrl(subject, body);
        EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
        const QUrlQuery q(url.query(QUrl::FullyEncoded));
        EXPECT_EQ(q.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), subject);
        EXPECT_EQ(q.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
                  QString(body).replace(u'\n', QStringLiteral("\r\n")));
        EXPECT_TRUE(url.toEncoded().contains("%0D%0A"));
    }
    // A peer port that cannot be opened, and a memo that cannot be sent.
    {
        Logged l;
        QTcpServer taken;
        ASSERT_TRUE(taken.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        l.form.Talvokom->setServerPort(QString::number(taken.serverPort()));
        l.form.Talvokom->setBindAddress(QStringLiteral("127.0.0.1"));
        l.form.Talvokom->SendMemo(QStringLiteral("100002"), QStringLiteral("Hi"), {QStringLiteral("x")});
        l.form.ConnectAction();
        ASSERT_TRUE(WaitFor([&] { return l.form.Online && l.told.notes.size() >= 2; }));
        EXPECT_TRUE(l.told.notes.join(u'|').contains(
            QStringLiteral("the chat port 127.0.0.1:%1 could not be opened").arg(taken.serverPort())))
            << qPrintable(l.told.notes.join(u'|'));
        // The reason is told: the memo was asked for before the login.
        EXPECT_TRUE(l.told.notes.join(u'|').contains(QStringLiteral(
            "You are not connected to the account server: the message to 100002 Anna (\"Hi\") was not sent.")))
            << qPrintable(l.told.notes.join(u'|'));
    }
}

TEST(MainWindow, WindowColourTrayAndRestore)
{
    Logged l;
    Tform_main& f = l.form;
    // The window colour is the skin's content colour.
    // (Talvo.tsi: ContentColor=$00FDF8F4, a colour in BGR order.)
    EXPECT_EQ(f.palette().color(QPalette::Window), QColor(0xF4, 0xF8, 0xFD));

    TForm_Maximized console;
    console.show();
    f.show();
    ASSERT_TRUE(WaitFor([&] { return f.isVisible() && console.isVisible(); }));
    // Minimised: the icon stands still while the client works.
    f.showMinimized();
    console.showMinimized();
    ASSERT_TRUE(WaitFor([&] { return f.isMinimized(); }));
    f.ConnectAction();
    EXPECT_FALSE(f.TrayAnimating());
    ASSERT_TRUE(WaitFor([&] { return f.Online; }));
    EXPECT_FALSE(f.TrayAnimating());
    // Restored by the window manager: the console comes back with it.
    f.showNormal();
    ASSERT_TRUE(WaitFor([&] { return !console.isMinimized(); })) << int(console.windowState());
    EXPECT_FALSE(f.isMinimized());
    // Restored by another program's request for the messenger.
    f.showMinimized();
    console.showMinimized();
    ASSERT_TRUE(WaitFor([&] { return f.isMinimized(); }));
    int page = 0;
    f.OnOpenMessenger = [&](int p) { page = p; };
    f.HandleMainMessage(wmOpenMessenger, 2);
    EXPECT_EQ(page, 2);
    EXPECT_FALSE(f.isMinimized());
    ASSERT_TRUE(WaitFor([&] { return !console.isMinimized(); }));
}

TEST(MainWindow, AChatRequestPopupClosesWhenTheChatWindowOpens)
{
    Logged l;
    Tform_main& f = l.form;
    f.Talvokom->setServerPort(QString::number(FreeLoopbackPort()));
    f.ApplyPresence({QStringLiteral("100002@127.0.0.9:N:Anna")});
    ASSERT_TRUE(f.SelectTid(QStringLiteral("100002")));
    f.Online = true;
    f.ChatWithSelected();
    ASSERT_EQ(l.told.popups.size(), 1);
    EXPECT_EQ(l.told.popups.first(), QStringLiteral("Waiting for TID 100002 to accept the chat: Anna"));
    ASSERT_NE(FindPopupByTid(QStringLiteral("100002")), nullptr);
    // Anna accepts: her chat window opens and the waiting popup goes.
    TTalvoChat* chat = nullptr;
    bool created = false;
    f.OnCreateChatWindow = [&](const QString&, const QString&, const QString&, const QString&, const QString&, bool) {
        created = true;
        return static_cast<TTalvoChat*>(nullptr);
    };
    f.Talvokom->OnNewchatWindow(*f.Talvokom, chat, QStringLiteral("100002"), QStringLiteral("100001"), QString(), true);
    EXPECT_TRUE(created);
    ASSERT_TRUE(WaitFor([&] { return FindPopupByTid(QStringLiteral("100002")) == nullptr; }));
    for (TMessagePopup* p : TMessagePopup::OpenPopups())
        p->close();
}

TEST(MainWindow, ChatWindowsAndTheMessengerJoinTheWindowMenus)
{
    Logged l;
    Tform_main& f = l.form;
    TForm_Maximized console;
    console.show();
    // A peer chat window under its title, the messenger as another window.
    TTalvoChat* chat = f.OnCreateChatWindow(QStringLiteral("100002"), QStringLiteral("Anna"),
                                            QStringLiteral("Chat with Anna (100002)"), QString(), QString(), true);
    ASSERT_NE(chat, nullptr);
    f.OpenMessenger(1);
    EXPECT_EQ(menu_getitems(wk_OneToOne), QStringList{"Chat with Anna (100002)"});
    EXPECT_EQ(menu_getitems(wk_Other), QStringList{"Messenger"});
    // Chosen from its menu, the minimised messenger comes back.
    f.Messenger()->MinimizeWindow();
    WindowMenus()->Menu(wk_Other)->actions().constFirst()->trigger();
    EXPECT_FALSE(f.Messenger()->IsMinimizedWindow());
    // Closed, both leave the menus.
    f.Messenger()->close();
    for (Tvorlage* w : Tvorlage::AllTemplates())
        if (w->windowTitle() == QLatin1String("Chat with Anna (100002)"))
            w->close();
    EXPECT_TRUE(menu_getitems(wk_OneToOne).isEmpty());
    EXPECT_TRUE(menu_getitems(wk_Other).isEmpty());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(MainWindow, ASessionTakenOverIsNotTakenBackAndQuickLossesWaitLonger)
{
    // The server ends the session because this account logged in again from
    // here: no new login (it would throw the other one out in turn).
    {
        Logged l;
        l.form.ConnectAction();
        ASSERT_TRUE(WaitFor([&] { return l.form.Online && l.main.hasClient(); }));
        l.main.send(QStringLiteral("104 replaced"));
        l.main.closeClient();
        ASSERT_TRUE(WaitFor([&] { return !l.form.Online; }));
        Pump(3000);
        EXPECT_EQ(l.login.connections, 1);
        EXPECT_FALSE(l.form.WantOnline);
        EXPECT_TRUE(l.told.notes.contains(
            QStringLiteral("This account has logged in again from this computer or network; this session has ended.")))
            << qPrintable(l.told.notes.join(u'|'));
    }
    // A server that ends every session right after the login: the program
    // tries again, but each time after a longer pause.
    Logged l;
    QList<qint64> logins;
    QElapsedTimer clock;
    clock.start();
    l.login.onConnect = [&] {
        logins << clock.elapsed();
        l.login.send(QStringLiteral("100 hi"));
    };
    l.main.onConnect = [&] {
        l.main.send(QStringLiteral("200"));
        l.main.send(QStringLiteral("104"));
        l.main.closeClient();
    };
    l.form.ConnectAction();
    ASSERT_TRUE(WaitFor([&] { return logins.size() >= 3; }, 15000));
    const qint64 first = logins[1] - logins[0], second = logins[2] - logins[1];
    EXPECT_GE(first, 2000);
    EXPECT_GE(second, first + 1500) << first << " then " << second;
}

TEST(MainWindow, ARefusedLoginStopsTheAutomaticRetries)
{
    Logged l;
    l.refusal = QStringLiteral("4"); // the password: the user is asked for a new one
    l.form.TimerAutoConnect->start();
    l.form.ConnectAction();
    ASSERT_TRUE(WaitFor([&] { return l.told.passwordAsks == 1; }));
    EXPECT_FALSE(l.form.TimerAutoConnect->isActive());
    EXPECT_EQ(l.form.AutoConnectRetries, 0);
    Pump(500);
    EXPECT_EQ(l.login.connections, 1);
}

TEST(MainWindow, AStrangersQuestionGoesWhenTheStrangerDoes)
{
    Logged l;
    const quint16 port = FreeLoopbackPort();
    l.form.Talvokom->setServerPort(QString::number(port));
    l.form.Talvokom->setBindAddress(QStringLiteral("127.0.0.1"));
    QString asked, closed;
    QPointer<QEventLoop> waiting;
    l.form.Ui.CloseQuestion = [&](const QString& t) {
        closed = t;
        if (waiting)
            waiting->quit();
    };
    l.form.Ui.AskPeer = [&](const QString&, const QString&, const QString& tag) {
        asked = tag;
        // Waits like the real question, until it is closed.
        QEventLoop loop;
        waiting = &loop;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        return int(Tvorlage::mrCancel);
    };
    l.form.ConnectAction();
    ASSERT_TRUE(WaitFor([&] { return l.form.Online && l.form.Talvokom->PeerListening(); }));
    QTcpSocket stranger;
    stranger.bind(QHostAddress(QStringLiteral("127.0.0.7")));
    stranger.connectToHost(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(stranger.waitForConnected(3000));
    stranger.write(EncodeWireLine("HELLO 100009\1Eve\1Chat|hi\0010\001100001", true));
    ASSERT_TRUE(WaitFor([&] { return !asked.isEmpty(); }));
    stranger.abort();
    ASSERT_TRUE(WaitFor([&] { return !closed.isEmpty(); }, 5000));
    EXPECT_EQ(closed, asked);
}

TEST(MainWindow, WaitingMemosAreAnnouncedOnceNotAtEveryPoll)
{
    Logged l;
    l.form.ConnectAction();
    ASSERT_TRUE(WaitFor([&] { return l.form.Online && l.main.hasClient(); }));
    // Every presence poll asks for the memo count; the server keeps saying 2
    // (the user has not fetched them).
    const auto count = [&](const char* n) {
        l.main.send(QLatin1String("160 ") + QLatin1String(n));
        Pump(150);
    };
    for (int i = 0; i < 3; ++i)
        count("2");
    EXPECT_EQ(l.told.notes.count(QStringLiteral("2 new messages are waiting for you.")), 1)
        << qPrintable(l.told.notes.join(u'|'));
    // One more arrives: that is news.
    count("3");
    EXPECT_EQ(l.told.notes.count(QStringLiteral("3 new messages are waiting for you.")), 1);
    // Fetched (none waiting), then a new one.
    count("0");
    count("1");
    count("1");
    EXPECT_EQ(l.told.notes.count(QStringLiteral("A new message is waiting for you.")), 1);
}

TEST(MainWindow, TheModulesButtonOpensTheModuleDialogAndAModuleFileStartsAModule)
{
    Logged l;
    Tform_main& f = l.form;
    TForm_Maximized console;
    console.show();
    f.InstallWebHooks();
    ASSERT_TRUE(f.OnOpenModules);
    f.btn_modules->OnClick(*f.btn_modules);
    Tmodules_dlg* d = Tmodules_dlg::Instance();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(menu_getitems(wk_Other), QStringList{"Modules"});
    // Again: the same dialog.
    f.btn_modules->OnClick(*f.btn_modules);
    EXPECT_EQ(Tmodules_dlg::Instance(), d);

    // A module file handed to the program (command line, another program)
    // is a program: the box asks, naming the file and its folder; No leaves
    // everything as it was, Yes copies it into the modules folder and starts
    // it in a module window.
    QTemporaryDir elsewhere;
    const QString file = elsewhere.filePath(QStringLiteral("clock.tpi"));
    ASSERT_TRUE(QFile::copy((TestBinDir() + QStringLiteral("/modules/clock.tpi")), file));
    QString question;
    const auto answerTheBox = [&question](int result) {
        auto* timer = new QTimer(qApp);
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [timer, result, &question] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<TTalvoBox*>(w); box && box->isVisible()) {
                    timer->stop();
                    timer->deleteLater();
                    question = box->LowerText->text();
                    box->Buttons.value(box->ButtonResults.indexOf(result))->click();
                    return;
                }
        });
        timer->start();
    };
    answerTheBox(Tvorlage::mrNo);
    f.OnImportPackage(file);
    EXPECT_TRUE(question.contains(QLatin1String("clock.tpi"))) << qPrintable(question);
    EXPECT_TRUE(question.contains(QDir::toNativeSeparators(elsewhere.path()))) << qPrintable(question);
    EXPECT_FALSE(l.tree.exists(QStringLiteral("modules/clock.tpi")));
    for (Tvorlage* t : Tvorlage::AllTemplates())
        EXPECT_EQ(qobject_cast<TPlugInForm*>(t), nullptr);
    answerTheBox(Tvorlage::mrYes);
    f.OnImportPackage(file);
    EXPECT_TRUE(l.tree.exists(QStringLiteral("modules/clock.tpi")));
    TPlugInForm* module = nullptr;
    for (Tvorlage* t : Tvorlage::AllTemplates())
        if (auto* p = qobject_cast<TPlugInForm*>(t))
            module = p;
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(module->ModuleLoaded());
    EXPECT_EQ(menu_getitems(wk_Other), (QStringList{"Modules", "Clock"}));
    // A package import asks whether a module file runs before replacing it.
    EXPECT_TRUE(ProgramPackageHooks().moduleRunning(l.tree.path(QStringLiteral("modules/clock.tpi"))));
    delete module;
    EXPECT_FALSE(ProgramPackageHooks().moduleRunning(l.tree.path(QStringLiteral("modules/clock.tpi"))));
    delete d;
}
