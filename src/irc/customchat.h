#pragma once
// A conversation of the IRC session bound to its window's controls: the
// output view, the input memo (whose keys the chat object handles: control
// characters, Enter to send, the input history) and, for rooms, the member
// list. The session finds chat objects by name and hands them their lines.
// The chat object owns none of the controls; a control that goes away is
// simply forgotten.

#include "chat/chatcontrols.h"
#include "chat/chatlog.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <Qt>

class TTomIRC;

class TCustomChat : public QObject {
public:
    ~TCustomChat() override;

    const QString& NickorRoomName() const { return FNickorRoomName; }
    void setNickorRoomName(const QString& name)
    {
        FNickorRoomName = name;
        FLog.SetName(name);
    }

    // Setting the session registers the chat with it (and unregisters it from
    // the previous one); nullptr detaches it.
    TTomIRC* IRC() const { return FIRC; }
    void setIRC(TTomIRC* irc);

    // Attaching a memo installs this chat's key handler on it.
    IChatInput* InputMemo() const { return FInput.get(); }
    void setInputMemo(IChatInput* memo);
    IChatView* OutputColorMemo() const { return FView.get(); }
    void setOutputColorMemo(IChatView* view) { FView.reset(view); }

    // The chat log: <ProtokollfileDir>/<NickorRoomName>.txt. Logging switches
    // itself off when the log cannot be opened or written.
    const QString& ProtokollfileDir() const { return FLog.Directory(); }
    void setProtokollfileDir(const QString& dir) { FLog.SetDirectory(dir); }
    bool EnableProtokoll() const { return FLog.Enabled(); }
    void setEnableProtokoll(bool on) { FLog.SetEnabled(on); }

    // Shows a received or echoed line: "<nick> text" in the view, where nick
    // is sender up to its first '!'; a line the server dates a minute or
    // more back gets its time in front (TTomIRC::StampText).
    virtual void AddLine(const QString& sender, const QString& text);

    // The key handler installed on the input memo; true when the key is used.
    bool HandleKey(int key, Qt::KeyboardModifiers modifiers);
    // The last 100 texts sent from the memo, oldest first.
    const QStringList& History() const { return FHistory; }
    int HistoryIndex() const { return FHistoryIndex; }

protected:
    enum Kind { RoomKind, PrivKind };
    TCustomChat(Kind kind, QObject* parent);
    // Writes a displayed message to the log when logging is on.
    void logLine(const QString& nick, const QString& text, const QString& stamp = QString());

private:
    friend class TTomIRC;
    Kind FKind;
    QString FNickorRoomName;
    QPointer<TTomIRC> FIRC;
    TControlRef<IChatInput> FInput;
    TControlRef<IChatView> FView;
    TChatLog FLog;
    QStringList FHistory;
    int FHistoryIndex = -1;
};

// nick!user@host -> nick; a text without '!' is its own nick.
QString NickOf(const QString& prefix);
// Whether a (plain) text names nick as a word of its own, letter case
// ignored: "bob: hi" and "hi bob!" do, "bobby" and "@bob_" do not.
bool NamesNick(QStringView text, QStringView nick);
