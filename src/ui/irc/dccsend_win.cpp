/*
 * Builds and drives the window of one DCC file transfer, in either direction. The constructor lays
 * out caption and value label pairs, a progress bar and a status label, and creates the owned
 * TDCCSend with the configured packet size and send-ahead. wire() turns the transfer's events into
 * status text and progress. OpenOwn checks that the file exists and then offers it. OpenIncoming
 * first refuses unusable offers without showing any window; then it shows the window and asks the
 * user through Ask() about accepting, overwriting and resuming. Each question runs the event loop,
 * so the window and the session are checked again through QPointer afterwards.
 */
#include "ui/irc/dccsend_win.h"

#include "config/dformat.h"
#include "config/diag.h"
#include "config/lang.h"
#include "config/settings.h"
#include "config/skinconfig.h"
#include "irc/dcc.h"
#include "irc/tomirc.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/skincolor.h"
#include "ui/widgets/talvobox.h"
#include "ui/widgets/windowmenus.h"

#include <QBoxLayout>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTimer>
#include <limits>

namespace {
const QString kSection = QStringLiteral("UDccSend");
// The shortest time between two progress repaints, unless the update is forced or the transfer has
// reached its total.
constexpr int kProgressEveryMs = 100;

QString T(int n)
{
    return LangText(kSection, n);
}

// Reads from the "channels" language section, which holds the caption and offer-question texts
// used here.
QString C(int n)
{
    return LangText(QStringLiteral("channels"), n);
}

// A stranger's text in a label: control characters as '?'.
QString printable(QString s)
{
    // Other_Control covers the C0 and C1 control characters, so a tab or newline in a nick or file
    // name shows as '?' instead of breaking the label; every other character passes unchanged.
    for (QChar& c : s)
        if (c.category() == QChar::Other_Control)
            c = u'?';
    return s;
}

// Every label is plain text, so nothing the partner sends is taken as rich text; the bold ones are
// the captions.
QLabel* label(QWidget* parent, const char* name, bool bold = false)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setTextFormat(Qt::PlainText);
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}
} // namespace

TfDccSend::TfDccSend(QWidget* owner) : Tvorlage(owner, QStringLiteral("fDccSend"))
{
    resize(390, 200);
    // Parented to the window, but the destructor deletes it explicitly before the child labels go.
    DCCSend = new TDCCSend(this);
    DCCSend->setSndPacketSize(PacketSize());
    DCCSend->setSendAhead(Settings::DccSendAhead.Bool());

    pnl_info = new QWidget(Panel);
    pnl_info->setObjectName(QStringLiteral("pnl_info"));
    pnl_info->setAutoFillBackground(true);
    QPalette pal = pnl_info->palette();
    pal.setColor(QPalette::Window, TColorToQColor(SkinColors().ContentColor));
    pal.setColor(QPalette::WindowText, TColorToQColor(SkinColors().ContentTextColor));
    pnl_info->setPalette(pal);

    lbl_nickcaption = label(pnl_info, "lbl_nickcaption", true);
    lbl_nick = label(pnl_info, "lbl_nick");
    lbl_filecaption = label(pnl_info, "lbl_filecaption", true);
    lbl_file = label(pnl_info, "lbl_file");
    lbl_sizecaption = label(pnl_info, "lbl_sizecaption", true);
    lbl_size = label(pnl_info, "lbl_size");
    lbl_packetcaption = label(pnl_info, "lbl_packetcaption", true);
    lbl_packet = label(pnl_info, "lbl_packet");
    lbl_file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    progress = new QProgressBar(pnl_info);
    progress->setObjectName(QStringLiteral("progress"));
    progress->setTextVisible(false);
    progress->setFixedHeight(14);
    lbl_bytes = label(pnl_info, "lbl_bytes");
    lbl_status = label(pnl_info, "lbl_status");
    lbl_status->setWordWrap(true);

    auto* grid = new QGridLayout(pnl_info);
    grid->setContentsMargins(10, 8, 10, 6);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    int row = 0;
    // Each caption takes column 0 and its value column 1 of the same row. After the four pairs row
    // is 4, so the progress bar, the byte count and the status each span both columns on rows 4, 5
    // and 6.
    for (auto [caption, value] : {std::pair{lbl_nickcaption, lbl_nick}, std::pair{lbl_filecaption, lbl_file},
                                  std::pair{lbl_sizecaption, lbl_size}, std::pair{lbl_packetcaption, lbl_packet}}) {
        grid->addWidget(caption, row, 0);
        grid->addWidget(value, row++, 1);
    }
    grid->addWidget(progress, row++, 0, 1, 2);
    grid->addWidget(lbl_bytes, row++, 0, 1, 2);
    grid->addWidget(lbl_status, row++, 0, 1, 2);
    // Column 1 takes the spare width, and the empty row after the status takes the spare height,
    // so the rows stay packed at the top.
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(row, 1);
    auto* layout = new QVBoxLayout(Panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pnl_info);

    lbl_nickcaption->setText(T(1));
    lbl_filecaption->setText(T(2));
    lbl_sizecaption->setText(T(3));
    lbl_packetcaption->setText(T(15));
    // The value labels show a placeholder until fill() runs.
    for (QLabel* l : {lbl_nick, lbl_file, lbl_size})
        l->setText(T(4));
    // Shows the packet size the transfer really uses, that is, after the clamping in PacketSize().
    lbl_packet->setText(QString::number(DCCSend->SndPacketSize()));
    wire();
    center();
}

TfDccSend::~TfDccSend()
{
    // The transfer goes while the labels its events reach still exist.
    delete DCCSend;
    DCCSend = nullptr;
}

std::function<int(const QString&, const QString&, const QString&)>& TfDccSend::Ask()
{
    // The default asks through the peer popup. Every question in OpenIncoming goes through the
    // function stored here, so tests replace it through the returned reference.
    static std::function<int(const QString&, const QString&, const QString&)> ask =
        [](const QString& text, const QString& title, const QString& tid) { return AskPeerPopup(text, title, tid); };
    return ask;
}

QString TfDccSend::DownloadDirectory()
{
    // A blank setting falls back to the default. The trailing '/' lets callers append a file name
    // directly.
    QString dir = Settings::DccDownloadDirectory.StringOr(QString()).trimmed();
    if (dir.isEmpty())
        dir = Settings::DccDownloadDirectory.DefaultText();
    if (!dir.endsWith(u'/'))
        dir += u'/';
    QDir().mkpath(dir);
    return dir;
}

int TfDccSend::PacketSize()
{
    const int n = Settings::DccPacketSize.Integer();
    // For example 0 or -5 gives 512, 4096 stays 4096, and anything above TDCCSend::kMaxPacketSize
    // is cut down to it.
    return n <= 0 ? 512 : std::min(n, TDCCSend::kMaxPacketSize);
}

TfDccSend* TfDccSend::OpenOwn(TTomIRC& irc, const QString& nick, const QString& file, const QString& size)
{
    const QFileInfo info(file);
    // Only an existing regular file can be offered; a directory or a missing path returns null and
    // opens nothing.
    if (!info.isFile())
        return nullptr;
    // The QPointer becomes null if the window is destroyed during the calls below, which is why it
    // is tested again after Offer.
    QPointer<TfDccSend> w = new TfDccSend();
    w->show();
    bool ok = false;
    const qint64 n = size.toLongLong(&ok);
    // The caller's size is shown only when it parses and lies between 0 and the file's real size.
    // For example, "abc" or a size larger than the file shows the file's own byte count.
    w->fill(nick, info.fileName(), ok && n >= 0 && n <= info.size() ? n : info.size());
    SetWindowCaption(w, C(62));
    w->AddToWindowMenu(wk_OneToOne, C(62) + u' ' + nick);
    w->setStatus(T(11));
    w->DCCSend->setIRC(&irc);
    // The file keeps its name on disk; the offer carries it with '_' for
    // blanks.
    if (const QString a = TCustomDCC::DottedAddress(Settings::DccOfferAddress.String()); !a.isEmpty())
        w->DCCSend->setOfferAddress(a);
    // If the offer fails, the status shows the refusal when there is one; otherwise it keeps the
    // waiting text. A successful offer whose address was guessed shows that address instead.
    if (!w->DCCSend->Offer(nick, file, size)) {
        if (w && !w->DCCSend->Refusal().isEmpty())
            w->setStatus(DFormat(T(19), {w->DCCSend->Refusal()}));
    } else if (w && w->DCCSend->OfferAddressGuessed()) {
        w->setStatus(DFormat(LangText(QStringLiteral("UDCCChat"), 8), {w->DCCSend->OfferedAddress()}));
    }
    // Null if the window was destroyed meanwhile.
    return w.data();
}

TfDccSend* TfDccSend::OpenIncoming(TTomIRC& irc, const QString& nick, const QString& address, const QString& port,
                                   const QString& file, const QString& size, QString* refusal)
{
    // Offers that come while the user is being asked ask too (the question
    // runs the event loop); a flood of them stops here.
    static int asking = 0;
    // The directory is resolved, and so created, before any check, so even a refused offer leaves
    // it in place.
    const QString dir = DownloadDirectory();
    QString why;
    // DccTargetPath returns an empty path and fills why when the name cannot be placed inside dir.
    const QString target = DccTargetPath(dir, file, &why);
    // Only one of these reasons is kept, in the order shown, and any of them replaces a reason
    // already left by DccTargetPath.
    if (asking >= kMaxAsking)
        why = QStringLiteral("too many offers waiting for an answer");
    else if (!TCustomDCC::ProxyUsable(irc.Socks()))
        why = QStringLiteral("the IRC connection's proxy settings are not usable");
    else if (!target.isEmpty() && TDCCSend::FileInUse(target))
        why = QStringLiteral("another transfer uses this file");
    // Short-circuit evaluation means DccOfferUsable runs only when nothing earlier refused. It
    // checks the address, port and size against dir and fills why itself.
    if (!why.isEmpty() || target.isEmpty() || !DccOfferUsable(address, port, size, dir, &why, DccServerIsHere(irc))) {
        DebugOut(QStringLiteral("DCC: offer of \"%1\" from %2 refused (%3)").arg(printable(file), nick, why));
        if (refusal)
            *refusal = DFormat(T(17), {printable(file), printable(nick), why});
        return nullptr;
    }
    // The question runs the event loop: the session may go meanwhile.
    QPointer<TTomIRC> session(&irc);
    QPointer<TfDccSend> w = new TfDccSend();
    // An unparsable size shows as 0 here.
    w->fill(nick, QFileInfo(target).fileName(), size.toLongLong());
    w->show();
    const QString tid = QStringLiteral("dcc:") + nick;
    ++asking;
    // The guard decrements on every return path, so the counter holds only the questions still
    // open. With kMaxAsking at 3, a fourth offer that arrives while three questions are open is
    // refused.
    const auto done = qScopeGuard([] { --asking; });
    int answer = Ask()(nick + u' ' + C(190) + u' ' + printable(file) + QStringLiteral(". ") + C(191),
                       QStringLiteral("DCC File Send"), tid);
    // The overwrite question comes only after a yes and only for an existing target. Its answer
    // replaces the first one, so a no cancels the whole offer.
    if (w && answer == mrOk && QFileInfo::exists(target)) {
        answer = Ask()(DFormat(T(16), {target}), QStringLiteral("DCC File Send"), tid);
        if (w)
            w->DCCSend->setAllowOverwrite(true);
    }
    // A part of the file from an earlier transfer: continued only when the
    // user says so (its bytes must be this file's); otherwise a new part.
    const QFileInfo earlier(target + QStringLiteral(".part"));
    bool sized = false;
    const qint64 offered = size.trimmed().toLongLong(&sized);
    // Resume is asked only for a non-empty regular .part file that is not a symlink and is smaller
    // than a size that parses. A 4000-byte part against an offer of 10000 asks; a part of 10000
    // does not.
    if (w && answer == mrOk && earlier.isFile() && !earlier.isSymLink() && earlier.size() > 0 && sized &&
        earlier.size() < offered) {
        const int resume =
            Ask()(DFormat(T(21), {QString::number(earlier.size())}), QStringLiteral("DCC File Send"), tid);
        if (w)
            w->DCCSend->setAllowResume(resume == mrOk);
    }
    // The window was closed during a question, so nothing remains to return.
    if (!w)
        return nullptr;
    // On a no, or when the session went away, the window closes and FormClose frees it.
    if (answer != mrOk || !session) {
        w->close();
        return nullptr;
    }
    SetWindowCaption(w, C(63));
    w->AddToWindowMenu(wk_OneToOne, C(63) + u' ' + nick);
    w->setStatus(T(11));
    w->DCCSend->setIRC(session);
    // A failed start sets FFailed, so a later cancel event does not overwrite this status.
    if (!w->DCCSend->Receive(nick, port, size, target, address, file)) {
        w->FFailed = true;
        w->setStatus(w->DCCSend->Refusal().isEmpty() ? DFormat(T(8), {target})
                                                     : DFormat(T(19), {w->DCCSend->Refusal()}));
    } else if (w->DCCSend->Resuming()) {
        // Shows how many bytes the part file already holds, so the user sees where the transfer
        // continues.
        w->setStatus(DFormat(T(18), {QString::number(QFileInfo(w->DCCSend->PartFilename()).size())}));
    }
    return w.data();
}

void TfDccSend::fill(const QString& nick, const QString& file, qint64 size)
{
    lbl_nick->setText(printable(nick));
    lbl_file->setText(printable(file));
    lbl_size->setText(QString::number(size));
}

void TfDccSend::wire()
{
    TDCCSend& d = *DCCSend;
    d.OnConnect = [this](TCustomDCC&) { setStatus(T(6)); };
    d.OnStrangerRefused = [this](TCustomDCC& s, const QString& from) {
        // Names the refused source and the partner address the transfer expected.
        setStatus(DFormat(LangText(QStringLiteral("UDCCChat"), 9), {from, s.PartnerAddress()}));
    };
    // Every block's report goes through the throttle in showProgress.
    d.OnProgress = [this](TDCCSend&, qint64 total, qint64 done, qint64) { showProgress(total, done, false); };
    d.OnComplete = [this](TDCCSend& s) {
        // Forced, so the full bar shows even within the 100 ms pause.
        showProgress(s.FileSize(), s.FileSize(), true);
        setStatus(T(9));
    };
    d.OnDisconnect = [this](TCustomDCC&) {
        // A disconnect after completion keeps the completion text.
        if (DCCSend->Complete())
            return;
        FFailed = true;
        QString text = T(5);
        // When receiving, names the part file left behind for a later resume.
        if (DCCSend->Mode() == TDCCSend::dm_receive && QFileInfo::exists(DCCSend->PartFilename()))
            text += u' ' + DFormat(T(12), {QFileInfo(DCCSend->PartFilename()).fileName()});
        setStatus(text);
    };
    d.Oncancel = [this](TCustomDCC&) {
        // After a failure the failure text stays, instead of the cancel text.
        if (!FFailed)
            setStatus(T(7));
    };
    d.OnCantOpenFile = [this](TDCCSend& s, const QString& file) {
        FFailed = true;
        setStatus(DFormat(T(8), {file}));
        if (s.Mode() == TDCCSend::dm_receive) {
            // Shown after the socket event that found the problem.
            const QString message = QStringLiteral("Datei ") + file + QStringLiteral(" konnte nicht geöffnet werden!!");
            // WA_DeleteOnClose frees the box once the user closes it.
            QTimer::singleShot(0, [message] {
                TTalvoBox* box = CreateTalvoBox(message, QString(), 0, QStringLiteral("TALVO"), biFehler);
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->show();
            });
        }
    };
}

void TfDccSend::setStatus(const QString& text)
{
    lbl_status->setText(text);
}

void TfDccSend::showProgress(qint64 total, qint64 done, bool force)
{
    // Every block reports; the display follows at a pace the eye can read.
    if (!force && FShown.isValid() && FShown.elapsed() < kProgressEveryMs && done < total)
        return;
    FShown.start();
    int shift = 0; // the bar counts in larger units when bytes do not fit its range
    // Shifts in steps of 10, that is by 1024, until total fits an int. A 5 GiB total needs shift
    // 10, giving a maximum of 5242880.
    while ((total >> shift) > std::numeric_limits<int>::max())
        shift += 10;
    // The maximum is at least 1, so an empty file still has a range. With total 0 the value is 1,
    // which shows a full bar.
    progress->setMaximum(int(std::max<qint64>(total >> shift, 1)));
    progress->setValue(int(total == 0 ? 1 : (done >> shift)));
    lbl_bytes->setText(QString::number(done) + u'/' + QString::number(total));
}

void TfDccSend::FormClose(TCloseAction& action)
{
    // caFree frees the window, and through the destructor its transfer.
    action = caFree;
}
