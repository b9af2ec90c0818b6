// The browser window behind the program's proxy, on the real engine: with
// proxy use on in the options, the engine sends its requests for other
// hosts to the proxy (here the local HTTP server, which answers proxy
// requests too), and flags the user gave the engine stay. A binary of its own: the engine reads its command line
// once per process, when it starts.
#include "formietest.h"

#include "config/settings.h"
#include "web/proxysettings.h"

class BrowserProxyTest : public FormIETest {};

TEST_F(BrowserProxyTest, PagesOfOtherHostsGoThroughTheProgramsProxy)
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--lang=en-US");
    Settings::UseIESettings.WriteInteger(0);
    SaveHttpProxySettings(QStringLiteral("127.0.0.1"), QString::number(server().Port()), true);
    server().ClearRequests();

    TFormIE* w = OpenBrowserWindow(QStringLiteral("http://proxied.example/plain.html"), QString(), 0, true, true,
                                   QStringLiteral("Proxy test"));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->CurrentChild() && w->CurrentChild()->Title() == "Plain"; }, 30000))
        << w->CurrentChild()->Title().toStdString();
    EXPECT_EQ(qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS"),
              QStringLiteral("--lang=en-US --proxy-server=127.0.0.1:%1").arg(server().Port()));
    bool proxied = false;
    for (const QString& r : server().Requests())
        proxied = proxied || r.startsWith(QLatin1String("GET proxied.example /plain.html"));
    EXPECT_TRUE(proxied) << server().Requests().join(u'\n').toStdString();
    closeWindow(w);
}
