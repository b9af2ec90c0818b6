#pragma once
// The options dialog's per-server security switches: TLS, and the SASL
// login (account, password, whether it may go over plain text and whether
// to connect without it when it fails). They belong to the server chosen on
// the IRC page and are kept beside its entry in servers.ini.

#include <QGroupBox>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;

class TIrcSecurityBox : public QGroupBox {
public:
    TIrcSecurityBox(QString serversIni, QWidget* parent);
    // Shows (and from now on edits) the switches of host; a host that
    // cannot be stored disables the box.
    void setServer(const QString& host);
    const QString& Server() const { return FServer; }
    // Captions from the options section.
    void Captions(const std::function<QString(int)>& text);

    QCheckBox *TlsCheck, *PlainCheck, *OptionalCheck;
    QLineEdit *AccountEdit, *PasswordEdit;
    QLabel *AccountLabel, *PasswordLabel;

    // TLS was switched: the page may offer the matching default port.
    std::function<void(bool tls)> OnTlsToggled;
    std::function<void()> OnChanged;

private:
    void save();

    QString FServersIni;
    QString FServer;
};
