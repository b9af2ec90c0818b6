// The IRC page's security switches: they belong to the chosen server, are
// kept beside its servers.ini entry (the password scrambled), switching TLS
// offers the matching port, and deleting the server takes them along.
#include "config/inifile.h"
#include "config/settings.h"
#include "optionstest.h"
#include "ui/settings/irc_securitybox.h"
#include "ui/settings/options_pages.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

TEST(OptionsDialog, IrcSecurityPerServer)
{
    OptionsTree t;
    t.write(QStringLiteral("servers.ini"), "[Servers]\r\nirc.one.example=6667\r\nirc.two.example=7000\r\n");
    Settings::IrcServer.WriteString(QStringLiteral("irc.one.example"));
    Toptions_dlg* d = t.open();
    d->ShowPage(Toptions_dlg::pgIrc);
    TIrcPage* p = d->Irc;
    TIrcSecurityBox* box = p->Security;
    const TIniFile servers(TIrcPage::ServersIniPath());
    const QString one = QStringLiteral("Server:irc.one.example");
    ASSERT_TRUE(box->isEnabled());
    EXPECT_FALSE(box->TlsCheck->isChecked());
    EXPECT_FALSE(box->TlsCheck->text().isEmpty()); // captioned from the language file

    // TLS on: the TLS port is offered and stored with the server.
    box->TlsCheck->click();
    EXPECT_EQ(p->ircport_edit->text(), QStringLiteral("6697"));
    EXPECT_EQ(servers.ReadString(QStringLiteral("Servers"), QStringLiteral("irc.one.example")), QStringLiteral("6697"));
    EXPECT_TRUE(servers.ReadBool(one, QStringLiteral("TLS"), false));
    box->AccountEdit->setText(QStringLiteral("alice"));
    emit box->AccountEdit->editingFinished();
    box->PasswordEdit->setText(QStringLiteral("open sesame"));
    emit box->PasswordEdit->editingFinished();
    EXPECT_EQ(servers.ReadString(one, QStringLiteral("SaslAccount")), QStringLiteral("alice"));
    QFile f(TIrcPage::ServersIniPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("open sesame"));
    f.close();

    // Another server shows its own switches; coming back shows these again.
    p->IRCserver_edit->setCurrentText(QStringLiteral("irc.two.example"));
    EXPECT_FALSE(box->TlsCheck->isChecked());
    EXPECT_TRUE(box->AccountEdit->text().isEmpty());
    p->IRCserver_edit->setCurrentText(QStringLiteral("irc.one.example"));
    EXPECT_TRUE(box->TlsCheck->isChecked());
    EXPECT_EQ(box->PasswordEdit->text(), QStringLiteral("open sesame"));

    // A port of the user's own stays when TLS goes off; the usual one turns
    // back into the plain port.
    box->TlsCheck->click();
    EXPECT_EQ(p->ircport_edit->text(), QStringLiteral("6667"));
    p->ircport_edit->setText(QStringLiteral("7001"));
    p->PortLeft();
    box->TlsCheck->click();
    EXPECT_EQ(p->ircport_edit->text(), QStringLiteral("7001"));

    // Deleting the server removes its switches and password too.
    p->DeleteServerClick();
    EXPECT_FALSE(servers.SectionExists(one));
    EXPECT_FALSE(box->isEnabled());
}

TEST(OptionsDialog, IrcAcceptedCertificateCanBeForgotten)
{
    OptionsTree t;
    t.write(QStringLiteral("servers.ini"), "[Servers]\r\nirc.one.example=6697\r\nirc.two.example=6697\r\n");
    t.write(QStringLiteral("irccerts.ini"), "[Trusted]\r\nirc.one.example/6697=AA:BB:CC:DD:EE:FF:00:11:22:33:44\r\n"
                                            "irc.one.example/7000=01:02\r\nirc.two.example/6697=99:88\r\n");
    Settings::IrcServer.WriteString(QStringLiteral("irc.one.example"));
    Toptions_dlg* d = t.open();
    d->ShowPage(Toptions_dlg::pgIrc);
    TIrcSecurityBox* box = d->Irc->Security;
    const QString none = LangText(QStringLiteral("certificate"), 11);
    ASSERT_FALSE(none.isEmpty());
    EXPECT_TRUE(box->ForgetCertButton->isEnabled());
    EXPECT_TRUE(box->CertState->text().contains(QStringLiteral("AA:BB:CC:DD"))) << box->CertState->text().toStdString();
    EXPECT_TRUE(box->CertState->text().contains(QStringLiteral("7000")));

    // Forgetting takes every port of this server and nothing of another.
    box->ForgetCertButton->click();
    EXPECT_EQ(box->CertState->text(), none);
    EXPECT_FALSE(box->ForgetCertButton->isEnabled());
    const TIniFile certs(t.path(QStringLiteral("irccerts.ini")));
    EXPECT_EQ(certs.ReadSection(QStringLiteral("Trusted")), QStringList{QStringLiteral("irc.two.example/6697")});

    d->Irc->IRCserver_edit->setCurrentText(QStringLiteral("irc.two.example"));
    EXPECT_TRUE(box->ForgetCertButton->isEnabled());
    EXPECT_TRUE(box->CertState->text().contains(QStringLiteral("99:88")));
}
