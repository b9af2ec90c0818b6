// The chat-room dialog's room list with a large network's LIST reply: 20,000
// rooms sent by a scripted server over loopback, in the wire format of a
// real server. Measured from the List click to the sorted list: the time,
// the memory the list costs (resident size before the click and after the
// list is shown, sorted), and the longest pause of the event loop while the
// rows arrive (a 5 ms timer's largest gap).
//
//   bench_roomlist [--rooms N] [--rounds N]
//
// Goals: under 1 s, under 30 MB for the list, no pause over 50 ms.
#include "config/appdir.h"
#include "config/ini.h"
#include "config/lang.h"
#include "config/skinconfig.h"
#include "irc/tomirc.h"
#include "ui/irc/channels_dlg.h"
#include "ui/widgets/flatbuttontalvo.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
long residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// A server that registers every client at once and answers LIST with the
// prepared reply, written in slices as a real server's output arrives.
class ListServer : public QObject {
public:
    explicit ListServer(int rooms)
    {
        for (int i = 0; i < rooms; ++i)
            FReply += QStringLiteral(":irc.bench.local 322 bench #room%1 %2 :[+nt] Room number %1, about topic %3\r\n")
                          .arg(i)
                          .arg((i * 7919) % 500 + 1)
                          .arg((i * 104729) % 997)
                          .toUtf8();
        FServer.listen(QHostAddress::LocalHost, 0);
        connect(&FServer, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = FServer.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [this, s] {
                while (s->canReadLine()) {
                    const QByteArray l = s->readLine().trimmed();
                    if (l.startsWith("USER"))
                        s->write(":irc.bench.local 001 bench :Welcome\r\n");
                    else if (l == "LIST") {
                        s->write(":irc.bench.local 321 bench Channel :Users  Name\r\n");
                        for (qsizetype at = 0; at < FReply.size(); at += 64 * 1024)
                            s->write(FReply.mid(at, 64 * 1024));
                        s->write(":irc.bench.local 323 bench :End of LIST\r\n");
                    }
                }
            });
        });
    }
    quint16 port() const { return FServer.serverPort(); }

private:
    QTcpServer FServer;
    QByteArray FReply;
};
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int rooms = 20000, rounds = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--rooms"))
            rooms = args[++i].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args[++i].toInt();
    }
    QTemporaryDir dir;
    SetAppDir(dir.path());
    QDir(dir.path()).mkpath(QStringLiteral("lang"));
    QFile::copy(QStringLiteral(TALVO_SOURCE_DIR "/data/lang/english.tli"),
                dir.filePath(QStringLiteral("lang/english.tli")));
    QFile(dir.filePath(QStringLiteral("talvo.ini"))).open(QIODevice::WriteOnly);
    OpenLanguage(QStringLiteral("english"));

    ListServer server(rooms);
    IniWriteString(QStringLiteral("IRC"), QStringLiteral("Server"), QStringLiteral("127.0.0.1"));
    IniWriteString(QStringLiteral("IRC"), QStringLiteral("Port"), QString::number(server.port()));
    IniWriteString(QStringLiteral("IRC"), QStringLiteral("Nick"), QStringLiteral("bench"));
    IniWriteString(QStringLiteral("IRC"), QStringLiteral("Realname"), QStringLiteral("bench"));

    std::printf("rooms %d\n", rooms);
    for (int round = 0; round < rounds; ++round) {
        auto* dlg = Tchannels_dlg::Open();
        dlg->Ui.Error = [](int, const QString&, const QString&) { return 1; };
        dlg->connect_buttonClick();
        QElapsedTimer wait;
        wait.start();
        while (!dlg->Connected() && wait.elapsed() < 5000)
            app.processEvents(QEventLoop::AllEvents, 10);
        if (!dlg->Connected()) {
            std::fprintf(stderr, "bench_roomlist: could not connect\n");
            return 1;
        }
        for (int i = 0; i < 20; ++i)
            app.processEvents();
        const long before = residentKb();
        qint64 lastTick = 0, longestPause = 0;
        QElapsedTimer clock;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longestPause = std::max(longestPause, now - lastTick);
            lastTick = now;
        });
        clock.start();
        ticker.start();
        dlg->list_buttonClick();
        while (!dlg->list_button->isEnabled() && clock.elapsed() < 60000)
            app.processEvents(QEventLoop::AllEvents, 5);
        const qint64 ms = clock.elapsed();
        longestPause = std::max(longestPause, clock.elapsed() - lastTick);
        ticker.stop();
        const long after = residentKb();
        std::printf("round %d: %d rooms listed and sorted in %lld ms, list memory %.1f MB, longest pause %lld ms\n",
                    round + 1, dlg->Rooms->count(), static_cast<long long>(ms), (after - before) / 1024.0,
                    static_cast<long long>(longestPause));
        delete dlg;
        for (int i = 0; i < 20; ++i)
            app.processEvents();
    }
    return 0;
}
