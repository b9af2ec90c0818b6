// Requests to the main window: its own queued messages and the remote
// requests of other programs (and, with test hooks on, of test scripts).
#include "ui/main/form_main.h"

#include "packages/packageimport.h"

#include <QFileInfo>
#include <utility>

#include "config/codec.h"
#include "config/fields.h"
#include "config/inichecker.h"
#include "config/lang.h"
#include "messenger/memoinbox.h"
#include "netutil/inetdetector.h"
#include "session/clientobject.h"
#include "session/talvo.h"
#include "session/talvochat.h"
#include "ui/peer/fpriv.h"
#include "ui/widgets/avataranimator.h"
#include "ui/widgets/messagepopup.h"

#include "ui/widgets/avatarmemo.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/listboxwsb.h"
#include "ui/widgets/richchat.h"
#include "ui/widgets/talvobox.h"
#include <QCoreApplication>
#include <QKeyEvent>
#include <QSystemTrayIcon>

// --- messages ---------------------------------------------------------------------

void Tform_main::PostMainMessage(int message, quint32 param)
{
    QMetaObject::invokeMethod(
        this, [this, message, param] { HandleMainMessage(message, param); }, Qt::QueuedConnection);
}

void Tform_main::HandleMainMessage(int message, quint32 param)
{
    switch (message) {
    case wmNews:
        ShowNewsPending = false;
        if (OnOpenNews)
            OnOpenNews();
        break;
    case wmConnect: {
        const bool active = InetDetector->Active();
        ConnectAction();
        InetDetector->SetActive(active);
        break;
    }
    case wmUpdateCheck:
        if (!UpdateCheckPending || !HasAccount || !IsInternetConnected())
            break;
        UpdateCheckPending = false;
        if (OnUpdateCheck)
            OnUpdateCheck();
        break;
    case wmPackageImport: {
        // Each file once: a later request brings only its own.
        const QStringList files = std::exchange(CommandLine, {});
        for (const QString& f : files)
            if (OnImportPackage)
                OnImportPackage(f);
        break;
    }
    case wmOpenMessenger:
        // Another program asks for a window: the program comes back first.
        if (isMinimized() || (RxTrayIcon && RxTrayIcon->isVisible()))
            restoreFromTray();
        OpenMessenger(int(param & 0xFF));
        break;
    default:
        break;
    }
}

namespace {
// Requests that script the client for end-to-end tests and demos; answered
// only when the client runs with TALVO_TEST_HOOKS=1.
constexpr quint32 kHookChat = 0x7001;     // data: TID - the buddy menu's Chat
constexpr quint32 kHookType = 0x7002;     // data: TID \1 text - typed into that chat window, then Enter
constexpr quint32 kHookReadChat = 0x7003; // data: TID - answers output text \1 partner avatar
constexpr quint32 kHookAnswerOk = 0x7004; // answers open question popups with OK, boxes with Yes

TfPriv* chatWindowFor(const QString& tid)
{
    for (Tvorlage* w : Tvorlage::AllTemplates())
        if (auto* p = qobject_cast<TfPriv*>(w); p && p->TalvoChat() && p->TalvoChat()->TID() == tid)
            return p;
    return nullptr;
}
} // namespace

std::optional<TRemoteAnswer> Tform_main::HandleRemoteRequest(const TRemoteRequest& r)
{
    if (r.Message >= kHookChat && r.Message <= kHookAnswerOk) {
        if (qEnvironmentVariable("TALVO_TEST_HOOKS") != QLatin1String("1"))
            return std::nullopt;
        const QString data = FromAnsi(r.Data);
        const QString tid = FieldOf(data, QChar(1), 1);
        if (r.Message == kHookAnswerOk) {
            // Question popups get OK; message boxes their Yes (or OK).
            const QList<TMessagePopup*> open = TMessagePopup::OpenPopups();
            QList<QPointer<TTalvoBox>> boxes;
            for (Tvorlage* w : Tvorlage::AllTemplates())
                if (auto* b = qobject_cast<TTalvoBox*>(w); b && b->isVisible())
                    boxes << b;
            later([open, boxes] {
                for (TMessagePopup* p : open)
                    if (TMessagePopup::OpenPopups().contains(p) && p->OkButton)
                        p->OkButton->click();
                for (const QPointer<TTalvoBox>& b : boxes)
                    for (qsizetype i = 0; b && i < b->Buttons.size(); ++i)
                        if (b->ButtonResults.value(i) == Tvorlage::mrYes ||
                            b->ButtonResults.value(i) == Tvorlage::mrOk) {
                            b->Buttons[i]->click();
                            break;
                        }
            });
            return TRemoteAnswer{quint32(open.size() + boxes.size()), {}};
        }
        if (r.Message == kHookChat) {
            later([this, tid] {
                if (SelectTid(tid))
                    ChatWithSelected();
            });
            return TRemoteAnswer{1, {}};
        }
        TfPriv* w = chatWindowFor(tid);
        if (!w)
            return TRemoteAnswer{0, {}};
        if (r.Message == kHookType) {
            const QString text = TailAfter(data, QChar(1), 1);
            QPointer<TfPriv> pw(w);
            later([pw, text] {
                if (!pw)
                    return;
                pw->eingabe->setPlainText(text);
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
                QCoreApplication::sendEvent(pw->eingabe, &press);
                QCoreApplication::sendEvent(pw->eingabe, &release);
            });
            return TRemoteAnswer{1, {}};
        }
        return TRemoteAnswer{1, ToAnsi(w->ausgabe->toPlainText() + QChar(1) + w->remote_avatar->AvatarName())};
    }
    if (r.Message == kMsgPackageFile) {
        // Only a package file that exists, by its absolute path, and only
        // when the program would import one given on its command line.
        const QString path = QString::fromUtf8(r.Data);
        const QFileInfo info(path);
        if (!HasAccount || !info.isAbsolute() || !info.isFile() || PackageKindOf(path) == TPackageKind::None)
            return TRemoteAnswer{0, {}};
        CommandLine << info.absoluteFilePath();
        PostMainMessage(wmPackageImport);
        return TRemoteAnswer{1, {}};
    }
    if (r.Message == kMsgOpenMessenger) {
        PostMainMessage(wmOpenMessenger, r.Param);
        return std::nullopt;
    }
    if (r.Message != kMsgCopyData || r.DwData != 1)
        return std::nullopt;
    Ui.Beep();
    QByteArray data;
    for (int i = 0; i < list_user->count(); ++i)
        data += ToAnsi(list_user->item(i)->data(Qt::UserRole).toString()) + ';';
    data += '\0';
    return TRemoteAnswer{257, data};
}
