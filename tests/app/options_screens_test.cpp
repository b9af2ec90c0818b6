// The options dialog on a real X display (Xvfb, see xvfb-run.sh): the main
// window's Options button and the tray menu's entry open it inside the
// console, every page is reached by clicking its tab, typed input is stored
// when the field is left, and a skin chosen on the Skins page is applied to
// the running windows.
//
// With TALVO_SCREENSHOT_DIR set, every page is saved there as a PNG file
// (options-<page>.png).
#include "../session/scriptserver.h"
#include "clienttree.h"
#include "config/inifile.h"
#include "config/settings.h"
#include "config/skinconfig.h"
#include "ui/main/form_main.h"
#include "ui/settings/options_dlg.h"
#include "ui/settings/options_pages.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/talvoanimbutton.h"
#include "waitfor.h"
#include "web/proxysettings.h"
#include "xinput.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QWindow>

namespace {
constexpr int kWait = 10000;
using xinput::Click;
using xinput::TypeInto;

// A tab the narrow dialog cannot show is scrolled to with the tab bar's
// arrow buttons first, as a user would.
bool ClickTab(QTabWidget* pages, int index)
{
    QTabBar* bar = pages->tabBar();
    for (int tries = 0; tries < 12; ++tries) {
        const QRect r = bar->tabRect(index);
        QToolButton* right = nullptr;
        QToolButton* left = nullptr;
        for (QToolButton* b : bar->findChildren<QToolButton*>())
            (b->arrowType() == Qt::RightArrow ? right : left) = b;
        // The arrows cover the bar's right end when they are shown.
        const int visibleRight =
            right && right->isVisible() ? std::min(right->x(), left ? left->x() : 1 << 20) : bar->width();
        if (r.left() >= 0 && r.right() < visibleRight)
            break;

        if (!Click(r.left() < 0 ? left : right))
            return false;
    }
    return Click(bar, bar->tabRect(index).center()) && WaitFor([&] { return pages->currentIndex() == index; }, kWait);
}

void Shot(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("TALVO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    Pump(300);
    const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
    QProcess::execute(QStringLiteral("import"),
                      {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                       QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()),
                       QDir(dir).filePath(name + QStringLiteral(".png"))});
}
} // namespace

TEST(OptionsOnADisplay, EveryPageFromTheOptionsButton)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under tests/servers/xvfb-run.sh";
    ClientTree tree;
    qputenv("XDG_CONFIG_HOME", tree.path(QStringLiteral("xdg")).toLocal8Bit());
    Settings::ProfileTid.WriteString(QStringLiteral("100001"));
    Settings::ProfileNick.WriteString(QStringLiteral("Alice"));
    Settings::ProfileEMail.WriteString(QStringLiteral("alice@example.org"));
    Settings::IrcNick.WriteString(QStringLiteral("alice"));
    Settings::IrcServer.WriteString(QStringLiteral("irc.example.org"));
    Settings::AvatarSelf.WriteString(QStringLiteral("sunny"));
    TIniFile(tree.path(QStringLiteral("servers.ini")))
        .WriteString(QStringLiteral("Servers"), QStringLiteral("irc.example.org"), QStringLiteral("6667"));
    // No proxy from the machine running the test.
    TSystemProxySource none;
    none.Env = [](const char*) { return QString(); };
    SetSystemProxySource(none);
    // The avatars of the shipped tree.
    tree.copy(QStringLiteral("data/avatar"), QStringLiteral("avatar"));

    // On-line with a scripted account server, so the Profile page is open
    // for changes.
    ScriptServer login{true}, main{true};
    Settings::ProfilePassword.WriteString(QStringLiteral("pw"));
    Settings::ServerAddress.WriteString(QStringLiteral("127.0.0.1"));
    Settings::ServerPort.WriteString(QString::number(login.port()));
    Settings::PeerPort.WriteString(QStringLiteral("0"));
    login.onConnect = [&] { login.send(QStringLiteral("100 hi")); };
    login.onLine = [&](const QString&) {
        login.send(QStringLiteral("101 127.0.0.1\1") + QString::number(main.port()) + QStringLiteral("\1") +
                   QStringLiteral("7"));
        login.closeClient();
    };
    main.onConnect = [&] { main.send(QStringLiteral("200")); };
    // Every command answered, as the account server does (the new profile's
    // upload goes first).
    main.onLine = [&](const QString&) { main.send(QStringLiteral("200")); };

    Tform_main form;
    form.Ui.Error = [](int, const QString&, const QString&) { return 1; };
    form.InstallOptionsHooks();
    ASSERT_EQ(form.FormCreate({}), Tform_main::crOk);
    TForm_Maximized console;
    console.show();
    form.show();
    ASSERT_TRUE(Exposed(&console) && Exposed(&form));
    ASSERT_TRUE(Click(form.btn_connect));
    ASSERT_TRUE(WaitFor([&] { return form.Online; }, kWait));

    // The Options button opens the dialog inside the console.
    ASSERT_TRUE(Click(form.btn_options));
    ASSERT_TRUE(WaitFor([] { return Toptions_dlg::Instance() && Toptions_dlg::Instance()->isVisible(); }, kWait));
    Toptions_dlg& d = *Toptions_dlg::Instance();
    ASSERT_TRUE(Exposed(&d));
    EXPECT_FALSE(d.isWindow());
    EXPECT_EQ(d.PageControl->currentIndex(), int(Toptions_dlg::pgGeneral));
    d.Ui.Information = [](const QString&) {};
    d.Ui.Error = [](int, const QString&) { return 1; };

    static const char* const names[] = {"general", "profile",    "skins",  "avatar", "sound",
                                        "irc",     "ircoptions", "ircdcc", "proxy"};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_TRUE(ClickTab(d.PageControl, i));
        Shot(&d, QStringLiteral("options-") + QLatin1String(names[i]));
    }

    // A new e-mail address goes to the account server when the field is left.
    ASSERT_TRUE(ClickTab(d.PageControl, Toptions_dlg::pgProfile));
    ASSERT_TRUE(d.Profile->EMail_Edit->isEnabled());
    ASSERT_TRUE(TypeInto(d.Profile->EMail_Edit, QStringLiteral("alice@example.net")));
    xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
    ASSERT_TRUE(WaitFor([&] { return main.lines.contains(QStringLiteral("CHG EMAIL\1alice@example.net")); }, kWait))
        << qPrintable(main.lines.join(u'|'));
    EXPECT_EQ(Settings::ProfileEMail.String(), QStringLiteral("alice@example.net"));

    // Typed into a field and left with Tab: stored.
    ASSERT_TRUE(ClickTab(d.PageControl, Toptions_dlg::pgIrc));
    ASSERT_TRUE(TypeInto(d.Irc->ircname_edit, QStringLiteral("Alice Example")));
    xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
    ASSERT_TRUE(WaitFor([] { return Settings::IrcRealName.String() == QLatin1String("Alice Example"); }, kWait));

    // A click on a switch writes its key at once.
    ASSERT_TRUE(ClickTab(d.PageControl, Toptions_dlg::pgGeneral));
    ASSERT_TRUE(Click(d.General->cbShowMessages));
    EXPECT_TRUE(Settings::ShowMessages.Bool());

    // Another skin, chosen by double click: the main window takes it at once.
    ASSERT_TRUE(ClickTab(d.PageControl, Toptions_dlg::pgSkins));
    QListWidget* skins = d.Skins->list_skins;
    int ember = -1;
    for (int i = 0; i < skins->count(); ++i)
        if (skins->item(i)->text() == QLatin1String("Ember"))
            ember = i;
    ASSERT_GE(ember, 0);
    ASSERT_TRUE(Click(skins->viewport(), skins->visualItemRect(skins->item(ember)).center()));
    ASSERT_TRUE(WaitFor([&] { return d.Skins->ChangeButton->isEnabled(); }, kWait));
    ASSERT_TRUE(Click(d.Skins->ChangeButton));
    EXPECT_EQ(Settings::Skin.String(), QStringLiteral("Ember"));
    EXPECT_EQ(SkinName(), QStringLiteral("Ember"));
    Shot(&console, QStringLiteral("options-after-skin-change"));

    // Closed, the tray menu's entry opens it again.
    d.close();
    ASSERT_TRUE(WaitFor([] { return !Toptions_dlg::Instance(); }, kWait));
    QAction* entry = nullptr;
    for (QAction* a : form.pmTray->actions())
        if (a->objectName() == QLatin1String("mnOptions"))
            entry = a;
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    ASSERT_TRUE(WaitFor([] { return Toptions_dlg::Instance() && Toptions_dlg::Instance()->isVisible(); }, kWait));
    delete Toptions_dlg::Instance();
    SetSystemProxySource({});
    qunsetenv("XDG_CONFIG_HOME");
}
