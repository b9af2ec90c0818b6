/*
 * Sends notifications to the freedesktop notification service over D-Bus without blocking. Notify
 * checks availability, a cap on waiting items and a sliding burst window. Until the service's
 * capabilities are known, items queue in FPending; askCapabilities fetches them once and then
 * flushes the queue through send. Each reply id is mapped to its tag, so the next notice of that
 * tag replaces it, and to its click callback, kept for at most kClickMax ids in FClickOrder. The
 * ActionInvoked and NotificationClosed signals and a change of service owner prune those maps.
 */
#include "ui/widgets/desktopnotifier.h"

#include "config/diag.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QElapsedTimer>
#include <utility>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
constexpr int kCallTimeoutMs = 5000;

qint64 nowMs()
{
    // Started on first use; times are only compared with each other, so the origin does not
    // matter.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// Characters a peer could use to make the text look like something else or
// break its line: C0 and C1 controls and the bidirectional overrides.
bool controlLike(char16_t u)
{
    return u < 0x20 || (u >= 0x7F && u < 0xA0) || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) ||
           u == 0x200E || u == 0x200F;
}
} // namespace

TDesktopNotifier::TDesktopNotifier(QObject* parent) : TDesktopNotifier(QDBusConnection::sessionBus(), parent) {}

TDesktopNotifier::TDesktopNotifier(const QDBusConnection& bus, QObject* parent) : QObject(parent), FBus(bus)
{
    // Without a bus no watcher or signal subscription is made, and Available stays false.
    if (!FBus.isConnected())
        return;
    // Another service, or the same one started again: ask it afresh, and
    // forget the old one's notifications.
    FWatcher = new QDBusServiceWatcher(kService, FBus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(FWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
        // A question already under way stays Asking, so its answer still sets the state and no
        // second GetCapabilities goes out; Missing and Ready become Unknown, so the next Notify
        // asks the new owner.
        if (FState != TState::Asking)
            FState = TState::Unknown;
        FIdByTag.clear();
        FClicks.clear();
        FClickOrder.clear();
    });
    // Ids this object did not send have no entry in FClicks, so their actions are ignored.
    FBus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(actionInvoked(uint, QString)));
    FBus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(notificationClosed(uint, uint)));
}

TDesktopNotifier::~TDesktopNotifier()
{
    if (!FBus.isConnected())
        return;
    FBus.disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(actionInvoked(uint, QString)));
    FBus.disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(notificationClosed(uint, uint)));
}

bool TDesktopNotifier::Available() const
{
    return FBus.isConnected() && FState != TState::Missing;
}

bool TDesktopNotifier::Notify(const QString& tag, const QString& summary, const QString& body,
                              std::function<void()> onClick)
{
    if (!Available())
        return false;
    // Only kPendingMax items may wait for the answer; once Ready this cap no longer applies.
    if (FState != TState::Ready && FPending.size() >= kPendingMax)
        return false;
    // Checked after the other refusals, so only notices that go out or are queued take a slot in
    // FRecent.
    if (!withinBurst())
        return false;
    // Only the summary is cleaned now; the body is cleaned in send, because its escaping depends
    // on FMarkup, which is known only after the service answers.
    TItem item{tag, ServiceText(summary, kSummaryMax, false), body, std::move(onClick)};
    if (FState == TState::Ready) {
        send(item);
        return true;
    }
    FPending.append(std::move(item));
    // In Asking, the answer already under way flushes the queue.
    if (FState == TState::Unknown)
        askCapabilities();
    return true;
}

bool TDesktopNotifier::withinBurst()
{
    const qint64 now = nowMs();
    // Drops timestamps kBurstMs or more old: at now = 25000, an entry of 15000 goes and one of
    // 15001 stays.
    while (!FRecent.isEmpty() && now - FRecent.first() >= kBurstMs)
        FRecent.removeFirst();
    // A refused notice is not recorded, so refusals do not prolong the block.
    if (FRecent.size() >= kBurst) {
        DebugOut(
            QStringLiteral("desktop notifications: more than %1 in %2 s, not shown").arg(kBurst).arg(kBurstMs / 1000));
        return false;
    }
    FRecent.append(now);
    return true;
}

void TDesktopNotifier::askCapabilities()
{
    FState = TState::Asking;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto* watch = new QDBusPendingCallWatcher(FBus.asyncCall(call, kCallTimeoutMs), this);
    connect(watch, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        // The queue is taken before either branch, so it is emptied on error too and its items are
        // dropped.
        const QList<TItem> pending = std::exchange(FPending, {});
        if (reply.isError()) {
            // Nobody to show them; the tray icon still tells.
            FState = TState::Missing;
            DebugOut(
                QStringLiteral("desktop notifications: no notification service (%1)").arg(reply.error().message()));
            return;
        }
        const QStringList caps = reply.value();
        // Without body-markup the body goes unescaped; without actions no click action is offered.
        FMarkup = caps.contains(QLatin1String("body-markup"));
        FActions = caps.contains(QLatin1String("actions"));
        FState = TState::Ready;
        for (const TItem& i : pending)
            send(i);
    });
}

void TDesktopNotifier::send(const TItem& item)
{
    QStringList actions;
    // Actions are key/label pairs; actionInvoked matches the default key.
    if (FActions && item.Click)
        actions << kDefaultAction << FActionLabel;
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    // 0 asks for a new notification; a known id for the tag asks the service to replace that one.
    const uint replaces = FIdByTag.value(item.Tag, 0);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // Arguments in the Notify method's order: app name, replaced id, icon (empty), summary, body,
    // actions, hints, timeout.
    call << FAppName << replaces << QString() << item.Summary << ServiceText(item.Body, kBodyMax, FMarkup) << actions
         << hints << int(-1);
    auto* watch = new QDBusPendingCallWatcher(FBus.asyncCall(call, kCallTimeoutMs), this);
    connect(watch, &QDBusPendingCallWatcher::finished, this,
            [this, tag = item.Tag, click = item.Click, replaces](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) {
                    DebugOut(QStringLiteral("desktop notifications: not shown (%1)").arg(reply.error().message()));
                    return;
                }
                const uint id = reply.value();
                // When the service answers with a new id instead of reusing the replaced one, the
                // old id's click and tag entries are dropped.
                if (replaces != 0 && replaces != id)
                    forget(replaces);
                FIdByTag.insert(tag, id);
                if (!click)
                    return;
                FClicks.insert(id, click);
                // Moving the id to the end keeps FClickOrder oldest-first, so the trim below drops
                // the clicks of the oldest sends.
                FClickOrder.removeAll(id);
                FClickOrder.append(id);
                // forget removes the first id from FClickOrder, so each turn shrinks the list; a
                // 65th id drops the oldest one.
                while (FClickOrder.size() > kClickMax)
                    forget(FClickOrder.first());
            });
}

void TDesktopNotifier::forget(uint id)
{
    FClicks.remove(id);
    FClickOrder.removeAll(id);
    // Tags pointing at the id are dropped, so the next notice of that tag goes out new instead of
    // replacing a closed one.
    for (auto it = FIdByTag.begin(); it != FIdByTag.end();)
        it = it.value() == id ? FIdByTag.erase(it) : std::next(it);
}

void TDesktopNotifier::actionInvoked(uint id, const QString& key)
{
    // Only the default action is offered; other keys are ignored.
    if (key != kDefaultAction)
        return;
    const auto it = FClicks.constFind(id);
    if (it == FClicks.constEnd())
        return;
    // A copy: the click may show a window whose events reach this object.
    const std::function<void()> click = it.value();
    click();
}

void TDesktopNotifier::notificationClosed(uint id, uint)
{
    forget(id);
}

QString TDesktopNotifier::ServiceText(const QString& text, int max, bool markup)
{
    QString out;
    // At most max + 1 characters are collected before the cut, so no more is reserved.
    out.reserve(std::min<qsizetype>(text.size(), max + 1));
    bool blank = true; // no blank at the start
    for (const QChar c : text) {
        // Each run of control characters or white space becomes one blank, and a run at the start
        // becomes none.
        if (controlLike(c.unicode()) || c.isSpace()) {
            if (!blank) {
                out += u' ';
                blank = true;
            }
            continue;
        }
        blank = false;
        out += c;
        // One beyond the limit tells that it is cut; what follows costs nothing.
        if (out.size() > max)
            break;
    }
    if (out.size() > max) {
        // The cut leaves room for the ellipsis, so the result is exactly max long: with max 5,
        // "abcdefg" collects "abcdef", is cut to "abcd" and gets the ellipsis. A high surrogate
        // before the cut goes too, so no half pair remains.
        qsizetype cut = max - 1;
        if (cut > 0 && out.at(cut - 1).isHighSurrogate())
            --cut;
        out.truncate(cut);
        out += QChar(0x2026);
    }
    // Trailing white space leaves one blank at the end, removed here.
    while (out.endsWith(u' '))
        out.chop(1);
    if (!markup)
        return out;
    // Escaping comes after the cut, so the text sent can exceed max: '<' counts as one character
    // but goes out as four.
    QString escaped;
    escaped.reserve(out.size() + 16);
    for (const QChar c : out) {
        if (c == u'&')
            escaped += QLatin1String("&amp;");
        else if (c == u'<')
            escaped += QLatin1String("&lt;");
        else if (c == u'>')
            escaped += QLatin1String("&gt;");
        else
            escaped += c;
    }
    return escaped;
}
