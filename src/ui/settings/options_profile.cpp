// The options dialog's Profile page: the account's TID, nick, password and
// e-mail address. A nick, password or e-mail the user typed goes to the
// account server and is stored once the server took it; the page is locked
// while offline and while logged in with the account number instead of the
// nick.
#include "config/accountserver.h"
#include "config/checks.h"
#include "config/settings.h"
#include "ui/settings/options_pages.h"
#include "ui/widgets/fieldguard.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>

namespace {
// Separates the command from the nick in the message NickLeft sends to the server once the account
// server took a new nick.
const QString kSep = QString(QChar(1));
}

// Builds the fields with their guards, the labels, the four wizard buttons and the layout; Load
// fills the fields afterwards.
TProfilePage::TProfilePage(Toptions_dlg& dlg) : TOptionsPage(dlg, "ProfilePage", 5)
{
    // Helper for the four fields that have a setting: the object name is what eventFilter's hint
    // table looks up, and installing this page as filter routes each field's focus and key events
    // to the Left steps.
    const auto edit = [this](const char* name, const TSetting& s) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        Bind(e, s);
        e->installEventFilter(this);
        return e;
    };
    tid_Edit = edit("tid_Edit", Settings::ProfileTid);
    // The fields hold all the account may hold: a stored value shown cut
    // short would be a change nobody made.
    TalvoNick = edit("TalvoNick", Settings::ProfileNick);
    TalvoNick->setMaxLength(kAccountNickMax);
    password_edit = edit("password_edit", Settings::ProfilePassword);
    password_edit->setEchoMode(QLineEdit::Password);
    password_edit->setMaxLength(kAccountPasswordMax);
    // Built by hand because it has no setting: the confirmation is only compared with
    // password_edit, but it still needs the guard, the length limit and the event filter.
    Password_edit2 = new QLineEdit(this);
    Password_edit2->setObjectName(QStringLiteral("Password_edit2"));
    Password_edit2->setEchoMode(QLineEdit::Password);
    Password_edit2->setMaxLength(kAccountPasswordMax);
    Password_edit2->installEventFilter(this);
    EMail_Edit = edit("EMail_Edit", Settings::ProfileEMail);
    // Every guard reports refused input through the status bar, so no field has its own error
    // label.
    const auto refused = [this](const QString& message) { StatusBar->setText(message); };
    GuardField(tid_Edit, TFieldRule::Ansi, refused);
    GuardField(TalvoNick, TFieldRule::AccountNick, refused);
    GuardField(password_edit, TFieldRule::AccountChars, refused);
    GuardField(Password_edit2, TFieldRule::AccountChars, refused);
    GuardField(EMail_Edit, TFieldRule::Ansi, refused);

    TidLabel = new QLabel(this);
    NickLabel = new QLabel(this);
    PasswordLabel = new QLabel(this);
    Password2Label = new QLabel(this);
    EMailLabel = new QLabel(this);
    WarningLine = new QLabel(this);
    WarningLine->setObjectName(QStringLiteral("WarningLine"));
    WarningLine->setWordWrap(true);

    // Each button opens the profile wizard at its own page, 1 to 4, through the dialog's hook;
    // when no hook is set a click does nothing. The lambda captures only the page number, not the
    // page object.
    const auto button = [this](const char* name, int page) {
        auto* b = new QPushButton(this);
        b->setObjectName(QLatin1String(name));
        connect(b, &QPushButton::clicked, this, [page] {
            if (Toptions_dlg::Hooks().OpenProfileWizard)
                Toptions_dlg::Hooks().OpenProfileWizard(page);
        });
        return b;
    };
    AddressButton = button("AddressButton", 1);
    DescriptionButton = button("DescriptionButton", 2);
    HobbiesButton = button("HobbiesButton", 3);
    TechnicalButton = button("TechnicalButton", 4);

    // Labels and fields in two columns with the warning line spanning both under them; below, the
    // buttons as a two-by-two grid; the stretch pushes the bottom row to the foot of the page.
    Group = new QGroupBox(this);
    auto* grid = new QGridLayout(Group);
    grid->addWidget(TidLabel, 0, 0);
    grid->addWidget(tid_Edit, 0, 1);
    grid->addWidget(NickLabel, 1, 0);
    grid->addWidget(TalvoNick, 1, 1);
    grid->addWidget(PasswordLabel, 2, 0);
    grid->addWidget(password_edit, 2, 1);
    grid->addWidget(Password2Label, 3, 0);
    grid->addWidget(Password_edit2, 3, 1);
    grid->addWidget(EMailLabel, 4, 0);
    grid->addWidget(EMail_Edit, 4, 1);
    grid->addWidget(WarningLine, 5, 0, 1, 2);
    auto* buttons = new QGridLayout;
    buttons->addWidget(AddressButton, 0, 0);
    buttons->addWidget(DescriptionButton, 0, 1);
    buttons->addWidget(HobbiesButton, 1, 0);
    buttons->addWidget(TechnicalButton, 1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Group);
    layout->addLayout(buttons);
    layout->addStretch(1);
    layout->addWidget(BottomRow());
}

// A button's tooltip text is numbered twelve after its caption: AddressButton shows T(36) and
// T(48), TechnicalButton T(39) and T(51).
void TProfilePage::Captions()
{
    SaveButton->setText(T(34));
    SaveButton->setToolTip(T(46));
    Group->setTitle(T(40));
    TidLabel->setText(T(20));
    PasswordLabel->setText(T(21));
    NickLabel->setText(T(22));
    EMailLabel->setText(T(28));
    Password2Label->setText(T(23));
    const std::pair<QPushButton*, int> buttons[] = {
        {AddressButton, 36}, {DescriptionButton, 37}, {HobbiesButton, 38}, {TechnicalButton, 39}};
    for (const auto& [b, n] : buttons) {
        b->setText(T(n));
        b->setToolTip(T(n + 12));
    }
}

// A stored TID makes its field read-only, so the TID can only be entered while none is stored. The
// confirmation starts hidden because only PasswordLeft shows it.
void TProfilePage::Load()
{
    tid_Edit->setText(Settings::ProfileTid.String());
    tid_Edit->setReadOnly(!tid_Edit->text().isEmpty());
    password_edit->setText(Settings::ProfilePassword.String());
    TalvoNick->setText(Settings::ProfileNick.String());
    EMail_Edit->setText(Settings::ProfileEMail.String());
    Password_edit2->hide();
    Password2Label->hide();
    WarningLine->clear();
}

// The controls switched together by OnlineStateChanged; WarningLine is not among them, so its text
// stays readable while the page is locked.
QList<QWidget*> TProfilePage::accountControls() const
{
    return {AddressButton, DescriptionButton, HobbiesButton,  TechnicalButton, tid_Edit,
            TalvoNick,     password_edit,     Password_edit2, EMail_Edit,      TidLabel,
            NickLabel,     PasswordLabel,     Password2Label, EMailLabel};
}

// Three cases: offline locks everything and says so; online with a nick equal to the login id
// (when that hook is set) locks too and explains it on the warning line; otherwise everything is
// enabled and the status cleared.
void TProfilePage::OnlineStateChanged(bool online)
{
    bool enable = online;
    if (!online) {
        StatusBar->setText(T(10));
    } else if (Toptions_dlg::Hooks().LoginId && TalvoNick->text() == Toptions_dlg::Hooks().LoginId()) {
        StatusBar->setText(T(141));
        WarningLine->setText(T(142));
        enable = false;
    } else {
        StatusBar->clear();
    }
    for (QWidget* w : accountControls())
        w->setEnabled(enable);
}

// An unchanged TID does nothing. A new one is put to the Error hook: only answer 1 stores it and
// marks the page changed, while any other answer clears the field, as does the default 2 when no
// hook is set.
void TProfilePage::TidLeft()
{
    const QString text = tid_Edit->text();
    if (text == Settings::ProfileTid.String())
        return;
    const int answer = Dialog().Ui.Error ? Dialog().Ui.Error(140201, T(43)) : 2;
    if (answer == 1) {
        Settings::ProfileTid.WriteString(text);
        Changed();
    } else {
        tid_Edit->clear();
    }
}

void TProfilePage::NickLeft()
{
    const QString nick = TalvoNick->text();
    const QString stored = Settings::ProfileNick.String();
    // Only what the user typed goes anywhere: passing through the field
    // renames nothing.
    if (!TalvoNick->isModified() || nick == stored)
        return;
    // Longer than four goes to the server, e.g. a seven-letter nick; under three, e.g. "Al", puts
    // the stored nick back with T(135).
    if (nick.size() > 4) {
        // Clearing the flag first keeps a second focus-out before the answer from sending the nick
        // again. Taken: the server is told even if the page is gone. Refused: the field is reset
        // only if it still holds this nick, so a newer edit survives.
        TalvoNick->setModified(false);
        QPointer<TProfilePage> self(this);
        Toptions_dlg::ChangeAccount(TAccountField::Nick, nick, [self, nick](bool taken, const QString& why) {
            if (taken) {
                if (Toptions_dlg::Hooks().SendToServer)
                    Toptions_dlg::Hooks().SendToServer(QStringLiteral("PROFCHG USERNAME") + kSep + nick);
                if (self)
                    self->Changed();
            } else if (self) {
                if (self->TalvoNick->text() == nick)
                    self->TalvoNick->setText(Settings::ProfileNick.String());
                self->StatusBar->setText(why);
            }
        });
    } else if (nick.size() < 3) {
        TalvoNick->setText(stored);
        StatusBar->setText(T(135));
    }
    // Three or four characters stay in the field, neither stored nor sent.
}

// Only a typed password that differs from the stored one opens the confirmation, emptied and
// focused; otherwise focus moves on to the e-mail field.
void TProfilePage::PasswordLeft()
{
    if (password_edit->isModified() && password_edit->text() != Settings::ProfilePassword.String()) {
        Password2Label->show();
        Password_edit2->show();
        Password_edit2->clear();
        Password_edit2->setFocus();
    } else {
        EMail_Edit->setFocus();
    }
}

// Returns at once while the confirmation is hidden. On a mismatch password_edit stays modified, so
// leaving it again reopens the confirmation.
void TProfilePage::ConfirmationLeft()
{
    if (!Password_edit2->isVisible())
        return;
    if (Password_edit2->text() != password_edit->text()) {
        StatusBar->setText(T(78));
        Password_edit2->hide();
        Password2Label->hide();
        password_edit->setFocus();
        return;
    }
    // The flag is cleared before asking the server, so the same password is not requested twice
    // while the answer is pending.
    const QString password = password_edit->text();
    password_edit->setModified(false);
    StatusBar->clear();
    Password_edit2->hide();
    Password2Label->hide();
    // Stored once the server took it: a password it refused would lock the
    // next login out.
    QPointer<TProfilePage> self(this);
    // A destroyed page ignores the answer; a refused password is replaced by the stored one only
    // if the field still holds it.
    Toptions_dlg::ChangeAccount(TAccountField::Password, password, [self, password](bool taken, const QString& why) {
        if (!self)
            return;
        if (taken) {
            self->Changed();
            return;
        }
        if (self->password_edit->text() == password)
            self->password_edit->setText(Settings::ProfilePassword.String());
        self->StatusBar->setText(why);
    });
}

void TProfilePage::EMailLeft()
{
    const QString mail = EMail_Edit->text();
    if (!EMail_Edit->isModified() || mail == Settings::ProfileEMail.String())
        return;
    // Any nonzero check result puts the stored address back with T(81), before anything reaches
    // the server.
    if (CheckEmailAddress(mail) != 0) {
        EMail_Edit->setText(Settings::ProfileEMail.String());
        StatusBar->setText(T(81));
        return;
    }
    EMail_Edit->setModified(false);
    QPointer<TProfilePage> self(this);
    // As with the password: taken marks the page changed; refused resets the field only if it
    // still holds this address, then shows the reason.
    Toptions_dlg::ChangeAccount(TAccountField::EMail, mail, [self, mail](bool taken, const QString& why) {
        if (!self)
            return;
        if (taken) {
            self->Changed();
            return;
        }
        if (self->EMail_Edit->text() == mail)
            self->EMail_Edit->setText(Settings::ProfileEMail.String());
        self->StatusBar->setText(why);
    });
}

// Focus-in shows the field's hint, found by object name; the TID, nick and password hints are
// cleared on focus-out, while the e-mail hint stays until another replaces it. Focus-out runs that
// field's Left step.
bool TProfilePage::eventFilter(QObject* watched, QEvent* event)
{
    static const QHash<QString, int> hints = {{QStringLiteral("tid_Edit"), 42},
                                              {QStringLiteral("TalvoNick"), 76},
                                              {QStringLiteral("password_edit"), 77},
                                              {QStringLiteral("EMail_Edit"), 80}};
    const QString name = watched->objectName();
    switch (event->type()) {
    case QEvent::FocusIn:
        if (hints.contains(name))
            WarningLine->setText(T(hints.value(name)));
        if (watched == Password_edit2)
            StatusBar->setText(T(79));
        break;
    case QEvent::FocusOut:
        if (watched == tid_Edit || watched == TalvoNick || watched == password_edit)
            WarningLine->clear();
        if (watched == tid_Edit)
            TidLeft();
        else if (watched == TalvoNick)
            NickLeft();
        else if (watched == password_edit)
            PasswordLeft();
        else if (watched == Password_edit2)
            ConfirmationLeft();
        else if (watched == EMail_Edit)
            EMailLeft();
        break;
    // Moving focus to the next field also fires focus-out here, so the Left step runs;
    // password_edit calls PasswordLeft directly, and Return in the e-mail field moves nowhere.
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            break;
        // Return moves on: TID, nick, password, e-mail.
        if (watched == tid_Edit) {
            TalvoNick->setFocus();
        } else if (watched == TalvoNick) {
            password_edit->setFocus();
        } else if (watched == password_edit) {
            PasswordLeft();
        } else if (watched == Password_edit2) {
            EMail_Edit->setFocus();
        }
        // Returning true keeps Return and Enter from reaching the field or the dialog.
        return true;
    }
    default:
        break;
    }
    // All other events go on to the base page's filter.
    return TOptionsPage::eventFilter(watched, event);
}
