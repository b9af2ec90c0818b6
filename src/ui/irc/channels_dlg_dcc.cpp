// The chat-room dialog's part in DCC: own /DCC commands and the member
// list's Send File open their windows at once; offers that arrive open
// theirs from the event loop (a send asks the user first), never inside the
// session's receive handler.
#include "config/dformat.h"
#include "config/lang.h"
#include "irc/dcc.h"
#include "irc/tomirc.h"
#include "ui/irc/channels_dlg.h"
#include "ui/irc/channels_dlg_p.h"
#include "ui/irc/dccchat_win.h"
#include "ui/irc/dccsend_win.h"
#include "ui/irc/ircwindowhost.h"
#include "ui/widgets/richchat.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

using namespace channels;

void Tchannels_dlg::wireDcc()
{
    TTomIRC& s = *IRC;
    const auto refused = [this](const QString& why) {
        if (why.isEmpty())
            return;
        SetStatus(why);
        status->AddText(QStringLiteral("\002\0034") + why);
    };
    s.OnDCCChat = [this, refused](TTomIRC& irc, bool self, const QString& nick, const QString& addr,
                                  const QString& port) {
        QApplication::beep();
        SetStatus(Text(64) + u' ' + nick + u' ' + addr + u' ' + port);
        if (self) {
            TfDccChat::OpenOwn(irc, nick);
            return;
        }
        QPointer<TTomIRC> session(&irc);
        QTimer::singleShot(0, this, [session, nick, addr, port, refused] {
            QString why;
            if (session && !TfDccChat::OpenIncoming(*session, nick, addr, port, &why))
                refused(why);
        });
    };
    s.OnDCCSend = [this, refused](TTomIRC& irc, bool self, const QString& nick, const QString& addr,
                                  const QString& port, const QString& file, const QString& size) {
        if (self) {
            // A file given that is not there is said; without one, nothing
            // is offered.
            if (QFileInfo(file).isFile())
                TfDccSend::OpenOwn(irc, nick, file, size);
            else if (!file.isEmpty())
                refused(DFormat(Text(1048), {file}));
            return;
        }
        QApplication::beep();
        QPointer<TTomIRC> session(&irc);
        QTimer::singleShot(0, this, [session, nick, addr, port, file, size, refused] {
            QString why;
            if (session && !TfDccSend::OpenIncoming(*session, nick, addr, port, file, size, &why))
                refused(why);
        });
    };
    s.OnDCCResume = [](TTomIRC& irc, const QString& nick, const QString& kind, const QString& file, const QString& port,
                       const QString& position) { TDCCSend::HandleResumeCtcp(&irc, nick, kind, file, port, position); };
    IrcWindowHost().DCCSendFile = [](TTomIRC& irc, const QString& nick, const QString& file, qint64 size) {
        TfDccSend::OpenOwn(irc, nick, file, QString::number(size));
    };
}
