// The profile pages' common frame, and pages 1 (identity and address) and
// 2 (description).
#include "ui/settings/profilepages.h"

#include "config/accountserver.h"
#include "config/ini.h"
#include "config/lang.h"
#include "config/settings.h"
#include "config/skinconfig.h"
#include "ui/settings/options_dlg.h"
#include "ui/settings/profilesync.h"
#include "ui/widgets/fieldguard.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/pagedwindow.h"
#include "ui/widgets/skincolor.h"
#include "ui/widgets/talvobox.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QComboBox>
#include <QDate>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>

namespace {
const QString kProfile = QStringLiteral("Profile");
const QString kSep = QStringLiteral("\1");
} // namespace

// Each page's window name carries its number (TWizard_page1 to TWizard_page4), and the number
// picks the page's language section for T and TKey.
TProfileWindow::TProfileWindow(int number, QWidget* owner)
    : Tvorlage(owner, QStringLiteral("TWizard_page%1").arg(number)), FNumber(number)
{
    MakeTopLevel();
    min->hide();
    max->hide();
    PlacementMemory = false;
    // Pages 1 to 3 get a fixed size; page 4 keeps whatever size its layout gives it.
    if (number <= 3)
        setFixedSize(554, 480);
    SetWindowCaption(this, T(1));
    UseContentColors(Panel);
    ConfirmButton = new TFlatButtonTalvo(Panel);
    ConfirmButton->setObjectName(QStringLiteral("ConfirmButton"));
    CancelButton = new TFlatButtonTalvo(Panel);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    const QString section = QStringLiteral("wizard");
    ConfirmButton->setText(LangText(section, 1));
    CancelButton->setText(LangText(section, 2));
    for (TFlatButtonTalvo* b : {ConfirmButton, CancelButton})
        b->setFixedSize(100, 24);
    // The default reporters show a box; tests swap these two callables, so the pages must call
    // them only through these members and check them for being set.
    Information = [](const QString& text) { ShowTalvoBox(text, QString(), 0, QStringLiteral("TALVO"), biInfo); };
    Message = [](const QString& text, const QString& title) { ShowTalvoBox(text, QString(), 0, title, biInfo); };
    connect(ConfirmButton, &QAbstractButton::clicked, this, [this] { ConfirmClick(); });
    // Cancel closes with mrCancel without calling Save, so nothing typed on the page is stored.
    connect(CancelButton, &QAbstractButton::clicked, this, [this] { setModalResult(mrCancel); });
}

// Text number n of the section "wizard<number>"; on page 2, for example, T(5) reads text 5 of
// wizard2.
QString TProfileWindow::T(int n) const
{
    return LangText(QStringLiteral("wizard%1").arg(FNumber), n);
}

QString TProfileWindow::TKey(const QString& key) const
{
    return LangTextByKey(QStringLiteral("wizard%1").arg(FNumber), key);
}

// Call once, after the page has built its body: it puts the stretch, then Confirm, then Cancel in
// one row, and makes the body item 0 and the button row item 1 of the Panel's layout. Page 2
// relies on that index to insert its Back button.
void TProfileWindow::Finish(QLayout* body)
{
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ConfirmButton);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(Panel);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);
}

// The page stays open when Save refuses; Save has then set the focus on the refused field.
void TProfileWindow::ConfirmClick()
{
    if (Save())
        setModalResult(mrOk);
}

// Without a SendToServer hook the line is dropped without any notice, and the store keeps the
// change.
void TProfileWindow::Send(const QString& line)
{
    if (Toptions_dlg::Hooks().SendToServer)
        Toptions_dlg::Hooks().SendToServer(line);
}

// The line is "PROFCHG ", the field name, the separator and the value, with no trailing line end.
// The field names are the stored keys except on page 1's nick, which goes as Username.
void TProfileWindow::SendField(const QString& field, const QString& value)
{
    Send(QStringLiteral("PROFCHG ") + field + kSep + value);
}

// Page 1 ---------------------------------------------------------------------

namespace {
// One row per address edit. The pointer-to-member lets one table drive creation, layout, loading
// and saving, so the four loops always agree on order and keys.
struct TAddressField {
    QLineEdit* TWizard_page1::*Field;
    const char* Key; // Profile/<Key>, sent under the same name
    int Label;       // wizard1 text
};
const TAddressField kAddress[] = {
    {&TWizard_page1::Name, "Name", 8},
    {&TWizard_page1::FirstName, "FirstName", 9},
    {&TWizard_page1::Street, "Street", 10},
    {&TWizard_page1::ZIP, "ZIP", 11},
    {&TWizard_page1::City, "City", 12},
    {&TWizard_page1::Country, "Country", 13},
    {&TWizard_page1::State, "State", 14},
    {&TWizard_page1::PhonePrivat, "PhonePrivat", 15},
    {&TWizard_page1::PhoneBusi, "PhoneBusi", 16},
    {&TWizard_page1::FAX, "FAX", 17},
    {&TWizard_page1::Handy, "Handy", 18},
    {&TWizard_page1::Pager, "Pager", 19},
    {&TWizard_page1::Homepage, "Homepage", 20},
};
} // namespace

TWizard_page1::TWizard_page1(QWidget* owner) : TProfileWindow(1, owner)
{
    // Each field guard reports the text it refused through Information, and only when that is set.
    const auto refused = [this](const QString& m) {
        if (Information)
            Information(m);
    };
    const auto edit = [&](const char* name, TFieldRule rule) {
        auto* e = new QLineEdit(Panel);
        e->setObjectName(QLatin1String(name));
        GuardField(e, rule, refused);
        return e;
    };
    // Every edit built here gets its guard before any text is loaded into it.
    EMail = edit("EMail", TFieldRule::Ansi);
    // As much as the account holds: a stored password or nick cut short
    // here would be sent as a change nobody made.
    Nick = edit("Nick", TFieldRule::AccountNick);
    Nick->setMaxLength(kAccountNickMax);
    Password = edit("Password", TFieldRule::AccountChars);
    Password->setMaxLength(kAccountPasswordMax);
    Password->setEchoMode(QLineEdit::Password);
    // The address edits are created in table order; that is also their tab order, since they are
    // made before IrcNick.
    for (const TAddressField& f : kAddress)
        this->*f.Field = edit(f.Key, TFieldRule::Ansi);
    IrcNick = edit("IrcNick", TFieldRule::Ansi);
    // A second guard on IrcNick also keeps the space out.
    GuardField(IrcNick, TFieldRule::Ansi, refused, QStringLiteral(" "));

    auto* account = new QGroupBox(T(2), Panel);
    auto* af = new QFormLayout(account);
    af->addRow(T(3), EMail);
    af->addRow(T(4), Nick);
    af->addRow(T(5), Password);
    af->addRow(T(36), IrcNick);
    auto* address = new QGroupBox(T(6), Panel);
    auto* grid = new QGridLayout(address);
    int i = 0;
    // Two fields per row: i/2 is the row and (i%2)*2 the label column. Country, for example, has i
    // = 5, so it goes to row 2, label in column 2, edit in column 3.
    for (const TAddressField& f : kAddress) {
        grid->addWidget(new QLabel(T(f.Label), address), i / 2, (i % 2) * 2);
        grid->addWidget(this->*f.Field, i / 2, (i % 2) * 2 + 1);
        ++i;
    }
    auto* body = new QVBoxLayout;
    body->addWidget(account);
    body->addWidget(address, 1);
    Finish(body);

    // The account values come from the settings store, while the address values come from the
    // Profile section of the ini under the same keys that Save writes.
    EMail->setText(Settings::ProfileEMail.String());
    Nick->setText(Settings::ProfileNick.String());
    Password->setText(Settings::ProfilePassword.String());
    for (const TAddressField& f : kAddress)
        (this->*f.Field)->setText(IniReadString(kProfile, QLatin1String(f.Key)));
    IrcNick->setText(Settings::IrcNick.String());
}

bool TWizard_page1::Save()
{
    const auto refuse = [this](QLineEdit* field, int text) {
        if (Message)
            Message(T(text), T(30));
        field->setFocus();
        return false;
    };
    // The nick needs at least 3 characters and the password at least 4; the text numbers passed to
    // refuse are this page's messages, with T(30) as their title.
    if (Nick->text().size() <= 2)
        return refuse(Nick, 24);
    if (Password->text().size() <= 3)
        return refuse(Password, 26);
    const QString mail = EMail->text();
    if (mail.indexOf(u'@') < 1 || mail.indexOf(u'.') < 1)
        return refuse(EMail, 28);
    if (IrcNick->text().size() < 2)
        return refuse(IrcNick, 34);
    // The size check above makes at(0) valid. The first IRC nick character must be an ASCII
    // letter, so "9x" and "éx" are both refused.
    const QChar first = IrcNick->text().at(0);
    if (!(first.unicode() < 0x80 && first.isLetter()))
        return refuse(IrcNick, 35);

    // A changed account value the server could not take as it is stays out
    // of the store too (a field's guard misses characters once its text held
    // one it refuses).
    const struct {
        QLineEdit* field;
        TAccountField kind;
        QString stored;
    } account[] = {{Nick, TAccountField::Nick, Settings::ProfileNick.String()},
                   {Password, TAccountField::Password, Settings::ProfilePassword.String()},
                   {EMail, TAccountField::EMail, Settings::ProfileEMail.String()}};
    // Only values that differ from the stored ones are checked, so an unchanged stored value
    // passes even if AccountValueRefusal would refuse it now.
    for (const auto& a : account) {
        if (a.field->text() == a.stored)
            continue;
        if (const QString why = AccountValueRefusal(a.kind, a.field->text()); !why.isEmpty()) {
            if (Message)
                Message(why, T(30));
            a.field->setFocus();
            return false;
        }
    }

    // ProfileToSend tells whether the stored profile has reached the server. When it is false,
    // nothing is sent here, and the account values are written locally instead of going through
    // ChangeAccount.
    const bool send = Settings::ProfileToSend.Bool();
    Toptions_dlg* options = Toptions_dlg::Instance();
    // Nick, e-mail and password are the account's: once the profile is on
    // the server they are stored when the server took them (the page may be
    // closed by then); before, the first login sends what is stored.
    if (mail != Settings::ProfileEMail.String()) {
        if (send) {
            // The callback copies mail instead of capturing the page, so it stays valid after
            // OpenProfilePage has freed the page. When the server refuses, neither IrcEMail nor
            // the profile field changes.
            Toptions_dlg::ChangeAccount(TAccountField::EMail, mail, [mail](bool taken, const QString&) {
                if (!taken)
                    return;
                Settings::IrcEMail.WriteString(mail);
                SendField(QStringLiteral("EMail"), mail);
            });
        } else {
            Settings::ProfileEMail.WriteString(mail);
            Settings::IrcEMail.WriteString(mail);
        }
    }
    // Address keys are compared with their ini values one by one; only changed keys are written
    // and sent.
    for (const TAddressField& f : kAddress) {
        const QString key = QLatin1String(f.Key);
        const QString value = (this->*f.Field)->text();
        if (value == IniReadString(kProfile, key))
            continue;
        IniWriteString(kProfile, key, value);
        if (send)
            SendField(key, value);
        // Name comes before FirstName in the table, so both real-name rules can run in one save.
        // With an empty real name, Name "Doe" makes the real name "Doe"; FirstName "Ann" then
        // makes it "Doe,Ann", because the real name now equals Name's text.
        if (key == QLatin1String("Name") && Settings::IrcRealName.String().isEmpty())
            Settings::IrcRealName.WriteString(value);
        if (key == QLatin1String("FirstName") && Settings::IrcRealName.String() == Name->text())
            Settings::IrcRealName.WriteString(Name->text() + u',' + value);
    }
    if (const QString nick = Nick->text(); nick != Settings::ProfileNick.String()) {
        if (send) {
            // As with e-mail, the callback holds only a copy of nick; when the server takes it,
            // the profile's Username field follows.
            Toptions_dlg::ChangeAccount(TAccountField::Nick, nick, [nick](bool taken, const QString&) {
                if (taken)
                    SendField(QStringLiteral("Username"), nick);
            });
        } else {
            Settings::ProfileNick.WriteString(nick);
        }
    }
    // The IRC nick is a local setting only: it is written at once and never sent.
    if (IrcNick->text() != Settings::IrcNick.String())
        Settings::IrcNick.WriteString(IrcNick->text());
    // The password is the login's: never stored before the server has it.
    if (Password->text() != Settings::ProfilePassword.String())
        Toptions_dlg::ChangeAccount(TAccountField::Password, Password->text(), {});
    // The open options dialog shows the new values when its page is shown
    // again; its Profile page reads the store.
    if (options && options->isVisible())
        options->ShowPage(Toptions_dlg::pgProfile);
    return true;
}

// Page 2 ---------------------------------------------------------------------

namespace {
// The stored words for the marital radio buttons; their order must match the buttons that the
// constructor creates from T(8) to T(13).
const char* const kMarital[] = {"single", "in love", "engaged", "married", "divorced", "widowed"};

// Adds the texts under keys prefix0, prefix1 and so on, stopping at the first missing or empty
// one. A gap in the numbering therefore ends the list: with H-0, H-1 and H-3, only two items are
// added.
void fillFromLanguage(QComboBox* box, const QString& section, const QString& prefix)
{
    for (int i = 0;; ++i) {
        const QString text = LangTextByKey(section, prefix + QString::number(i));
        if (text.isEmpty())
            break;
        box->addItem(text);
    }
}
} // namespace

TWizard_page2::TWizard_page2(QWidget* owner) : TProfileWindow(2, owner)
{
    Birthday = new QLineEdit(Panel);
    Birthday->setObjectName(QStringLiteral("Birthday"));
    // Digits only, as day.month.year, with blanks shown as spaces.
    Birthday->setInputMask(QStringLiteral("99.99.9999; "));
    Female = new QRadioButton(T(5), Panel);
    Male = new QRadioButton(T(6), Panel);
    auto* sex = new QButtonGroup(this);
    sex->addButton(Female);
    sex->addButton(Male);
    // Each radio group is exclusive on its own, but no button is forced on, so both groups can
    // load with nothing checked.
    auto* maritalGroup = new QButtonGroup(this);
    for (int i = 0; i < 6; ++i) {
        auto* r = new QRadioButton(T(8 + i), Panel);
        Marital << r;
        maritalGroup->addButton(r);
    }
    HairColor = new QComboBox(Panel);
    EyeColor = new QComboBox(Panel);
    // Editable, so a colour that is not in the language list can still be typed.
    for (QComboBox* b : {HairColor, EyeColor})
        b->setEditable(true);
    fillFromLanguage(HairColor, QStringLiteral("wizard2"), QStringLiteral("H-"));
    fillFromLanguage(EyeColor, QStringLiteral("wizard2"), QStringLiteral("E-"));
    BodySize = new QSpinBox(Panel);
    BodySize->setRange(0, 300);
    Description = new QPlainTextEdit(Panel);
    Job = new QLineEdit(Panel);
    const auto refused = [this](const QString& m) {
        if (Information)
            Information(m);
    };
    GuardField(Job, TFieldRule::Ansi, refused);
    GuardField(HairColor->lineEdit(), TFieldRule::Ansi, refused);
    GuardField(EyeColor->lineEdit(), TFieldRule::Ansi, refused);
    // The description gets the text guard because Save stores it as one line.
    GuardText(Description, refused);
    BackButton = new TFlatButtonTalvo(Panel);
    BackButton->setObjectName(QStringLiteral("BackButton"));
    BackButton->setText(LangText(QStringLiteral("wizard"), 3));
    BackButton->setFixedSize(100, 24);
    // Back also refuses an invalid birthday, and it closes with kResultBack without saving.
    connect(BackButton, &QAbstractButton::clicked, this, [this] {
        if (CheckBirthday())
            setModalResult(kResultBack);
    });

    auto* form = new QFormLayout;
    form->addRow(T(2), Birthday);
    auto* sexRow = new QHBoxLayout;
    sexRow->addWidget(Female);
    sexRow->addWidget(Male);
    form->addRow(T(4), sexRow);
    auto* maritalRows = new QGridLayout;
    for (int i = 0; i < 6; ++i)
        maritalRows->addWidget(Marital[i], i / 3, i % 3);
    form->addRow(T(7), maritalRows);
    form->addRow(T(14), HairColor);
    form->addRow(T(15), EyeColor);
    form->addRow(T(16), BodySize);
    form->addRow(T(17), Job);
    form->addRow(T(18), Description);
    Finish(form);
    // Item 1 of the Panel's layout is Finish's button row (stretch, Confirm, Cancel); index 1
    // places Back after the stretch and before Confirm.
    static_cast<QBoxLayout*>(Panel->layout()->itemAt(1)->layout())->insertWidget(1, BackButton);

    // A missing key shows 01.01.70; with no Sex or MaritalStatus key, "none" matches no button, so
    // none is checked.
    Birthday->setText(IniReadStringDef(kProfile, QStringLiteral("Birthday"), QStringLiteral("01.01.70")));
    const QString s = IniReadStringDef(kProfile, QStringLiteral("Sex"), QStringLiteral("none"));
    Female->setChecked(s == QLatin1String("female"));
    Male->setChecked(s == QLatin1String("male"));
    const QString m = IniReadStringDef(kProfile, QStringLiteral("MaritalStatus"), QStringLiteral("none"));
    for (int i = 0; i < 6; ++i)
        Marital[i]->setChecked(m == QLatin1String(kMarital[i]));
    HairColor->setCurrentText(IniReadString(kProfile, QStringLiteral("HairColor")));
    EyeColor->setCurrentText(IniReadString(kProfile, QStringLiteral("EyeColor")));
    BodySize->setValue(IniReadInteger(kProfile, QStringLiteral("BodySize"), 0));
    Description->setPlainText(IniReadString(kProfile, QStringLiteral("Description")));
    Job->setText(IniReadString(kProfile, QStringLiteral("Job")));
}

bool TWizard_page2::CheckBirthday()
{
    const QString text = Birthday->text();
    // A birthday without any digit counts as not given and is accepted.
    if (!text.contains(QRegularExpression(QStringLiteral("\\d"))))
        return true; // the empty mask
    // The four-digit year is tried first; otherwise the trimmed text is read with a two-digit
    // year. The default "01.01.70" fails the first form and passes the second.
    QDate d = QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
    if (!d.isValid())
        d = QDate::fromString(text.trimmed(), QStringLiteral("dd.MM.yy"));
    if (d.isValid())
        return true;
    // The message is a fixed English text, not a language text.
    if (Information)
        Information(QStringLiteral("Invalid date"));
    Birthday->setFocus();
    return false;
}

bool TWizard_page2::Save()
{
    if (!CheckBirthday())
        return false;
    const bool send = Settings::ProfileToSend.Bool();
    // A value is written only when it differs from the stored one, or from def when the key is
    // missing. A body size of 0 on a profile without BodySize equals the default "0", so it is
    // neither written nor sent.
    const auto store = [send](const char* key, const QString& value, const QString& def = QString()) {
        const QString k = QLatin1String(key);
        if (value == IniReadStringDef(kProfile, k, def))
            return;
        IniWriteString(kProfile, k, value);
        if (send)
            SendField(k, value);
    };
    // A mask with no digits is stored as an empty string. Against the default "01.01.70", clearing
    // the field therefore writes an empty Birthday.
    const QString birthday =
        Birthday->text().contains(QRegularExpression(QStringLiteral("\\d"))) ? Birthday->text() : QString();
    store("Birthday", birthday, QStringLiteral("01.01.70"));
    // With neither button checked the value is "neuter", which is not the default "none", so it is
    // written.
    store("Sex",
          Female->isChecked() ? QStringLiteral("female")
          : Male->isChecked() ? QStringLiteral("male")
                              : QStringLiteral("neuter"),
          QStringLiteral("none"));
    // If no button is checked, "none" is kept; kMarital[i] must name the same state as Marital[i].
    QString marital = QStringLiteral("none");
    for (int i = 0; i < 6; ++i)
        if (Marital[i]->isChecked())
            marital = QLatin1String(kMarital[i]);
    store("MaritalStatus", marital, QStringLiteral("none"));
    store("HairColor", HairColor->currentText());
    store("EyeColor", EyeColor->currentText());
    store("BodySize", QString::number(BodySize->value()), QStringLiteral("0"));
    // ProfileLineText turns the multi-line description into the form kept under one key and sent
    // in one line.
    store("Description", ProfileLineText(Description->toPlainText()));
    store("Job", Job->text());
    return true;
}
