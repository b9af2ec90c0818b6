/*
 * Runs an account as an automatic chat partner. Configure reads the account and client settings
 * from the program's ini, loads the buddy list and hooks every session callback, so it must run
 * before Start, which logs in and uses a single-shot timer for later retries. Direct connections
 * are accepted only from buddies. Each accepted chat partner gets a Conversation whose output is
 * thrown away and whose input the program types into, and each message is answered after
 * FReplyDelay with a line chosen by ReplyTo. On every buddy event memos are listed, fetched,
 * deleted and answered with an RE: subject, and file offers from buddies are saved under a free
 * name in the download directory.
 */
#include "demobuddy.h"

#include "chat/chatcontrols.h"
#include "config/accountserver.h"
#include "config/appdir.h"
#include "config/ini.h"
#include "config/settings.h"
#include "session/buddylist.h"
#include "session/clientobject.h"
#include "session/talvo.h"
#include "session/talvochat.h"
#include "session/talvodccsend.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdio>

namespace {
// The chat window of nobody: it keeps nothing.
class TSinkView : public IChatView {
public:
    // All output is dropped; nothing reads the chat text back.
    void RenderLine(const QString&) override {}
    void AddChatLine(const QString&, const QString&) override {}
    void AddText(const QString&) override {}
};

// An input memo typed into by the program.
class TTypedInput : public IChatInput {
public:
    // Holds only what answerLater puts in. The caret is always at the end, and setting it does
    // nothing.
    QString Text() const override { return FText; }
    void SetText(const QString& text) override { FText = text; }
    int CaretPosition() const override { return int(FText.size()); }
    void SetCaretPosition(int) override {}

private:
    QString FText;
};

// A reply rule. ReplyTo tries the rules in array order and the first match wins, so "hey, how are
// you" gets the first answer rather than the greeting.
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
// Answers for text that no rule matches, handed out in turn by ReplyTo.
const char* const kOthers[] = {
    "That is nice :)",
    "hehe ;)",
    "wow, tell me more!",
    "lol :D",
};
} // namespace

// One partner's chat. The chat object holds pointers to view and input of the same struct, so each
// struct lives behind a unique_ptr in FConversations to keep its address.
struct TDemoBuddy::Conversation {
    QString tid;
    std::unique_ptr<TTalvoChat> chat;
    TSinkView view;
    TTypedInput input;
};

TDemoBuddy::TDemoBuddy(QObject* parent) : QObject(parent), FSession(std::make_unique<TTalvo>())
{
    // The retry timer logs in again only if going on-line is still wanted and the session is not
    // already running.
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
    // Progress lines go to stderr only in verbose mode; the flush keeps them in step with the
    // errors printed directly.
    if (FVerbose) {
        std::fprintf(stderr, "talvo-buddy: %s\n", qPrintable(line));
        std::fflush(stderr);
    }
}

bool TDemoBuddy::Configure(QString* why)
{
    const int tid = IniReadInteger(QStringLiteral("Profile"), QStringLiteral("TID"), -1);
    const QString password = IniReadScrambled(QStringLiteral("Profile"), QStringLiteral("Password"));
    // -1 stands for a missing TID. Without a TID or password nothing is set on the session, and
    // the reason goes to why when it is given.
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
    t.setTlsStoreFile(AccountCertificatesFile());
    t.setAllowPlain(Settings::AllowPlain.Bool());
    t.OnTlsProblem = [](TTalvo& s, TTalvo::TTlsProblem p) {
        std::fprintf(stderr, "talvo-buddy: the connection to %s:%s could not be trusted (problem %d)\n",
                     qPrintable(s.LoginAddr()), qPrintable(s.LoginPort()), int(p));
    };
    t.setBindAddress(IniReadString(QStringLiteral("Client"), QStringLiteral("BindAddress")));
    const QString peerPort = IniReadString(QStringLiteral("Client"), QStringLiteral("PeerPort"));
    // An empty PeerPort leaves the session's own port unchanged.
    if (!peerPort.isEmpty())
        t.setServerPort(peerPort);
    // At least 1000 and 30000 when unset, so an ini value of 500 becomes 1000.
    t.setBuddyInterval(
        std::max(1000, IniReadInteger(QStringLiteral("Client"), QStringLiteral("BuddyInterval"), 30000)));
    TBuddyList buddies;
    LoadBuddyList(buddies, false);
    FillSessionLists(buddies, t);
    // This copy of the buddy list decides which connections are accepted and whose file offers are
    // taken.
    FBuddies = t.BuddyLst();

    t.OnStatus = [this](TTalvo&) { onStatus(); };
    t.OnDirectLogin = [this](TClientObject& peer, const QString& from, const QString&, const QString&) {
        // The peer may be gone by the time the queued answer runs; the QPointer and the IsPeer
        // check make the lambda return in that case.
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
            // Only chat connections get a conversation and a greeting; other modes are accepted
            // and left alone.
            if (p->Mode() != pm_Chat)
                return;
            // A greeting, as a person would say hello first.
            TTalvoChat* chat = nullptr;
            Conversation& c = conversationFor(chat, from);
            p->setTalvoChat(chat);
            // "hi" goes through ReplyTo like any message, so the greeting rule gives "Hello! Nice
            // to see you :)".
            answerLater(c, QStringLiteral("hi"));
        });
    };
    t.OnNewchatWindow = [this](TTalvo&, TTalvoChat*& chat, const QString& chatTid, const QString& sender,
                               const QString& message, bool) {
        // conversationFor fills in chat for the session; empty messages and messages from itself
        // get no answer.
        Conversation& c = conversationFor(chat, chatTid);
        if (!message.isEmpty() && sender != FSession->TID())
            answerLater(c, message);
    };
    t.OnDCCSend = [this](TTalvo&, bool self, const QString& from, const QString& address, const QString& port,
                         const QString& file, const QString& size) {
        // It offers nothing itself; offers come only over connections it
        // accepted, that is from its buddies.
        if (!self && FBuddies.contains(from))
            receiveFile(from, address, port, file, size);
    };
    // Every presence poll asks for memos; each one listed is fetched and
    // removed from the server, then answered.
    t.OnBuddyEvent = [this](TTalvo& s, const QStringList&, TBuddyEventKind) { s.MemoInfo(); };
    // Header numbers that are not integers are skipped. Each memo is fetched and then deleted, and
    // the answer follows in memoEnds.
    t.OnMemoHeaderlist = [this](TTalvo& s, const QString& number, const QString&, const QString&, const QString&) {
        bool ok = false;
        const int n = number.toInt(&ok);
        if (!ok)
            return;
        s.MemoGet(n);
        s.MemoDelete(n);
    };
    // Sender and subject are kept until memoEnds, which clears them again; a memo end with no
    // header before it has an empty sender and gets no answer.
    t.OnMemoHeader = [this](TTalvo&, const QString& from, const QString&, const QString& subject) {
        FMemoFrom = from;
        FMemoSubject = subject;
    };
    t.OnMemoEnds = [this](TTalvo&) { memoEnds(); };
    t.OnListenError = [this](TTalvo&, const QString& where, const QString& reason) {
        std::fprintf(stderr, "talvo-buddy: cannot accept chats on %s: %s\n", qPrintable(where), qPrintable(reason));
    };
    return true;
}

// Returns the conversation for tid and sets chat to its new chat object. Erasing the old
// conversation destroys its chat, so answers still queued for it find a null QPointer and are
// dropped.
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
    // raw stays valid while the conversation is in the list, and the chat that calls this lambda
    // is owned by that conversation.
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
    // The answer is chosen now, so the turn through kOthers moves on at once, even if the chat is
    // gone when the timer fires.
    const QString answer = ReplyTo(text);
    QPointer<TTalvoChat> chat(c.chat.get());
    const QString tid = c.tid;
    // The lambda looks the chat up in FConversations instead of keeping c, which may have been
    // replaced in the meantime; tid is copied for the same reason.
    QTimer::singleShot(FReplyDelay, this, [this, chat, answer, tid] {
        if (!chat || !chat->Connected())
            return;
        for (auto& c : FConversations) {
            if (c->chat.get() == chat) {
                // The answer is typed into the input and sent with Return, as a user would, then
                // the input is emptied for the next one.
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
        // The pattern must stand between non-word characters or the ends of the text, so "hi"
        // matches "hi there" but not "history". The Unicode option makes letters such as ü count
        // as word characters. The text is lowered first, so ":D" meets ":d".
        const QRegularExpression re(QStringLiteral("(^|[^\\w])(") + QString::fromUtf8(r.pattern) +
                                        QStringLiteral(")($|[^\\w])"),
                                    QRegularExpression::UseUnicodePropertiesOption);
        if (re.match(lower).hasMatch())
            return QString::fromUtf8(r.answer);
    }
    const int n = int(std::size(kOthers));
    // FNextLine picks the next line in turn and wraps around after the last.
    return QString::fromUtf8(kOthers[FNextLine++ % n]);
}

QString TDemoBuddy::MemoAnswerSubject(const QString& subject)
{
    // An answer is not answered again.
    if (subject.startsWith(QLatin1String("RE:"), Qt::CaseInsensitive))
        return QString();
    return QStringLiteral("RE:") + subject;
}

QStringList TDemoBuddy::MemoAnswerLines(const QString& subject)
{
    return {QStringLiteral("Thank you for your message \"%1\" :)").arg(subject),
            QStringLiteral("I got it and read it."), QString(),
            QStringLiteral("(an automatic answer of a demo buddy)")};
}

void TDemoBuddy::memoEnds()
{
    const QString from = FMemoFrom, subject = FMemoSubject;
    FMemoFrom.clear();
    FMemoSubject.clear();
    const QString answer = MemoAnswerSubject(subject);
    bool number = false;
    // The sender must be a positive number to get an answer; the memo is logged either way.
    const qint64 tid = from.toLongLong(&number);
    say(QStringLiteral("memo from %1: %2").arg(from, subject));
    // Not to the service's own notes (TID 0), not to itself.
    if (answer.isEmpty() || !number || tid <= 0 || from == FSession->TID())
        return;
    FSession->SendMemo(from, answer, MemoAnswerLines(subject));
    say(QStringLiteral("memo to %1: %2").arg(from, answer));
}

QString TDemoBuddy::ReceiveTarget(const QString& offered)
{
    // An empty or blank DownloadDirectory falls back to the files directory under AppDir().
    QString dir = IniReadString(QStringLiteral("DCC"), QStringLiteral("DownloadDirectory")).trimmed();
    if (dir.isEmpty())
        dir = AppDir() + QStringLiteral("files");
    QDir().mkpath(dir);
    const QString first = OfferedFileTarget(dir, offered);
    // An empty result from OfferedFileTarget refuses the offer.
    if (first.isEmpty())
        return QString();
    const QFileInfo fi(first);
    const QString base = fi.completeBaseName(), suffix = fi.suffix();
    // Tries the offered name, then inserts " (2)" up to " (99)" before the suffix. With photo.jpg
    // taken the next try is photo (2).jpg, and a.tar.gz becomes a.tar (2).gz because only the last
    // suffix is split off. After 99 tries it gives up.
    for (int i = 1; i < 100; ++i) {
        QString name = fi.fileName();
        if (i > 1) {
            // The number goes in; the base gives way where the name would
            // leave no room for the part file's name.
            const QString tail = QStringLiteral(" (%1)").arg(i) + (suffix.isEmpty() ? QString() : u'.' + suffix);
            QString b = base;
            while (!b.isEmpty() && QFile::encodeName(b + tail).size() > kMaxOfferedNameBytes)
                b.chop(b.size() >= 2 && b.back().isLowSurrogate() ? 2 : 1);
            if (b.isEmpty())
                return QString();
            name = b + tail;
        }
        const QString path = QDir(fi.absolutePath()).filePath(name);
        const QFileInfo candidate(path);
        // A name is taken only if no file, no symlink (even a dangling one, which exists() misses)
        // and no .part file of that name exists.
        if (!candidate.exists() && !candidate.isSymLink() && !QFileInfo::exists(path + QStringLiteral(".part")))
            return path;
    }
    return QString();
}

void TDemoBuddy::receiveFile(const QString& tid, const QString& address, const QString& port, const QString& file,
                             const QString& size)
{
    const QString target = ReceiveTarget(file);
    bool ok = false;
    const qint64 bytes = size.trimmed().toLongLong(&ok);
    // The offer is refused when no name is free, the size is not a number, it exceeds
    // kMaxFileSize, or kMaxTransfers are already running. Newlines in the logged name become ? so
    // the log line stays one line.
    if (target.isEmpty() || !ok || bytes > kMaxFileSize || FTransfers.size() >= kMaxTransfers) {
        say(QStringLiteral("file %1 of %2 bytes from %3 refused").arg(QString(file).replace(u'\n', u'?'), size, tid));
        return;
    }
    auto* d = new TTalvoDCCSend(this);
    FTransfers << d;
    d->setBindAddress(FSession->BindAddress());
    // removeOne lets the first callback to fire finish the transfer while any later ones return;
    // deleteLater is used because done runs inside the transfer's own callbacks.
    const auto done = [this, d](const QString& how) {
        if (!FTransfers.removeOne(d))
            return;
        say(QStringLiteral("file %1 %2").arg(QFileInfo(d->Filename()).fileName(), how));
        d->deleteLater();
    };
    d->OnComplete = [done](TTalvoDCCSend&) { done(QStringLiteral("received")); };
    d->OnDisconnect = [done](TTalvoCustomDCC& s) {
        // A disconnect after completion is not reported as broken off.
        if (!static_cast<TTalvoDCCSend&>(s).Complete())
            done(QStringLiteral("broke off"));
    };
    d->Oncancel = [done](TTalvoCustomDCC&) { done(QStringLiteral("not received")); };
    say(QStringLiteral("receiving %1 from %2").arg(QFileInfo(target).fileName(), tid));
    d->StartReceive(tid, port, size, target, address);
}

void TDemoBuddy::Start()
{
    FWantOnline = true;
    // A failed login attempt is tried again after 5 seconds.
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
        // A refused login waits 30 seconds before the next try.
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
