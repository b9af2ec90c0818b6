// The messenger's Userlist page: the buddy list as an editable list of
// names and TIDs, saved to the buddy list file.
#include "config/diag.h"
#include "messenger/messengertext.h"
#include "session/buddylist.h"
#include "session/talvo.h"
#include "ui/peer/messenger_dlg.h"
#include "ui/peer/messenger_dlg_p.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/translate.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QSet>
#include <QStatusBar>
#include <QTreeWidget>

using namespace messenger;

namespace {
// Creates a flat button owned by parent, with an object name, the tag set through SetTag and a
// minimum size of 90 by 24; each of the page's three buttons is made this way.
TFlatButtonTalvo* pushButton(QWidget* parent, const char* name, int tag)
{
    auto* b = new TFlatButtonTalvo(parent);
    b->setObjectName(QLatin1String(name));
    SetTag(b, tag);
    b->setMinimumSize(90, 24);
    return b;
}

// A name as the file can hold it: '|' separates name and TID there, and a
// line break would end the line.
QString storableName(const QString& name)
{
    // ProtocolValue's result is trimmed before the replacement, so " Ann|B " is stored as "Ann/B"
    // and is read back as a single name.
    QString n = ProtocolValue(name).trimmed();
    n.replace(u'|', u'/');
    return n;
}
} // namespace

// The tree has two columns, the name in column 0 and the TID in column 1, which are the columns
// saveUserList reads back; each button is wired to its click handler.
void TMessenger_dlg::buildUserListPage()
{
    userlist_listview = new QTreeWidget(userlist_tab);
    userlist_listview->setObjectName(QStringLiteral("userlist_listview"));
    SetTag(userlist_listview, tagUserList);
    userlist_listview->setColumnCount(2);
    userlist_listview->setRootIsDecorated(false);
    userlist_listview->setUniformRowHeights(true);
    userlist_listview->setAllColumnsShowFocus(true);
    userlist_listview->setSelectionMode(QAbstractItemView::SingleSelection);
    // Entries are edited in place, and the edited texts are what the next save writes.
    userlist_listview->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    userlist_listview->header()->resizeSection(0, 200);
    userlist_add = pushButton(userlist_tab, "userlist_add", tagAddUser);
    userlist_delete = pushButton(userlist_tab, "userlist_delete", tagDeleteUser);
    userlist_save = pushButton(userlist_tab, "userlist_save", tagSaveUsers);
    connect(userlist_add, &QAbstractButton::clicked, this, [this] { userlist_addClick(); });
    connect(userlist_delete, &QAbstractButton::clicked, this, [this] { userlist_deleteClick(); });
    connect(userlist_save, &QAbstractButton::clicked, this, [this] { userlist_saveClick(); });
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(6, 6, 6, 2);
    buttons->addWidget(userlist_add);
    buttons->addWidget(userlist_delete);
    buttons->addWidget(userlist_save);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(userlist_tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(buttons);
    auto* list = new QHBoxLayout;
    list->setContentsMargins(6, 2, 6, 2);
    list->addWidget(userlist_listview);
    layout->addLayout(list, 1);
    // The status line that saveUserList reports to when asked.
    userlist_status = addStatus(userlist_tab);
    layout->addWidget(userlist_status);
}

// If the buddy list cannot be read, the shown list is left as it was and only a debug line is
// written; otherwise it is cleared and rebuilt in record order.
void TMessenger_dlg::ReloadUserList()
{
    TBuddyList file;
    if (!LoadBuddyList(file)) {
        DebugOut(QStringLiteral("the messenger could not read the buddy list"));
        return;
    }
    userlist_listview->clear();
    for (const QString& r : file.Records())
        addUserEntry(RecordName(r), RecordTid(r));
}

void TMessenger_dlg::addUserEntry(const QString& name, const QString& tid)
{
    // The item belongs to the list view from the moment it is created; the editable flag lets the
    // user change both the name and the TID.
    auto* item = new QTreeWidgetItem(userlist_listview, {name, tid});
    item->setFlags(item->flags() | Qt::ItemIsEditable);
}

bool TMessenger_dlg::userListHas(const QString& tid) const
{
    // A linear search on the trimmed TID text, so "007" and "7" count as different here, although
    // saveUserList writes both as 7.
    for (int i = 0; i < userlist_listview->topLevelItemCount(); ++i)
        if (userlist_listview->topLevelItem(i)->text(1).trimmed() == tid.trimmed())
            return true;
    return false;
}

bool TMessenger_dlg::saveUserList(bool reportToStatus)
{
    // The list as the user left it: a later entry with a TID already
    // written and an entry without a (numeric) TID are not written.
    QStringList records;
    QSet<QString> written;
    for (int i = 0; i < userlist_listview->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = userlist_listview->topLevelItem(i);
        const QString tid = item->text(1).trimmed();
        bool numeric = false;
        // Empty or non-numeric text fails the parse. QString::number normalises the key, so with
        // "7" already written a later "007" is skipped.
        const qint64 n = tid.toLongLong(&numeric);
        if (!numeric || n < 0 || written.contains(QString::number(n)))
            continue;
        written.insert(QString::number(n));
        // Each record gets the normalised TID, two fixed fields and the storable form of the name.
        records << MakeRecord(QString::number(n), QStringLiteral("0.0.0.0"), QStringLiteral("O"),
                              storableName(item->text(0)));
    }
    TBuddyList list;
    list.setRecords(records);
    // Without a session, SaveBuddyList gets a local TTalvo that lives only for this call.
    TTalvo scratch;
    const bool ok = SaveBuddyList(list, FHost.Session ? *FHost.Session : scratch);
    // Both success and failure are reported, but only when reportToStatus is set.
    if (reportToStatus)
        setStatus(userlist_status, Text(ok ? keyUserListSaved : keyUserListNotSaved));
    if (!ok)
        return false;
    // Rebuilds the list from the buddy list loaded again, so entries skipped above drop out of
    // view and names appear as stored.
    ReloadUserList();
    // Listeners hear about the file only after a successful write.
    if (FHost.BuddyFileChanged)
        FHost.BuddyFileChanged();
    return true;
}

void TMessenger_dlg::userlist_addClick()
{
    // Adding happens through the search page; no entry is created here.
    ShowPage(pgSearch);
}

void TMessenger_dlg::userlist_deleteClick()
{
    QTreeWidgetItem* item = userlist_listview->currentItem();
    // A current item can exist without being selected; only a selected one is removed.
    if (!item || !item->isSelected())
        return;
    // Deleting the item takes it out of the tree; the save that follows makes the removal
    // permanent without the Save button.
    delete item;
    saveUserList(true);
    if (FHost.Session)
        FHost.Session->RefreshBuddies();
}

void TMessenger_dlg::userlist_saveClick()
{
    // The session refreshes its buddies only if the save worked and a session exists.
    if (saveUserList(true) && FHost.Session)
        FHost.Session->RefreshBuddies();
}
