#pragma once
// The box about a server certificate that could not be verified, for the
// IRC sessions and the account session alike: why it failed, whom the
// certificate names, who issued it, when it is valid and its SHA-256
// fingerprint broken into groups, in a box sized to its text. Every text
// taken from the certificate is shown as plain text on one line (whoever
// made the certificate chose it). A question box has "Trust and connect"
// and "Cancel"; a refusal (nothing to decide) has OK only.
//
// Texts from language section "certificate".

#include <QDialog>
#include <QSslCertificate>
#include <QSslError>
#include <QStringList>
#include <functional>

class QLabel;
class QPushButton;

struct TCertQuestion {
    QString Title;       // window caption
    QString Intro;       // first paragraph (names the server)
    QStringList Reasons; // why it could not be verified, one line each
    QSslCertificate Cert;
    QString Warning;  // highlighted, e.g. another certificate was accepted before
    QString Question; // last paragraph: the question, or what the user can do
    bool RefuseOnly = false;
};

class TCertificateBox : public QDialog {
public:
    explicit TCertificateBox(const TCertQuestion& q, QWidget* parent = nullptr);

    QLabel *IntroLabel, *ReasonsLabel, *SubjectLabel, *IssuerLabel, *ValidLabel, *FingerprintLabel, *WarningLabel,
        *QuestionLabel;
    QPushButton *TrustButton, *CancelButton;

    // Shows the box modally (or asks the hook when one is set): true when
    // the user trusts the certificate. A refusal box always gives false.
    static bool Ask(const TCertQuestion& q, QWidget* parent = nullptr);
    // Tests answer the box here instead of a person.
    static std::function<bool(const TCertQuestion&)>& Hook();

    // Why a certificate could not be verified, in the user's language.
    static QString ReasonText(const QSslError& e);
    // The reasons of a failed verification, each once.
    static QStringList ReasonTexts(const QList<QSslError>& errors);
    // A name from a certificate on one line, at most max characters.
    static QString OneLine(const QString& text, qsizetype max = 100);
    // "CN, O" of a certificate's subject or issuer.
    static QString NameOf(const QSslCertificate& cert, bool issuer);
};
