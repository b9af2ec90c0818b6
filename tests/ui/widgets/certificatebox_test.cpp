// The box about a certificate that could not be verified: everything it
// says fits, the names a certificate's maker chose stay plain single lines,
// and the fingerprint is readable in groups.
#include "net/certpins.h"
#include "ui/widgets/certificatebox.h"
#include "uitest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
// A self-signed certificate whose names hold what a hostile maker may put
// there: markup, a line break, long words.
QSslCertificate hostileCertificate(const QString& dir)
{
    // Without an openssl executable on the path this returns a null certificate, so each caller's
    // ASSERT on isNull fails the test instead of skipping it.
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        return {};
    // Merged channels put openssl's messages into the one output stream; only the exit code
    // decides success here.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The subject packs markup, a newline, a direction mark and a 64-character organisation name
    // into one self-signed certificate. -nodes leaves the key unencrypted, so no passphrase prompt
    // can block the process. Key and certificate go into the given directory.
    p.start(openssl,
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-utf8"), QStringLiteral("-subj"),
             QStringLiteral("/CN=<b>evil<b>\nsecond line\u202Etxt.exe/O=") + QString(64, u'W'),
             QStringLiteral("-keyout"), dir + QStringLiteral("/k.pem"), QStringLiteral("-out"),
             dir + QStringLiteral("/c.pem")});
    // A run that has not finished within 20 seconds, or that exits non-zero, gives a null
    // certificate.
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return {};
    // A certificate file that cannot be opened also gives a default-constructed, null certificate.
    QFile f(dir + QStringLiteral("/c.pem"));
    return f.open(QIODevice::ReadOnly) ? QSslCertificate(f.readAll(), QSsl::Pem) : QSslCertificate();
}

// The label shows all of its text at its size.
bool showsAll(const QLabel* l)
{
    // A wrapping label needs at least its minimum width and the height it asks for at its current
    // width. A single-line label needs its full size hint in both directions.
    if (l->wordWrap())
        return l->width() >= l->minimumSizeHint().width() && l->height() >= l->heightForWidth(l->width());
    return l->width() >= l->sizeHint().width() && l->height() >= l->sizeHint().height();
}
} // namespace

TEST(CertificateBox, ShowsEverythingInABoxThatFitsIt)
{
    UiTree tree;
    QTemporaryDir dir;
    // The key and certificate live in a temporary directory that is removed when the test ends.
    const QSslCertificate cert = hostileCertificate(dir.path());
    ASSERT_FALSE(cert.isNull()) << "openssl could not make the certificate";

    TCertQuestion q;
    q.Title = QStringLiteral("Unverified server certificate");
    q.Intro = QStringLiteral("The secure connection (TLS) to irc.example.org:6697 could not be verified:");
    q.Reasons = {QStringLiteral("The certificate is self-signed."),
                 QStringLiteral("The certificate is made out for another name.")};
    q.Cert = cert;
    q.Warning = QStringLiteral("Warning: this server showed a different certificate before.");
    q.Question = QStringLiteral("Trust this certificate for this server and connect? The program remembers your "
                                "choice and asks again only when the server shows another certificate.");
    TCertificateBox box(q);
    box.show();
    // Processing events after show lets the layout settle, so the label sizes checked below are
    // final.
    QApplication::processEvents();

    // Every label the box shows is checked the same way: visible, large enough for its text,
    // inside the box and not read as markup.
    const QList<QLabel*> labels = {box.IntroLabel, box.ReasonsLabel,     box.SubjectLabel, box.IssuerLabel,
                                   box.ValidLabel, box.FingerprintLabel, box.WarningLabel, box.QuestionLabel};
    for (const QLabel* l : labels) {
        SCOPED_TRACE(l->objectName().toStdString());
        EXPECT_TRUE(l->isVisible());
        EXPECT_TRUE(showsAll(l)) << l->width() << "x" << l->height() << " for " << l->text().toStdString();
        // The label's rectangle, mapped into the box's coordinates, must lie within the box, so
        // the dialog's edge cuts off no text.
        EXPECT_TRUE(box.rect().contains(QRect(l->mapTo(&box, QPoint(0, 0)), l->size())));
        // Nothing from the certificate is read as markup.
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
    }

    // The fingerprint: 32 pairs in groups of four, four groups to a line.
    const QString fingerprint = TCertPinStore::Fingerprint(cert);
    // The label must hold two lines, each of four space-separated groups of four colon-separated
    // pairs: 2 x 4 x 4 = 32 pairs.
    const QStringList lines = box.FingerprintLabel->text().split(u'\n');
    ASSERT_EQ(lines.size(), 2);
    for (const QString& line : lines) {
        const QStringList groups = line.split(u' ');
        ASSERT_EQ(groups.size(), 4) << line.toStdString();
        for (const QString& g : groups)
            EXPECT_EQ(g.split(u':').size(), 4) << line.toStdString();
    }
    // Turning line breaks and spaces back into colons must give exactly the store's fingerprint
    // string. The grouping therefore changes only separators, never the pairs themselves.
    EXPECT_EQ(box.FingerprintLabel->text().replace(u'\n', u':').replace(u' ', u':'), fingerprint);

    // The maker's names: one line, no direction marks, the markup as text.
    const QString subject = box.SubjectLabel->text();
    // The expected start shows the name's line break turned into one space, the direction mark
    // dropped and the markup kept as literal characters.
    EXPECT_FALSE(subject.contains(u'\n'));
    EXPECT_FALSE(subject.contains(QChar(0x202E)));
    EXPECT_TRUE(subject.startsWith(QStringLiteral("<b>evil<b> second line"))) << subject.toStdString();
    EXPECT_TRUE(subject.contains(QString(64, u'W')));
    // Issuer and subject are the same names because the certificate is self-signed.
    EXPECT_EQ(box.IssuerLabel->text(), subject);

    // Enter does not trust: the default answer is Cancel.
    EXPECT_TRUE(box.TrustButton->isVisible());
    // Return triggers the default button. With Cancel as default, the dialog ends Rejected.
    EXPECT_TRUE(box.CancelButton->isDefault());
    EXPECT_FALSE(box.TrustButton->isDefault());
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(box.result(), QDialog::Rejected);
}

TEST(CertificateBox, ARefusalOffersNothingToTrust)
{
    UiTree tree;
    QTemporaryDir dir;
    TCertQuestion q;
    q.Cert = hostileCertificate(dir.path());
    ASSERT_FALSE(q.Cert.isNull());
    // RefuseOnly hides the trust button and keeps Cancel.
    q.RefuseOnly = true;
    TCertificateBox box(q);
    box.show();
    QApplication::processEvents();
    EXPECT_FALSE(box.TrustButton->isVisible());
    EXPECT_TRUE(box.CancelButton->isVisible());
    // Whatever answers it, a refusal trusts nothing.
    TCertificateBox::Hook() = [](const TCertQuestion&) { return true; };
    EXPECT_FALSE(TCertificateBox::Ask(q));
    q.RefuseOnly = false;
    EXPECT_TRUE(TCertificateBox::Ask(q));
    // The hook is emptied so that later tests get no canned answer.
    TCertificateBox::Hook() = {};
}

TEST(CertPinStore, RemembersPerHostAndPortAndForgetsAHost)
{
    TestTree tree;
    QTemporaryDir dir;
    const QSslCertificate cert = hostileCertificate(dir.path());
    ASSERT_FALSE(cert.isNull());
    // The store keeps its pins in pins.ini inside the test tree.
    TCertPinStore store(tree.path(QStringLiteral("pins.ini")));
    // Each case gives a host, a port and whether Trust should store it. Hosts with a space, a
    // bracket, or a line break followed by section-like text are refused. Names that differ only
    // in letter case are accepted.
    struct {
        const char* host;
        quint16 port;
        bool stored;
    } const cases[] = {
        {"irc.example.org", 6697, true},
        {"IRC.Example.org", 7000, true},
        {"other.example.org", 6697, true},
        {"bad host", 6697, false},
        {"a]b", 1, false},
        {"x\r\n[Trusted]", 1, false},
    };
    // Trust's result says whether the pin was stored.
    for (const auto& c : cases)
        EXPECT_EQ(store.Trust(QString::fromLatin1(c.host), c.port, cert), c.stored) << c.host;
    // The pin stored for "IRC.Example.org" on port 7000 answers for the lower-case name, so host
    // names compare without regard to case. Port 7001 was never trusted.
    EXPECT_TRUE(store.IsTrusted(QStringLiteral("irc.example.org"), 7000, cert));
    EXPECT_FALSE(store.IsTrusted(QStringLiteral("irc.example.org"), 7001, cert));
    // PortsOf ignores case as well. Its order is not fixed, hence the sort before comparing.
    QList<quint16> ports = store.PortsOf(QStringLiteral("irc.EXAMPLE.org"));
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, QList<quint16>({6697, 7000}));
    // ForgetHost returns true for this host, which had pins, and clears both of its ports.
    EXPECT_TRUE(store.ForgetHost(QStringLiteral("irc.example.org")));
    EXPECT_TRUE(store.PortsOf(QStringLiteral("irc.example.org")).isEmpty());
    EXPECT_FALSE(store.IsTrusted(QStringLiteral("irc.example.org"), 6697, cert));
    // Another host keeps its certificate.
    EXPECT_TRUE(store.IsTrusted(QStringLiteral("other.example.org"), 6697, cert));
}
