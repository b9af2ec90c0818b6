#pragma once
// TTalvoChat binds a peer chat window's input memo and output view to a peer
// connection: it shows received and sent messages, and turns the input keys
// into MSG lines, the formatting codes and the input history.

#include "chat/chatcontrols.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>

class TTalvoChat : public QObject {
public:
    explicit TTalvoChat(QObject* parent = nullptr);
    // Closing the chat (destroying it) tells the connection; a chat
    // connection then closes.
    ~TTalvoChat() override;

    const QString& TID() const { return FTID; }
    void setTID(const QString& v) { FTID = v; }
    const QString& TidName() const { return FTidName; }
    void setTidName(const QString& v) { FTidName = v; }
    const QString& OwnTid() const { return FOwnTid; }
    void setOwnTid(const QString& v) { FOwnTid = v; }

    IChatInput* InputMemo() const { return FInput.get(); }
    // Installs the chat key handler on the memo (and removes it from the
    // previous one).
    void setInputMemo(IChatInput* memo);
    IChatView* OutputColorMemo() const { return FOutput.get(); }
    void setOutputColorMemo(IChatView* view) { FOutput.reset(view); }

    const QStringList& History() const { return FHistory; }
    int HistoryIndex() const { return FHistoryIndex; }
    bool Connected() const { return bool(FSend); }

    // Shows a message of sender (a TID) in the output view.
    void Receive(const QString& sender, const QString& text);
    // The key-down handler of the input memo; true when the key is consumed.
    bool HandleKey(int key, Qt::KeyboardModifiers modifiers);

    // Delay between the first message and the first avatar tag (ms).
    void setFirstTagDelay(int ms) { FTagTimer.setInterval(ms); }

    std::function<void(TTalvoChat& sender, const QString& astr)> OnIncommingMessage;
    std::function<void(TTalvoChat& sender)> onSessionCloses;

    // Used by the connection that binds this chat.
    using SendFn = std::function<void(const QString& verb, const QString& data)>;
    using LookupFn = std::function<QString(const QString& tid)>;
    void attachConnection(SendFn send, LookupFn lookup, std::function<void()> closed);
    void detachConnection();

private:
    void sendAvatarTag();

    QString FTID, FTidName, FOwnTid;
    TControlRef<IChatInput> FInput;
    TControlRef<IChatView> FOutput;
    QStringList FHistory;
    int FHistoryIndex = -1;
    bool FFirstMessage = true;
    SendFn FSend;
    LookupFn FLookup;
    std::function<void()> FClosed;
    QTimer FTagTimer;
};
