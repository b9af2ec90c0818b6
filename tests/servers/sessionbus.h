#pragma once
// A D-Bus session bus of the test's own: dbus-daemon started as a child of
// the test on a socket in a temporary directory, with a configuration of
// its own, and stopped by PID. Nothing of the user's session is touched.
//
// TestNotificationService is a desktop notification service on such a bus
// (org.freedesktop.Notifications: Notify, GetCapabilities,
// GetServerInformation, CloseNotification, and the signals ActionInvoked and
// NotificationClosed) that records every notification it is sent.

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

class TestSessionBus {
public:
    ~TestSessionBus() { Stop(); }
    bool Start(QString* error);
    void Stop();
    // The bus's address (unix:path=...).
    const QString& Address() const { return FAddress; }
    qint64 Pid() const { return FProc.processId(); }
    // A new connection to the bus under a name of its own (made unique).
    QDBusConnection Connect(const QString& name);

private:
    QTemporaryDir FDir;
    QProcess FProc;
    QString FAddress;
    QStringList FConnections;
};

struct TestNotification {
    uint Id = 0;
    QString App, Icon, Summary, Body;
    uint Replaces = 0;
    QStringList Actions;
    QVariantMap Hints;
    int Timeout = 0;
};

class TestNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Serves on bus (registers the service name there); capabilities as
    // the service tells them.
    TestNotificationService(const QDBusConnection& bus, const QStringList& capabilities);
    ~TestNotificationService() override;
    // Whether the name and the object were registered.
    bool Registered() const { return FRegistered; }
    void Unregister();

    QList<TestNotification> Received;
    int CapabilityQuestions = 0;

    // As if the user clicked the notification (the action "default").
    void Click(uint id, const QString& action = QStringLiteral("default"));
    // As if the user closed it.
    void Close(uint id);

public Q_SLOTS:
    QStringList GetCapabilities();
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout);
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);
    void CloseNotification(uint id);

private:
    QDBusConnection FBus;
    QStringList FCaps;
    bool FRegistered = false;
    uint FNext = 1;
};
