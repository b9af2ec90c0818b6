// The chat-room dialog with a server whose TLS switch is on (ngircd's TLS
// port, a self-signed certificate made by the test): the user is asked
// about the certificate with its fingerprint, a refusal leaves the dialog
// unconnected, an accepted certificate connects at once and is not asked
// about again. A required login that the server does not offer ends the
// connection with a clear status.
#include "../app/clienttree.h"
#include "config/ini.h"
#include "config/lang.h"
#include "irc/irctls.h"
#include "irc/tomirc.h"
#include "ngircd.h"
#include "ui/irc/channels_dlg.h"
#include "ui/widgets/certificatebox.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/richchat.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>

class ChannelsDialogTlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(certDir.isValid());
        ASSERT_TRUE(TestNgircd::MakeCertificate(certDir.path(), QStringLiteral("server"),
                                                QStringLiteral("irc.test.local"), &cert, &key, &error))
            << qPrintable(error);
        server.SetTls(cert, key);
        ASSERT_TRUE(server.Start(&error)) << qPrintable(error);
        QFile f(cert);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        fingerprint = TIrcCertStore::Fingerprint(QSslCertificate(f.readAll(), QSsl::Pem));
        OpenLanguage(QStringLiteral("english"));
        OpenSkin(QStringLiteral("Talvo"));
        const QString irc = QStringLiteral("IRC");
        IniWriteString(irc, QStringLiteral("Server"), QStringLiteral("127.0.0.1"));
        IniWriteString(irc, QStringLiteral("Port"), QString::number(server.TlsPort()));
        IniWriteString(irc, QStringLiteral("Nick"), QStringLiteral("tlsalice"));
        IniWriteString(irc, QStringLiteral("Realname"), QStringLiteral("Alice A."));
        security.Tls = true;
        ASSERT_TRUE(IrcServerSecurity::Write(Tchannels_dlg::ServersFile(), QStringLiteral("127.0.0.1"), security));
        Tchannels_dlg::Hooks() = {};
        dlg = Tchannels_dlg::Open();
        // The dialog's own box, answered here: what it would show is
        // recorded from its labels.
        TCertificateBox::Hook() = [this](const TCertQuestion& q) {
            TCertificateBox box(q);
            questions << box.windowTitle() + u'|' + box.IntroLabel->text() + u'|' + box.ReasonsLabel->text() + u'|' +
                             box.SubjectLabel->text() + u'|' + box.FingerprintLabel->text() + u'|' +
                             box.WarningLabel->text();
            return trust;
        };
    }
    void TearDown() override
    {
        TCertificateBox::Hook() = {};
        delete dlg.data();
        Tchannels_dlg::Hooks() = {};
    }
    QString statusView() const { return dlg->status->toPlainText(); }

    ClientTree tree;
    QTemporaryDir certDir;
    QString cert, key, fingerprint;
    TestNgircd server;
    TIrcServerSecurity security;
    QPointer<Tchannels_dlg> dlg;
    QStringList questions;
    bool trust = false;
};

TEST_F(ChannelsDialogTlsTest, UnverifiedCertificateIsAskedAboutOnceAndRemembered)
{
    // Refused: not connected, the reason in the status, Connect usable again.
    dlg->connect_buttonClick();
    ASSERT_TRUE(WaitFor([&] { return !questions.isEmpty(); }, 10000)) << qPrintable(dlg->StatusText());
    ASSERT_EQ(questions.size(), 1);
    // The fingerprint in groups of four pairs, four groups to a line.
    const QStringList pairs = fingerprint.split(u':');
    ASSERT_EQ(pairs.size(), 32);
    EXPECT_TRUE(questions[0].contains(pairs.mid(0, 4).join(u':') + u' ' + pairs.mid(4, 4).join(u':')))
        << qPrintable(questions[0]);
    EXPECT_TRUE(questions[0].contains(pairs.mid(12, 4).join(u':') + u'\n' + pairs.mid(16, 4).join(u':')))
        << qPrintable(questions[0]);
    EXPECT_TRUE(questions[0].startsWith(LangText(QStringLiteral("channels"), 420) + u'|'));
    EXPECT_TRUE(questions[0].contains(LangText(QStringLiteral("channels"), 440))) << "self-signed named as reason";
    EXPECT_FALSE(dlg->Connected());
    EXPECT_EQ(dlg->StatusText(), LangText(QStringLiteral("channels"), 424));
    EXPECT_TRUE(dlg->connect_button->isEnabled());
    EXPECT_TRUE(TIrcCertStore(Tchannels_dlg::CertificatesFile())
                    .Remembered(QStringLiteral("127.0.0.1"), server.TlsPort())
                    .isEmpty());

    // Accepted: remembered by fingerprint, connected without another click.
    trust = true;
    dlg->connect_buttonClick();
    ASSERT_TRUE(WaitFor([&] { return dlg->Connected(); }, 10000)) << qPrintable(dlg->StatusText());
    EXPECT_EQ(questions.size(), 2);
    EXPECT_EQ(
        TIrcCertStore(Tchannels_dlg::CertificatesFile()).Remembered(QStringLiteral("127.0.0.1"), server.TlsPort()),
        fingerprint);

    // The next connect goes through without a question.
    dlg->disconnect_buttonClick();
    ASSERT_TRUE(WaitFor([&] { return dlg->connect_button->isEnabled() && !dlg->Connected(); }, 10000));
    dlg->connect_buttonClick();
    ASSERT_TRUE(WaitFor([&] { return dlg->Connected(); }, 10000)) << qPrintable(dlg->StatusText());
    EXPECT_EQ(questions.size(), 2);
}

TEST_F(ChannelsDialogTlsTest, LoginTheServerDoesNotOfferEndsOrContinuesAsChosen)
{
    ASSERT_TRUE(
        TIrcCertStore(Tchannels_dlg::CertificatesFile()).Trust(QStringLiteral("127.0.0.1"), server.TlsPort(), [&] {
            QFile f(cert);
            f.open(QIODevice::ReadOnly);
            return QSslCertificate(f.readAll(), QSsl::Pem);
        }()));
    // ngircd knows CAP but offers no SASL.
    security.SaslAccount = QStringLiteral("alice");
    security.SaslPassword = QStringLiteral("secret");
    ASSERT_TRUE(IrcServerSecurity::Write(Tchannels_dlg::ServersFile(), QStringLiteral("127.0.0.1"), security));
    dlg->connect_buttonClick();
    ASSERT_TRUE(WaitFor([&] { return statusView().contains(LangText(QStringLiteral("channels"), 429)); }, 10000))
        << qPrintable(statusView());
    ASSERT_TRUE(WaitFor([&] { return dlg->connect_button->isEnabled(); }, 10000));
    EXPECT_FALSE(dlg->Connected());

    security.SaslOptional = true;
    ASSERT_TRUE(IrcServerSecurity::Write(Tchannels_dlg::ServersFile(), QStringLiteral("127.0.0.1"), security));
    dlg->connect_buttonClick();
    ASSERT_TRUE(WaitFor([&] { return dlg->Connected(); }, 10000)) << qPrintable(dlg->StatusText());
    EXPECT_TRUE(statusView().contains(LangText(QStringLiteral("channels"), 430))) << qPrintable(statusView());
    EXPECT_TRUE(questions.isEmpty());
}

TEST_F(ChannelsDialogTlsTest, CertificateNamesCannotWriteLinesOfTheQuestion)
{
    // A certificate whose name carries line breaks and text of its own: the
    // question shows it on one line, cut short, and cannot be made to look
    // like a verified one.
    const QString fake = QStringLiteral("- Verified by your system");
    QString hostileCert, hostileKey, error;
    ASSERT_TRUE(TestNgircd::MakeCertificate(certDir.path(), QStringLiteral("hostile"),
                                            QStringLiteral("irc.test.local\r\n") + fake + QStringLiteral("\r\n"),
                                            &hostileCert, &hostileKey, &error))
        << qPrintable(error);
    TestNgircd hostile;
    hostile.SetTls(hostileCert, hostileKey);
    ASSERT_TRUE(hostile.Start(&error)) << qPrintable(error);
    IniWriteString(QStringLiteral("IRC"), QStringLiteral("Port"), QString::number(hostile.TlsPort()));
    dlg->connect_buttonClick();
    ASSERT_TRUE(WaitFor([&] { return !questions.isEmpty(); }, 10000)) << qPrintable(dlg->StatusText());
    const QString q = questions.first();
    EXPECT_TRUE(q.contains(QStringLiteral("irc.test.local"))) << qPrintable(q);
    for (const QString& line : q.split(u'\n'))
        EXPECT_FALSE(line.startsWith(fake)) << qPrintable(q);
    EXPECT_FALSE(q.contains(u'\n' + fake)) << qPrintable(q);
}
