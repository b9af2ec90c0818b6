// The chat-room dialog's pages: favourites, joining, the room list, the
// Personals page's questions and the Control page's modes, topic and bans.
#include "config/dformat.h"
#include "config/inifile.h"
#include "irc/tomirc.h"
#include "irc/whoisresult.h"
#include "ui/irc/channels_dlg.h"
#include "ui/irc/channels_dlg_p.h"
#include "ui/irc/form_join.h"
#include "ui/widgets/flatbuttontalvo.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>

using namespace channels;

// --- favourites and joining -----------------------------------------------------

void Tchannels_dlg::favorites_tabShow()
{
    // The file is created first if absent so the read that follows has one to list; the edit is
    // reset to a lone "#", which the join button treats as a request for the join dialog.
    TFavorites(FavoritesFile()).EnsureExists();
    readFavorites();
    Edit6->setText(QStringLiteral("#"));
}

// Rebuilds the list from the file each time, one row per entry with the room and its visit count,
// so the view mirrors the file after an add.
void Tchannels_dlg::readFavorites()
{
    favorites_listview->clear();
    for (const TFavorites::TEntry& e : TFavorites(FavoritesFile()).Read())
        new QTreeWidgetItem(favorites_listview, {e.Room, QString::number(e.Visits)});
}

// Empty text only sets a status; a lone "#" opens the join dialog; anything else passes through
// WithChannelPrefix and both room checks before JOIN is sent.
void Tchannels_dlg::fav_join_buttonClick()
{
    const QString name = Edit6->text().trimmed();
    if (name.isEmpty()) {
        SetStatus(Text(183));
        return;
    }
    // The lone "#" is what the page shows after it opens or after a delete, so pressing Join
    // without typing opens the dialog instead of sending "JOIN #".
    if (name == QLatin1String("#")) {
        openJoinDialog(Text(100), Text(101), QStringLiteral("#"));
        return;
    }
    const QString room = WithChannelPrefix(name);
    if (!IsUsableRoomName(room)) {
        SetStatus(DFormat(Text(93), {room}));
        return;
    }
    // A false result ends the handler without a status line of this method's own.
    if (!IRC->CheckRoomName(room))
        return;
    IRC->SendOwnLine(QStringLiteral("JOIN ") + room);
    SetStatus(Text(156) + QStringLiteral(" /JOIN ") + room);
}

// Adds the typed room to channels.ini unless the list already holds it, then rereads the file so
// the list shows what was written.
void Tchannels_dlg::fav_add_buttonClick()
{
    const QString room = WithChannelPrefix(Edit6->text().trimmed());
    if (!IsUsableRoomName(room)) {
        SetStatus(DFormat(Text(93), {room}));
        return;
    }
    // The duplicate test is exact string equality on the first column, so names differing only in
    // letter case both pass it.
    for (int i = 0; i < favorites_listview->topLevelItemCount(); ++i)
        if (favorites_listview->topLevelItem(i)->text(0) == room) {
            SetStatus(Text(149));
            return;
        }
    TFavorites favorites(FavoritesFile());
    favorites.EnsureExists();
    if (!favorites.Add(room))
        SetStatus(DFormat(Text(93), {room}));
    readFavorites();
}

// Removes the selected room from the file and deletes its row directly instead of rereading the
// file.
void Tchannels_dlg::fav_delete_buttonClick()
{
    QTreeWidgetItem* item = favorites_listview->currentItem();
    if (!item) {
        SetStatus(Text(148));
        return;
    }
    TFavorites(FavoritesFile()).Remove(item->text(0));
    delete item;
    Edit6->setText(QStringLiteral("#"));
}

// A room chosen in a list (favourites or the server's list).
void Tchannels_dlg::joinSelectedRoom(const QString& room)
{
    // The Channels page's join button being enabled is the gate here; when it is disabled, nothing
    // is sent and status text 102 is shown.
    if (!chan_join_button->isEnabled()) {
        SetStatus(Text(102));
        return;
    }
    if (room.isEmpty()) {
        openJoinDialog(Text(100), Text(101), QStringLiteral("#"));
        return;
    }
    if (!IsUsableRoomName(room)) {
        SetStatus(DFormat(Text(93), {room}));
        return;
    }
    // Whether JOIN is sent depends on the Favorites page's join button state; when it is disabled,
    // only status text 147 appears.
    if (fav_join_button->isEnabled()) {
        if (!IRC->CheckRoomName(room))
            return;
        IRC->SendOwnLine(QStringLiteral("JOIN ") + room);
        SetStatus(Text(173) + QStringLiteral(" /JOIN ") + room);
    } else {
        SetStatus(Text(147));
    }
}

// With no current row, the empty name makes joinSelectedRoom open the join dialog.
void Tchannels_dlg::chan_join_buttonClick()
{
    const QModelIndex current = channels_listview->currentIndex();
    joinSelectedRoom(current.isValid() ? Rooms->row(current.row()).Name : QString());
}

// FJoin is a QPointer, so the dialog is made once and reused while it lives; its OnEnter handler
// is set only at creation. The room choices are refilled on every open from the favourites file's
// Channels keys that pass IsUsableRoomName, sorted.
void Tchannels_dlg::openJoinDialog(const QString& caption, const QString& label, const QString& preset)
{
    if (!FJoin) {
        FJoin = new TForm_Join(this);
        FJoin->OnEnter = [this](TForm_Join& join) {
            const QString room = WithChannelPrefix(join.ComboBox1->currentText().trimmed());
            if (!IsUsableRoomName(room)) {
                SetStatus(DFormat(Text(93), {room}));
                return;
            }
            if (!IRC->CheckRoomName(room))
                return;
            // A room not yet in the combo is put at its top and written to servers.ini's channels
            // section with value "0"; the dialog closes only after JOIN is sent, so a refused name
            // leaves it open.
            if (join.ComboBox1->findText(room, Qt::MatchExactly) < 0) {
                join.ComboBox1->insertItem(0, room);
                TIniFile(ServersFile()).WriteString(QStringLiteral("channels"), room, QStringLiteral("0"));
            }
            IRC->SendOwnLine(QStringLiteral("JOIN ") + room);
            SetStatus(Text(180) + QStringLiteral(" /JOIN ") + room);
            join.close();
        };
    }
    FJoin->SetTexts(caption, label);
    QStringList rooms;
    for (const QString& key : TIniFile(FavoritesFile()).ReadSection(QStringLiteral("Channels")))
        if (IsUsableRoomName(key))
            rooms << key;
    rooms.sort();
    FJoin->FillRooms(rooms, preset);
    FJoin->center();
    FJoin->show();
    FJoin->raise();
    FJoin->ComboBox1->setFocus();
}

// --- the room list ------------------------------------------------------------------

void Tchannels_dlg::list_buttonClick()
{
    // The LIST goes out only when the user answers the question with OK; the old rows are cleared
    // first so the new answer does not add to them.
    if (Ui.Error(100201, Text(105), QStringLiteral("Tchannels_dlg.ListButtonClicked")) != mrOk)
        return;
    Rooms->clear();
    SetStatus(Text(154));
    list_button->setEnabled(false);
    IRC->SendOwnLine(QStringLiteral("LIST"));
}

// Only the name and users columns sort, matching the two entries of FSortDirection. Each click
// flips the sign before sorting: both start at 1, so a first click on Users sorts descending (-1)
// and the status ends with text 186.
void Tchannels_dlg::channels_listviewColumnClick(int column)
{
    if (column != TRoomListModel::colName && column != TRoomListModel::colUsers)
        return;
    FSortDirection[column] = -FSortDirection[column];
    Rooms->sortBy(TRoomListModel::TColumn(column), FSortDirection[column]);
    SetStatus(DFormat(Text(113), {Text(1010 + column)}) + u' ' + Text(FSortDirection[column] < 0 ? 186 : 187));
}

// --- Personals -------------------------------------------------------------------------

void Tchannels_dlg::addUserRow(const QString& section, const QString& data)
{
    // WHO answers add rows without end (a server may send them unasked):
    // the oldest go.
    while (UserView->topLevelItemCount() >= kUserRowLimit)
        delete UserView->takeTopLevelItem(0);
    // With 20000 rows held, each new row first removes row 0, so the count stays at the limit.
    new QTreeWidgetItem(UserView, {section, data});
}

void Tchannels_dlg::showPersonals()
{
    show();
    raise();
    PageControl->setCurrentWidget(personals_tab);
}

// FSkipWhois suppresses the rows for this one call only and is reset at the end; the page is shown
// either way.
void Tchannels_dlg::showWhois()
{
    UserView->clear();
    if (!FSkipWhois) {
        const TWhoisResult& w = *WhoisResult;
        addUserRow(Text(118), w.IdName());
        addUserRow(Text(119), w.Nick());
        addUserRow(Text(120), w.Realname());
        addUserRow(Text(1051), w.Account());
        addUserRow(Text(121), w.Addr());
        addUserRow(Text(122), w.IP());
        addUserRow(Text(123), w.InRooms());
        addUserRow(Text(124), Text(w.IsAway() ? 125 : 126));
        addUserRow(Text(127), Text(w.IsOperator() ? 128 : 129));
        addUserRow(Text(130), w.AwayMsg());
        addUserRow(Text(131), w.lastMsg());
        addUserRow(Text(132), w.loggedin());
        addUserRow(Text(133), w.Server());
    }
    showPersonals();
    FSkipWhois = false;
}

// The nick of the Personals page when it may go into a command; otherwise
// the status shows text `key` and the result is empty.
QString Tchannels_dlg::personalsNick(int key)
{
    const QString nick = Edit1->text().trimmed();
    if (IsUsableNick(nick))
        return nick;
    SetStatus(Text(key));
    return {};
}

// The list is cleared before the question goes out, so the answers fill an empty list.
void Tchannels_dlg::who_buttonClick()
{
    const QString nick = personalsNick(144);
    if (nick.isEmpty())
        return;
    UserView->clear();
    IRC->SendOwnLine(QStringLiteral("WHO ") + nick);
    SetStatus(Text(173) + QStringLiteral(" /WHO ") + nick);
}

// WhoisResult learns the session and nick before WHOIS is sent, so the answer arriving later is
// recorded for that nick.
void Tchannels_dlg::whois_buttonClick()
{
    const QString nick = personalsNick(106);
    if (nick.isEmpty())
        return;
    UserView->clear();
    WhoisResult->setIRC(IRC);
    WhoisResult->setNick(nick);
    IRC->SendOwnLine(QStringLiteral("WHOIS ") + nick);
    SetStatus(Text(173) + QStringLiteral(" /WHOIS ") + nick);
}

// CTCP framing puts \001 on both sides of the word: "VERSION" to nick x becomes "PRIVMSG x
// :\001VERSION\001".
void Tchannels_dlg::ctcp_buttonClick(const QString& what)
{
    const QString nick = personalsNick(144);
    if (nick.isEmpty())
        return;
    UserView->clear();
    IRC->SendOwnLine(QStringLiteral("PRIVMSG ") + nick + QStringLiteral(" :\001") + what + QChar(1));
    SetStatus(Text(173) + QStringLiteral(" /CTCP ") + nick + u' ' + what);
}

// The own-nick test comes before IsUsableNick so pinging oneself gets its own text 176; the ping
// itself is built by SendCTCPPing.
void Tchannels_dlg::ping_buttonClick()
{
    const QString nick = Edit1->text().trimmed();
    if (nick.isEmpty()) {
        SetStatus(Text(144));
        return;
    }
    if (IRC->IsOwnNick(nick)) {
        SetStatus(Text(176));
        return;
    }
    if (!IsUsableNick(nick)) {
        SetStatus(Text(144));
        return;
    }
    UserView->clear();
    IRC->SendCTCPPing(nick);
    SetStatus(Text(173) + QStringLiteral(" /PING ") + nick);
}

// --- Control ----------------------------------------------------------------------------

QString Tchannels_dlg::controlRoom() const
{
    return ActivatedChannels->currentText().trimmed();
}

// Names must also start with '#', so a room IsUsableRoomName accepts with another first character
// is refused for Update and Unban.
bool Tchannels_dlg::validControlRoom() const
{
    return IsUsableRoomName(controlRoom()) && controlRoom().startsWith(u'#');
}

void Tchannels_dlg::control_tabShow()
{
    showControlPage(controlRoom());
}

// Rooms come from each open channel window's "room" property, skipping windows without one. The
// inner loop's room shadows the parameter only inside the loop; findText below uses the parameter,
// matching case-insensitively and falling back to the first room.
void Tchannels_dlg::showControlPage(const QString& room)
{
    QStringList rooms;
    for (QWidget* w : ChannelWindows()) {
        const QString room = w->property("room").toString();
        if (!room.isEmpty())
            rooms << room;
    }
    rooms.sort();
    ActivatedChannels->clear();
    ActivatedChannels->addItems(rooms);
    const bool any = !rooms.isEmpty();
    for (QWidget* w : std::initializer_list<QWidget*>{Edit2, cb_invite, cb_private, cb_secret, cb_noexternal,
                                                      cb_topicops, cb_moderated, cb_limit, cb_key, ComboBox2})
        w->setEnabled(any);
    // Topic edit and remembered topic get the same placeholder, so Update does not take it for a
    // typed topic.
    Edit2->setText(Text(136));
    FRememberedTopic = Text(136);
    if (!any) {
        SetStatus(Text(185));
        return;
    }
    const int keep = ActivatedChannels->findText(room, Qt::MatchFixedString);
    ActivatedChannels->setCurrentIndex(keep >= 0 ? keep : 0);
    getinfo_buttonClick();
}

void Tchannels_dlg::getinfo_buttonClick()
{
    const QString room = controlRoom();
    // A size of 1 rejects a bare "#".
    if (room.size() <= 1 || !room.startsWith(u'#') || !IsUsableRoomName(room)) {
        SetStatus(Text(137));
        return;
    }
    // Flood protection may hold the question back: then no answer will come
    // to enable the button again, so it stays usable for another try.
    if (!IRC->SendOwnLine(QStringLiteral("MODE ") + room))
        return;
    // Only after MODE is sent does the page change: the button is disabled, placeholder 138 set
    // and remembered, the topic asked with SendRaw, the ban list cleared and asked for with +b,
    // and Unban disabled since its list is now empty.
    getinfo_button->setEnabled(false);
    Edit2->setText(Text(138));
    FRememberedTopic = Text(138);
    IRC->SendRaw(QStringLiteral("TOPIC ") + room);
    ComboBox2->clear();
    IRC->SendOwnLine(QStringLiteral("MODE ") + room + QStringLiteral(" +b"));
    unban_button->setEnabled(false);
}

void Tchannels_dlg::FillControlPage(const QString& modeText)
{
    const TRoomModeAnswer a = ParseRoomModes(modeText);
    // The session also asks about rooms by itself (after a mode change):
    // the modes of a room the page does not list must not fill in for the
    // room it shows, or Update would change that room from them.
    const int at = ActivatedChannels->findText(a.Room, Qt::MatchFixedString);
    if (at < 0)
        return;
    SetStatus(modeText);
    ActivatedChannels->setCurrentIndex(at);
    Edit2->setText(Hooks().ChannelTopic ? Hooks().ChannelTopic(a.Room) : QString());
    // Remembered as the edit holds it (a long topic is cut there), so that
    // Update changes the topic only when the user did.
    FRememberedTopic = Edit2->text();
    const TRoomModes& m = a.Modes;
    cb_invite->setChecked(m.InviteOnly);
    cb_secret->setChecked(m.Secret);
    cb_private->setChecked(m.Private);
    cb_noexternal->setChecked(m.NoExternal);
    cb_topicops->setChecked(m.TopicByOps);
    cb_moderated->setChecked(m.Moderated);
    cb_limit->setChecked(m.Limited);
    // Limits above 999 are shown as 999, and an unset or zero limit as 1: a reported limit of 5000
    // shows 999.
    limit_edit->setValue(m.Limited && m.Limit > 0 ? std::min(m.Limit, 999) : 1);
    cb_key->setChecked(m.Keyed);
    key_edit->setText(m.Key);
    // The baseline is read back from the widgets, so it holds the clamped limit and the trimmed
    // key, matching what Update will compare against.
    FCurrentModes = ControlModes();
}

// Limit is taken from the spin box even when the limit box is unchecked; the key is trimmed.
TRoomModes Tchannels_dlg::ControlModes() const
{
    TRoomModes m;
    m.InviteOnly = cb_invite->isChecked();
    m.Private = cb_private->isChecked();
    m.Secret = cb_secret->isChecked();
    m.NoExternal = cb_noexternal->isChecked();
    m.TopicByOps = cb_topicops->isChecked();
    m.Moderated = cb_moderated->isChecked();
    m.Limited = cb_limit->isChecked();
    m.Limit = limit_edit->value();
    m.Keyed = cb_key->isChecked();
    m.Key = key_edit->text().trimmed();
    return m;
}

// The MODE line carries the difference from FCurrentModes to the boxes' states, which then become
// the new baseline.
void Tchannels_dlg::update_buttonClick()
{
    if (!validControlRoom()) {
        SetStatus(Text(139));
        return;
    }
    const QString room = controlRoom();
    TRoomModes now = ControlModes();
    // A key is one word: what the user typed after a blank would become
    // another argument of the mode line.
    now.Key = now.Key.section(u' ', 0, 0);
    const QString change = room + u' ' + RoomModeChange(FCurrentModes, now);
    IRC->SendOwnLine(QStringLiteral("MODE ") + change);
    SetStatus(Text(173) + QStringLiteral(" /MODE ") + change);
    FCurrentModes = now;
    const QString typed = Edit2->text();
    // The topic goes out only when the edit differs from the remembered text; FitTopic may shorten
    // it, but the remembered value is the typed text, so pressing Update again does not resend it.
    if (typed != FRememberedTopic) {
        const QString topic = IRC->FitTopic(room, typed);
        const QString line = room + u' ' + topic;
        IRC->SendOwnLine(QStringLiteral("TOPIC ") + room + QStringLiteral(" :") + topic);
        SetStatus(Text(173) + QStringLiteral(" /TOPIC ") + line);
        FRememberedTopic = typed;
    }
}

void Tchannels_dlg::AddBan(const QString& room, const QString& mask)
{
    // SameNick compares the report's room with the Control page's room, so bans of any other room
    // are dropped.
    if (!IRC->SameNick(room, controlRoom()))
        return;
    // Masks that are empty, longer than 300, contain a blank, start with '/' or hold a character
    // below 0x20 are not listed, and the list stops at kBanLimit entries.
    if (mask.isEmpty() || mask.size() > 300 || mask.contains(u' ') || mask.startsWith(u'/'))
        return;
    for (QChar c : mask)
        if (c.unicode() < 0x20)
            return;
    if (ComboBox2->count() >= kBanLimit)
        return;
    ComboBox2->addItem(mask);
}

// After the ban is removed from the list, the selection moves to its first entry, or to none when
// it is empty.
void Tchannels_dlg::unban_buttonClick()
{
    const QString ban = ComboBox2->currentText();
    if (ComboBox2->currentIndex() < 0 || ban.isEmpty()) {
        SetStatus(Text(141));
        return;
    }
    if (!validControlRoom()) {
        SetStatus(Text(139));
        return;
    }
    const QString change = controlRoom() + QStringLiteral(" -b ") + ban;
    IRC->SendOwnLine(QStringLiteral("MODE ") + change);
    SetStatus(Text(173) + QStringLiteral(" /MODE ") + change);
    ComboBox2->removeItem(ComboBox2->currentIndex());
    ComboBox2->setCurrentIndex(ComboBox2->count() > 0 ? 0 : -1);
}
