/*
 * Builds and runs the first wizard page, where an account is entered: either a new one to
 * register, or an existing one by number and password. The constructor sets the language from the
 * system locale, creates the guarded edits, places them at fixed positions inside Shape, and
 * prefills the new-account group. Every text change calls refresh, which locks one group while the
 * other has text and decides whether OK is enabled. The event filter checks a field when it is
 * left and moves on with Return. OkClick stores the chosen account in the settings and closes the
 * page with result 1.
 */
#include "ui/settings/wizard_account.h"

#include "config/accountserver.h"
#include "config/appdir.h"
#include "config/lang.h"
#include "config/settings.h"
#include "session/buddylist.h"
#include "ui/widgets/fieldguard.h"
#include "ui/widgets/talvobox.h"

#include <QDir>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace {
QString NW(int n)
{
    // Text number n of the NewWiz section; checkLeft uses numbers 1 to 4 as its messages.
    return LangText(QStringLiteral("NewWiz"), n);
}
} // namespace

QRegion TfWizard1::Shape()
{
    // The body rectangle ends at x 8 + 384 = 392 and y 18 + 324 = 342, where the bottom bar
    // starts; that bar ends at y 360.
    QRegion r(0, 0, 400, 18);
    r += QRegion(8, 18, 384, 324);
    r += QRegion(0, 342, 400, 18);
    return r;
}

TfWizard1::TfWizard1(const TResourceLibrary* resources, QWidget* parent) : TWizardPage(1, resources, parent)
{
    setObjectName(QStringLiteral("TfWizard1"));
    const bool german = QLocale::system().language() == QLocale::German;
    // Written each time the page is built, overriding any stored choice. The language must be open
    // before the LangText calls below.
    Settings::Language.WriteString(german ? QStringLiteral("deutsch") : QStringLiteral("english"));
    OpenLanguage(Settings::Language.String());

    // Information is read when a refusal happens, not when the lambda is made, so the box set
    // further down, or a test's replacement, is the one used.
    const auto refused = [this](const QString& m) {
        if (Information)
            Information(m);
    };
    // A max of 0 leaves the length unlimited (the e-mail field). Passwords get the
    // account-character rule, other fields the Ansi rule. Every edit is filtered and refreshes the
    // page on each change.
    const auto edit = [&](const char* name, int max, bool password) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        if (max > 0)
            e->setMaxLength(max);
        if (password)
            e->setEchoMode(QLineEdit::Password);
        GuardField(e, password ? TFieldRule::AccountChars : TFieldRule::Ansi, refused);
        e->installEventFilter(this);
        connect(e, &QLineEdit::textChanged, this, [this] { refresh(); });
        return e;
    };
    // Nick and passwords as long as the account holds them: an existing
    // account's password of 15 characters must fit, and a stored one must
    // not come back cut short.
    NewNick = edit("NewNick", kAccountNickMax, false);
    // A second guard on the nick, on top of the Ansi guard from edit.
    GuardField(NewNick, TFieldRule::AccountChars, refused);
    NewEMail = edit("NewEMail", 0, false);
    NewPassword = edit("NewPassword", kAccountPasswordMax, true);
    NewConfirm = edit("NewConfirm", kAccountPasswordMax, true);
    OldTid = edit("OldTid", 10, false);
    // The number field takes at most 10 characters: digits and the three symbols in the pattern.
    OldTid->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9%'.]*")), OldTid));
    OldPassword = edit("OldPassword", kAccountPasswordMax, true);
    OkButton =
        new TWizPicture(Picture("WIZOKON", "BITMAP"), Picture("WIZOKOFF", "BITMAP"), TWizPicture::EnabledSwitch, this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    connect(OkButton, &QAbstractButton::clicked, this, [this] { OkClick(); });
    ProxyButton = new QPushButton(LangText(QStringLiteral("NewWiz"), 17), this);
    ProxyButton->setObjectName(QStringLiteral("ProxyButton"));
    FirewallButton = new QPushButton(LangText(QStringLiteral("NewWiz"), 18), this);
    FirewallButton->setObjectName(QStringLiteral("FirewallButton"));
    for (QPushButton* b : {ProxyButton, FirewallButton})
        b->setFocusPolicy(Qt::NoFocus);
    connect(ProxyButton, &QPushButton::clicked, this, [] {
        // The hooks may be empty; each click checks its hook again.
        if (WizardHooks().ProxyDialog)
            WizardHooks().ProxyDialog();
    });
    connect(FirewallButton, &QPushButton::clicked, this, [] {
        if (WizardHooks().FirewallDialog)
            WizardHooks().FirewallDialog();
    });
    auto* welcome = new QLabel(LangText(QStringLiteral("NewWiz"), 23), this);
    welcome->setGeometry(24, 30, 352, 20);

    auto* fresh = new QGroupBox(LangText(QStringLiteral("NewWiz"), 10), this);
    auto* fg = new QGridLayout(fresh);
    fg->addWidget(new QLabel(LangText(QStringLiteral("NewWiz"), 11), fresh), 0, 0);
    fg->addWidget(NewNick, 0, 1);
    fg->addWidget(new QLabel(LangText(QStringLiteral("NewWiz"), 12), fresh), 1, 0);
    fg->addWidget(NewEMail, 1, 1);
    fg->addWidget(new QLabel(LangText(QStringLiteral("NewWiz"), 13), fresh), 2, 0);
    fg->addWidget(NewPassword, 2, 1);
    fg->addWidget(new QLabel(LangText(QStringLiteral("NewWiz"), 14), fresh), 3, 0);
    fg->addWidget(NewConfirm, 3, 1);
    auto* old = new QGroupBox(LangText(QStringLiteral("NewWiz"), 15), this);
    auto* og = new QGridLayout(old);
    og->addWidget(new QLabel(LangText(QStringLiteral("NewWiz"), 16), old), 0, 0);
    og->addWidget(OldTid, 0, 1);
    og->addWidget(new QLabel(LangText(QStringLiteral("NewWiz"), 13), old), 1, 0);
    og->addWidget(OldPassword, 1, 1);
    fresh->setGeometry(24, 52, 352, 142);
    old->setGeometry(24, 198, 352, 96);
    OkButton->move(304, 308);
    ProxyButton->setGeometry(24, 306, 90, 26);
    FirewallButton->setGeometry(120, 306, 90, 26);

    // Set after the edits are built; a refusal before this point shows nothing, since refused
    // checks for an empty box.
    Information = [](const QString& text) { ShowTalvoBox(text, QString(), 0, QStringLiteral("TALVO"), biInfo); };
    // A new account asked for before (the server refused its data) comes
    // back as typed; else the stored account's.
    const std::optional<TNewAccount>& pending = PendingNewAccount();
    // A pending new account takes priority over the stored one. Confirm copies the password so
    // that a prefilled group is already complete.
    NewNick->setText(pending ? pending->Nick : Settings::ProfileNick.String());
    NewEMail->setText(pending ? pending->EMail : Settings::ProfileEMail.String());
    NewPassword->setText(pending ? pending->Password : Settings::ProfilePassword.String());
    NewConfirm->setText(NewPassword->text());
    refresh();
}

void TfWizard1::refresh()
{
    // true when any of the four new-account fields holds text.
    const bool freshTyped = !(NewNick->text().isEmpty() && NewEMail->text().isEmpty() &&
                              NewPassword->text().isEmpty() && NewConfirm->text().isEmpty());
    const bool oldTyped = !(OldTid->text().isEmpty() && OldPassword->text().isEmpty());
    // Each group is disabled while the other has text; when both are empty, both stay editable.
    for (QLineEdit* e : {OldTid, OldPassword})
        e->setEnabled(!freshTyped);
    for (QLineEdit* e : {NewNick, NewEMail, NewPassword, NewConfirm})
        e->setEnabled(!oldTyped);
    const bool freshDone = !NewNick->text().isEmpty() && !NewEMail->text().isEmpty() &&
                           !NewPassword->text().isEmpty() && NewPassword->text() == NewConfirm->text();
    // OK needs either a complete new account with matching passwords or both existing-account
    // fields. Nick "abc", an e-mail, and "pass" twice enable it; a confirm of "pas" does not.
    OkButton->setEnabled(freshDone || (!OldTid->text().isEmpty() && !OldPassword->text().isEmpty()));
}

bool TfWizard1::checkLeft(QLineEdit* field)
{
    const QString t = field->text();
    // An empty field is not checked; refresh already keeps OK disabled until the required fields
    // are filled.
    if (t.isEmpty())
        return true;
    int message = 0;
    // The first matching rule wins. "@x.de" fails the e-mail rule, since the '@' must come after
    // at least one character. A confirm "abc" fails the length rule (message 3) before the match
    // rule (message 4) is reached.
    if (field == NewNick && t.size() < 3)
        message = 2;
    else if (field == NewEMail && (t.indexOf(u'@') < 1 || !t.contains(u'.')))
        message = 1;
    else if ((field == NewPassword || field == OldPassword || field == NewConfirm) && t.size() < 4)
        message = 3;
    else if (field == NewConfirm && t != NewPassword->text())
        message = 4;
    if (message == 0)
        return true;
    if (Information)
        Information(NW(message));
    (message == 4 ? NewPassword : field)->setFocus();
    return false;
}

bool TfWizard1::eventFilter(QObject* watched, QEvent* event)
{
    auto* field = qobject_cast<QLineEdit*>(watched);
    if (field && event->type() == QEvent::FocusOut) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Only tab, backtab, mouse and other reasons check the field, so switching windows or
        // opening a popup raises no message.
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::MouseFocusReason ||
            reason == Qt::OtherFocusReason)
            checkLeft(field);
    }
    if (field && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Return moves to the next field of the same group. On the group's last field it runs
        // OkClick when OK is enabled, or else returns to the first field. For example, Return in
        // NewEMail focuses NewPassword.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            const QList<QLineEdit*> fresh = {NewNick, NewEMail, NewPassword, NewConfirm};
            const QList<QLineEdit*> old = {OldTid, OldPassword};
            const QList<QLineEdit*>& group = fresh.contains(field) ? fresh : old;
            if (field == group.last()) {
                if (OkButton->isEnabled())
                    OkClick();
                else
                    group.first()->setFocus();
            } else {
                group[group.indexOf(field) + 1]->setFocus();
            }
            // Consumed, so the dialog does not also handle the key.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfWizard1::OkClick()
{
    // OkClick is public and can be called directly, so it checks OK's state again.
    if (!OkButton->isEnabled())
        return;
    // When both existing-account fields are filled, that branch wins.
    if (!OldTid->text().isEmpty() && !OldPassword->text().isEmpty()) {
        PendingNewAccount().reset();
        const QString number = OldTid->text();
        bool ok = false;
        const int tid = number.toInt(&ok);
        // A number that does not parse as an int, such as one holding a '.', stores -1.
        Settings::ProfileTid.WriteInteger(ok ? tid : -1);
        Settings::ProfilePassword.WriteString(OldPassword->text());
        Settings::ProfileNick.WriteString(number);
        Settings::ProfileFetch.WriteBool(true);
        // Written only when absent, so an earlier choice is kept.
        if (!Settings::AllowPlain.Exists())
            Settings::AllowPlain.WriteBool(false);
        Settings::ProfileToSend.WriteBool(false);
        // Number "1234567" gives IrcNick "TALVO4567". These "TALVO" and "TID" prefixes let
        // TServerProfileMerge::Commit replace the nick, name and e-mail with the server's values.
        Settings::IrcNick.WriteString(QStringLiteral("TALVO") + number.right(4));
        Settings::IrcRealName.WriteString(QStringLiteral("TALVO User TID ") + number);
        Settings::IrcEMail.WriteString(QStringLiteral("TID") + number + u'@' + QLatin1String(kTalvoMailDomain));
        // The number also serves as the buddy name; OnUserListChanged is then told so the list can
        // reload.
        SetBuddyName(number, number);
        if (OnUserListChanged)
            OnUserListChanged();
    } else {
        // All four fields are checked in order; the first failure shows its message and returns,
        // and nothing is stored.
        for (QLineEdit* e : {NewNick, NewEMail, NewPassword, NewConfirm})
            if (!checkLeft(e))
                return;
        // A new account: whatever account was stored (the wizard also runs
        // when the server refused an account's password), the registration
        // makes a new one and the login uses that. The stored account stays
        // until the server has made the new one.
        PendingNewAccount() = TNewAccount{NewNick->text(), NewEMail->text(), NewPassword->text()};
        // A stored download directory that does not exist is replaced by "files" under the
        // application directory, which is created first.
        if (!QDir(Settings::DccDownloadDirectory.String()).exists()) {
            const QString files = AppDir() + QStringLiteral("files");
            QDir().mkpath(files);
            Settings::DccDownloadDirectory.WriteString(files);
        }
    }
    // Reached by both branches; a failed check above returns before it.
    done(1);
}
