/*
 * Lets the user edit one IRC server's security settings (TLS, SASL account and password, and two
 * SASL switches) in a group box, and shows the remembered certificate fingerprints for that host.
 * setServer reads the host's settings from FServersIni and fills the controls without triggering a
 * save. After that, each toggle and each finished edit calls save(), which writes only when
 * something differs from the stored values and then calls OnChanged. The certificate lines come
 * from TCertPinStore on FCertsIni, and the forget button clears them for FServer.
 */
#include "ui/settings/irc_securitybox.h"

#include "config/dformat.h"
#include "config/lang.h"
#include "irc/irctls.h"
#include "net/certpins.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

// When certificatesIni is empty, the file from IrcServerSecurity::CertificatesFile() is used
// instead.
TIrcSecurityBox::TIrcSecurityBox(QString serversIni, QWidget* parent, QString certificatesIni)
    : QGroupBox(parent), FServersIni(std::move(serversIni)),
      FCertsIni(certificatesIni.isEmpty() ? IrcServerSecurity::CertificatesFile() : std::move(certificatesIni))
{
    setObjectName(QStringLiteral("IrcSecurityBox"));
    TlsCheck = new QCheckBox(this);
    TlsCheck->setObjectName(QStringLiteral("IrcTlsCheck"));
    AccountEdit = new QLineEdit(this);
    AccountEdit->setObjectName(QStringLiteral("IrcSaslAccount"));
    AccountEdit->setMaxLength(100);
    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setObjectName(QStringLiteral("IrcSaslPassword"));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    PasswordEdit->setMaxLength(200);
    PlainCheck = new QCheckBox(this);
    PlainCheck->setObjectName(QStringLiteral("IrcSaslPlain"));
    OptionalCheck = new QCheckBox(this);
    OptionalCheck->setObjectName(QStringLiteral("IrcSaslOptional"));
    AccountLabel = new QLabel(this);
    PasswordLabel = new QLabel(this);
    CertLabel = new QLabel(this);
    CertState = new QLabel(this);
    CertState->setObjectName(QStringLiteral("IrcCertState"));
    // Plain text, so text read from the certificates file is shown literally and never interpreted
    // as markup.
    CertState->setTextFormat(Qt::PlainText);
    CertState->setWordWrap(true);
    ForgetCertButton = new QPushButton(this);
    ForgetCertButton->setObjectName(QStringLiteral("IrcForgetCert"));

    auto* grid = new QGridLayout(this);
    grid->setVerticalSpacing(2);
    grid->addWidget(TlsCheck, 0, 0, 1, 2);
    grid->addWidget(AccountLabel, 1, 0);
    grid->addWidget(AccountEdit, 1, 1);
    grid->addWidget(PasswordLabel, 2, 0);
    grid->addWidget(PasswordEdit, 2, 1);
    grid->addWidget(PlainCheck, 3, 0, 1, 2);
    grid->addWidget(OptionalCheck, 4, 0, 1, 2);
    grid->addWidget(CertLabel, 5, 0);
    auto* certRow = new QHBoxLayout;
    certRow->addWidget(CertState, 1);
    certRow->addWidget(ForgetCertButton);
    grid->addLayout(certRow, 5, 1);

    // Saves before calling OnTlsToggled, so the hook sees the new TLS value already stored.
    connect(TlsCheck, &QCheckBox::toggled, this, [this](bool on) {
        save();
        if (OnTlsToggled)
            OnTlsToggled(on);
    });
    for (QCheckBox* b : {PlainCheck, OptionalCheck})
        connect(b, &QCheckBox::toggled, this, [this] { save(); });
    for (QLineEdit* e : {AccountEdit, PasswordEdit})
        connect(e, &QLineEdit::editingFinished, this, [this] { save(); });
    connect(ForgetCertButton, &QPushButton::clicked, this, [this] {
        // If forgetting fails, an error caption replaces the state text and the button stays as it
        // was; on success the state is read again.
        if (!TCertPinStore(FCertsIni).ForgetHost(FServer)) {
            CertState->setText(LangText(QStringLiteral("certificate"), 14));
            return;
        }
        showCertificate();
    });
    // Starts with no server; setServer decides from SectionOf whether the box is enabled.
    setServer(QString());
}

// Captions 420 to 426 come through text; the certificate row uses the certificate section and is
// refreshed at the end.
void TIrcSecurityBox::Captions(const std::function<QString(int)>& text)
{
    setTitle(text(420));
    TlsCheck->setText(text(421));
    AccountLabel->setText(text(422));
    PasswordLabel->setText(text(423));
    PlainCheck->setText(text(424));
    OptionalCheck->setText(text(425));
    AccountEdit->setToolTip(text(426));
    CertLabel->setText(LangText(QStringLiteral("certificate"), 10));
    ForgetCertButton->setText(LangText(QStringLiteral("certificate"), 12));
    showCertificate();
}

void TIrcSecurityBox::showCertificate()
{
    const TCertPinStore store(FCertsIni);
    QStringList shown;
    // One line per remembered port. For port 6697 this is caption 13 formatted with "6697", a
    // space, the first 23 characters of the fingerprint and "...".
    for (quint16 port : store.PortsOf(FServer)) {
        const QString fp = store.Remembered(FServer, port);
        // The start of the fingerprint tells certificates apart at a glance.
        shown << DFormat(LangText(QStringLiteral("certificate"), 13), {QString::number(port)}) + u' ' + fp.left(23) +
                     QStringLiteral("...");
    }
    // With nothing remembered, caption 11 is shown and the forget button is disabled.
    CertState->setText(shown.isEmpty() ? LangText(QStringLiteral("certificate"), 11) : shown.join(u'\n'));
    ForgetCertButton->setEnabled(!shown.isEmpty());
}

void TIrcSecurityBox::setServer(const QString& host)
{
    FServer = host.trimmed();
    // A host without a section shows default values and disables the box; save() refuses such a
    // host as well.
    const bool usable = !IrcServerSecurity::SectionOf(FServer).isEmpty();
    const TIrcServerSecurity s = usable ? IrcServerSecurity::Read(FServersIni, FServer) : TIrcServerSecurity();
    // Blocks the signals while the controls are filled, so save() and OnTlsToggled do not fire for
    // values that were only loaded; the blockers end with the function.
    const QSignalBlocker b1(TlsCheck), b2(PlainCheck), b3(OptionalCheck), b4(AccountEdit), b5(PasswordEdit);
    TlsCheck->setChecked(s.Tls);
    AccountEdit->setText(s.SaslAccount);
    PasswordEdit->setText(s.SaslPassword);
    PlainCheck->setChecked(s.SaslWithoutTls);
    OptionalCheck->setChecked(s.SaslOptional);
    setEnabled(usable);
    showCertificate();
}

void TIrcSecurityBox::save()
{
    if (IrcServerSecurity::SectionOf(FServer).isEmpty())
        return;
    TIrcServerSecurity s;
    s.Tls = TlsCheck->isChecked();
    s.SaslAccount = AccountEdit->text().trimmed();
    // The account is trimmed but the password is kept exactly as typed.
    s.SaslPassword = PasswordEdit->text();
    s.SaslWithoutTls = PlainCheck->isChecked();
    s.SaslOptional = OptionalCheck->isChecked();
    // Unchanged values cause no write and no OnChanged, so leaving a field without editing it does
    // not count as a change.
    const TIrcServerSecurity before = IrcServerSecurity::Read(FServersIni, FServer);
    if (before.Tls == s.Tls && before.SaslAccount == s.SaslAccount && before.SaslPassword == s.SaslPassword &&
        before.SaslWithoutTls == s.SaslWithoutTls && before.SaslOptional == s.SaslOptional)
        return;
    IrcServerSecurity::Write(FServersIni, FServer, s);
    if (OnChanged)
        OnChanged();
}
