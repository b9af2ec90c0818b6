// The proxy, firewall and password dialogs, and how the two sessions take
// the SOCKS settings.
#include "config/settings.h"
#include "net/sockssettings.h"
#include "optionstest.h"
#include "ui/settings/fproxysettings.h"
#include "ui/settings/fwoptions_dlg.h"
#include "ui/settings/passwdchange.h"
#include "ui/settings/socksfields.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "web/proxysettings.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

namespace {
struct PasswdBoxes {
    QStringList messages, infos;
    // Replaces the dialog's Message and Information hooks, so refusals are collected as text
    // instead of opening boxes. The second Message argument is ignored. The lambdas keep a pointer
    // to this object, so it must stay alive while the dialog can call them.
    void attach(TPasswdChange& d)
    {
        d.Message = [this](const QString& text, const QString&) { messages << text; };
        d.Information = [this](const QString& text) { infos << text; };
    }
};
} // namespace

TEST(PasswordDialog, StoresOnlyTwoMatchingPasswordsLongerThanThree)
{
    OptionsTree t;
    // A known stored password lets each refused case check that nothing was overwritten.
    Settings::ProfilePassword.WriteString(QStringLiteral("old1"));
    TPasswdChange d(QString(), QStringLiteral("100001"));
    PasswdBoxes boxes;
    boxes.attach(d);
    d.show();
    // With an empty user name, the label shows text from the language table rather than a name.
    EXPECT_EQ(d.UserLabel->text(), LangText(QStringLiteral("PasswordChange"), 8));
    EXPECT_EQ(d.TidLabel->text(), QStringLiteral("100001"));
    EXPECT_EQ(d.MessageLabel->text(), QStringLiteral("The password was not accepted."));

    // The rows run in order on one dialog, and only the last one closes it, so that row has to
    // stay last. "abc"/"abc" has three characters and fails the more-than-three rule. "abcd"/"abc"
    // gets the length text rather than the mismatch text, because the second field is also held to
    // the length rule. "abcd"/"abce" passes the length rule and reaches the comparison.
    struct Case {
        const char* first;
        const char* second;
        bool closes;
        const char* told;
    } cases[] = {
        {"abc", "abc", false, "The password must have more than 3 characters."},
        {"abcd", "abc", false, "The password must have more than 3 characters."},
        {"abcd", "abce", false, "The two passwords differ."},
        {"new%pass.1", "new%pass.1", true, nullptr},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE tags each failure with the first password, so a failing row can be told
        // apart from the others in the output.
        SCOPED_TRACE(c.first);
        boxes.messages.clear();
        boxes.infos.clear();
        d.Password1->setText(QLatin1String(c.first));
        d.Password2->setText(QLatin1String(c.second));
        d.OkClick();
        EXPECT_EQ(d.ModalResult() == Tvorlage::mrOk, c.closes);
        if (c.told) {
            // Messages and information are joined with '|', so exactly one text must have been
            // shown. Two texts would read as "a|b" and fail.
            EXPECT_EQ((boxes.messages + boxes.infos).join(u'|'), QLatin1String(c.told));
            // Both fields start over; the stored password stays.
            EXPECT_EQ(d.Password1->text(), QString());
            EXPECT_EQ(d.Password2->text(), QString());
            EXPECT_EQ(Settings::ProfilePassword.String(), QStringLiteral("old1"));
        }
    }
    EXPECT_EQ(Settings::ProfilePassword.String(), QStringLiteral("new%pass.1"));
    // The ini value must not contain the typed password, while the Settings accessor returns it as
    // typed.
    EXPECT_FALSE(t.ini(QStringLiteral("Profile"), QStringLiteral("Password")).contains(QStringLiteral("new")));
}

TEST(PasswordDialog, TakesOnlyPasswordCharactersAndSaysWhyWhenOutsideWindows1252)
{
    OptionsTree t;
    TPasswdChange d(QStringLiteral("alice"), QStringLiteral("100000"));
    d.show();
    // The space and the hyphen are dropped without any status text.
    QTest::keyClicks(d.Password1, QStringLiteral("ab c-d"));
    EXPECT_EQ(d.Password1->text(), QStringLiteral("abcd"));
    EXPECT_EQ(d.StatusLabel->text(), QString());
    // A character outside Windows-1252 is also refused, but unlike the dropped characters it is
    // named in the status label.
    d.Password1->insert(QStringLiteral("\u0418"));
    EXPECT_EQ(d.Password1->text(), QStringLiteral("abcd"));
    EXPECT_TRUE(d.StatusLabel->text().startsWith(QStringLiteral("\u0418 cannot be used here")));
    // Return moves on only after more than three characters.
    d.Password1->setFocus();
    QTest::keyClick(d.Password1, Qt::Key_Return);
    // "abcd" has four characters, so Return moves focus to the second field. A null focus widget
    // is also accepted, for runs where the window never becomes active.
    EXPECT_TRUE(d.Password2->hasFocus() || !QApplication::focusWidget());
}

TEST(PasswordDialog, NewAccountGivesItsOwnResult)
{
    OptionsTree t;
    TPasswdChange d(QStringLiteral("alice"), QStringLiteral("100000"));
    // The zero-delay timer fires only once ShowModal's event loop is running, so the click lands
    // inside the modal call.
    QTimer::singleShot(0, &d, [&d] { d.NewAccountButton->click(); });
    EXPECT_EQ(d.ShowModal(), TPasswdChange::kResultNewAccount);
}

TEST(ProxyDialog, OpeningSwitchesTheSystemSettingsOffAndOkSaves)
{
    OptionsTree t;
    TSystemProxySource source;
    // Only http_proxy gets an answer, as host:port; every other name gets an empty string. The
    // dialog splits that answer into the server and port fields.
    source.Env = [](const char* name) {
        return QLatin1String(name) == QLatin1String("http_proxy") ? QStringLiteral("sys.example:8080") : QString();
    };
    SetSystemProxySource(source);
    {
        // The user changes nothing: the system's settings are off all the same.
        TfProxysettings d;
        EXPECT_EQ(d.ProxyServer_edit->text(), QStringLiteral("sys.example"));
        EXPECT_EQ(d.ProxyPort_edit->text(), QStringLiteral("8080"));
        EXPECT_TRUE(d.cbuseproxy->isChecked());
        // Merely constructing the dialog writes UseIESettings as 0.
        EXPECT_EQ(t.ini(QStringLiteral("Client"), QStringLiteral("UseIESettings")), QStringLiteral("0"));
    }
    TfProxysettings d;
    // Each checkbox click writes UseProxy immediately, not only on OK.
    d.cbuseproxy->click();
    EXPECT_EQ(t.ini(QStringLiteral("Client"), QStringLiteral("UseProxy")), QStringLiteral("0"));
    d.ProxyServer_edit->setText(QStringLiteral("own.example"));
    d.ProxyPort_edit->setText(QStringLiteral("3128"));
    d.cbuseproxy->click();
    d.OkClick();
    EXPECT_EQ(d.result(), 1);
    const THttpProxy p = GetHttpProxySettings();
    EXPECT_EQ(p.Host, QStringLiteral("own.example"));
    EXPECT_EQ(p.Port, QStringLiteral("3128"));
    EXPECT_TRUE(p.Use);
    // Resets the process-wide source so later tests do not read this fake environment.
    SetSystemProxySource({});
}

TEST(FirewallDialog, FieldsWriteTheirKeysWhenLeft)
{
    OptionsTree t;
    Settings::SockServer.WriteString(QStringLiteral("fw.example"));
    TFWOptions_dlg d;
    d.show();
    TSocksFields* s = d.Socks;
    EXPECT_EQ(s->SockServer_edit->text(), QStringLiteral("fw.example"));
    // With no stored level, the field shows 5.
    EXPECT_EQ(s->SockLevel_edit->value(), 5);
    EXPECT_FALSE(s->SockUserCode_edit->isEnabled());
    s->cbSocksAuth->click();
    EXPECT_EQ(t.ini(QStringLiteral("Client"), QStringLiteral("SockAuth")), QStringLiteral("1"));
    EXPECT_TRUE(s->SockUserCode_edit->isEnabled());
    s->SockUserCode_edit->setText(QStringLiteral("bob"));
    // Fields write their key when focus leaves them, so leave() is needed before each ini check.
    OptionsTree::leave(s->SockUserCode_edit);
    s->SockPort_edit->setText(QStringLiteral("1080"));
    OptionsTree::leave(s->SockPort_edit);
    EXPECT_EQ(t.ini(QStringLiteral("Client"), QStringLiteral("SockUserCode")), QStringLiteral("bob"));
    EXPECT_EQ(t.ini(QStringLiteral("Client"), QStringLiteral("SockPort")), QStringLiteral("1080"));
    // Unchanged fields write nothing.
    OptionsTree::leave(s->SockPasswd_edit);
    // "<missing>" is what the ini helper returns for a key that was never written.
    EXPECT_EQ(t.ini(QStringLiteral("Client"), QStringLiteral("SockPasswd")), QStringLiteral("<missing>"));
    // The timer clicks OK from within ShowModal's loop, and 1 is the accepted result.
    QTimer::singleShot(0, &d, [&d] { d.OkayButton->click(); });
    EXPECT_EQ(d.ShowModal(), 1);
}

// The account session always goes through a configured SOCKS server; the
// IRC session only when the server asks for a user code.
TEST(SocksSettings, AccountAndIrcSessionsTakeThemDifferently)
{
    OptionsTree t;
    // accountThrough is true in every row because a server is configured. accountAuth is set only
    // for "1", and ircThrough for anything but "0".
    struct Case {
        const char* auth;
        bool accountThrough;
        bool accountAuth;
        bool ircThrough;
    } cases[] = {
        {"0", true, false, false},
        {"1", true, true, true},
        {"2", true, false, true}, // not 1 for the account session, not 0 for IRC
    };
    Settings::SockServer.WriteString(QStringLiteral("socks.example"));
    Settings::SockPort.WriteString(QStringLiteral("1080"));
    Settings::SockUserCode.WriteString(QStringLiteral("bob"));
    Settings::SockPasswd.WriteString(QStringLiteral("pw"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.auth);
        Settings::SockAuth.WriteString(QLatin1String(c.auth));
        const TSocksSettings a = AccountSessionSocks();
        EXPECT_EQ(a.enabled(), c.accountThrough);
        EXPECT_EQ(a.Authentication == socksAuthenticateUsercode, c.accountAuth);
        // The account session reports level "5" whatever the SockAuth value.
        EXPECT_EQ(a.Level, QStringLiteral("5"));
        const TSocksSettings i = IrcSessionSocks();
        EXPECT_EQ(i.enabled(), c.ircThrough);
        // The IRC session goes through the server exactly when it authenticates with the user
        // code, so both checks use ircThrough.
        EXPECT_EQ(i.Authentication == socksAuthenticateUsercode, c.ircThrough);
        if (c.ircThrough) {
            EXPECT_EQ(i.Password, QStringLiteral("pw"));
        }
    }
}
