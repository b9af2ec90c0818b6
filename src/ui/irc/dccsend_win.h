#pragma once
// TfDccSend: the window of one IRC DCC file transfer, both directions. The
// chat-room dialog opens one for the user's own /DCC SEND (or the member
// list's Send File) and for every offer that arrives and the user takes. It
// shows the partner, the file, its size and the packet size, a progress bar
// with bytes done / total, and a status line (language section UDccSend).
// Closing the window frees it and its transfer.
//
//   TfDccSend::OpenOwn(irc, nick, file, size)
//   TfDccSend::OpenIncoming(irc, nick, address, port, file, size)
//
// An own file whose name has blanks is offered under '_' names and keeps
// its name on disk. An offer that arrives is checked before anybody is
// asked: its name must stay in DCC/DownloadDirectory, its address and port
// must be usable and its size must fit the free space; then the user is
// asked, and asked again before an existing file is replaced. A part file
// from an earlier, cut transfer of the same name is continued when the
// sender agrees (DCC RESUME).

#include "ui/widgets/vorlage.h"

#include <QElapsedTimer>

class QLabel;
class QProgressBar;
class TDCCSend;
class TTomIRC;

class TfDccSend : public Tvorlage {
    Q_OBJECT
public:
    explicit TfDccSend(QWidget* owner = nullptr);
    ~TfDccSend() override;

    QWidget* pnl_info = nullptr;
    QLabel *lbl_nickcaption = nullptr, *lbl_nick = nullptr;
    QLabel *lbl_filecaption = nullptr, *lbl_file = nullptr;
    QLabel *lbl_sizecaption = nullptr, *lbl_size = nullptr;
    QLabel *lbl_packetcaption = nullptr, *lbl_packet = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* lbl_bytes = nullptr;
    QLabel* lbl_status = nullptr;
    TDCCSend* DCCSend = nullptr; // freed with the window

    // Null when no window stays open (the file is gone; the offer was
    // refused or declined; ask: the user's answer, for tests).
    static TfDccSend* OpenOwn(TTomIRC& irc, const QString& nick, const QString& file, const QString& size);
    static TfDccSend* OpenIncoming(TTomIRC& irc, const QString& nick, const QString& address, const QString& port,
                                   const QString& file, const QString& size, QString* refusal = nullptr);

    // Offers whose question may be open at once.
    static constexpr int kMaxAsking = 3;
    // DCC/DownloadDirectory with a trailing '/', created when missing.
    static QString DownloadDirectory();
    // DCC/PacketSize: 0 or missing gives 512, at most 8096.
    static int PacketSize();
    // How the window asks (OK = 1); tests answer here.
    static std::function<int(const QString& text, const QString& title, const QString& tid)>& Ask();

    void FormClose(TCloseAction& action) override;

private:
    void wire();
    void fill(const QString& nick, const QString& file, qint64 size);
    void setStatus(const QString& text);
    void showProgress(qint64 total, qint64 done, bool force);

    QElapsedTimer FShown;
    bool FFailed = false;
};
