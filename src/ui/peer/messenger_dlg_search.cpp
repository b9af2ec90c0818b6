// The messenger's Search and User info pages: the profile search with its
// criteria and results, and a user's profile.
#include "config/fields.h"
#include "config/ini.h"
#include "config/settings.h"
#include "messenger/messengertext.h"
#include "session/talvo.h"
#include "ui/peer/messenger_dlg.h"
#include "ui/peer/messenger_dlg_p.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/translate.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTreeWidget>

using namespace messenger;

namespace {
// A label that carries only its tag; no text is set here.
QLabel* tagLabel(QWidget* parent, int tag)
{
    auto* l = new QLabel(parent);
    SetTag(l, tag);
    return l;
}

// Unlike the Receive bar's buttons, these keep Qt's default focus policy, and they are at least 90
// by 24 pixels.
TFlatButtonTalvo* pushButton(QWidget* parent, const char* name, int tag)
{
    auto* b = new TFlatButtonTalvo(parent);
    b->setObjectName(QLatin1String(name));
    SetTag(b, tag);
    b->setMinimumSize(90, 24);
    return b;
}

// A QTreeWidget used as a flat, single-selection list with no tree decoration.
QTreeWidget* listView(QWidget* parent, const char* name, int tag, int columns)
{
    auto* v = new QTreeWidget(parent);
    v->setObjectName(QLatin1String(name));
    SetTag(v, tag);
    v->setColumnCount(columns);
    v->setRootIsDecorated(false);
    v->setUniformRowHeights(true);
    v->setAllColumnsShowFocus(true);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    return v;
}

// Looks up the internal field name behind a name shown in a combo by scanning SearchFields, and
// the first pair whose shown name matches wins. A blank name or an unknown one gives an empty
// string, which the search treats as "no field".
QString fieldOfDisplay(const QString& display)
{
    if (display.trimmed().isEmpty())
        return QString();
    for (const auto& [field, shown] : SearchFields())
        if (shown == display)
            return field;
    return QString();
}
} // namespace

// --- User info ----------------------------------------------------------------------

void TMessenger_dlg::buildUserInfoPage()
{
    userinfo_tid_edit = new QLineEdit(userinfo_tab);
    userinfo_tid_edit->setObjectName(QStringLiteral("userinfo_tid_edit"));
    // A TID is accepted with at most 20 characters here, as on the Send page.
    userinfo_tid_edit->setMaxLength(20);
    userinfo_tid_edit->installEventFilter(this);
    userinfo_button = pushButton(userinfo_tab, "userinfo_button", tagWhois);
    connect(userinfo_button, &QAbstractButton::clicked, this, [this] { userinfo_buttonClick(); });
    userinfo_listview = listView(userinfo_tab, "userinfo_listview", tagUserInfoList, 2);
    // The profile is there only to be read, so rows cannot be selected.
    userinfo_listview->setSelectionMode(QAbstractItemView::NoSelection);
    userinfo_listview->header()->resizeSection(0, 170);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(6, 6, 6, 2);
    row->addWidget(tagLabel(userinfo_tab, tagTidLabel));
    row->addWidget(userinfo_tid_edit);
    row->addWidget(userinfo_button);
    row->addStretch(1);
    auto* layout = new QVBoxLayout(userinfo_tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(row);
    auto* list = new QHBoxLayout;
    list->setContentsMargins(6, 2, 6, 2);
    list->addWidget(userinfo_listview);
    layout->addLayout(list, 1);
    userinfo_status = addStatus(userinfo_tab);
    layout->addWidget(userinfo_status);
}

// Checks the typed TID and asks the session for that user's profile. " 0042 " parses to 42 and
// goes out as "42"; "abc", "0" or "-3" only set the status. With no session, nothing is sent and
// nothing is reported.
void TMessenger_dlg::userinfo_buttonClick()
{
    bool ok = false;
    const qint64 tid = userinfo_tid_edit->text().trimmed().toLongLong(&ok);
    if (!ok || tid <= 0) {
        setStatus(userinfo_status, Text(keyChatTidNumeric));
        return;
    }
    if (FHost.Session)
        FHost.Session->Whois(QString::number(tid));
}

// A new profile replaces the old one: the list is emptied and the status names the TID being
// fetched.
void TMessenger_dlg::ProfileStart(const QString& tid)
{
    userinfo_listview->clear();
    setStatus(userinfo_status, Console(69) + u' ' + tid);
}

// One profile field can give several rows through ProfileRows. The limit is checked before each
// row, so kMaxProfileRows caps the whole profile, not each field.
void TMessenger_dlg::ProfileLine(const QString&, const QString& field, const QString& value)
{
    for (const auto& [caption, shown] : ProfileRows(field, value))
        if (userinfo_listview->topLevelItemCount() < kMaxProfileRows)
            new QTreeWidgetItem(userinfo_listview, {caption, shown});
}

void TMessenger_dlg::ProfileEnd(const QString&)
{
    setStatus(userinfo_status, Console(70));
}

// With no profile found, the rows of an earlier profile are removed as well.
void TMessenger_dlg::NoProfile(const QString&)
{
    userinfo_listview->clear();
    setStatus(userinfo_status, Console(71));
}

// --- Search ---------------------------------------------------------------------------

void TMessenger_dlg::buildSearchPage()
{
    // Grid columns: field, match type, keyword. Row 0 holds the captions and rows 1 to 3 hold the
    // three criteria.
    auto* grid = new QGridLayout;
    grid->setContentsMargins(6, 6, 6, 2);
    grid->addWidget(tagLabel(search_tab, tagFieldLabel), 0, 0);
    grid->addWidget(tagLabel(search_tab, tagMatchLabel), 0, 1);
    grid->addWidget(tagLabel(search_tab, tagKeywordLabel), 0, 2);
    // Pointers to the member pointers let one loop create the three criterion rows. The object
    // names follow the members: prof_combo1-3, ComboBox2-4 and keyword_Edit1-3.
    QComboBox** fields[3] = {&prof_combo1, &prof_combo2, &prof_combo3};
    QComboBox** types[3] = {&ComboBox2, &ComboBox3, &ComboBox4};
    QLineEdit** keywords[3] = {&keyword_Edit1, &keyword_Edit2, &keyword_Edit3};
    for (int i = 0; i < 3; ++i) {
        *fields[i] = new QComboBox(search_tab);
        (*fields[i])->setObjectName(QStringLiteral("prof_combo%1").arg(i + 1));
        *types[i] = new QComboBox(search_tab);
        (*types[i])->setObjectName(QStringLiteral("ComboBox%1").arg(i + 2));
        *keywords[i] = new QLineEdit(search_tab);
        (*keywords[i])->setObjectName(QStringLiteral("keyword_Edit%1").arg(i + 1));
        (*keywords[i])->setMaxLength(100);
        (*keywords[i])->installEventFilter(this);
        grid->addWidget(*fields[i], i + 1, 0);
        grid->addWidget(*types[i], i + 1, 1);
        grid->addWidget(*keywords[i], i + 1, 2);
        // The criterion number is 1-based and is captured by value, so each match-type combo
        // reports its own row.
        const int criterion = i + 1;
        // activated is emitted only for a choice the user makes. keyword_EditExit's
        // setCurrentIndex therefore does not call match_typeChange and rewrite the keyword a
        // second time.
        connect(*types[i], &QComboBox::activated, this, [this, criterion] { match_typeChange(criterion); });
    }
    // The field and keyword columns share the spare width, and the match-type column keeps its
    // natural size.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
    search_button = pushButton(search_tab, "search_button", tagSearch);
    search_adduser = pushButton(search_tab, "search_adduser", tagAddFound);
    search_info = pushButton(search_tab, "search_info", tagInfoFound);
    connect(search_button, &QAbstractButton::clicked, this, [this] { search_buttonClick(); });
    connect(search_adduser, &QAbstractButton::clicked, this, [this] { search_adduserClick(); });
    connect(search_info, &QAbstractButton::clicked, this, [this] { search_infoClick(); });
    search_listview = listView(search_tab, "search_listview", tagSearchList, 2);
    // The columns keep their widths; a scroll bar shows the rest.
    search_listview->header()->setStretchLastSection(false);
    // A double-click on a result does the same as the add-user button.
    connect(search_listview, &QTreeWidget::itemDoubleClicked, this, [this] { search_adduserClick(); });
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(6, 2, 6, 2);
    buttons->addWidget(search_button);
    buttons->addStretch(1);
    buttons->addWidget(search_adduser);
    buttons->addWidget(search_info);
    auto* layout = new QVBoxLayout(search_tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    auto* list = new QHBoxLayout;
    list->setContentsMargins(6, 2, 6, 2);
    list->addWidget(search_listview);
    layout->addLayout(list, 1);
    search_status = addStatus(search_tab);
    layout->addWidget(search_status);
}

// Criterion 1 and 2 map to their own combo; any other value, 3 included, gives the third.
QComboBox* TMessenger_dlg::fieldCombo(int criterion) const
{
    return criterion == 1 ? prof_combo1 : criterion == 2 ? prof_combo2 : prof_combo3;
}

QComboBox* TMessenger_dlg::typeCombo(int criterion) const
{
    return criterion == 1 ? ComboBox2 : criterion == 2 ? ComboBox3 : ComboBox4;
}

QLineEdit* TMessenger_dlg::keywordEdit(int criterion) const
{
    return criterion == 1 ? keyword_Edit1 : criterion == 2 ? keyword_Edit2 : keyword_Edit3;
}

// The field names are rebuilt each time the page is shown. A blank first entry stands for "no
// field". A combo keeps its choice when the same text still exists; otherwise findText gives -1,
// and std::max turns that into 0, the blank entry.
void TMessenger_dlg::search_tabShow()
{
    QStringList names{QString()};
    for (const auto& kv : SearchFields())
        names << kv.second;
    for (int i = 1; i <= 3; ++i) {
        QComboBox* c = fieldCombo(i);
        const QString current = c->currentText();
        c->clear();
        c->addItems(names);
        c->setCurrentIndex(std::max(0, c->findText(current)));
    }
    if (!online())
        setStatus(search_status, Text(keyOffline));
}

// Checks and normalises one keyword. Empty text is reported only if a field is chosen. Text
// without a field sends the focus back to the field combo. A keyword made only of stars is
// refused. Otherwise the match type comes from CheckKeyword, whose 1-based Type is made 0-based,
// and the keyword is written back in its normalised form.
void TMessenger_dlg::keyword_EditExit(int criterion)
{
    QLineEdit* edit = keywordEdit(criterion);
    const QString text = edit->text().trimmed();
    if (text.isEmpty()) {
        // An empty box was only passed through; it only counts with a field.
        if (!fieldCombo(criterion)->currentText().isEmpty())
            setStatus(search_status, Text(keyNoKeyword));
        return;
    }
    if (fieldCombo(criterion)->currentText().isEmpty()) {
        setStatus(search_status, Text(keyChooseField));
        fieldCombo(criterion)->setFocus();
        return;
    }
    const TKeywordCheck check = CheckKeyword(text);
    if (check.OnlyStars) {
        setStatus(search_status, Text(keyOnlyStars));
        return;
    }
    typeCombo(criterion)->setCurrentIndex(check.Type - 1);
    edit->setText(check.Keyword);
}

// Rewrites a keyword for the newly chosen match type. The combo index is made 1-based again, as
// CheckKeyword reports it, and an empty keyword is left alone.
void TMessenger_dlg::match_typeChange(int criterion)
{
    QLineEdit* edit = keywordEdit(criterion);
    if (edit->text().trimmed().isEmpty())
        return;
    edit->setText(KeywordForType(edit->text(), typeCombo(criterion)->currentIndex() + 1));
}

// Collects up to three field/pattern pairs and starts the search. A row with neither field nor
// keyword is skipped silently, and a row with only one of them is reported by its number. Each
// report overwrites the one before, so only the last shows. Unused slots go out as empty strings:
// with only criterion 2 filled, the names are {"", field, ""}.
void TMessenger_dlg::search_buttonClick()
{
    if (!online() || !FHost.Session)
        return;
    const QString language = Settings::Language.String();
    QString names[3], patterns[3];
    bool any = false;
    for (int i = 1; i <= 3; ++i) {
        const QString display = fieldCombo(i)->currentText();
        const QString keyword = GenderKeyword(keywordEdit(i)->text().trimmed(), language, display);
        const QString field = fieldOfDisplay(display);
        if (field.isEmpty()) {
            if (!keyword.isEmpty())
                setStatus(search_status, DFormat(Text(keyUnknownField), {i}));
            continue;
        }
        if (keyword.isEmpty()) {
            setStatus(search_status, DFormat(Text(keyFieldWithoutKeyword), {i}));
            continue;
        }
        names[i - 1] = field;
        patterns[i - 1] = ProtocolValue(SearchPattern(keyword));
        any = true;
    }
    // With no usable criterion, the button is explicitly set enabled and no request goes out.
    if (!any) {
        setStatus(search_status, Text(keyNoCriterion));
        search_button->setEnabled(true);
        return;
    }
    // The button stays off until the results are in.
    FSearchRunning = true;
    // The button is turned back on in SearchEnd, and only if the connection is still up.
    search_button->setEnabled(false);
    FHost.Session->SearchProfile(names[0], names[1], names[2], patterns[0], patterns[1], patterns[2]);
}

// The header line holds the column names separated by QChar(1), cut to kMaxSearchColumns. It
// resets the list, the columns and the row count for the new search. The widths are 60 for the
// first column, 100 for the second and 150 for each one after that.
void TMessenger_dlg::SearchHeader(const QString& line)
{
    const QStringList names = line.split(QChar(1)).mid(0, kMaxSearchColumns);
    search_listview->clear();
    search_listview->setColumnCount(int(names.size()));
    QStringList captions;
    for (int i = 0; i < names.size(); ++i)
        captions << SearchColumnCaption(names[i], i);
    search_listview->setHeaderLabels(captions);
    for (int i = 0; i < names.size(); ++i)
        search_listview->header()->resizeSection(i, i == 0 ? 60 : i == 1 ? 100 : 150);
    FSearchRows = 0;
    setStatus(search_status, Console(67));
}

// Result rows beyond kMaxSearchRows are dropped without notice. Fields are split and capped as in
// the header, and an empty field shows as "n.a.".
void TMessenger_dlg::SearchLine(const QString& line)
{
    if (FSearchRows >= kMaxSearchRows)
        return;
    QStringList values = line.split(QChar(1)).mid(0, kMaxSearchColumns);
    for (QString& v : values)
        if (v.isEmpty())
            v = QStringLiteral("n.a.");
    new QTreeWidgetItem(search_listview, values);
    ++FSearchRows;
}

// The status reports whether any rows came, and at 49 rows or more a further console text is
// appended.
void TMessenger_dlg::SearchEnd()
{
    FSearchRunning = false;
    search_button->setEnabled(online());
    QString text = Console(FSearchRows > 0 ? 66 : 65);
    if (FSearchRows > 48)
        text += QStringLiteral("  ") + Console(89);
    setStatus(search_status, text);
}

// Adds the current result to the user list. With no current item, the TID is empty and fails the
// numeric check, so item is dereferenced only after an item has been found. The name comes from
// the second column, or is the TID when there is only one column.
void TMessenger_dlg::search_adduserClick()
{
    QTreeWidgetItem* item = search_listview->currentItem();
    const QString tid = item ? item->text(0).trimmed() : QString();
    bool numeric = false;
    tid.toLongLong(&numeric);
    if (!numeric) {
        setStatus(search_status, Text(keyNotAdded));
        return;
    }
    if (userListHas(tid)) {
        setStatus(search_status, Text(keyAlreadyBuddy));
        return;
    }
    const QString name = item->columnCount() > 1 ? item->text(1) : tid;
    addUserEntry(name, tid);
    // If the list cannot be saved, it is reloaded before "not added" is reported, and the buddies
    // are refreshed only after a successful save.
    if (!saveUserList(false)) {
        ReloadUserList();
        setStatus(search_status, Text(keyNotAdded));
        return;
    }
    if (FHost.Session)
        FHost.Session->RefreshBuddies();
    const QString text = DFormat(Text(keyBuddyAdded), {name});
    setStatus(search_status, text);
    Ui.TimedPopup(text, QStringLiteral("TALVO"), QString(), 1500, QString());
}

// Switches to the User info page with the result's TID and runs the same check and request as its
// button. A non-numeric TID is therefore reported on that page.
void TMessenger_dlg::search_infoClick()
{
    QTreeWidgetItem* item = search_listview->currentItem();
    if (!item)
        return;
    PageControl->setCurrentWidget(userinfo_tab);
    userinfo_tid_edit->setText(item->text(0).trimmed());
    userinfo_buttonClick();
}
