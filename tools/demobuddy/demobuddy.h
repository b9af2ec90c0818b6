#pragma once
// TDemoBuddy: a buddy with nobody at the keyboard. It logs in with the
// account of a program directory (as the client would), accepts chats from
// the buddies on its list, refuses strangers, and answers every message with
// a short line that uses avatar keywords, so the other side sees its avatar
// move. It logs in again by itself when the session is lost.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <vector>

class TClientObject;
class TTalvo;
class TTalvoChat;

class TDemoBuddy : public QObject {
public:
    explicit TDemoBuddy(QObject* parent = nullptr);
    ~TDemoBuddy() override;

    // Reads the account, server and buddy list from the program directory
    // (AppDir); false with a reason when something is missing.
    bool Configure(QString* why);
    void Start();

    // Pause before an answer, like somebody typing (ms).
    void setReplyDelay(int ms) { FReplyDelay = ms; }
    void setVerbose(bool v) { FVerbose = v; }
    TTalvo& Session() { return *FSession; }

    // The answer to a received text: chosen by the keywords it holds, or the
    // next of a few friendly lines.
    QString ReplyTo(const QString& text);

private:
    struct Conversation;
    void say(const QString& line);
    void onStatus();
    Conversation& conversationFor(TTalvoChat*& chat, const QString& tid);
    void answerLater(Conversation& c, const QString& text);

    std::unique_ptr<TTalvo> FSession;
    std::vector<std::unique_ptr<Conversation>> FConversations;
    QStringList FBuddies; // TIDs whose chats are accepted
    QTimer FRelogin;
    int FReplyDelay = 900;
    int FNextLine = 0;
    bool FVerbose = false;
    bool FWantOnline = false;
};
