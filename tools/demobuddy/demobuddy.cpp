#include "demobuddy.h"

#include "chat/chatcontrols.h"
#include "config/accountserver.h"
#include "config/ini.h"
#include "session/buddylist.h"
#include "session/clientobject.h"
#include "session/talvo.h"
#include "session/talvochat.h"

#include <QRegularExpression>
#include <cstdio>

namespace {
// The chat window of nobody: it keeps nothing.
class TSinkView : public IChatView {
public:
    void RenderLine(const QString&) override {}
    void AddChatLine(const QString&, const QString&) override {}
    void AddText(const QString&) override {}
};

// An input memo typed into by the program.
class TTypedInput : public IChatInput {
public:
    QString Text() const override { return FText; }
    void SetText(const QString& text) override { FText = text; }
    int CaretPosition() const override { return int(FText.size()); }
    void SetCaretPosition(int) override {}

private:
    QString FText;
};

struct Rule {
    const char* pattern; // whole words, case-insensitive
    const char* answer;
};
// Answers that carry the keywords of the shipped avatars (wave, smile,
// laugh, sad, surprise, wink).
const Rule kRules[] = {
    {"how are you|wie geht", "I am happy, thanks :) And you?"},
    {"hi|hello|hallo|hey|servus|good morning", "Hello! Nice to see you :)"},
    {"bye|cu|tschüss|ciao", "Bye, cu soon ;)"},
    {"lol|haha|hehe|rofl|:d|:-d", "haha, lol :D"},
    {"sad|sorry|:\\(|:-\\(|schade", "Oh, that is sad :("},
    {"wow|omg|really\\?|echt\\?", "wow, really? :o"},
};
const char* const kOthers[] = {
    "That is nice :)",
    "hehe ;)",
    "wow, tell me more!",
    "lol :D",
};
} // namespace

struct TDemoBuddy::Conversation {
    QString tid;
    std::unique_ptr<TTalvoChat> chat;
    TSinkView view;
    TTypedInput input;
};

TDemoBuddy::TDemoBuddy(QObject* parent) : QObject(parent), FSession(std::make_unique<TTalvo>())
{
    FRelogin.setSingleShot(true);
    connect(&FRelogin, &QTimer::timeout, this, [this] {
        if (FWantOnline && FSession->TalvoMode() == onNone)
            Start();
    });
}

TDemoBuddy::~TDemoBuddy()
{
    // The chats go before the session that may still point at them.
    FConversations.clear();
}

void TDemoBuddy::say(const QString& line)
{
    if (FVerbose) {
        std::fprintf(stderr, "talvo-buddy: %s\n", qPrintable(line));
        std::fflush(stderr);
    }
}

bool TDemoBuddy::Configure(QString* why)
{
    const int tid = IniReadInteger(QStringLiteral("Profile"), QStringLiteral("TID"), -1);
    const QString password = IniReadScrambled(QStringLiteral("Profile"), QStringLiteral("Password"));
    if (tid == -1 || password.isEmpty()) {
        if (why)
            *why = QStringLiteral("the program directory has no account (Profile/TID and Profile/Password)");
        return false;
    }
    TTalvo& t = *FSession;
    t.setcrypt(true);
    t.setTID(QString::number(tid));
    t.setPasswd(password);
    t.setUserName(IniReadString(QStringLiteral("Profile"), QStringLiteral("Nick")));
    t.setLoginAddr(GetServerAddress());
    t.setLoginPort(GetServerPort());
    t.setBindAddress(IniReadString(QStringLiteral("Client"), QStringLiteral("BindAddress")));
    const QString peerPort = IniReadString(QStringLiteral("Client"), QStringLiteral("PeerPort"));
    if (!peerPort.isEmpty())
        t.setServerPort(peerPort);
    t.setBuddyInterval(30000);
    TBuddyList buddies;
    LoadBuddyList(buddies, false);
    FillSessionLists(buddies, t);
    FBuddies = t.BuddyLst();

    t.OnStatus = [this](TTalvo&) { onStatus(); };
    t.OnDirectLogin = [this](TClientObject& peer, const QString& from, const QString&, const QString&) {
        QPointer<TClientObject> p(&peer);
        const bool known = FBuddies.contains(from);
        say(QStringLiteral("%1 asks from %2: %3").arg(from, peer.PeerName(), known ? "accepted" : "refused"));
        // Answered from the event loop, not inside the peer's own handler.
        QTimer::singleShot(0, this, [this, p, known, from] {
            if (!p || !FSession->IsPeer(p.data()))
                return;
            if (!known) {
                p->Refuse();
                return;
            }
            p->Accept();
            if (p->Mode() != pm_Chat)
                return;
            // A greeting, as a person would say hello first.
            TTalvoChat* chat = nullptr;
            Conversation& c = conversationFor(chat, from);
            p->setTalvoChat(chat);
            answerLater(c, QStringLiteral("hi"));
        });
    };
    t.OnNewchatWindow = [this](TTalvo&, TTalvoChat*& chat, const QString& chatTid, const QString& sender,
                               const QString& message, bool) {
        Conversation& c = conversationFor(chat, chatTid);
        if (!message.isEmpty() && sender != FSession->TID())
            answerLater(c, message);
    };
    t.OnListenError = [this](TTalvo&, const QString& where, const QString& reason) {
        std::fprintf(stderr, "talvo-buddy: cannot accept chats on %s: %s\n", qPrintable(where), qPrintable(reason));
    };
    return true;
}

TDemoBuddy::Conversation& TDemoBuddy::conversationFor(TTalvoChat*& chat, const QString& tid)
{
    // One conversation per partner; a new connection takes the old one's place.
    for (auto it = FConversations.begin(); it != FConversations.end(); ++it) {
        if ((*it)->tid == tid) {
            FConversations.erase(it);
            break;
        }
    }
    auto c = std::make_unique<Conversation>();
    c->tid = tid;
    c->chat = std::make_unique<TTalvoChat>();
    c->chat->setOutputColorMemo(&c->view);
    c->chat->setInputMemo(&c->input);
    c->chat->setFirstTagDelay(300);
    Conversation* raw = c.get();
    c->chat->OnIncommingMessage = [this, raw](TTalvoChat&, const QString& text) { answerLater(*raw, text); };
    chat = c->chat.get();
    FConversations.push_back(std::move(c));
    return *raw;
}

void TDemoBuddy::answerLater(Conversation& c, const QString& text)
{
    // The avatar tag is not something to answer.
    if (text.contains(QLatin1String("TAICAV319:")))
        return;
    const QString answer = ReplyTo(text);
    QPointer<TTalvoChat> chat(c.chat.get());
    const QString tid = c.tid;
    QTimer::singleShot(FReplyDelay, this, [this, chat, answer, tid] {
        if (!chat || !chat->Connected())
            return;
        for (auto& c : FConversations) {
            if (c->chat.get() == chat) {
                c->input.SetText(answer);
                chat->HandleKey(Qt::Key_Return, Qt::NoModifier);
                c->input.SetText(QString());
                say(QStringLiteral("to %1: %2").arg(tid, answer));
                return;
            }
        }
    });
}

QString TDemoBuddy::ReplyTo(const QString& text)
{
    const QString lower = text.toLower();
    for (const Rule& r : kRules) {
        const QRegularExpression re(QStringLiteral("(^|[^\\w])(") + QString::fromUtf8(r.pattern) +
                                        QStringLiteral(")($|[^\\w])"),
                                    QRegularExpression::UseUnicodePropertiesOption);
        if (re.match(lower).hasMatch())
            return QString::fromUtf8(r.answer);
    }
    const int n = int(std::size(kOthers));
    return QString::fromUtf8(kOthers[FNextLine++ % n]);
}

void TDemoBuddy::Start()
{
    FWantOnline = true;
    if (!FSession->Login(true))
        FRelogin.start(5000);
}

void TDemoBuddy::onStatus()
{
    TTalvo& t = *FSession;
    switch (t.Userstate()) {
    case us_Idle:
        say(QStringLiteral("%1 (%2) is on-line").arg(t.UserName(), t.TID()));
        break;
    case us_loginFailed:
        std::fprintf(stderr, "talvo-buddy: the login of %s was refused (reason %d)\n", qPrintable(t.TID()),
                     int(t.WhyCantLogin()));
        FRelogin.start(30000);
        break;
    case us_Offline:
    case us_CantConnect:
        // The main server is retried by the session; a session that is gone
        // needs a new login.
        if (t.TalvoMode() == onNone && FWantOnline)
            FRelogin.start(5000);
        break;
    default:
        break;
    }
}
