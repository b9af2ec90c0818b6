#pragma once
// The options dialog's per-server security switches: TLS, and the SASL
// login (account, password, whether it may go over plain text and whether
// to connect without it when it fails). They belong to the server chosen on
// the IRC page and are kept beside its entry in servers.ini. Below them, the
// certificate the user accepted for the server (when there is one), with a
// button that forgets it: a server whose certificate was renewed is then
// asked about afresh.

#include <QGroupBox>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TIrcSecurityBox : public QGroupBox {
public:
    // certificatesIni: the accepted certificates (empty: irccerts.ini in
    // the program directory).
    TIrcSecurityBox(QString serversIni, QWidget* parent, QString certificatesIni = QString());
    // Shows (and from now on edits) the switches of host; a host that
    // cannot be stored disables the box.
    void setServer(const QString& host);
    const QString& Server() const { return FServer; }
    // Captions from the options section.
    void Captions(const std::function<QString(int)>& text);

    QCheckBox *TlsCheck, *PlainCheck, *OptionalCheck;
    QLineEdit *AccountEdit, *PasswordEdit;
    QLabel *AccountLabel, *PasswordLabel;
    QLabel *CertLabel, *CertState;
    QPushButton* ForgetCertButton;

    // TLS was switched: the page may offer the matching default port.
    std::function<void(bool tls)> OnTlsToggled;
    std::function<void()> OnChanged;

private:
    void save();
    void showCertificate();

    QString FServersIni;
    QString FCertsIni;
    QString FServer;
};
