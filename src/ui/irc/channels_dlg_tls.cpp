// The chat-room dialog and the transport security of its session: TLS and
// the SASL login as servers.ini gives them for the server, the question
// about a certificate that could not be verified (the answer is remembered
// by fingerprint), and what the login's outcome tells the user.
#include "config/dformat.h"
#include "irc/irctls.h"
#include "irc/tomirc.h"
#include "net/asyncsocket.h"
#include "ui/irc/channels_dlg.h"
#include "ui/irc/channels_dlg_p.h"
#include "ui/widgets/certificatebox.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/richchat.h"

#include <QPointer>
#include <QTimer>

using namespace channels;

namespace {
// The port is parsed from the session's text: "6697 " gives 6697, while text that is not a number
// or is above 65535 gives 0.
quint16 portOf(const TTomIRC& s)
{
    bool ok = false;
    const uint p = s.Port().trimmed().toUInt(&ok);
    return ok && p <= 65535 ? quint16(p) : 0;
}

// Why the certificate could not be verified, in the user's language.
QString reasonText(const QSslError& e)
{
    switch (e.error()) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
        return Text(440);
    case QSslError::HostNameMismatch:
        return Text(441);
    case QSslError::CertificateExpired:
        return Text(442);
    case QSslError::CertificateNotYetValid:
        return Text(443);
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
        return Text(444);
    default:
        return DFormat(Text(445), {e.errorString()});
    }
}
} // namespace

QString Tchannels_dlg::CertificatesFile()
{
    return IrcServerSecurity::CertificatesFile();
}

void Tchannels_dlg::applySecurity()
{
    TTomIRC& s = *IRC;
    // The entry is looked up by the address as the user typed it; TLS with an empty port fills in
    // kIrcTlsPort.
    const TIrcServerSecurity sec = IrcServerSecurity::Read(ServersFile(), s.Addr());
    if (sec.Tls && s.Port().isEmpty())
        s.setPort(QString::number(kIrcTlsPort));
    // The certificate must name the server as the user typed it (the
    // session connects to its address).
    s.setTls(sec.Tls, s.Addr());
    // SASL account, plain login without TLS, and whether the login may fail without ending the
    // session, all come from the same entry.
    s.Sasl().setAccount(sec.SaslAccount, sec.SaslPassword);
    s.Sasl().setAllowPlain(sec.SaslWithoutTls);
    s.Sasl().setOptional(sec.SaslOptional);
}

void Tchannels_dlg::wireSecurity()
{
    TTomIRC& s = *IRC;
    // The list of errors is not looked at: the certificate is accepted only when the store holds
    // it as trusted for this host and port.
    s.OnTlsErrors = [this](TAsyncSocket&, const QSslCertificate& cert, const QList<QSslError>&) {
        return TIrcCertStore(CertificatesFile()).IsTrusted(IRC->Addr(), portOf(*IRC), cert);
    };
    s.OnError = [this](TTomIRC&) { connectFailed(); };
    s.OnSaslResult = [this](TTomIRC& irc, TSaslResult result, const QString& detail) {
        // Optional picks the milder text of each pair, for example 428 rather than 427 for a
        // failed login.
        const bool optional = irc.Sasl().Optional();
        QString text;
        switch (result) {
        case sasl_LoggedIn:
            text = DFormat(Text(426), {irc.Sasl().Account()});
            break;
        case sasl_Failed:
            text = DFormat(Text(optional ? 428 : 427), {detail});
            break;
        case sasl_NotOffered:
            text = Text(optional ? 430 : 429);
            break;
        case sasl_NotSecure:
            text = Text(optional ? 432 : 431);
            break;
        case sasl_NoAnswer:
            text = Text(optional ? 1050 : 1049);
            break;
        }
        SetStatus(text);
        status->AddText(text);
    };
}

void Tchannels_dlg::connectFailed()
{
    const int error = IRC->LastError();
    // Only TLS failures are handled here; every other error is left to the close handler.
    if (error != SocketError::TlsUntrusted && error != SocketError::TlsHandshake)
        return;
    // Copied by value, so the deferred question uses this attempt's host, port, certificate and
    // errors.
    const QString host = IRC->Addr();
    const quint16 port = portOf(*IRC);
    const QSslCertificate cert = IRC->TlsPeerCertificate();
    const QList<QSslError> errors = IRC->TlsErrors();
    // After the session has reported its close, which sets its own status.
    QTimer::singleShot(0, this, [this, error, host, port, cert, errors] {
        // A handshake failure or a missing certificate leaves nothing to ask about, only text 425.
        if (error == SocketError::TlsHandshake || cert.isNull()) {
            SetStatus(Text(425));
            status->AddText(Text(425));
            return;
        }
        SetStatus(Text(424));
        status->AddText(Text(424));
        // FAskingTrust allows one question at a time.
        if (FAskingTrust)
            return;
        TIrcCertStore store(CertificatesFile());
        QStringList reasons;
        // Equal texts are merged: two self-signed errors give one line.
        for (const QSslError& e : errors) {
            const QString r = reasonText(e);
            if (!reasons.contains(r))
                reasons << r;
        }
        TCertQuestion q;
        q.Title = Text(420);
        q.Intro = DFormat(Text(421), {host + u':' + QString::number(port)});
        q.Reasons = reasons;
        q.Cert = cert;
        // The warning appears when the store already remembers something for this host and port.
        if (!store.Remembered(host, port).isEmpty())
            q.Warning = Text(435);
        q.Question = Text(423);
        FAskingTrust = true;
        const QPointer<Tchannels_dlg> self(this);
        // With no AskTrust handler set, the certificate counts as refused.
        const bool trust = Ui.AskTrust && Ui.AskTrust(q);
        // If the dialog was destroyed during the question, nothing more is done.
        if (!self)
            return;
        FAskingTrust = false;
        if (!trust)
            return;
        // If saving the trust fails, text 436 is shown and no new connection is tried.
        if (!store.Trust(host, port, cert)) {
            SetStatus(Text(436));
            return;
        }
        status->AddText(Text(434));
        // A new connection is started only while the connect button is enabled.
        if (connect_button->isEnabled())
            connect_buttonClick();
    });
}
