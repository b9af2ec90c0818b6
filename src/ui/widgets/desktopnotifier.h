#pragma once
// TDesktopNotifier: notifications through the desktop's notification
// service, org.freedesktop.Notifications on the session bus.
//
// Nothing here ever waits for the bus: every call goes out asynchronously,
// so a slow or hung service cannot hold up the window. Without a bus, or
// when the service answered with an error (none is running and none can be
// started), Notify shows nothing and says so; a service that appears later
// is used from then on.
//
// The texts are data from peers and servers. The summary is plain text to
// every service; the body may be read as markup by a service that says so
// (capability "body-markup"), so then <, > and & are escaped. Both lose
// their control characters and are cut to a bounded length. What a stranger
// can make us send is capped as well: at most kBurst notifications in
// kBurstMs, and one per tag on screen at a time (a later one of the same tag
// replaces it, a chat's next line does not stack up notices).

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>

class QDBusServiceWatcher;

class TDesktopNotifier : public QObject {
    Q_OBJECT
public:
    // On the session bus.
    explicit TDesktopNotifier(QObject* parent = nullptr);
    TDesktopNotifier(const QDBusConnection& bus, QObject* parent = nullptr);
    ~TDesktopNotifier() override;

    static constexpr int kSummaryMax = 80;
    static constexpr int kBodyMax = 240;
    static constexpr int kBurst = 10;
    static constexpr int kBurstMs = 10000;
    // Notifications waiting for the service's first answer.
    static constexpr int kPendingMax = 8;
    // Notifications whose click is remembered.
    static constexpr int kClickMax = 64;

    // Shows a notification. tag names what it is about (a chat, a room):
    // a notification of the same tag still on screen is replaced. onClick
    // runs when the user clicks it. False when nothing goes out: no bus,
    // the service known to be missing, or over the cap.
    bool Notify(const QString& tag, const QString& summary, const QString& body, std::function<void()> onClick = {});

    // The bus is there and the service not known to be missing.
    bool Available() const;
    // The caption of the click action (the service may show it as a button).
    void SetActionLabel(const QString& label) { FActionLabel = label; }
    // The program's name as the service shows it.
    void SetAppName(const QString& name) { FAppName = name; }

    // A text as it goes to the service: control characters become blanks,
    // runs of blanks one, cut to max characters (with an ellipsis), and
    // with markup <, > and & escaped.
    static QString ServiceText(const QString& text, int max, bool markup);

private:
    enum class TState { Unknown, Asking, Ready, Missing };
    struct TItem {
        QString Tag, Summary, Body;
        std::function<void()> Click;
    };
    void askCapabilities();
    void send(const TItem& item);
    bool withinBurst();
    void forget(uint id);

private Q_SLOTS:
    void actionInvoked(uint id, const QString& key);
    void notificationClosed(uint id, uint reason);

private:
    QDBusConnection FBus;
    QDBusServiceWatcher* FWatcher = nullptr;
    TState FState = TState::Unknown;
    bool FMarkup = true; // until the service says otherwise
    bool FActions = true;
    QList<TItem> FPending;
    QList<qint64> FRecent; // when the last notifications went out (ms)
    QHash<QString, uint> FIdByTag;
    QHash<uint, std::function<void()>> FClicks;
    QList<uint> FClickOrder;
    QString FActionLabel = QStringLiteral("Open");
    QString FAppName = QStringLiteral("Talvo");
};
