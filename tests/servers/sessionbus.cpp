/*
 * Runs a dbus-daemon of the test's own and a fake desktop notification service on it. Start writes
 * a bus configuration into the temporary directory and starts the daemon in the foreground. The
 * daemon prints its address on stdout, and Start reads that first line as the bus address. Connect
 * then opens named connections to that address and remembers each name, so Stop can drop them
 * before it ends the daemon. TestNotificationService exports its slots on one such connection and
 * records every Notify call in Received. Click and Close send ActionInvoked and NotificationClosed
 * as if the user had acted.
 */
#include "sessionbus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

bool TestSessionBus::Start(QString* error)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    // Each failure below returns false and writes its reason through error, which must therefore
    // be non-null.
    if (daemon.isEmpty()) {
        *error = QStringLiteral("dbus-daemon is not installed (Debian: dbus-daemon)");
        return false;
    }
    if (!FDir.isValid()) {
        *error = QStringLiteral("no temporary directory");
        return false;
    }
    const QString socket = FDir.filePath(QStringLiteral("bus"));
    const QString config = FDir.filePath(QStringLiteral("session.conf"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write ") + config;
        return false;
    }
    // A session bus that lets its clients do anything, on our socket only.
    f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" +
            socket.toUtf8() +
            "</listen>\n  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n");
    f.close();
    FProc.setProgram(daemon);
    FProc.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1"), QStringLiteral("--nosyslog")});
    FProc.setProcessChannelMode(QProcess::SeparateChannels);
    FProc.start();
    if (!FProc.waitForStarted(5000)) {
        *error = QStringLiteral("dbus-daemon did not start: ") + FProc.errorString();
        return false;
    }
    // The daemon prints its address once it listens.
    QElapsedTimer t;
    t.start();
    QByteArray out;
    // Output can arrive in pieces. Reading stops at the first newline, after 10 seconds, or as
    // soon as the daemon has exited.
    while (!out.contains('\n') && t.elapsed() < 10000) {
        if (FProc.state() == QProcess::NotRunning)
            break;
        FProc.waitForReadyRead(200);
        out += FProc.readAllStandardOutput();
    }
    // A daemon that exited or never printed leaves an empty address. The empty address is the
    // failure case handled next, which reports the daemon's stderr.
    FAddress = QString::fromUtf8(out).trimmed();
    if (FAddress.isEmpty()) {
        *error = QStringLiteral("dbus-daemon gave no address: ") + QString::fromUtf8(FProc.readAllStandardError());
        // Stop ends the daemon if it still runs, so a failed start leaves no child process behind.
        Stop();
        return false;
    }
    return true;
}

void TestSessionBus::Stop()
{
    // The named connections are dropped first, so that none of them stays registered in Qt under
    // its name once the bus is gone.
    for (const QString& name : std::as_const(FConnections))
        QDBusConnection::disconnectFromBus(name);
    FConnections.clear();
    // Calling Stop again, as the destructor does after an explicit Stop, only clears the empty
    // name list.
    if (FProc.state() == QProcess::NotRunning)
        return;
    FProc.terminate(); // SIGTERM to our child's PID
    // The daemon gets 5 seconds to exit on SIGTERM, then it is killed and waited for once more.
    if (!FProc.waitForFinished(5000)) {
        FProc.kill();
        FProc.waitForFinished(5000);
    }
}

QDBusConnection TestSessionBus::Connect(const QString& name)
{
    // Qt keeps connections by name for the whole process: each bus its own.
    static int serial = 0;
    // For example, Connect("client") twice gives "client-1" and then "client-2". The counter is
    // static and shared by every bus in the process, so no name repeats across tests.
    const QString unique = name + QStringLiteral("-%1").arg(++serial);
    FConnections << unique;
    return QDBusConnection::connectToBus(FAddress, unique);
}

TestNotificationService::TestNotificationService(const QDBusConnection& bus, const QStringList& capabilities)
    : FBus(bus), FCaps(capabilities)
{
    // The service counts as registered only when the bus is connected and both registrations
    // succeed. The object at the path is registered first, then the service name, and the && stops
    // at the first step that fails.
    FRegistered = FBus.isConnected() && FBus.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
                  FBus.registerService(kService);
}

TestNotificationService::~TestNotificationService()
{
    Unregister();
}

void TestNotificationService::Unregister()
{
    // Returns at once when nothing is registered, so the destructor after an explicit Unregister
    // does nothing more.
    if (!FRegistered)
        return;
    FBus.unregisterService(kService);
    FBus.unregisterObject(kPath);
    FRegistered = false;
}

QStringList TestNotificationService::GetCapabilities()
{
    // Lets tests check how many times clients asked for the capabilities.
    ++CapabilityQuestions;
    return FCaps;
}

uint TestNotificationService::Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                                     const QString& body, const QStringList& actions, const QVariantMap& hints,
                                     int timeout)
{
    TestNotification n;
    // A replacing call keeps the id it replaces; other calls take ids counting up from 1. Example:
    // two new notifications get 1 and 2, and a later one with replaces 1 returns 1 without
    // advancing the counter. Each call, replacements included, is appended to Received.
    n.Id = replaces != 0 ? replaces : FNext++;
    n.App = app;
    n.Replaces = replaces;
    n.Icon = icon;
    n.Summary = summary;
    n.Body = body;
    n.Actions = actions;
    n.Hints = hints;
    n.Timeout = timeout;
    Received.append(n);
    return n.Id;
}

QString TestNotificationService::GetServerInformation(QString& vendor, QString& version, QString& specVersion)
{
    vendor = QStringLiteral("talvo tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("test notifications");
}

void TestNotificationService::CloseNotification(uint id)
{
    // A client's close request sends the same NotificationClosed signal as a test's Close.
    Close(id);
}

void TestNotificationService::Click(uint id, const QString& action)
{
    QDBusMessage m = QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.Notifications"),
                                                QStringLiteral("ActionInvoked"));
    // The signal's arguments in order: the notification id, then the action key.
    m << id << action;
    FBus.send(m);
}

void TestNotificationService::Close(uint id)
{
    QDBusMessage m = QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.Notifications"),
                                                QStringLiteral("NotificationClosed"));
    // The reason value 2 is sent with every close, whether a client or the test asked for it.
    m << id << uint(2);
    FBus.send(m);
}
