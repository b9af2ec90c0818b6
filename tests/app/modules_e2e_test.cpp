// The module dialog and the three sample modules on a real X display
// (Xvfb, see xvfb-run.sh): the dialog lists the installed modules and the
// module server's (a real FTP server), a double click starts a module in
// its window inside the console, typing through the X server reaches the
// notepad, the clock draws, and the headlines module fetches the news page
// of the demo site (a real HTTP server) by itself.
//
// With TALVO_SCREENSHOT_DIR set, the dialog's pages and each module window
// are saved there as PNG files.
#include "clienttree.h"
#include "config/ini.h"
#include "ftpserver.h"
#include "httpserver.h"
#include "ui/modules/modules_dlg.h"
#include "ui/modules/pluginform.h"
#include "ui/web/formchildie.h"
#include "ui/web/formie.h"
#include "ui/web/webwindows.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/skincolor.h"
#include "ui/widgets/windowmenus.h"
#include "waitfor.h"
#include "xinput.h"

#include <gtest/gtest.h>

#include "testpaths.h"
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QWindow>

namespace {
constexpr int kWait = 10000;

// A real click (or double click) at a point of a widget.
bool Click(QWidget* w, QPoint at = QPoint(-1, -1), int repeat = 1)
{
    if (!w || !Exposed(w))
        return false;
    if (at.x() < 0)
        at = w->rect().center();
    const QPoint g = w->mapToGlobal(at);
    const bool ok =
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(g.x()), QString::number(g.y()),
                 QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(repeat), QStringLiteral("1")});
    Pump(200);
    return ok;
}

bool ClickItem(QListWidget* list, const QString& text, int repeat = 1)
{
    const auto found = list->findItems(text, Qt::MatchExactly);
    if (found.size() != 1) {
        ADD_FAILURE() << "no list entry " << qPrintable(text);
        return false;
    }
    return Click(list->viewport(), list->visualItemRect(found[0]).center(), repeat);
}

// The screen under a widget, as the X server shows it.
QImage Grab(QWidget* w)
{
    const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

int Colours(const QImage& image)
{
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            seen.insert(image.pixel(x, y));
    return int(seen.size());
}

void Shot(QWidget* w, const char* name)
{
    const QString dir = qEnvironmentVariable("TALVO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    Pump(300);
    const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
    QProcess::execute(QStringLiteral("import"),
                      {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                       QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()),
                       QDir(dir).filePath(QLatin1String(name) + QStringLiteral(".png"))});
}

// Where the X server has a window (its absolute upper-left corner).
QPoint XPosition(WId id)
{
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(id)});
    p.waitForFinished(10000);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    static const QRegularExpression x(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)"));
    static const QRegularExpression y(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)"));
    return QPoint(x.match(out).captured(1).toInt(), y.match(out).captured(1).toInt());
}

// The module's panel is a native window: it must be where the module
// window has it, after the window moved inside the console.
bool PanelInPlace(TPlugInForm* f)
{
    Pump(300); // the move has reached the X server
    // Where the panel is by the geometry of the windows around it (asking
    // the panel itself would ask its native window, wherever that is).
    const QPoint expected = f->mapToGlobal(f->pnlSlot->mapTo(f, QPoint(0, 0)));
    return WaitFor([&] { return XPosition(f->pnlClient->winId()) == expected; }, kWait);
}

TPlugInForm* ModuleWindow(const QString& fileName)
{
    for (Tvorlage* t : Tvorlage::AllTemplates())
        if (auto* f = qobject_cast<TPlugInForm*>(t))
            if (QFileInfo(f->PlugInFileName()).fileName() == fileName)
                return f;
    return nullptr;
}

void WriteFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

TEST(ModulesOnScreen, TheDialogAndTheSampleModules)
{
    ClientTree tree;
    OpenLanguage(QStringLiteral("english"));
    OpenSkin(QStringLiteral("Talvo"));
    ResolveChatColors();
    for (const char* f : {"notepad.tpi", "notepad.diz", "clock.tpi", "clock.diz", "headlines.tpi", "headlines.diz"})
        ASSERT_TRUE(QFile::copy((TestBinDir() + QStringLiteral("/modules/")) + QLatin1String(f),
                                tree.path(QStringLiteral("modules/")) + QLatin1String(f)));

    // The module server offers a chat module; the demo site has the news.
    TestFtpServer ftp;
    QString error;
    ASSERT_TRUE(ftp.Start(QString(), 0, &error)) << qPrintable(error);
    const QString remote = ftp.Root() + QStringLiteral("/modules/");
    QDir().mkpath(remote);
    QFile::copy((TestBinDir() + QStringLiteral("/modules/notepad.tpi")), remote + QStringLiteral("Chat.tpi"));
    WriteFile(remote + QStringLiteral("Chat.ini"),
              "[PlugInInfo]\r\nName=Chat\r\nShortDescription=Talk to everyone in one room\r\nAuthor=Chat people\r\n"
              "Company=Example\r\nCopyright=(c) Example\r\nMajorVersion=2\r\nMinorVersion=1\r\n");
    WriteFile(remote + QStringLiteral("Chat.diz"), "A room for everyone who has the module.\r\n");
    TestHttpServer site;
    ASSERT_TRUE(site.Start((TestBinaryDir() + QStringLiteral("/site/www")), &error)) << qPrintable(error);
    IniWriteBool(QStringLiteral("Modules"), QStringLiteral("ShowFTP"), true);
    IniWriteString(QStringLiteral("Modules"), QStringLiteral("FTPHost"), QStringLiteral("127.0.0.1"));
    IniWriteInteger(QStringLiteral("Modules"), QStringLiteral("FTPPort"), ftp.Port());
    IniWriteString(QStringLiteral("Web"), QStringLiteral("Host"), site.Url());
    qputenv("TALVO_CLOCK_FIXED_TIME", "10:08:36");

    TForm_Maximized console;
    console.setGeometry(0, 0, 1180, 900);
    console.show();
    ASSERT_TRUE(Exposed(&console));

    // The dialog, a module chosen with the mouse.
    Tmodules_dlg* d = Tmodules_dlg::Open();
    d->move(20, 20);
    ASSERT_TRUE(Exposed(d));
    ASSERT_TRUE(ClickItem(d->lbxLocalPlugIns, QStringLiteral("notepad.tpi")));
    ASSERT_TRUE(WaitFor([&] { return d->edLocalName->text() == QLatin1String("Notepad"); }, kWait));
    EXPECT_EQ(d->edLocalVersion->text(), QStringLiteral("1.0"));
    Shot(d, "modules-dialog-local");

    // The server page.
    QTabBar* tabs = d->pcPages->tabBar();
    ASSERT_TRUE(Click(tabs, tabs->tabRect(d->pcPages->indexOf(d->tsFTP)).center()));
    ASSERT_EQ(d->pcPages->currentWidget(), d->tsFTP);
    d->tbtnFTPConnect->trigger();
    ASSERT_TRUE(WaitFor([&] { return d->lbxFTPPlugIns->count() == 1; }, kWait));
    ASSERT_TRUE(ClickItem(d->lbxFTPPlugIns, QStringLiteral("Chat.tpi")));
    ASSERT_TRUE(WaitFor([&] { return d->edFTPVersion->text() == QLatin1String("2.1"); }, kWait));
    Shot(d, "modules-dialog-ftp");
    ASSERT_TRUE(Click(tabs, tabs->tabRect(d->pcPages->indexOf(d->tsLocal)).center()));

    // The notepad: a double click starts it; typing reaches it.
    ASSERT_TRUE(ClickItem(d->lbxLocalPlugIns, QStringLiteral("notepad.tpi"), 2));
    TPlugInForm* notepad = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (notepad = ModuleWindow(QStringLiteral("notepad.tpi"))) != nullptr; }, kWait));
    ASSERT_TRUE(notepad->ModuleLoaded());
    EXPECT_TRUE(menu_getitems(wk_Other).contains(QStringLiteral("Notepad")));
    notepad->move(560, 40);
    EXPECT_TRUE(PanelInPlace(notepad));
    auto* text = notepad->pnlClient->findChild<QPlainTextEdit*>(QStringLiteral("notepadText"));
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(Click(text));
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"),
             QStringLiteral("Call Anna about the party")});
    ASSERT_TRUE(WaitFor([&] { return text->toPlainText() == QLatin1String("Call Anna about the party"); }, kWait));
    Shot(notepad, "module-notepad");

    // The clock: a fixed-size window that draws.
    d->raise();
    ASSERT_TRUE(ClickItem(d->lbxLocalPlugIns, QStringLiteral("clock.tpi"), 2));
    TPlugInForm* clock = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (clock = ModuleWindow(QStringLiteral("clock.tpi"))) != nullptr; }, kWait));
    clock->move(40, 480);
    clock->raise();
    EXPECT_TRUE(PanelInPlace(clock));
    ASSERT_TRUE(Exposed(clock->pnlClient));
    Pump(300);
    EXPECT_GT(Colours(Grab(clock->pnlClient)), 8); // a face and a calendar, not an empty panel
    EXPECT_EQ(clock->minimumSize(), clock->maximumSize());
    Shot(clock, "module-clock");

    // The headlines: fetched from the site by the module itself.
    d->raise();
    ASSERT_TRUE(ClickItem(d->lbxLocalPlugIns, QStringLiteral("headlines.tpi"), 2));
    TPlugInForm* headlines = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (headlines = ModuleWindow(QStringLiteral("headlines.tpi"))) != nullptr; }, kWait));
    headlines->move(560, 420);
    headlines->raise();
    EXPECT_TRUE(PanelInPlace(headlines));
    auto* list = headlines->pnlClient->findChild<QListWidget*>(QStringLiteral("headlinesList"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(WaitFor([&] { return list->count() >= 3; }, kWait));
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Welcome to Talvo"));
    EXPECT_TRUE(site.Requests().join(u'\n').contains(QStringLiteral("/inline/")))
        << qPrintable(site.Requests().join(u'\n'));
    Shot(headlines, "module-headlines");
    Shot(&console, "modules-console");

    // Closed with its caption button, the notepad keeps the text.
    notepad->raise();
    ASSERT_TRUE(Click(notepad->x2));
    ASSERT_TRUE(WaitFor([&] { return ModuleWindow(QStringLiteral("notepad.tpi")) == nullptr; }, kWait));
    EXPECT_EQ(tree.read(QStringLiteral("notepad.txt")), QByteArray("Call Anna about the party"));
    EXPECT_FALSE(menu_getitems(wk_Other).contains(QStringLiteral("Notepad")));

    delete clock;
    delete headlines;
    delete d;
    qunsetenv("TALVO_CLOCK_FIXED_TIME");
}

// As in the default start: the news shows in the browser window inside the
// console before the user starts a module. The engine's view draws through
// the GPU path of the console's window; the module's panel, a native window
// in it, must still show what the module draws.
TEST(ModulesOnScreen, AModuleDrawsAfterTheNewsWasShownInTheBrowser)
{
    ClientTree tree;
    OpenLanguage(QStringLiteral("english"));
    OpenSkin(QStringLiteral("Talvo"));
    ResolveChatColors();
    for (const char* f : {"clock.tpi", "clock.diz"})
        ASSERT_TRUE(QFile::copy((TestBinDir() + QStringLiteral("/modules/")) + QLatin1String(f),
                                tree.path(QStringLiteral("modules/")) + QLatin1String(f)));
    TestHttpServer site;
    QString error;
    ASSERT_TRUE(site.Start((TestBinaryDir() + QStringLiteral("/site/www")), &error)) << qPrintable(error);
    IniWriteString(QStringLiteral("Web"), QStringLiteral("Host"), site.Url());
    qputenv("TALVO_CLOCK_FIXED_TIME", "10:08:36");

    TForm_Maximized console;
    console.setGeometry(0, 0, 1180, 900);
    console.show();
    ASSERT_TRUE(Exposed(&console));

    TFormIE* news =
        OpenBrowserWindow(site.Url() + QStringLiteral("/index.html"), QString(), 0, true, true, QStringLiteral("News"));
    ASSERT_NE(news, nullptr);
    news->setGeometry(500, 10, 600, 500);
    ASSERT_TRUE(WaitFor(
        [&] {
            return news->CurrentChild() && !news->CurrentChild()->Loading() && !news->CurrentChild()->Title().isEmpty();
        },
        30000));
    Pump(500);
    Shot(&console, "modules-news");

    Tmodules_dlg* d = Tmodules_dlg::Open();
    d->move(20, 20);
    ASSERT_TRUE(Exposed(d));
    ASSERT_TRUE(ClickItem(d->lbxLocalPlugIns, QStringLiteral("clock.tpi"), 2));
    TPlugInForm* clock = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (clock = ModuleWindow(QStringLiteral("clock.tpi"))) != nullptr; }, kWait));
    clock->move(40, 480);
    clock->raise();
    EXPECT_TRUE(PanelInPlace(clock));
    ASSERT_TRUE(Exposed(clock->pnlClient));
    Pump(500);
    // The X server's pixels of the panel: a face and a calendar, not the
    // empty panel or what was under it.
    const QImage panel = Grab(clock->pnlClient);
    Shot(&console, "modules-after-news");
    EXPECT_GT(Colours(panel), 8);
    const auto* calendar = clock->pnlClient->findChild<QCalendarWidget*>(QStringLiteral("clockCalendar"));
    ASSERT_NE(calendar, nullptr);
    // The calendar's own picture matches what the X server shows where it is.
    const QImage drawn = const_cast<QCalendarWidget*>(calendar)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage shown = Grab(const_cast<QCalendarWidget*>(calendar)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(drawn.size(), shown.size());
    int same = 0, all = 0;
    for (int y = 0; y < drawn.height(); y += 3)
        for (int x = 0; x < drawn.width(); x += 3, ++all)
            same += drawn.pixel(x, y) == shown.pixel(x, y) ? 1 : 0;
    EXPECT_GT(same * 10, all * 9) << same << " of " << all << " pixels as drawn";

    // Moving the module window carries the drawing along, not old pixels.
    clock->move(80, 520);
    EXPECT_TRUE(PanelInPlace(clock));
    Pump(500);
    const QImage moved = Grab(const_cast<QCalendarWidget*>(calendar)).convertToFormat(QImage::Format_RGB32);
    same = 0;
    all = 0;
    for (int y = 0; y < drawn.height(); y += 3)
        for (int x = 0; x < drawn.width(); x += 3, ++all)
            same += drawn.pixel(x, y) == moved.pixel(x, y) ? 1 : 0;
    EXPECT_GT(same * 10, all * 9) << same << " of " << all << " pixels as drawn after the move";

    delete clock;
    delete d;
    delete news;
    qunsetenv("TALVO_CLOCK_FIXED_TIME");
}

} // namespace
