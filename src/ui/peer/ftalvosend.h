#pragma once
// TfTalvoSend: the window of one peer file transfer, for both roles. The
// main window opens one for every offer (its OnDCCSend): for an own offer
// that the peer accepted it sends the file; for a peer's offer it receives
// it into the download directory. It shows the partner, the file and its
// size, a progress bar with the bytes so far and the speed, and a status
// line (language section UDccSend). Closing the window frees it and its
// transfer; a receive that did not finish leaves no part file (this
// protocol cannot continue a transfer).
//
//   TfTalvoSend::Open(session, connection, self, tid, address, port, file, size)
//
// Incoming offers land in DCC/DownloadDirectory (AppDir + "files" when the
// setting is empty; stored then). The offered name is reduced to a plain
// name inside that directory or refused (SafeOfferedFileName). The user is
// asked about the offer itself (partner, file, size; and, when the offer
// names another address than the one the partner's connection comes from,
// that too), an offer larger than the free space is refused, an existing
// file is replaced only after a second yes, and the transfer writes into a
// part file until it is complete, so nothing is truncated before.

#include "ui/widgets/vorlage.h"

#include <QElapsedTimer>
#include <functional>

class QHostAddress;
class QLabel;
class QProgressBar;
class TClientObject;
class TTalvo;
class TTalvoDCCSend;

class TfTalvoSend : public Tvorlage {
    Q_OBJECT
public:
    explicit TfTalvoSend(QWidget* owner = nullptr);
    ~TfTalvoSend() override;

    // Components.
    QWidget* pnl_info = nullptr;
    QWidget* pnl_status = nullptr;
    QLabel* lbl_sendercaption = nullptr;
    QLabel* lbl_sender = nullptr;
    QLabel* lbl_filecaption = nullptr;
    QLabel* lbl_file = nullptr;
    QLabel* lbl_sizecaption = nullptr;
    QLabel* lbl_size = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* lbl_bytes = nullptr;
    QLabel* lbl_speed = nullptr;
    QLabel* lbl_status = nullptr;
    // The transfer; freed with the window.
    TTalvoDCCSend* DCCSend = nullptr;

    // What the main window does on OnDCCSend: opens the window for an own
    // offer (self) or for the peer's, and starts the transfer. Null when no
    // window stays open: an own offer whose file is gone, or an existing
    // target the user did not want replaced.
    static TfTalvoSend* Open(TTalvo& session, TClientObject* connection, bool self, const QString& tid,
                             const QString& address, const QString& port, const QString& file, const QString& size);

    // The two roles; false when the transfer did not start (the status line
    // says why). StartIncomingOffer closes the window when the user does
    // not want an existing file replaced.
    bool StartOwnOffer(TTalvo& session, TClientObject* connection, const QString& tid, const QString& file,
                       const QString& size);
    bool StartIncomingOffer(TTalvo& session, TClientObject* connection, const QString& tid, const QString& address,
                            const QString& port, const QString& file, const QString& size);

    // DCC/DownloadDirectory, with a trailing '/'; AppDir + "files" is stored
    // and used when the setting is empty.
    static QString DownloadDirectory();
    // DCC/PacketSize, 1 to 8096; 0 or less gives the transfer's default.
    static int PacketSize();
    // How the window asks (OK = 1); the main window and tests answer here.
    static std::function<int(const QString& text, const QString& title)>& Ask();
    // Whether an address is this machine's; tests set their own.
    static std::function<bool(const QHostAddress& address)>& OwnAddress();
    // The bytes free in a folder (-1: unknown); tests set their own.
    static std::function<qint64(const QString& dir)>& FreeSpace();

    void FormClose(TCloseAction& action) override;

private:
    void fillLabels(TTalvo& session, const QString& tid, const QString& fileName, const QString& size);
    void wireTransfer();
    void setStatus(const QString& text);
    void showProgress(bool force);

    QElapsedTimer FShown;                       // since the last progress display
    qint64 FTotal = 0, FDone = 0, FElapsed = 0; // the last progress report
    bool FFailed = false;                       // a more telling status than "cancelled" is shown
};
