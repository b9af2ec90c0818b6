/*
 * Builds the certificate box from a TCertQuestion. It shows the reason lines, then subject,
 * issuer, validity dates and fingerprint in a form, then the optional warning and question, above
 * Trust and Cancel. Text from the certificate or from SSL errors passes through OneLine, which
 * turns control, line and format characters into spaces, collapses whitespace and cuts long text
 * with an ellipsis. Ask either calls the test hook or runs the box modally, and a refusal question
 * gives false on both paths.
 */
#include "ui/widgets/certificatebox.h"

#include "config/dformat.h"
#include "config/lang.h"
#include "net/certpins.h"
#include "ui/widgets/talvobox.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QString text(int key)
{
    return LangText(QStringLiteral("certificate"), key);
}

QLabel* plainLabel(QWidget* parent, const QString& name, bool wrap)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    // Plain text, so markup inside certificate fields is shown literally and never rendered.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wrap);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}
} // namespace

std::function<bool(const TCertQuestion&)>& TCertificateBox::Hook()
{
    // One hook for the whole program; while it is empty, Ask shows a real box.
    static std::function<bool(const TCertQuestion&)> hook;
    return hook;
}

QString TCertificateBox::ReasonText(const QSslError& e)
{
    switch (e.error()) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
        return text(15);
    case QSslError::HostNameMismatch:
        return text(16);
    case QSslError::CertificateExpired:
        return text(17);
    case QSslError::CertificateNotYetValid:
        return text(18);
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
        return text(19);
    default:
        // Any other error shows the library's own message, flattened to one line, inside the
        // generic text.
        return DFormat(text(20), {OneLine(e.errorString())});
    }
}

QStringList TCertificateBox::ReasonTexts(const QList<QSslError>& errors)
{
    QStringList out;
    for (const QSslError& e : errors) {
        const QString r = ReasonText(e);
        // Several errors can map to one text, such as both self-signed kinds; each text is kept
        // once, in first-seen order.
        if (!out.contains(r))
            out << r;
    }
    return out;
}

QString TCertificateBox::OneLine(const QString& in, qsizetype max)
{
    QString out;
    out.reserve(in.size());
    for (QChar c : in) {
        const QChar::Category cat = c.category();
        const bool breaks = cat == QChar::Other_Control || cat == QChar::Separator_Line ||
                            cat == QChar::Separator_Paragraph || cat == QChar::Other_Format;
        // Example: "Acme\nCorp" becomes "Acme Corp". Format characters become spaces too, and
        // simplified then squeezes runs of spaces into one.
        out += breaks ? u' ' : c;
    }
    out = out.simplified();
    // Keeps max characters and adds three dots, so with max 100 a 150-character name becomes 103
    // characters.
    if (out.size() > max)
        out = out.left(max) + QStringLiteral("...");
    return out;
}

QString TCertificateBox::NameOf(const QSslCertificate& cert, bool issuer)
{
    const auto info = [&](QSslCertificate::SubjectInfo what) {
        // A field may hold several values, joined by commas; an absent field gives an empty string
        // and is skipped below.
        return (issuer ? cert.issuerInfo(what) : cert.subjectInfo(what)).join(QStringLiteral(", "));
    };
    QStringList parts;
    for (const QString& p : {info(QSslCertificate::CommonName), info(QSslCertificate::Organization)})
        if (!p.trimmed().isEmpty())
            parts << p;
    return OneLine(parts.join(QStringLiteral(", ")), 120);
}

TCertificateBox::TCertificateBox(const TCertQuestion& q, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CertificateBox"));
    setWindowTitle(q.Title);
    setModal(true);

    auto* icon = new QLabel(this);
    icon->setPixmap(BoxIcon(q.RefuseOnly ? biFehler : biWarnung));
    icon->setAlignment(Qt::AlignTop);

    IntroLabel = plainLabel(this, QStringLiteral("CertIntro"), true);
    IntroLabel->setText(q.Intro);
    ReasonsLabel = plainLabel(this, QStringLiteral("CertReasons"), true);
    QStringList reasons;
    // Each reason is bounded at 300 characters, and the whole label is hidden when there are none.
    for (const QString& r : q.Reasons)
        reasons << QStringLiteral("\u2022 ") + OneLine(r, 300);
    ReasonsLabel->setText(reasons.join(u'\n'));
    ReasonsLabel->setVisible(!reasons.isEmpty());

    SubjectLabel = plainLabel(this, QStringLiteral("CertSubject"), true);
    SubjectLabel->setText(NameOf(q.Cert, false));
    IssuerLabel = plainLabel(this, QStringLiteral("CertIssuer"), true);
    IssuerLabel->setText(NameOf(q.Cert, true));
    ValidLabel = plainLabel(this, QStringLiteral("CertValid"), true);
    const QLocale locale;
    ValidLabel->setText(DFormat(text(6), {locale.toString(q.Cert.effectiveDate().toLocalTime(), QLocale::ShortFormat),
                                          locale.toString(q.Cert.expiryDate().toLocalTime(), QLocale::ShortFormat)}));
    FingerprintLabel = plainLabel(this, QStringLiteral("CertFingerprint"), false);
    FingerprintLabel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    FingerprintLabel->setText(TCertPinStore::FingerprintLines(q.Cert).join(u'\n'));

    WarningLabel = plainLabel(this, QStringLiteral("CertWarning"), true);
    WarningLabel->setText(q.Warning);
    QFont bold = WarningLabel->font();
    bold.setBold(true);
    WarningLabel->setFont(bold);
    WarningLabel->setVisible(!q.Warning.isEmpty());
    QuestionLabel = plainLabel(this, QStringLiteral("CertQuestion"), true);
    QuestionLabel->setText(q.Question);
    QuestionLabel->setVisible(!q.Question.isEmpty());

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->addRow(text(2), SubjectLabel);
    form->addRow(text(3), IssuerLabel);
    form->addRow(text(4), ValidLabel);
    form->addRow(text(5), FingerprintLabel);

    auto* buttons = new QDialogButtonBox(this);
    TrustButton = buttons->addButton(text(7), QDialogButtonBox::AcceptRole);
    TrustButton->setObjectName(QStringLiteral("CertTrust"));
    // A refusal relabels the cancel button with text 9 and hides Trust, leaving a single way out.
    CancelButton = buttons->addButton(q.RefuseOnly ? text(9) : text(8), QDialogButtonBox::RejectRole);
    CancelButton->setObjectName(QStringLiteral("CertCancel"));
    TrustButton->setVisible(!q.RefuseOnly);
    // Nothing is trusted by Enter alone: the safe answer is the default.
    TrustButton->setAutoDefault(false);
    CancelButton->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* body = new QVBoxLayout;
    body->addWidget(IntroLabel);
    body->addWidget(ReasonsLabel);
    body->addLayout(form);
    body->addWidget(WarningLabel);
    body->addWidget(QuestionLabel);
    auto* row = new QHBoxLayout;
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(body, 1);
    auto* top = new QVBoxLayout(this);
    top->addLayout(row);
    top->addWidget(buttons);
    // SetMinimumSize stops the dialog from shrinking below what the wrapped labels need.
    top->setSizeConstraint(QLayout::SetMinimumSize);

    // Wide enough for the fingerprint and a comfortable line of text; the
    // wrapped paragraphs then take the height they need.
    const int textWidth = std::max(FingerprintLabel->sizeHint().width(), fontMetrics().averageCharWidth() * 60);
    // Example: with an average character 7 pixels wide, the floor is 420 pixels, or the
    // fingerprint's width when that is wider.
    for (QLabel* l : {IntroLabel, ReasonsLabel, WarningLabel, QuestionLabel})
        l->setMinimumWidth(textWidth);
    adjustSize();
}

bool TCertificateBox::Ask(const TCertQuestion& q, QWidget* parent)
{
    // The && keeps a refusal false even when the hook answers true.
    if (Hook())
        return Hook()(q) && !q.RefuseOnly;
    TCertificateBox box(q, parent);
    return box.exec() == QDialog::Accepted && !q.RefuseOnly;
}
