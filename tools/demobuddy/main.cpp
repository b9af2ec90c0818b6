// talvo-buddy: a demo buddy that is on-line without anybody at a window. It
// uses the account of a program directory prepared by talvo-setup, accepts
// chats from its buddies and answers them, takes the files they send into
// its download folder, and answers the memos it gets. With --irc it also
// sits in a room of an IRC server and greets whoever joins.
//
//   talvo-buddy --appdir DIR [--reply-delay MS] [--verbose]
//               [--irc HOST:PORT [--irc-room ROOM]]

#include "demobuddy.h"
#include "demoircpeer.h"

#include "config/appdir.h"
#include "config/ini.h"
#include "session/talvo.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &c, 1);
}

int usage(const char* why)
{
    std::fprintf(stderr,
                 "talvo-buddy: %s\nusage: talvo-buddy --appdir DIR [--reply-delay MS] [--verbose] "
                 "[--irc HOST:PORT [--irc-room ROOM]]\n",
                 why);
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList all = app.arguments();
    if (!all.contains(QLatin1String("--appdir")))
        return usage("--appdir is needed");
    const QStringList args = InitAppDir(all).mid(1);
    int delay = 900;
    bool verbose = false;
    QString ircServer, ircRoom = QStringLiteral("#talvo");
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--verbose")) {
            verbose = true;
        } else if (args[i] == QLatin1String("--reply-delay") && i + 1 < args.size()) {
            bool ok = false;
            delay = args[++i].toInt(&ok);
            if (!ok || delay < 0)
                return usage("--reply-delay needs a number of milliseconds");
        } else if (args[i] == QLatin1String("--irc") && i + 1 < args.size()) {
            ircServer = args[++i];
        } else if (args[i] == QLatin1String("--irc-room") && i + 1 < args.size()) {
            ircRoom = args[++i];
        } else if (args[i] == QLatin1String("--help") || args[i] == QLatin1String("-h")) {
            usage("a buddy that answers chats and memos and takes files");
            return 0;
        } else {
            return usage("unknown argument");
        }
    }
    if (!QFileInfo::exists(TalvoIniPath()))
        return usage("the program directory has no talvo.ini");

    TDemoBuddy buddy;
    buddy.setReplyDelay(delay);
    buddy.setVerbose(verbose);
    QString why;
    if (!buddy.Configure(&why))
        return usage(qPrintable(why));
    TDemoIrcPeer ircPeer;
    if (!ircServer.isEmpty()) {
        if (!ircPeer.Configure(ircServer, IniReadString(QStringLiteral("Profile"), QStringLiteral("Nick")), ircRoom,
                               &why))
            return usage(qPrintable(why));
        if (verbose)
            ircPeer.Log = [](const QString& line) { std::fprintf(stderr, "talvo-buddy: %s\n", qPrintable(line)); };
    }

    // SIGTERM and SIGINT log out before the program ends.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pipe) == 0) {
        auto* n = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, &app);
        QObject::connect(n, &QSocketNotifier::activated, &app, [&buddy] {
            char c;
            [[maybe_unused]] const ssize_t r = ::read(g_pipe[0], &c, 1);
            if (buddy.Session().TalvoMode() == onMain) {
                buddy.Session().OnStatus = [](TTalvo& t) {
                    if (t.Userstate() == us_Offline || t.Userstate() == us_CantConnect)
                        QCoreApplication::quit();
                };
                buddy.Session().Quit();
                QTimer::singleShot(3000, qApp, &QCoreApplication::quit);
            } else {
                QCoreApplication::quit();
            }
        });
        struct sigaction sa = {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }
    buddy.Start();
    if (!ircServer.isEmpty())
        ircPeer.Start();
    return app.exec();
}
