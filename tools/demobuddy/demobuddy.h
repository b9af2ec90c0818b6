#pragma once
// TDemoBuddy: a buddy with nobody at the keyboard. It logs in with the
// account of a program directory (as the client would), accepts chats from
// the buddies on its list, refuses strangers, and answers every message with
// a short line that uses avatar keywords, so the other side sees its avatar
// move. Files its buddies offer land in its download folder (DCC/
// DownloadDirectory, else files/ in the program directory) under a name of
// their own, never over a file that is there. Memos waiting on the server
// are fetched with every presence poll and each is answered with a short
// memo (answers themselves, "RE:…", are not answered, so two buddies never
// write to each other for ever). It logs in again by itself when the session
// is lost.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <vector>

class TClientObject;
class TTalvo;
class TTalvoChat;
class TTalvoDCCSend;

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
    // The answer to a memo: its subject and lines; an empty subject when the
    // memo is not to be answered.
    static QString MemoAnswerSubject(const QString& subject);
    static QStringList MemoAnswerLines(const QString& subject);
    // Where a received file goes: the download folder, under the offered
    // name made safe and, when that is taken, "name (2).ext" and so on.
    // Empty when the name is refused or no free name is left.
    static QString ReceiveTarget(const QString& offered);

    // At most this many files arrive at once, each at most this large.
    static constexpr int kMaxTransfers = 4;
    static constexpr qint64 kMaxFileSize = 256LL * 1024 * 1024;

private:
    struct Conversation;
    void say(const QString& line);
    void onStatus();
    Conversation& conversationFor(TTalvoChat*& chat, const QString& tid);
    void answerLater(Conversation& c, const QString& text);
    void receiveFile(const QString& tid, const QString& address, const QString& port, const QString& file,
                     const QString& size);
    void memoEnds();

    std::unique_ptr<TTalvo> FSession;
    std::vector<std::unique_ptr<Conversation>> FConversations;
    QStringList FBuddies; // TIDs whose chats and files are accepted
    QList<TTalvoDCCSend*> FTransfers;
    // The server memo being fetched: its sender and subject.
    QString FMemoFrom, FMemoSubject;
    QTimer FRelogin;
    int FReplyDelay = 900;
    int FNextLine = 0;
    bool FVerbose = false;
    bool FWantOnline = false;
};
