#pragma once
// The browser window's test fixture: a program tree with the browser texts,
// a console (so windows join the window menus), the local HTTP server
// serving the fixture pages and a module package of the built sample site,
// and the action hooks recording what pages ask for. One engine for the
// whole suite.

#include "uitest.h"

#include "../servers/httpserver.h"
#include "testpaths.h"
#include "ui/web/browsercheck.h"
#include "ui/web/formchildie.h"
#include "ui/web/formie.h"
#include "ui/web/talvowebpage.h"
#include "ui/web/talvowebprofile.h"
#include "ui/web/webactions.h"
#include "ui/web/webwindows.h"
#include "ui/widgets/form_maximized.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPointer>
#include <QTest>
#include <QVariant>
#include <QWebEngineView>

// Takes the mailto: addresses the desktop would get.
class MailCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

struct BrowserTree : UiTree {
    BrowserTree()
    {
        QByteArray lang = read(QStringLiteral("lang/english.tli"));
        lang +=
            "[Menu]\r\n1=(no windows)\r\n"
            "[Browser]\r\n1=Back\r\n2=Forward\r\n3=Stop\r\n4=Refresh\r\n5=Home\r\n11=Work offline\r\n"
            "14=Add to bookmarks\r\n15=Export bookmarks...\r\n16=Import bookmarks...\r\n17=Organize bookmarks...\r\n"
            "23=Online\r\n24=Offline\r\n31=The page could not be saved to %s.\r\n"
            "32=The bookmarks could not be saved to %s.\r\n33=The file %s holds no bookmarks.\r\n"
            "35=Rename\r\n36=Delete\r\n37=Move up\r\n38=Move down\r\n39=Close\r\n40=Title\r\n"
            "43=Web page\r\n46=The bookmarks file %s could not be read.\r\n47=%s is already in the bookmarks.\r\n";
        write(QStringLiteral("lang/english.tli"), lang);
        OpenLanguage(QStringLiteral("english"));
        mkdir(QStringLiteral("modules"));
        mkdir(QStringLiteral("db"));
    }
};

// The navigations a page handled itself (and cancelled), as they come.
struct HandledNavigations {
    QStringList urls;
    QMetaObject::Connection connection;
    explicit HandledNavigations(TTalvoWebPage* page)
    {
        connection = QObject::connect(page, &TTalvoWebPage::NavigationHandled,
                                      [this](const QUrl& url) { urls << url.toString(); });
    }
    ~HandledNavigations() { QObject::disconnect(connection); }
    // Waits until one containing part (any case) was handled.
    bool waitFor(const QString& part, int ms = 10000)
    {
        return QTest::qWaitFor(
            [&] {
                for (const QString& u : urls)
                    if (u.contains(part, Qt::CaseInsensitive))
                        return true;
                return false;
            },
            ms);
    }
};

class FormIETest : public ::testing::Test {
public:
    static inline BrowserTree* tree = nullptr;
    static inline TestHttpServer* httpServer = nullptr;
    static inline TForm_Maximized* console = nullptr;
    // What pages asked for, and the questions the user was asked (answered
    // with askAnswer).
    static inline QStringList rooms, popups, downloads, asked;
    static inline int messengerOpened = 0, optionsOpened = 0, connects = 0;
    static inline bool askAnswer = true;

    static TestHttpServer& server() { return *httpServer; }

    static void SetUpTestSuite()
    {
        tree = new BrowserTree;
        httpServer = new TestHttpServer;
        QString error;
        ASSERT_TRUE(httpServer->Start(QString(), &error)) << error.toStdString();
        const QString fixtures = TestSourceDir() + QStringLiteral("/tests/ui/fixtures/web/browser");
        for (const QString& f : QDir(fixtures).entryList(QDir::Files))
            QFile::copy(fixtures + u'/' + f, httpServer->Root() + u'/' + f);
        QDir().mkpath(httpServer->Root() + QStringLiteral("/bin/modules"));
        QFile::copy(TestBinaryDir() + QStringLiteral("/site/www/bin/modules/clock.tma"),
                    httpServer->Root() + QStringLiteral("/bin/modules/clock.tma"));
        console = new TForm_Maximized;
        console->setGeometry(0, 0, 1000, 740);
        console->show();
    }

    static void TearDownTestSuite()
    {
        for (TFormIE* w : TFormIE::Windows())
            delete w;
        delete console;
        console = nullptr;
        delete httpServer;
        httpServer = nullptr;
        delete tree;
        tree = nullptr;
        WebActionHooks() = TWebActionHooks();
    }

    void SetUp() override
    {
        rooms.clear();
        popups.clear();
        downloads.clear();
        asked.clear();
        askAnswer = true;
        messengerOpened = optionsOpened = connects = 0;
        TTalvoWebPage::SetInputAnswerDelayForTests(0);
        TWebActionHooks& h = WebActionHooks();
        h.ask = [](const QString& text, const QString& title) {
            asked << text + u'|' + title;
            return askAnswer;
        };
        h.isOnline = [] { return false; };
        h.connect = [] { ++connects; };
        h.joinRoom = [](const QString& room, QWidget*) { rooms << room; };
        h.timedPopup = [](const QString& text, const QString& title, int ms) {
            popups << text + u'|' + title + u'|' + QString::number(ms);
        };
        h.openMessenger = [] { ++messengerOpened; };
        h.openOptions = [] { ++optionsOpened; };
        BrowserDownloadHook() = [](QWidget*, const QString& url) { downloads << url; };
        TFormIE::SetUserOffline(false);
        TFormIE::SetInternetState(true);
    }

    // A new browser window on a fixture page, once the page is in.
    static TFormIE* openWindow(const QString& page, const QString& caption = QStringLiteral("Browser test"))
    {
        TFormIE* w = OpenBrowserWindow(server().Url(u'/' + page), QString(), 0, true, true, caption);
        if (!w || !w->CurrentChild())
            return nullptr;
        if (!waitLoaded(w))
            return nullptr;
        return w;
    }

    // Waits for the current page's load to finish; its result.
    static bool waitLoaded(TFormIE* w)
    {
        TFormChildIE* child = w->CurrentChild();
        bool done = false, ok = false;
        const auto c = QObject::connect(child->Page(), &QWebEnginePage::loadFinished, [&](bool r) {
            done = true;
            ok = r;
        });
        QTest::qWaitFor([&] { return done; }, 20000);
        QObject::disconnect(c);
        return ok;
    }

    static bool loadIn(TFormIE* w, const QString& page)
    {
        TFormChildIE* child = w->CurrentChild();
        bool done = false, ok = false;
        const auto c = QObject::connect(child->Page(), &QWebEnginePage::loadFinished, [&](bool r) {
            done = true;
            ok = r;
        });
        child->Navigate(QUrl(server().Url(u'/' + page)));
        QTest::qWaitFor([&] { return done; }, 20000);
        QObject::disconnect(c);
        return ok;
    }

    // Clicks the element with this id the way a user's click arrives.
    static void click(TFormIE* w, const char* id)
    {
        w->CurrentChild()->Page()->runJavaScript(
            QStringLiteral("document.getElementById('%1').click()").arg(QLatin1String(id)));
    }

    // A click of the mouse on the element, as a user makes it: the engine
    // lets a page open windows only on such a gesture.
    static bool userClick(TFormIE* w, const char* id)
    {
        QPointF centre(-1, -1);
        bool answered = false;
        w->CurrentChild()->Page()->runJavaScript(
            QStringLiteral("(function(){var r=document.getElementById('%1').getBoundingClientRect();"
                           "return [r.left+r.width/2, r.top+r.height/2];})()")
                .arg(QLatin1String(id)),
            [&](const QVariant& v) {
                const QVariantList xy = v.toList();
                if (xy.size() == 2)
                    centre = QPointF(xy[0].toDouble(), xy[1].toDouble());
                answered = true;
            });
        if (!QTest::qWaitFor([&] { return answered; }, 10000) || centre.x() < 0)
            return false;
        QWidget* target = w->CurrentChild()->View()->focusProxy();
        if (!target)
            return false;
        // The pointer comes over the element first, as a user's does.
        QTest::mouseMove(target, centre.toPoint());
        QTest::qWait(150);
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        return true;
    }

    static void closeWindow(TFormIE* w)
    {
        QPointer<TFormIE> p(w);
        w->close();
        QTest::qWaitFor([&] { return p.isNull(); }, 5000);
    }
};
