/*
 * Builds and drives the window of one peer file transfer: the constructor lays out the info and
 * status panels and hooks the TTalvoDCCSend events to the labels, Open shows the window and starts
 * one of the two roles, and the transfer's callbacks then update the progress and the status line.
 * StartIncomingOffer checks a peer's offer in a fixed order (name, free space, partner address,
 * offered address, the user's answers, an existing file) and starts the receive only when all
 * pass. The Ask, OwnAddress and FreeSpace hooks are replaceable statics used during those checks.
 * FFailed, set by the refusals and failures, keeps a later cancel event from replacing their
 * status with the plain cancelled text.
 */
#include "ui/peer/ftalvosend.h"

#include "config/appdir.h"
#include "config/dformat.h"
#include "config/diag.h"
#include "config/ini.h"
#include "config/lang.h"
#include "config/settings.h"
#include "config/skinconfig.h"
#include "irc/dcc.h"
#include "session/clientobject.h"
#include "session/talvo.h"
#include "session/talvodccsend.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/skincolor.h"
#include "ui/widgets/talvobox.h"
#include "ui/widgets/windowmenus.h"

#include <QBoxLayout>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHostAddress>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QStorageInfo>
#include <QTimer>
#include <algorithm>
#include <limits>

namespace {
const QString kSection = QStringLiteral("UDccSend");
const QString kConsole = QStringLiteral("console");
// Minimum gap between two unforced progress displays; the last report (done reaching total) is
// always shown.
constexpr int kProgressEveryMs = 100;

QString T(int n)
{
    return LangText(kSection, n);
}

// A peer's text shown in a label: control characters as '?'.
QString printable(QString s)
{
    // Control characters include line breaks, tabs and escapes, so a peer's name or size cannot
    // break the label's layout.
    for (QChar& c : s)
        if (c.category() == QChar::Other_Control)
            c = u'?';
    return s;
}

QLabel* label(QWidget* parent, const char* name)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    // Plain text, so markup in a peer's file name is shown as typed rather than rendered.
    l->setTextFormat(Qt::PlainText);
    return l;
}
} // namespace

TfTalvoSend::TfTalvoSend(QWidget* owner) : Tvorlage(owner, QStringLiteral("fTalvoSend"))
{
    resize(390, 205);
    DCCSend = new TTalvoDCCSend(this);

    const TSkinColors& c = SkinColors();
    // Every panel gets the skin's content colours; autoFillBackground is needed for the Window
    // colour to be painted at all.
    const auto paint = [&c](QWidget* w) {
        w->setAutoFillBackground(true);
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, TColorToQColor(c.ContentColor));
        pal.setColor(QPalette::WindowText, TColorToQColor(c.ContentTextColor));
        w->setPalette(pal);
    };
    pnl_info = new QWidget(Panel);
    pnl_info->setObjectName(QStringLiteral("pnl_info"));
    pnl_status = new QWidget(Panel);
    pnl_status->setObjectName(QStringLiteral("pnl_status"));
    paint(pnl_info);
    paint(pnl_status);

    lbl_sendercaption = label(pnl_info, "lbl_sendercaption");
    lbl_sender = label(pnl_info, "lbl_sender");
    lbl_filecaption = label(pnl_info, "lbl_filecaption");
    lbl_file = label(pnl_info, "lbl_file");
    lbl_sizecaption = label(pnl_info, "lbl_sizecaption");
    lbl_size = label(pnl_info, "lbl_size");
    for (QLabel* l : {lbl_sendercaption, lbl_filecaption, lbl_sizecaption}) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    lbl_file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    progress = new QProgressBar(pnl_info);
    progress->setObjectName(QStringLiteral("progress"));
    progress->setTextVisible(false);
    progress->setFixedHeight(14);
    lbl_bytes = label(pnl_info, "lbl_bytes");
    lbl_speed = label(pnl_info, "lbl_speed");
    lbl_speed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* grid = new QGridLayout(pnl_info);
    grid->setContentsMargins(10, 8, 10, 6);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    grid->addWidget(lbl_sendercaption, 0, 0);
    grid->addWidget(lbl_sender, 0, 1);
    grid->addWidget(lbl_filecaption, 1, 0);
    grid->addWidget(lbl_file, 1, 1);
    grid->addWidget(lbl_sizecaption, 2, 0);
    grid->addWidget(lbl_size, 2, 1);
    grid->addWidget(progress, 3, 0, 1, 2);
    auto* numbers = new QHBoxLayout;
    numbers->addWidget(lbl_bytes);
    numbers->addStretch(1);
    numbers->addWidget(lbl_speed);
    grid->addLayout(numbers, 4, 0, 1, 2);
    grid->setColumnStretch(1, 1);

    lbl_status = label(pnl_status, "lbl_status");
    lbl_status->setWordWrap(true);
    lbl_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* statusLayout = new QHBoxLayout(pnl_status);
    statusLayout->setContentsMargins(10, 4, 10, 4);
    statusLayout->addWidget(lbl_status);

    auto* layout = new QVBoxLayout(Panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // The status line may take two or three lines (a kept part file).
    layout->addWidget(pnl_info);
    layout->addWidget(pnl_status, 1);

    lbl_sendercaption->setText(T(10));
    lbl_filecaption->setText(T(2));
    lbl_sizecaption->setText(T(3));
    // Each value label starts with the same placeholder text until fillLabels replaces it.
    for (QLabel* l : {lbl_sender, lbl_file, lbl_size})
        l->setText(T(4));
    // The callbacks are set before anything can start the transfer, so no early event is lost.
    wireTransfer();
    center();
}

TfTalvoSend::~TfTalvoSend()
{
    // The transfer goes while the labels its events reach still exist.
    delete DCCSend;
    DCCSend = nullptr;
}

// A function-local static returned by reference: assigning to Ask() replaces the question for
// every later window, which is how tests and the main window answer it.
std::function<int(const QString&, const QString&)>& TfTalvoSend::Ask()
{
    static std::function<int(const QString&, const QString&)> ask = [](const QString& text, const QString& title) {
        return AskPopup(text, title);
    };
    return ask;
}

std::function<bool(const QHostAddress&)>& TfTalvoSend::OwnAddress()
{
    static std::function<bool(const QHostAddress&)> own = [](const QHostAddress& a) { return IsOwnAddress(a); };
    return own;
}

std::function<qint64(const QString&)>& TfTalvoSend::FreeSpace()
{
    static std::function<qint64(const QString&)> free = [](const QString& dir) {
        const QStorageInfo disk(dir);
        // An invalid storage (for example a folder that does not exist) gives -1, which
        // StartIncomingOffer treats as unknown and skips the size check.
        return disk.isValid() ? disk.bytesAvailable() : qint64(-1);
    };
    return free;
}

QString TfTalvoSend::DownloadDirectory()
{
    QString dir = Settings::DccDownloadDirectory.StringOr(QString()).trimmed();
    // An empty or blank setting falls back to the default text and writes it back, so the next
    // call reads the stored value.
    if (dir.isEmpty()) {
        dir = Settings::DccDownloadDirectory.DefaultText();
        Settings::DccDownloadDirectory.WriteString(dir);
    }
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

int TfTalvoSend::PacketSize()
{
    const int n = Settings::DccPacketSize.Integer();
    // Zero or negative gives 1024; larger values are capped at the transfer's kMaxPacketSize.
    return n <= 0 ? 1024 : std::min(n, TTalvoDCCSend::kMaxPacketSize);
}

TfTalvoSend* TfTalvoSend::Open(TTalvo& session, TClientObject* connection, bool self, const QString& tid,
                               const QString& address, const QString& port, const QString& file, const QString& size)
{
    // An own offer of a file that is gone since: nothing to show.
    if (self && !QFileInfo(file).isFile())
        return nullptr;
    // The QPointer clears itself if the window is deleted while it starts, for example when a
    // question's answer closes it and FormClose frees it.
    QPointer<TfTalvoSend> w = new TfTalvoSend();
    // Shown before starting, so the questions of StartIncomingOffer appear over a visible transfer
    // window.
    w->show();
    if (self)
        w->StartOwnOffer(session, connection, tid, file, size);
    else
        w->StartIncomingOffer(session, connection, tid, address, port, file, size);
    // Null when the window was freed or hidden during the start; a refused offer keeps its window
    // open with the reason in the status line.
    return w && w->isVisible() ? w.data() : nullptr;
}

void TfTalvoSend::fillLabels(TTalvo& session, const QString& tid, const QString& fileName, const QString& size)
{
    lbl_sender->setText(session.LookupTidName(tid));
    lbl_file->setText(printable(fileName));
    lbl_size->setText(printable(size));
}

bool TfTalvoSend::StartOwnOffer(TTalvo& session, TClientObject* connection, const QString& tid, const QString& file,
                                const QString& size)
{
    const QString title = LangText(kConsole, 59);
    SetWindowCaption(this, title);
    const QFileInfo info(file);
    // A blank size is replaced by the file's size on disk.
    fillLabels(session, tid, info.fileName(), size.trimmed().isEmpty() ? QString::number(info.size()) : size);
    AddToWindowMenu(wk_OneToOne, title + u' ' + file);
    setStatus(T(11));
    DCCSend->setClientObject(connection);
    DCCSend->setBindAddress(session.BindAddress());
    DCCSend->setSndPacketSize(PacketSize());
    // The size text goes to the transfer as given, even when the label shows the disk size
    // instead.
    return DCCSend->StartSend(tid, file, size);
}

bool TfTalvoSend::StartIncomingOffer(TTalvo& session, TClientObject* connection, const QString& tid,
                                     const QString& address, const QString& port, const QString& file,
                                     const QString& size)
{
    const QString title = LangText(kConsole, 60);
    SetWindowCaption(this, title);
    AddToWindowMenu(wk_OneToOne, title + u' ' + printable(file));
    const QString dir = DownloadDirectory();
    // The directory is created before OfferedFileTarget resolves a name inside it; mkpath succeeds
    // if it already exists.
    QDir().mkpath(dir);
    QString why;
    const QString target = OfferedFileTarget(dir, file, &why);
    // A refused name is still shown (made printable in fillLabels) so the user sees what was
    // offered.
    fillLabels(session, tid, target.isEmpty() ? file : QFileInfo(target).fileName(), size);
    if (target.isEmpty()) {
        DebugOut(QStringLiteral("file transfer: offered name \"%1\" refused (%2)").arg(printable(file), why));
        FFailed = true;
        setStatus(DFormat(T(14), {printable(file)}));
        return false;
    }
    // A size that does not fit the disk is refused before anybody is asked.
    bool sized = false;
    // A size that is not a plain number leaves sized false; the disk check is then skipped and the
    // question shows the raw text.
    const qint64 bytes = size.trimmed().toLongLong(&sized);
    const qint64 free = FreeSpace()(dir);
    // Example: an offer of 5000000 bytes with 4000000 free is refused; with free -1 (unknown) it
    // goes on.
    if (sized && free >= 0 && bytes > free) {
        FFailed = true;
        setStatus(DFormat(T(20), {QFileInfo(target).fileName()}));
        return false;
    }
    // The file comes from where the partner's connection comes from. An offer
    // naming another address may point at a service (of this machine or of
    // the partner's network) that we would then save: that address is only
    // used when the user picks it in a question of its own, and never when
    // it is this machine's while the partner is elsewhere.
    bool v4 = false;
    const QHostAddress partnerHost(connection ? connection->PeerAddress() : QString());
    // An address with no IPv4 form, or no connection at all, leaves v4 false and the offer is
    // refused.
    const quint32 partnerV4 = partnerHost.toIPv4Address(&v4);
    if (!v4 || partnerV4 == 0) {
        DebugOut(
            QStringLiteral("file transfer: offer of \"%1\" without a partner connection refused").arg(printable(file)));
        FFailed = true;
        setStatus(DFormat(T(22), {QFileInfo(target).fileName()}));
        return false;
    }
    // Rebuilt from the number, so the partner address is in plain dotted form whatever PeerAddress
    // returned.
    const QString partner = QHostAddress(partnerV4).toString();
    QString connectTo = partner;
    const QString offered = TTalvoDCCSend::DottedAddress(address);
    const quint32 offeredV4 = offered.isEmpty() ? 0 : QHostAddress(offered).toIPv4Address();
    // 0.x.x.x, multicast and reserved addresses are nobody's: the partner's is used.
    const bool otherAddress =
        offeredV4 != 0 && (offeredV4 >> 24) != 0 && offeredV4 < 0xE0000000u && offeredV4 != partnerV4;
    // Refused only when the offered address is this machine's and the partner's is not; a partner
    // on this machine may name it.
    if (otherAddress && OwnAddress()(QHostAddress(offeredV4)) && !OwnAddress()(QHostAddress(partnerV4))) {
        DebugOut(
            QStringLiteral("file transfer: offer pointing at this machine (%1) from %2 refused").arg(offered, partner));
        FFailed = true;
        setStatus(DFormat(T(23), {QFileInfo(target).fileName(), offered}));
        return false;
    }
    // The offer itself is the user's to take: who, what and how large.
    QPointer<TfTalvoSend> self(this);
    const QString question =
        DFormat(LangText(kConsole, 108), {session.LookupTidName(tid), printable(QFileInfo(target).fileName()),
                                          sized ? QString::number(bytes) : printable(size)});
    if (Ask()(question, LangText(kConsole, 60)) != mrOk) {
        if (self) {
            DCCSend->Cancel();
            close();
        }
        return false;
    }
    if (!self)
        return false;
    if (otherAddress) {
        // A no here keeps connectTo on the partner's own address rather than ending the transfer.
        const int answer = Ask()(DFormat(LangText(kConsole, 109), {offered, partner, offered}), LangText(kConsole, 60));
        if (!self)
            return false;
        if (answer == mrOk)
            connectTo = offered;
    }
    const QFileInfo existing(target);
    // isSymLink catches a link whose target is missing, for which exists() is false.
    if (existing.exists() || existing.isSymLink()) {
        const int answer = Ask()(DFormat(LangText(kConsole, 61), {target}), LangText(kConsole, 62));
        if (!self)
            return false;
        if (answer != mrOk) {
            DCCSend->Cancel();
            close();
            return false;
        }
        // Only set after the user said yes to replacing the existing file.
        DCCSend->setAllowOverwrite(true);
    }
    setStatus(T(11));
    DCCSend->setClientObject(connection);
    DCCSend->setBindAddress(session.BindAddress());
    // connectTo is the partner's address unless the user chose the offered one.
    return DCCSend->StartReceive(tid, port, size, target, connectTo);
}

void TfTalvoSend::wireTransfer()
{
    TTalvoDCCSend& d = *DCCSend;
    d.OnConnect = [this](TTalvoCustomDCC&) {
        lbl_sendercaption->setText(T(10));
        setStatus(T(6));
    };
    d.OnDisconnect = [this](TTalvoCustomDCC&) {
        // A normal end after completion keeps the completed status; only an early disconnect
        // reports a failure.
        if (DCCSend->Complete())
            return;
        showProgress(true);
        QString text = T(5);
        // For a receive, the status names the part file left behind when there is one.
        if (DCCSend->Mode() == dm_receive && !DCCSend->PartFilename().isEmpty())
            text += u' ' + DFormat(T(12), {QFileInfo(DCCSend->PartFilename()).fileName()});
        FFailed = true;
        setStatus(text);
    };
    d.Oncancel = [this](TTalvoCustomDCC&) {
        // A failure reported before keeps its text instead of the plain cancelled message.
        if (!FFailed)
            setStatus(T(7));
    };
    d.OnCantOpenFile = [this](TTalvoDCCSend& s, const QString& file) {
        FFailed = true;
        QString text = DFormat(T(8), {file});
        // The part file is named only when it actually exists on disk.
        if (s.Mode() == dm_receive && !s.PartFilename().isEmpty() && QFileInfo::exists(s.PartFilename()))
            text += u' ' + DFormat(T(12), {QFileInfo(s.PartFilename()).fileName()});
        setStatus(text);
        if (s.Mode() == dm_receive) {
            // Shown after the socket event that found the problem.
            const QString message = QStringLiteral("Datei ") + file + QStringLiteral(" konnte nicht geöffnet werden!!");
            // Posted to the event loop so the message box opens after the socket event that found
            // the problem has returned.
            QTimer::singleShot(0, [message] {
                TTalvoBox* box = CreateTalvoBox(message, QString(), 0, QStringLiteral("TALVO"), biFehler);
                // The box frees itself when closed, since nothing else keeps it.
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->show();
            });
        }
    };
    d.OnProgress = [this](TTalvoDCCSend&, qint64 total, qint64 done, qint64 elapsed) {
        FTotal = total;
        FDone = done;
        FElapsed = elapsed;
        // Unforced, so most reports only store the numbers and the throttle in showProgress
        // decides when to draw.
        showProgress(false);
    };
    d.OnComplete = [this](TTalvoDCCSend& s) {
        // Both set to the file size so the bar ends full whatever the last progress report said.
        FTotal = FDone = s.FileSize();
        showProgress(true);
        setStatus(T(9));
    };
}

void TfTalvoSend::setStatus(const QString& text)
{
    lbl_status->setText(text);
}

void TfTalvoSend::showProgress(bool force)
{
    // Every block reports; the display follows at a pace the eye can read.
    if (!force && FShown.isValid() && FShown.elapsed() < kProgressEveryMs && FDone < FTotal)
        return;
    FShown.start();
    const qint64 total = FTotal, done = FDone, elapsedMs = FElapsed;
    // The bar counts in larger units when bytes would not fit its range
    // (a peer may offer any size).
    int shift = 0;
    // Example: 5368709120 bytes is larger than 2147483647, so shift becomes 10 and the bar counts
    // in units of 1024 bytes with maximum 5242880.
    while ((total >> shift) > std::numeric_limits<int>::max())
        shift += 10;
    progress->setMaximum(int(std::max<qint64>(total >> shift, 1)));
    // With total 0 the maximum is 1 and the value 1, so an empty file shows a full bar.
    progress->setValue(int(total == 0 ? 1 : (done >> shift)));
    lbl_bytes->setText(QString::number(done) + u'/' + QString::number(total));
    if (done > 0)
        lbl_speed->setText(
            DFormat(T(13), {QString::number(double(done) / 1.024 / double(std::max<qint64>(elapsedMs, 1)), 'f', 1)}));
}

void TfTalvoSend::FormClose(TCloseAction& action)
{
    // Closing frees the window and with it the transfer.
    action = caFree;
}
