// The main window's side of the account session's encryption: the padlock
// beside the TID, and the boxes when a connection could not be trusted (a
// certificate nobody accepted, a changed one, a server that offers no TLS
// where it must).
#include "ui/main/form_main.h"

#include "config/accountserver.h"
#include "config/dformat.h"
#include "config/lang.h"
#include "config/settings.h"
#include "net/certpins.h"
#include "session/talvo.h"
#include "ui/widgets/certificatebox.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace {
QString LT(int n)
{
    return LangText(QStringLiteral("console"), n);
}

// A small padlock, closed and green for an encrypted session, open and
// red for a plain one.
QPixmap padlock(bool closed, qreal dpr)
{
    const int size = 14;
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor body = closed ? QColor(0x2e, 0x8b, 0x3a) : QColor(0xc0, 0x39, 0x2b);
    QPen pen(body.darker(130), 1.6);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    if (closed) {
        shackle.moveTo(4, 7);
        shackle.lineTo(4, 4.5);
        shackle.arcTo(QRectF(4, 1, 6, 6), 180, -180);
        shackle.lineTo(10, 7);
    } else {
        shackle.moveTo(4, 7);
        shackle.lineTo(4, 4.5);
        shackle.arcTo(QRectF(4, 1, 6, 6), 180, -150);
    }
    p.drawPath(shackle);
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(2.5, 6.5, 9, 7), 1.5, 1.5);
    return pm;
}
} // namespace

void Tform_main::wireEncryption()
{
    TTalvo& t = *Talvokom;
    t.setTlsStoreFile(AccountCertificatesFile());
    t.setAllowPlain(Settings::AllowPlain.Bool());
    t.OnEncryption = [this](TTalvo&) { refreshEncryption(); };
    t.OnTlsProblem = [this](TTalvo&, TTalvo::TTlsProblem p) { onTlsProblem(int(p)); };
}

void Tform_main::refreshEncryption()
{
    if (!label_lock || !label_tid || !Talvokom)
        return;
    const TTalvo& t = *Talvokom;
    if (t.TalvoMode() != onMain) {
        label_lock->hide();
        return;
    }
    const bool enc = t.SessionEncrypted();
    label_lock->setPixmap(padlock(enc, devicePixelRatioF()));
    label_lock->setToolTip(enc ? DFormat(LT(110), {t.TlsProtocol(), t.MainFingerprint()}) : LT(111));
    // At the right end of the TID label, whose text starts at its left.
    const QRect r = label_tid->geometry();
    label_lock->setGeometry(r.right() - 15, r.top() + std::max(0, (r.height() - 14) / 2), 14, 14);
    label_lock->raise();
    label_lock->show();
}

void Tform_main::onTlsProblem(int problem)
{
    TTalvo& t = *Talvokom;
    // Nothing brings the session back by itself: the same server would be
    // met again, and the user has to decide.
    WantOnline = false;
    SessionLost = false;
    TlsRefused = true;
    TimerAutoConnect->stop();
    TimerRelogin->stop();
    AutoConnectRetries = 0;
    refreshEncryption();
    const QString host = t.LoginAddr().trimmed();
    const QString port = t.LoginPort().trimmed();
    const QString where = host + u':' + port;
    const QSslCertificate cert = t.TlsProblemCertificate();
    const QList<QSslError> errors = t.TlsProblemErrors();
    const bool registering = t.LoginMode() == lm_NewUser;
    later([this, problem, host, port, where, cert, errors, registering] {
        switch (TTalvo::TTlsProblem(problem)) {
        case TTalvo::tp_Untrusted:
        case TTalvo::tp_PinChanged: {
            if (FAskingCertificate || cert.isNull())
                return;
            TCertQuestion q;
            q.Title = LT(112);
            q.Intro = DFormat(LT(113), {where});
            q.Reasons = TCertificateBox::ReasonTexts(errors);
            q.Cert = cert;
            if (problem == TTalvo::tp_PinChanged) {
                // Not a question: a changed certificate may be an attack, and
                // the way out (forgetting the old one) is a deliberate step.
                q.Warning = LT(115);
                q.Question = LT(116);
                q.RefuseOnly = true;
            } else {
                q.Question = LT(114);
            }
            FAskingCertificate = true;
            const QPointer<Tform_main> self(this);
            const bool trust = TCertificateBox::Ask(q, this);
            if (!self)
                return;
            FAskingCertificate = false;
            if (!trust || problem == TTalvo::tp_PinChanged)
                return;
            bool ok = false;
            const uint p = port.toUInt(&ok);
            if (!ok || p > 65535 || !TCertPinStore(AccountCertificatesFile()).Trust(host, quint16(p), cert))
                return;
            setLabel(LT(120));
            TlsRefused = false;
            if (registering)
                StartRegistration();
            else if (!Online)
                ConnectAction();
            return;
        }
        case TTalvo::tp_Downgrade:
            Ui.Error(104005, DFormat(LT(117), {where}), QStringLiteral("Tform_main.Encryption"));
            return;
        case TTalvo::tp_Handshake:
            Ui.Error(104006, DFormat(LT(118), {where}), QStringLiteral("Tform_main.Encryption"));
            return;
        case TTalvo::tp_MainCertificate:
            Ui.Error(104007, DFormat(LT(119), {Talvokom->MainAddress() + u':' + Talvokom->MainPort()}),
                     QStringLiteral("Tform_main.Encryption"));
            return;
        case TTalvo::tp_None:
            return;
        }
    });
}
