// The first wizard page: the two groups of fields, when OK is possible, and
// what an existing and a new account store.
#include "config/ini.h"
#include "config/settings.h"
#include "optionstest.h"
#include "ui/settings/wizard_account.h"
#include "ui/widgets/fieldguard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

TEST(WizardAccount, TheShapeIsTwoBarsJoinedByAnInsetBody)
{
    const QRegion r = TfWizard1::Shape();
    struct Case {
        int x, y;
        bool inside;
    } cases[] = {{0, 0, true},      {399, 17, true}, {3, 100, false},  {8, 100, true}, {391, 341, true},
                 {395, 200, false}, {0, 359, true},  {399, 359, true}, {400, 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(r.contains(QPoint(c.x, c.y)), c.inside) << c.x << "," << c.y;
}

TEST(WizardAccount, TypingIntoOneGroupDisablesTheOtherAndOkWaitsForEqualPasswords)
{
    OptionsTree tree;
    TfWizard1 page;
    EXPECT_TRUE(page.OldTid->isEnabled());
    page.NewNick->setText(QStringLiteral("ally"));
    EXPECT_FALSE(page.OldTid->isEnabled());
    EXPECT_FALSE(page.OldPassword->isEnabled());
    page.NewEMail->setText(QStringLiteral("ally@example.net"));
    page.NewPassword->setText(QStringLiteral("secret1"));
    page.NewConfirm->setText(QStringLiteral("secret2"));
    EXPECT_FALSE(page.OkButton->isEnabled());
    page.NewConfirm->setText(QStringLiteral("secret1"));
    EXPECT_TRUE(page.OkButton->isEnabled());
    for (QLineEdit* e : {page.NewNick, page.NewEMail, page.NewPassword, page.NewConfirm})
        e->clear();
    EXPECT_TRUE(page.OldTid->isEnabled());
    page.OldTid->setText(QStringLiteral("1234567"));
    EXPECT_FALSE(page.NewNick->isEnabled());
    EXPECT_FALSE(page.OkButton->isEnabled());
    page.OldPassword->setText(QStringLiteral("pw12"));
    EXPECT_TRUE(page.OkButton->isEnabled());
    // The nick and the account number take only their characters.
    page.OldTid->clear();
    page.OldTid->insert(QStringLiteral("12a3"));
    EXPECT_EQ(page.OldTid->text(), QString());
}

TEST(WizardAccount, AnExistingAccountStoresItsNumberAndAGeneratedIrcIdentity)
{
    struct Case {
        const char* number;
        const char* ircNick;
    } cases[] = {{"1234567", "TALVO4567"}, {"123", "TALVO123"}};
    for (const Case& c : cases) {
        OptionsTree tree;
        TfWizard1 page;
        int reloads = 0;
        page.OnUserListChanged = [&] { ++reloads; };
        for (QLineEdit* e : {page.NewNick, page.NewEMail, page.NewPassword, page.NewConfirm})
            e->clear();
        page.OldTid->setText(QLatin1String(c.number));
        page.OldPassword->setText(QStringLiteral("pw12"));
        page.OkClick();
        EXPECT_EQ(page.result(), 1);
        EXPECT_EQ(Settings::ProfileTid.String(), QLatin1String(c.number));
        EXPECT_EQ(Settings::ProfilePassword.String(), QStringLiteral("pw12"));
        EXPECT_NE(tree.ini(QStringLiteral("Profile"), QStringLiteral("Password")), QStringLiteral("pw12"));
        EXPECT_TRUE(Settings::ProfileFetch.Bool());
        EXPECT_FALSE(Settings::ProfileToSend.Bool());
        EXPECT_EQ(Settings::IrcNick.String(), QLatin1String(c.ircNick));
        EXPECT_EQ(Settings::IrcRealName.String(), QStringLiteral("TALVO User TID ") + QLatin1String(c.number));
        EXPECT_EQ(Settings::IrcEMail.String(),
                  QStringLiteral("TID") + QLatin1String(c.number) + QStringLiteral("@talvo.example"));
        EXPECT_TRUE(tree.read(QStringLiteral("db/userlist.dat")).contains(QByteArray(c.number) + '|' + c.number));
        EXPECT_EQ(reloads, 1);
    }
}

TEST(WizardAccount, ANewAccountStoresItsFieldsOnceMadeAndRefusesAShortNick)
{
    OptionsTree tree;
    PendingNewAccount().reset();
    TfWizard1 page;
    QStringList infos;
    page.Information = [&](const QString& t) { infos << t; };
    page.NewNick->setText(QStringLiteral("al"));
    page.NewEMail->setText(QStringLiteral("ally@example.net"));
    page.NewPassword->setText(QStringLiteral("secret1"));
    page.NewConfirm->setText(QStringLiteral("secret1"));
    page.OkClick();
    EXPECT_EQ(infos, QStringList{QStringLiteral("The nick needs at least 3 characters.")});
    EXPECT_EQ(page.result(), 0);
    EXPECT_EQ(tree.ini(QStringLiteral("Profile"), QStringLiteral("Nick")), QStringLiteral("<missing>"));
    page.NewNick->setText(QStringLiteral("ally"));
    page.OkClick();
    EXPECT_EQ(page.result(), 1);
    // No account number: the avatar page starts the registration, and the
    // fields are stored when the server has made the account.
    EXPECT_TRUE(NewAccountWanted());
    EXPECT_EQ(tree.ini(QStringLiteral("Profile"), QStringLiteral("Nick")), QStringLiteral("<missing>"));
    CommitNewAccount(QStringLiteral("100123"));
    EXPECT_FALSE(PendingNewAccount().has_value());
    EXPECT_EQ(Settings::ProfileTid.String(), QStringLiteral("100123"));
    EXPECT_EQ(Settings::ProfileNick.String(), QStringLiteral("ally"));
    EXPECT_EQ(Settings::IrcNick.String(), QStringLiteral("ally"));
    EXPECT_EQ(Settings::IrcRealName.String(), QStringLiteral("ally"));
    EXPECT_EQ(Settings::ProfileEMail.String(), QStringLiteral("ally@example.net"));
    EXPECT_EQ(Settings::IrcEMail.String(), QStringLiteral("ally@example.net"));
    EXPECT_EQ(Settings::ProfilePassword.String(), QStringLiteral("secret1"));
}

// The password dialog's "New Account" runs the wizard with the refused
// account still stored: a new account chosen there is registered instead of
// a login with the old one, and the old account stays stored until the
// server has made the new one (a registration that fails or is left loses
// nothing).
TEST(WizardAccount, ANewAccountReplacesTheStoredOneOnlyOnceMade)
{
    OptionsTree tree;
    PendingNewAccount().reset();
    Settings::ProfileTid.WriteString(QStringLiteral("100000"));
    Settings::ProfileFetch.WriteBool(true);
    Settings::ProfileNick.WriteString(QStringLiteral("alice"));
    Settings::ProfileEMail.WriteString(QStringLiteral("alice@example.org"));
    Settings::ProfilePassword.WriteString(QStringLiteral("wrong9"));
    TfWizard1 page;
    // The new-account fields come filled from the store.
    EXPECT_EQ(page.NewNick->text(), QStringLiteral("alice"));
    page.NewPassword->setText(QStringLiteral("fresh12"));
    page.NewConfirm->setText(QStringLiteral("fresh12"));
    page.OkClick();
    EXPECT_EQ(page.result(), 1);
    EXPECT_TRUE(NewAccountWanted());
    EXPECT_EQ(Settings::ProfileTid.String(), QStringLiteral("100000"));
    EXPECT_EQ(Settings::ProfilePassword.String(), QStringLiteral("wrong9"));
    EXPECT_TRUE(Settings::ProfileFetch.Bool());

    // The server refused the new data: the page comes back with what was
    // typed for the new account, not the stored one.
    {
        TfWizard1 again;
        EXPECT_EQ(again.NewPassword->text(), QStringLiteral("fresh12"));
        EXPECT_EQ(again.NewNick->text(), QStringLiteral("alice"));
    }

    CommitNewAccount(QStringLiteral("100077"));
    EXPECT_FALSE(NewAccountWanted());
    EXPECT_EQ(Settings::ProfileTid.String(), QStringLiteral("100077"));
    EXPECT_FALSE(Settings::ProfileFetch.Bool());
    EXPECT_EQ(Settings::ProfilePassword.String(), QStringLiteral("fresh12"));

    // Choosing an existing account instead drops a new one asked for before.
    PendingNewAccount() = TNewAccount{QStringLiteral("x"), QStringLiteral("x@example.net"), QStringLiteral("xxxx")};
    TfWizard1 existing;
    for (QLineEdit* e : {existing.NewNick, existing.NewEMail, existing.NewPassword, existing.NewConfirm})
        e->clear();
    existing.OldTid->setText(QStringLiteral("100000"));
    existing.OldPassword->setText(QStringLiteral("alice1"));
    existing.OkClick();
    EXPECT_FALSE(PendingNewAccount().has_value());
    EXPECT_EQ(Settings::ProfileTid.String(), QStringLiteral("100000"));
}

// The fields hold what an account holds: a stored nick and password longer
// than ten characters come back whole, and an existing account's long
// password can be typed.
TEST(WizardAccount, LongNicksAndPasswordsAreNotCut)
{
    OptionsTree tree;
    const QString nick = QStringLiteral("averylongnick");
    const QString password = QStringLiteral("fifteenchars123");
    Settings::ProfileNick.WriteString(nick);
    Settings::ProfilePassword.WriteString(password);
    {
        TfWizard1 page;
        EXPECT_EQ(page.NewNick->text(), nick);
        EXPECT_EQ(page.NewPassword->text(), password);
        EXPECT_EQ(page.NewConfirm->text(), password);
    }
    TfWizard1 page;
    for (QLineEdit* e : {page.NewNick, page.NewEMail, page.NewPassword, page.NewConfirm})
        e->clear();
    page.OldTid->setText(QStringLiteral("100000"));
    page.OldPassword->insert(password);
    EXPECT_EQ(page.OldPassword->text(), password);
    page.OkClick();
    EXPECT_EQ(Settings::ProfilePassword.String(), password);
}

// What the account protocol cannot carry is refused where it is typed, with
// a word, so a password never changes on the way to the server.
namespace {
// Types text key by key, as a keyboard with these characters would.
void typeText(QWidget* w, const QString& text)
{
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}
} // namespace

TEST(WizardAccount, CharactersOutsideWindows1252AreRefusedWhereTyped)
{
    OptionsTree tree;
    TfWizard1 page;
    QStringList infos;
    page.Information = [&](const QString& t) { infos << t; };
    page.show();
    for (QLineEdit* field : {page.NewNick, page.NewEMail, page.NewPassword, page.OldPassword}) {
        field->clear();
        field->setFocus();
        infos.clear();
        typeText(field, QStringLiteral("ab\u0142c"));
        EXPECT_EQ(field->text(), QStringLiteral("abc")) << qPrintable(field->objectName());
        EXPECT_EQ(infos, QStringList(NonAnsiMessage(QStringLiteral("\u0142")))) << qPrintable(field->objectName());
        field->clear();
    }
    // Windows-1252 characters beyond ASCII stay in the e-mail field; the
    // password takes only its own characters and drops others silently.
    infos.clear();
    page.NewEMail->setFocus();
    typeText(page.NewEMail, QStringLiteral("j\u00fcrgen\u20ac@x.de"));
    EXPECT_EQ(page.NewEMail->text(), QStringLiteral("j\u00fcrgen\u20ac@x.de"));
    page.NewPassword->setFocus();
    typeText(page.NewPassword, QStringLiteral("p\u00e4ss1"));
    EXPECT_EQ(page.NewPassword->text(), QStringLiteral("pss1"));
    EXPECT_TRUE(infos.isEmpty()) << qPrintable(infos.join(u'|'));
}
