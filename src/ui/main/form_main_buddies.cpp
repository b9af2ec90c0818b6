// The main window's buddy list: reading and showing it, selecting, the
// buddy menu's actions, telling a friend, scrolling and restoring the window.
#include "ui/main/form_main.h"

#include "config/dformat.h"
#include "config/ini.h"
#include "config/lang.h"
#include "config/settings.h"
#include "session/clientobject.h"
#include "session/talvo.h"
#include "session/talvochat.h"
#include "ui/peer/fpriv.h"
#include "ui/peer/messenger_dlg.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/notifications.h"
#include "ui/widgets/skin.h"
#include "ui/widgets/talvoanimbutton.h"
#include "ui/widgets/talvobox.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QUrl>
#include <QWidgetAction>

#include "ui/widgets/listboxwsb.h"
#include <QListWidgetItem>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

namespace {
// Looks up text number n in the console section of the language file.
QString LT(int n)
{
    return LangText(QStringLiteral("console"), n);
}
} // namespace

void Tform_main::playIfOn(const QString& file)
{
    // A missing sound file is skipped quietly; the Ui hook only gets files that exist, and only
    // while sound is on.
    if (SoundOn && QFileInfo::exists(file))
        Ui.PlaySound(file);
}

void Tform_main::ReloadBuddyList()
{
    // Everyone off-line: the next report tells who is there, not who came.
    FPresenceKnown = false;
    // The visible list is rebuilt only when loading succeeded; otherwise it keeps its old rows.
    if (LoadBuddyList(Buddies, true))
        showRecords();
}

void Tform_main::showRecords()
{
    // The selected row number is read before clear() resets it. It is put back by index, not by
    // record, so after a reorder the same row may hold another buddy. When the list has shrunk
    // past it, nothing is selected.
    const int row = list_user->currentRow();
    list_user->clear();
    for (const QString& r : Buddies.Records()) {
        // The item shows the name but carries the whole record, which SelectedRecord, SelectTid
        // and SelectByLetter read back.
        auto* item = new QListWidgetItem(RecordName(r), list_user);
        item->setData(Qt::UserRole, r);
    }
    if (row >= 0 && row < list_user->count())
        list_user->setCurrentRow(row);
}

void Tform_main::ApplyPresence(const QStringList& online)
{
    animateTray(true);
    Talvokom->MemoInfo();
    // Who was on-line is collected before the report is applied, so notifyBuddiesOnline can tell
    // the newcomers from the rest.
    QSet<QString> before;
    for (const QString& r : Buddies.Records())
        if (RecordOnline(r))
            before.insert(RecordTid(r));
    ApplyPresenceReport(Buddies, online);
    showRecords();
    // The first report after a load only sets the baseline, since everyone started off-line;
    // notices begin with the second report.
    if (FPresenceKnown)
        notifyBuddiesOnline(before);
    FPresenceKnown = true;
    PostMainMessage(wmUpdateCheck);
    animateTray(false);
}

void Tform_main::notifyBuddiesOnline(const QSet<QString>& before)
{
    // A report after a long pause may bring many at once: a few notices
    // say it, the list shows the rest.
    constexpr int kMaxPerReport = 3;
    int told = 0;
    for (const QString& r : Buddies.Records()) {
        const QString tid = RecordTid(r);
        if (!RecordOnline(r) || before.contains(tid) || tid == ownTid())
            continue;
        // The counter is checked before it grows, so the fourth newcomer ends the loop. For
        // example, five newcomers give three notices.
        if (told++ == kMaxPerReport)
            break;
        // The notice is keyed by the TID. Clicking it brings the window back and selects that
        // buddy.
        Notifications::Raise(TNotifyKind::BuddyOnline, QStringLiteral("buddy:") + tid,
                             Notifications::Summary(TNotifyKind::BuddyOnline, RecordName(r)), QString(), [this, tid] {
                                 restoreFromTray();
                                 SelectTid(tid);
                             });
    }
}

QString Tform_main::SelectedRecord() const
{
    const QListWidgetItem* it = list_user->currentItem();
    // A current row that is not also selected counts as no selection.
    return (it && it->isSelected()) ? it->data(Qt::UserRole).toString() : QString();
}

void Tform_main::PrepareBuddyMenu()
{
    const QString rec = SelectedRecord();
    const QList<QAction*> acts = pmUserList->actions();
    const bool sel = !rec.isEmpty();
    // Only the first eleven entries follow the selection; any later entries stay visible.
    for (int i = 0; i < acts.size(); ++i)
        if (i < 11)
            acts[i]->setVisible(sel);
    if (!sel)
        return;
    const QString state = RecordState(rec);
    const QString lines[4] = {
        RecordName(rec),
        QStringLiteral("TID: ") + RecordTid(rec),
        RecordAddress(rec) == QLatin1String("0.0.0.0") ? LT(42) : QStringLiteral("IP: ") + RecordAddress(rec),
        state == QLatin1String("N")   ? QStringLiteral("Online")
        : state == QLatin1String("O") ? QStringLiteral("Offline")
                                      : LT(27),
    };
    for (int i = 0; i < 4; ++i)
        if (auto* w = qobject_cast<QWidgetAction*>(acts[i]))
            if (auto* l = qobject_cast<QLabel*>(w->defaultWidget()))
                l->setText(lines[i]);
}

void Tform_main::ChatWithSelected()
{
    const QString rec = SelectedRecord();
    if (rec.isEmpty())
        return;
    const QString tid = RecordTid(rec);
    const QString m = QStringLiteral("Messenger");
    // The checks run in order: own TID, client off-line, buddy off-line or without an address,
    // then a failed peer connection. Each one stops with a notice.
    if (tid == ownTid()) {
        Ui.Notification(DFormat(LangText(m, 58), {tid}));
        return;
    }
    if (!Online) {
        Ui.Notification(LangText(m, 61));
        return;
    }
    if (RecordState(rec) == QLatin1String("O") || RecordAddress(rec) == QLatin1String("0.0.0.0")) {
        Ui.Notification(LangText(m, 54));
        return;
    }
    if (!Talvokom->ConnectPeerChat(rec, QStringLiteral("Chat|Chat?"))) {
        Ui.Notification(DFormat(LT(106), {tid + QStringLiteral(": ") + RecordName(rec)}));
        return;
    }
    const QString who = tid + QStringLiteral(": ") + RecordName(rec);
    // The popup is keyed by the TID so CloseTimedPopup can remove it; it lasts at most 100000 ms.
    Ui.TimedPopup(DFormat(LT(63), {tid}) + QStringLiteral(": ") + RecordName(rec),
                  LangText(QStringLiteral("NMessage"), 4), tid, 100000, DFormat(LangText(m, 73), {who}));
}

bool Tform_main::SelectTid(const QString& tid)
{
    // Returns the first row whose record has this TID.
    for (int i = 0; i < list_user->count(); ++i) {
        if (RecordTid(list_user->item(i)->data(Qt::UserRole).toString()) == tid) {
            list_user->setCurrentRow(i);
            return true;
        }
    }
    return false;
}

void Tform_main::DeleteSelected()
{
    const int row = list_user->currentRow();
    if (row < 0 || SelectedRecord().isEmpty())
        return;
    delete list_user->takeItem(row);
    // The same row index is used in Buddies, which relies on showRecords listing the records in
    // Buddies order.
    Buddies.Remove(row);
    // A failed save is reported, but the deletion stays. The session and any open messenger are
    // refreshed either way.
    if (!SaveBuddyList(Buddies, *Talvokom))
        Ui.Error(0, DFormat(LT(103), {BuddyListPath()}), QStringLiteral("Tform_main.DeleteSelected"));
    Talvokom->RefreshBuddies();
    if (TMessenger_dlg* m = Messenger())
        m->ReloadUserList();
}

void Tform_main::SelectByLetter(QChar letter)
{
    const QChar up = letter.toUpper();
    int target = list_user->count() - 1;
    for (int i = 0; i < list_user->count(); ++i) {
        const QString rec = list_user->item(i)->data(Qt::UserRole).toString();
        // Only rows that are off-line with state O are searched.
        if (RecordOnline(rec) || RecordState(rec) != QLatin1String("O"))
            continue;
        const QString name = RecordName(rec).toUpper();
        // Takes the first name whose upper-cased first letter is at least the typed one. For
        // example, 'm' over Anna, Bert, Zoe picks Zoe. With no match the last row is used, and an
        // empty list leaves target at -1.
        if (!name.isEmpty() && name[0] >= up) {
            target = i;
            break;
        }
    }
    if (target >= 0)
        list_user->setCurrentRow(target);
}

void Tform_main::tellAFriend()
{
    const QString section = QStringLiteral("Tell a friend");
    QString text;
    for (int i = 1; i <= 7; ++i)
        text += LangText(section, i);
    // Line breaks are written as the text CRLF in the language files.
    text.replace(QStringLiteral("CRLF"), QStringLiteral("\n"));
    text.replace(QStringLiteral("MyTID"), Settings::ProfileTid.String());
    text.replace(QStringLiteral("MyNick"), Settings::ProfileNick.String());
    const QUrl url = TellAFriendUrl(LT(90), text);
    if (!Ui.OpenUrl(url))
        Ui.Error(0, LT(91), QString());
}

QUrl TellAFriendUrl(const QString& subject, const QString& body)
{
    QString text = body;
    // Existing CR LF pairs become LF first, so the second replace cannot produce CR CR LF. For
    // example, "a\r\nb\nc" becomes "a\r\nb\r\nc".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\n', QStringLiteral("\r\n"));
    // fromEncoded is used because subject and body are already percent-encoded.
    return QUrl::fromEncoded("mailto:?subject=" + QUrl::toPercentEncoding(subject) +
                             "&body=" + QUrl::toPercentEncoding(text));
}

void Tform_main::listScroll(int direction)
{
    const int n = list_user->count();
    if (n == 0)
        return;
    // With no current row (-1), either direction lands on row 0.
    const int row = std::clamp(list_user->currentRow() + direction, 0, n - 1);
    list_user->setCurrentRow(row);
}

void Tform_main::statusMenu(const QPoint& globalPos)
{
    // The menu opens at the click's x position, just below the TID label.
    pmTID->popup(QPoint(globalPos.x(), label_tid->mapToGlobal(QPoint(0, label_tid->height())).y()));
}

void Tform_main::MaximizeLayout()
{
    // Without a screen, a 1024 by 768 area at the origin is assumed.
    const QRect avail = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    // right() is inclusive, hence +1. For example, an area of 0 to 1919 and a width of 300 give x
    // = 1620, so the window ends at 1919.
    move(avail.right() - width() + 1, avail.top());
    if (TForm_Maximized* c = ConsoleWindow()) {
        c->fitindesktop();
        c->showNormal();
    }
}

void Tform_main::restoreFromTray()
{
    if (isMinimized() || !isVisible())
        showNormal();
    raise();
    activateWindow();
    // The tray icon is hidden once the window is back.
    if (RxTrayIcon)
        RxTrayIcon->hide();
    if (TForm_Maximized* c = ConsoleWindow()) {
        if (c->isMinimized() || !c->isVisible())
            c->showNormal();
    }
}
