/*
 * Builds the options window: a Tvorlage with a tab control of nine pages, each a TOptionsPage that
 * binds check boxes and line edits to TSetting values. A page reloads its controls whenever it is
 * shown, writes a switch on each click and a field when focus leaves it, and each write enables
 * the page's Save button. Only one dialog exists at a time, tracked by FInstance, and Open reuses
 * it. Account changes are checked by AccountValueRefusal before they go to the ChangeAccount hook,
 * and free functions build server lines, store profile fields, word refusals and manage the
 * desktop autostart entry.
 */
#include "ui/settings/options_dlg.h"

#include "config/accountserver.h"
#include "config/dformat.h"
#include "config/lang.h"
#include "config/settings.h"
#include "ui/settings/options_pages.h"
#include "ui/widgets/fieldguard.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/pagedwindow.h"
#include "ui/widgets/talvobox.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QColorDialog>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTabWidget>

// A QPointer turns null when the dialog is destroyed, so Instance then returns null.
QPointer<Toptions_dlg> Toptions_dlg::FInstance;

// --- a page -------------------------------------------------------------------

TOptionsPage::TOptionsPage(Toptions_dlg& dlg, const char* name, int captionTag)
    : QWidget(nullptr), FDlg(dlg), FCaptionTag(captionTag)
{
    setObjectName(QLatin1String(name));
    StatusBar = new QLabel(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setWordWrap(true);
    SaveButton = new TFlatButtonTalvo(this);
    SaveButton->setObjectName(QStringLiteral("SaveButton"));
    SaveButton->setFixedSize(90, 22);
    connect(SaveButton, &QAbstractButton::clicked, this, [this] { SaveClick(); });
}

QString TOptionsPage::T(int n) const
{
    return LangText(QStringLiteral("options"), n);
}

// The base version does nothing; pages override it to set their texts.
void TOptionsPage::Captions() {}

// Each showing sets captions, reloads values and turns Save off until the next change.
void TOptionsPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    Captions();
    Load();
    SaveButton->setEnabled(false);
}

// Switches and fields write their settings as they change, so this base version only disables the
// button and shows status text 74.
void TOptionsPage::SaveClick()
{
    SaveButton->setEnabled(false);
    StatusBar->setText(T(74));
}

void TOptionsPage::Changed()
{
    SaveButton->setEnabled(true);
}

// Moves StatusBar and SaveButton into a new row widget owned by the page and returns that row for
// the page's layout.
QWidget* TOptionsPage::BottomRow()
{
    auto* row = new QWidget(this);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    StatusBar->setParent(row);
    SaveButton->setParent(row);
    l->addWidget(StatusBar, 1);
    l->addWidget(SaveButton);
    return row;
}

// Only a pointer to setting is kept, so the setting must outlive the page.
void TOptionsPage::Bind(QWidget* control, const TSetting& setting, const char* place, bool inverted)
{
    FBindings.append({control, &setting, place, inverted});
}

QCheckBox* TOptionsPage::AddSwitch(const char* name, int tag, const TSetting& setting, const char* place, bool inverted,
                                   std::function<void(bool)> after)
{
    auto* box = new QCheckBox(this);
    box->setObjectName(QLatin1String(name));
    box->setProperty("textTag", tag);
    Bind(box, setting, place, inverted);
    // The setting is captured by reference under the same lifetime rule. Stored value = checked !=
    // inverted: with inverted set, checking the box writes false.
    connect(box, &QCheckBox::clicked, this, [this, &setting, inverted, after](bool checked) {
        setting.WriteBool(checked != inverted);
        Changed();
        if (after)
            after(checked);
    });
    return box;
}

// An empty check accepts any text; the event filter is what stores the field when it loses focus.
QLineEdit* TOptionsPage::AddField(const char* name, const TSetting& setting, std::function<bool(const QString&)> check)
{
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QLatin1String(name));
    Bind(edit, setting);
    edit->installEventFilter(this);
    FChecks.insert(edit, std::move(check));
    return edit;
}

// Check boxes get the stored value XOR Inverted, plus caption T(tag) when their tag is above 0;
// line edits get the stored string; other control types are skipped.
void TOptionsPage::LoadBindings()
{
    for (const TBinding& b : FBindings) {
        if (auto* box = qobject_cast<QCheckBox*>(b.Control)) {
            box->setChecked(b.Setting->Bool(b.Place) != b.Inverted);
            const int tag = box->property("textTag").toInt();
            if (tag > 0)
                box->setText(T(tag));
        } else if (auto* edit = qobject_cast<QLineEdit*>(b.Control)) {
            edit->setText(b.Setting->String(b.Place));
        }
    }
}

bool TOptionsPage::eventFilter(QObject* watched, QEvent* event)
{
    // On focus loss the bound field is compared with its setting. Equal text does nothing, text
    // refused by the check is put back to the stored value, and anything else is written and marks
    // the page changed.
    if (event->type() == QEvent::FocusOut) {
        auto* edit = qobject_cast<QLineEdit*>(watched);
        // Only the plain fields; pages with rules of their own handle theirs.
        if (!edit || !FChecks.contains(edit))
            return QWidget::eventFilter(watched, event);
        for (const TBinding& b : FBindings) {
            if (b.Control != edit || !edit)
                continue;
            const QString text = edit->text();
            if (text == b.Setting->String(b.Place))
                break;
            const auto check = FChecks.value(edit);
            if (check && !check(text)) {
                edit->setText(b.Setting->String(b.Place));
                break;
            }
            b.Setting->WriteString(text);
            Changed();
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- the dialog -----------------------------------------------------------------

Toptions_dlg::Toptions_dlg(QWidget* owner) : Tvorlage(owner, QStringLiteral("options_dlg"))
{
    // Shows a wait cursor while nine pages are built; it is restored at the end of the
    // constructor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FInstance = this;
    UseContentColors(Panel);
    PageControl = CreatePageControl(Panel);
    General = new TGeneralPage(*this);
    Profile = new TProfilePage(*this);
    Skins = new TSkinsPage(*this);
    Avatar = new TAvatarPage(*this);
    Sound = new TSoundPage(*this);
    Irc = new TIrcPage(*this);
    IrcOptions = new TIrcOptionsPage(*this);
    IrcDcc = new TIrcDccPage(*this);
    Proxy = new TProxyPage(*this);
    // The tags follow the order of Pages(), one per page, nine in all.
    static const int captionTags[] = {96, 5, 1, 54, 3, 2, 127, 7, 86};
    int i = 0;
    for (TOptionsPage* p : Pages())
        PageControl->addTab(p, LangText(QStringLiteral("options"), captionTags[i++]));
    SetWindowCaption(this, LangText(QStringLiteral("options"), 13));
    UseCaptionColorOnFlatButtons(Panel);
    if (!HasStoredPlacement(this))
        resize(500, 440);
    // Switching tabs applies the current online state again.
    connect(PageControl, &QTabWidget::currentChanged, this, [this] { OnlineStateChanged(IsOnline()); });
    // A click on any control brings the dialog to the front.
    for (QWidget* w : PageControl->findChildren<QWidget*>())
        w->installEventFilter(this);

    Ui.Information = [](const QString& text) { ShowTalvoBox(text, QString(), 0, QStringLiteral("TALVO"), biInfo); };
    Ui.Error = [](int number, const QString& text) { return ShowError(number, text, QStringLiteral("Toptions_dlg")); };
    Ui.OpenFileName = [this](const QString& title, const QString& filter, const QString& dir) {
        return QFileDialog::getOpenFileName(this, title, dir, filter);
    };
    // Colours are packed with red in the low byte, green next and blue above them: 0x0000FF opens
    // as red, and choosing (0, 128, 255) yields 0xFF8000. Cancel returns false and leaves chosen
    // untouched.
    Ui.ChooseColour = [this](int initial, int* chosen) {
        const QColor c =
            QColorDialog::getColor(QColor(initial & 0xFF, (initial >> 8) & 0xFF, (initial >> 16) & 0xFF), this);
        if (!c.isValid())
            return false;
        *chosen = c.red() | (c.green() << 8) | (c.blue() << 16);
        return true;
    };
    QApplication::restoreOverrideCursor();
}

Toptions_dlg::~Toptions_dlg()
{
    // Clears the pointer only if it still refers to this dialog.
    if (FInstance == this)
        FInstance = nullptr;
}

Toptions_dlg* Toptions_dlg::Instance()
{
    return FInstance.data();
}

// An existing dialog is restored, shown, activated and raised, and caption is ignored; only a new
// dialog takes a non-empty caption.
Toptions_dlg* Toptions_dlg::Open(QWidget* owner, const QString& caption)
{
    if (Toptions_dlg* d = FInstance.data()) {
        if (d->IsMinimizedWindow())
            d->RestoreWindow();
        d->show();
        d->ActivateAmongTemplates();
        d->raise();
        return d;
    }
    auto* d = new Toptions_dlg(owner);
    if (!caption.isEmpty())
        SetWindowCaption(d, caption);
    d->show();
    return d;
}

Toptions_dlg::THooks& Toptions_dlg::Hooks()
{
    // One set of hooks for the whole program, filled in by other code; an unset hook is skipped by
    // the callers below.
    static THooks hooks;
    return hooks;
}

QList<TOptionsPage*> Toptions_dlg::Pages() const
{
    return {General, Profile, Skins, Avatar, Sound, Irc, IrcOptions, IrcDcc, Proxy};
}

void Toptions_dlg::ShowPage(TPage page)
{
    // The TPage value is used directly as the tab index, so its order must match Pages().
    PageControl->setCurrentIndex(int(page));
}

bool Toptions_dlg::IsOnline() const
{
    // False when no IsOnline hook is set.
    return Hooks().IsOnline && Hooks().IsOnline();
}

void Toptions_dlg::Send(const QString& line) const
{
    if (Hooks().SendToServer)
        Hooks().SendToServer(line);
}

// There are three outcomes: a local refusal, the hook, or, without a hook, the not-connected
// refusal (text 454). done may be empty.
void Toptions_dlg::ChangeAccount(TAccountField field, const QString& value, TAccountAnswer done)
{
    // A field's guard lets anything through once its text holds a character
    // it would refuse (a nick the server gave): the value is checked here,
    // so nothing reaches the wire as '?'.
    if (const QString why = AccountValueRefusal(field, value); !why.isEmpty()) {
        if (done)
            done(false, why);
    } else if (Hooks().ChangeAccount) {
        Hooks().ChangeAccount(field, value, std::move(done));
    } else if (done) {
        done(false, AccountChangeRefusal(field, QString(), false));
    }
}

QString AccountChangeLine(TAccountField field, const QString& value)
{
    // A character with code 1 separates the command from the value.
    const QString sep(QChar(1));
    switch (field) {
    case TAccountField::Nick:
        return QStringLiteral("CHG USERNAME") + sep + value;
    case TAccountField::EMail:
        return QStringLiteral("CHG EMAIL") + sep + value;
    case TAccountField::Password:
        // Password leaves the switch and falls through to CHG PASSWD below.
        break;
    }
    return QStringLiteral("CHG PASSWD") + sep + value;
}

void StoreAccountField(TAccountField field, const QString& value)
{
    switch (field) {
    case TAccountField::Nick:
        Settings::ProfileNick.WriteString(value);
        break;
    case TAccountField::EMail:
        Settings::ProfileEMail.WriteString(value);
        break;
    case TAccountField::Password:
        Settings::ProfilePassword.WriteString(value);
        break;
    }
}

QString AccountValueRefusal(TAccountField field, const QString& value)
{
    // Returns at the first character FieldAccepts refuses and names it in the message, taking a
    // surrogate pair as one character; when no character is refused, only a nick is checked
    // further.
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (FieldAccepts(TFieldRule::Ansi, value[i]))
            continue;
        // A surrogate pair is one character to the user.
        const bool pair = value[i].isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate();
        return NonAnsiMessage(value.mid(i, pair ? 2 : 1));
    }
    // A nick must also pass IsAccountNick, otherwise text 456 is returned.
    if (field == TAccountField::Nick && !IsAccountNick(value))
        return LangText(QStringLiteral("options"), 456);
    return QString();
}

namespace {
// The server's line as it came, shortened: it is shown, not trusted.
QString shownAnswer(const QString& reply)
{
    // Trimmed and cut to 80 characters, with each control character replaced: "bad\x07nick"
    // becomes "bad nick".
    QString answer = reply.trimmed().left(80);
    for (QChar& c : answer)
        if (c.category() == QChar::Other_Control)
            c = u' ';
    return answer;
}
} // namespace

QString ProfileChangeRefusal(const QString& reply)
{
    return DFormat(LangText(QStringLiteral("options"), 457), {shownAnswer(reply)});
}

QString AccountChangeRefusal(TAccountField field, const QString& reply, bool connected)
{
    const QString section = QStringLiteral("options");
    if (!connected)
        return LangText(section, 454);
    // No answer: the server may have taken the change. For a nick or an
    // e-mail address nothing is lost by keeping the old value here; a
    // password it took would fail the next login, so the user learns that.
    if (reply.trimmed().isEmpty())
        return LangText(section, field == TAccountField::Password ? 455 : 453);
    // Texts 450, 451 and 452 for nick, e-mail and password, each formatted with the shortened
    // answer.
    const int text = field == TAccountField::Nick ? 450 : field == TAccountField::EMail ? 451 : 452;
    return DFormat(LangText(section, text), {shownAnswer(reply)});
}

void Toptions_dlg::FormShow()
{
    // Each showing applies the online state, disables Sound's Save button and opens the General
    // page.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Tvorlage::FormShow();
    OnlineStateChanged(IsOnline());
    Sound->SaveButton->setEnabled(false);
    ShowPage(pgGeneral);
    QApplication::restoreOverrideCursor();
}

void Toptions_dlg::OnlineStateChanged(bool online)
{
    Tvorlage::OnlineStateChanged(online);
    if (Profile)
        Profile->OnlineStateChanged(online);
}

bool Toptions_dlg::eventFilter(QObject* watched, QEvent* event)
{
    // Activates and raises the dialog only when another template is active, then leaves the event
    // to the base class.
    if (event->type() == QEvent::MouseButtonPress && !IsActiveTemplate()) {
        ActivateAmongTemplates();
        raise();
    }
    return Tvorlage::eventFilter(watched, event);
}

void Toptions_dlg::FormClose(TCloseAction& action)
{
    // Closed is gone: the next opening builds the dialog afresh.
    action = caFree;
}

void Toptions_dlg::closeEvent(QCloseEvent* event)
{
    // The field being edited is stored as if it had been left.
    if (QWidget* w = QApplication::focusWidget(); w && isAncestorOf(w))
        w->clearFocus();
    Tvorlage::closeEvent(event);
}

// --- autostart ------------------------------------------------------------------

QString AutostartEntryPath()
{
    // The per-user config location plus autostart/talvo.desktop, the place for XDG autostart
    // entries.
    return QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) +
           QStringLiteral("/autostart/talvo.desktop");
}

namespace {
// Exec quoting of the desktop entry format: an argument in double quotes
// with \ " ` $ escaped, and % doubled.
QString execArgument(QString text)
{
    // The backslash is escaped first, so the backslashes added for the other characters are not
    // doubled again: a"b becomes "a\"b".
    for (const QChar c : {u'\\', u'"', u'`', u'$'})
        text.replace(c, QStringLiteral("\\") + c);
    // A literal percent sign is doubled, so 100% becomes 100%%.
    text.replace(u'%', QStringLiteral("%%"));
    return u'"' + text + u'"';
}

// The escapes of a string value, undone by readers before the Exec quoting:
// every backslash doubled, and no line break that would end the entry's line.
QString stringValue(QString text)
{
    // The backslash is doubled first, so the escapes added below keep their single backslash.
    text.replace(u'\\', QStringLiteral("\\\\"));
    text.replace(u'\n', QStringLiteral("\\n"));
    text.replace(u'\r', QStringLiteral("\\r"));
    text.replace(u'\t', QStringLiteral("\\t"));
    return text;
}
} // namespace

bool WriteAutostartEntry(const QString& program, const QString& programDir)
{
    const QString path = AutostartEntryPath();
    // Creates the autostart directory if it is missing; if that fails, the open below fails and
    // false is returned.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves the old entry in place.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QString exec = execArgument(program) + QStringLiteral(" /background");
    // A program directory other than the program's own is named, so the
    // autostart finds the same settings.
    const QString own = QDir::cleanPath(QFileInfo(program).absolutePath());
    // --appdir is added only when programDir is given and differs from the program's own directory
    // after cleanPath.
    if (!programDir.isEmpty() && QDir::cleanPath(programDir) != own)
        exec += QStringLiteral(" --appdir ") + execArgument(QDir::cleanPath(programDir));
    // For /opt/t/talvo the entry holds Exec="/opt/t/talvo" /background, and any backslash produced
    // by execArgument is doubled again by stringValue.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Talvo\n"
                                        "Exec=%1\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(stringValue(exec));
    f.write(text.toUtf8());
    return f.commit();
}

bool RemoveAutostartEntry()
{
    const QString path = AutostartEntryPath();
    // A missing entry counts as removed.
    return !QFileInfo::exists(path) || QFile::remove(path);
}
