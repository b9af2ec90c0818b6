#pragma once
// The IRC session: one object per server connection. It is the connection's
// socket itself, registers with the server, splits the byte stream into lines,
// keeps the member lists of the joined rooms, routes room and private
// messages to chat objects, assembles WHOIS and WHO answers, polls buddies
// with ISON, and runs what the user types (flood protection, macros,
// variables, slash commands, CTCP).
//
// The socket events OnSessionConnected, OnDataAvailable and OnDnsLookupDone
// are the session's own; owners use OnConnect, OnError and OnSessionClosed.
//
// Text: a received line is taken as UTF-8 when it is valid UTF-8, otherwise
// as Windows-1252; lines are sent as UTF-8 unless OutputAnsi is set.
//
// A server is a stranger too: rooms it joins us to unasked open at most
// kMaxForcedRooms windows and never count as the user's visits; member
// lists hold at most kMaxMembers names of at most NICKLEN characters; an
// ISON answer is read for the names we polled only.
//
// What arrives from the network is data: no received text is ever run
// through Execute. Automatic replies (CTCP answers, mode queries) are built
// as protocol lines with the peer's text quoted, and have a budget of their
// own, apart from the user's flood protection.

#include "irc/irccaps.h"
#include "irc/ircsasl.h"
#include "irc/ircsupport.h"
#include "irc/irctypes.h"
#include "irc/sendqueue.h"
#include "irc/userlist.h"
#include "net/asyncsocket.h"
#include "net/linecipher.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QStringView>
#include <algorithm>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

class IrcMessage;
class QDateTime;
class QTimer;
class TCustomChat;
class TRoomChat;
class TPrivChat;
class TWhoisResult;

class TTomIRC : public TAsyncSocket {
public:
    explicit TTomIRC(QObject* parent = nullptr);
    ~TTomIRC() override;

    // --- properties
    const QString& Addr() const { return FAddr; }
    void setAddr(const QString& s) { FAddr = s; }
    const QString& Port() const { return FPort; }
    void setPort(const QString& s) { FPort = s; }
    // The own nick as the server knows it. /NICK only asks; the nick changes
    // when the server confirms it (or names it in its welcome).
    const QString& Nick() const { return FNick; }
    void setNick(const QString& s) { FNick = s; }
    const QString& RealName() const { return FRealName; }
    void setRealName(const QString& s) { FRealName = s; }
    const QString& EMail() const { return FEMail; }
    void setEMail(const QString& s) { FEMail = s; }
    const QString& Password() const { return FPassword; }
    void setPassword(const QString& s) { FPassword = s; }
    // The local addresses collected at connect, each after one blank.
    const QString& IP() const { return FIP; }
    quint8 FloodLinesperSec() const { return FFloodLinesperSec; }
    // The burst of lines that goes out at once; then the queue paces them.
    void setFloodLinesperSec(quint8 n)
    {
        FFloodLinesperSec = n;
        FSendQueue.SetBurst(n);
    }
    const QString& VersionResult() const { return FVersionResult; }
    void setVersionResult(const QString& s) { FVersionResult = s; }
    const QString& UserInfoResult() const { return FUserInfoResult; }
    void setUserInfoResult(const QString& s) { FUserInfoResult = s; }
    const QString& ClientInfoResult() const { return FClientInfoResult; }
    void setClientInfoResult(const QString& s) { FClientInfoResult = s; }
    const QString& FingerResult() const { return FFingerResult; }
    void setFingerResult(const QString& s) { FFingerResult = s; }
    bool DisableCTCP() const { return FDisableCTCP; }
    void setDisableCTCP(bool b) { FDisableCTCP = b; }
    bool DisableDCC() const { return FDisableDCC; }
    void setDisableDCC(bool b) { FDisableDCC = b; }
    bool IgnoreInvite() const { return FIgnoreInvite; }
    void setIgnoreInvite(bool b) { FIgnoreInvite = b; }
    const QString& JoinOnConnect() const { return FJoinOnConnect; }
    void setJoinOnConnect(const QString& s) { FJoinOnConnect = s; }
    // Kept for the application; the session does not read them.
    bool DCCChatAutoexcept() const { return FDCCChatAutoexcept; }
    void setDCCChatAutoexcept(bool b) { FDCCChatAutoexcept = b; }
    bool DCCSendAutoexcept() const { return FDCCSendAutoexcept; }
    void setDCCSendAutoexcept(bool b) { FDCCSendAutoexcept = b; }
    int MaxPrivWindows() const { return FMaxPrivWindows; }
    void setMaxPrivWindows(int n) { FMaxPrivWindows = n; }
    TPrivExceptValues PrivExcept() const { return FPrivExcept; }
    void setPrivExcept(TPrivExceptValues v) { FPrivExcept = v; }
    const QStringList& IgnoreLst() const { return FIgnoreLst; }
    void setIgnoreLst(const QStringList& l) { FIgnoreLst = l; }
    // Lines: name, character 5, expansion.
    const QStringList& MacroLst() const { return FMacroLst; }
    void setMacroLst(const QStringList& l) { FMacroLst = l; }
    // Lines: nick, optionally character 5 and data the session ignores.
    const QStringList& BuddyLst() const { return FBuddyLst; }
    void setBuddyLst(const QStringList& l) { FBuddyLst = l; }
    bool AutoBuddyChk() const { return FAutoBuddyChk; }
    void setAutoBuddyChk(bool b) { FAutoBuddyChk = b; }
    TEnabledRoomEvents EnabledRoomEvents() const { return FEnabledRoomEvents; }
    void setEnabledRoomEvents(TEnabledRoomEvents e) { FEnabledRoomEvents = e; }
    // Send lines as Windows-1252 instead of UTF-8 (for old servers).
    bool OutputAnsi() const { return FOutputAnsi; }
    void setOutputAnsi(bool b) { FOutputAnsi = b; }
    // The nicks the last ISON answer named, sorted.
    const QStringList& OnlineBuddies() const { return FOnline; }
    // What the server announced about itself (case mapping, member prefixes).
    const TIrcSupport& Support() const { return FSupport; }
    // "user@host" of the own prefix as the server last showed it; empty
    // while unknown.
    const QString& OwnUserHost() const { return FOwnUserHost; }
    // The token of the DCC SEND offer being reported through OnDCCSend when
    // it is a passive one (port 0, the peer waits for our offer); empty for
    // an ordinary offer.
    const QString& LastDCCOfferToken() const { return FDCCToken; }
    // Logging in to an account while registering (SASL PLAIN). The
    // session starts it at connect and quits when it fails, unless it is
    // optional; OnSaslResult tells the outcome.
    TIrcSasl& Sasl() { return FSasl; }
    // How long a login (SASL) may hold registration before it is called
    // off, in milliseconds (30 s by default).
    static constexpr int kSaslTimeOutMs = 30000;
    void setSaslTimeOut(int ms) { FSaslTimeOut = std::max(ms, 1); }
    // How long the capability negotiation may hold registration without a
    // login (10 s by default); then CAP END goes and registration goes on.
    static constexpr int kCapTimeOutMs = 10000;
    void setCapTimeOut(int ms) { FCapTimeOut = std::max(ms, 1); }
    // The capabilities negotiated with the server (CAP).
    const TIrcCaps& Caps() const { return FCaps; }
    // While a received line is handled: when the server says it was sent
    // (its time tag, milliseconds since 1970 UTC); 0 when it gives none,
    // or one in the future. Lines played back by a bouncer carry the time
    // they were first sent.
    qint64 LineTime() const { return FLineTime; }
    // The time of the line in front of what it shows ("[14:02] "), when it
    // lies a minute or more in the past; empty otherwise.
    QString StampText() const;
    static QString StampText(qint64 lineTime, qint64 now);
    // A time tag ("2024-05-01T14:02:03.120Z") as milliseconds since 1970
    // UTC; 0 when it is none.
    static qint64 ParseTimeTag(QByteArrayView tag);
    // Batches a server may keep open at once; a further one closes the
    // oldest. A batch open longer than kBatchMaxMs is closed too.
    static constexpr int kMaxOpenBatches = 16;
    static constexpr int kBatchMaxMs = 30000;
    // How often the command interpreter has run (Execute and every command
    // it runs). Tests and fuzzing check that received lines never move it.
    quint64 InterpreterRuns() const { return FInterpreterRuns; }
    // Lines waiting in the paced send queue, and dropping them (what the
    // user pasted and no longer wants sent).
    int SendQueueLength() const { return FSendQueue.Count(); }
    void CancelSendQueue();

    // Rooms the server may join us to without our JOIN, at a time; a further
    // forced join is left again at once.
    static constexpr int kMaxForcedRooms = 10;
    // Members a room's list holds at most (kMaxMembers unless set).
    static constexpr int kMaxMembers = 50000;
    int MaxMembers() const { return FMaxMembers; }
    void setMaxMembers(int n) { FMaxMembers = std::max(n, 1); }
    // Whether the JOIN that OnRoomJoin reports answers a JOIN we sent (the
    // user's, or the rooms to join at connect); false for a room the server
    // put us in unasked.
    bool JoinAsked() const { return FJoinAsked; }
    // The host of nick as the server last showed it (when the nick joined
    // a room, wrote to us, or in a WHO, WHOIS or USERHOST answer); empty
    // while unknown.
    QString HostOf(const QString& nick) const;
    // Asks the server for the host of nick (USERHOST) when it is unknown.
    void LookUpHost(const QString& nick);
    // Whether we sent nick a CTCP request in the last minute, so that a
    // CTCP reply from nick answers us rather than arriving unasked.
    bool CtcpAnswerExpected(const QString& nick) const;

    // --- operations
    // -1 when Port, Addr, Nick or RealName is empty; otherwise starts the name
    // lookup of Addr (the connection follows) and returns 0.
    int Connect();
    void Disconnect();
    bool IsConnected() const;

    // Runs one typed line or command through flood protection, macros and
    // variables. False when refused, not connected or a send failed.
    bool Execute(const QString& line);
    // A line typed into the window of target.
    bool SendText(const QString& target, const QString& text);
    // Asks nick for a CTCP PING with our clock's time stamp (counted by
    // flood protection, sent as it stands).
    void SendCTCPPing(const QString& nick);

    // Sends one line as it stands (CR LF is added), past flood protection,
    // macros and variables: for DCC offers and the dialog's topic request.
    // Like every line, it is cut to what fits the wire.
    bool SendRaw(const QString& line) { return rawSend(line); }
    // A protocol line the user asked for through a window rather than typed
    // (the member list's full-name query): it counts against flood
    // protection like a typed line but is sent as it stands, never expanded
    // or interpreted, since its words may come from the server.
    bool SendOwnLine(const QString& line);

    // Whether a room name fits what the server takes (CHANNELLEN); when it
    // does not, OnLimit tells and nothing should be sent.
    bool CheckRoomName(const QString& room);
    // A topic for room cut to what the server takes (TOPICLEN), at a
    // character's end; OnLimit tells when it was cut.
    QString FitTopic(const QString& room, const QString& topic);

    // Opens the private window of nick as /QUERY nick does (OnNewPrivWindow
    // when there is none), without the command interpreter: for nicks that
    // come from the server. False when not connected or when nick is no
    // safe nick (IrcWire::IsSafeName).
    bool OpenQuery(const QString& nick);

    int FindRoomChat(const QString& name) const;
    int FindPrivChat(const QString& name) const;
    int RoomChatCount() const { return int(FRooms.size()); }
    int PrivChatCount() const { return int(FPrivs.size()); }
    TRoomChat* RoomChat(int index) const { return FRooms[size_t(index)]; }
    TPrivChat* PrivChat(int index) const { return FPrivs[size_t(index)]; }
    bool MayOpenPrivWindow(const QString& nick) const;
    bool IsBuddy(const QString& nick) const;
    // Nicks compared by the server's case mapping.
    bool SameNick(QStringView a, QStringView b) const { return FSupport.Same(a, b); }
    bool IsOwnNick(QStringView nick) const { return FSupport.Same(nick, FNick); }
    // Names folded as the server compares them (for lists and logs).
    TNameFold NameFold() const;

    // Received bytes, as they come from the socket: buffered, split into
    // lines (an over-long line is dropped with a diagnostic) and handled.
    void ProcessData(const QByteArray& bytes);
    // One received line, already decoded and without its line end.
    void ProcessLine(const QString& line);

    // Offline use (replaying recorded traffic, tests, fuzzing): while a sink
    // is set, every line that would go to the server goes to it instead, and
    // the session counts as connected.
    void setWireSink(std::function<void(const QByteArray& bytes)> sink) { FWireSink = std::move(sink); }

    // One buddy poll, as the 10-second timer runs it.
    void PollBuddies();

    // --- events (sender: the session)
    std::function<void(TTomIRC& sender, TSaslResult result, const QString& detail)> OnSaslResult;
    std::function<void(TTomIRC& sender)> OnError;
    // Something the user gave was longer than the server takes: a nick
    // (not sent), a room name (not joined), a topic (cut); limit is the
    // server's length in bytes.
    std::function<void(TTomIRC& sender, TLimitKind kind, const QString& name, int limit)> OnLimit;
    // The number of lines waiting in the send queue changed.
    std::function<void(TTomIRC& sender, int waiting)> OnSendQueue;
    std::function<void(TTomIRC& sender)> OnConnect;
    std::function<void(TTomIRC& sender, const QString& Astr)> OnIRCConnected;
    std::function<void(TTomIRC& sender, const QString& ASender, const QString& ACommand, const QString& aReceiver,
                       const QString& aValues)>
        OnIRCMessage;
    std::function<void(TTomIRC& sender, const QString& ASender, const QString& aPrefix, const QString& AMessage,
                       TSystemMessageKind aKind)>
        OnSystemMessage;
    std::function<void(TTomIRC& sender, const QString& APrivWin, const QString& ASender, const QString& AMessage,
                       bool AQuery)>
        OnNewPrivWindow;
    std::function<void(TTomIRC& sender, const QString& ACmd, const QString& ACmdLine, QString& RFCReturn)> OnClientCmd;
    std::function<void(TTomIRC& sender, const QString& ARoom, const QString& OptVal)> OnRoomJoin;
    std::function<void(TTomIRC& sender, const QString& ARoom, const QString& OptVal)> OnRoomPart;
    // The own nick changed, as the server confirmed it (a NICK from our own
    // prefix, or the nick its welcome names): old nick, new nick.
    std::function<void(TTomIRC& sender, const QString& AUser, const QString& AOptVal)> OnNickChanged;
    std::function<void(TTomIRC& sender, const QString& AUser, const QString& AOptVal)> OnNickError;
    std::function<void(TTomIRC& sender, const QString& AUser, const QString& AOptVal)> OnNickNotOnline;
    std::function<void(TTomIRC& sender, const QString& ARoom, const QString& Reason)> OnCannotJoin;
    std::function<void(TTomIRC& sender, const QString& ARoom, const QString& AUser)> OnRoomUserList;
    std::function<void(TTomIRC& sender)> OnRoomListStart;
    std::function<void(TTomIRC& sender, const QString& ARoom, const QString& AUsers, const QString& ADesc,
                       bool NewList)>
        OnRoomList;
    std::function<void(TTomIRC& sender)> OnRoomListEnd;
    std::function<void(TTomIRC& sender, const QString& ARoom, const QString& AModes)> OnRoomModeResult;
    std::function<void(TTomIRC& sender, const QString& AServer, const QString& ABuddys)> OnIsOnResult;
    std::function<void(TTomIRC& sender, const QStringList& ABuddy, TBuddyEventKind aKind)> OnBuddyEvent;
    std::function<void(TTomIRC& sender, QString& AWhat, const QString& ATo)> OnExchangeVar;
    std::function<void(TTomIRC& sender, const QString& AFile)> OnSound;
    std::function<void(TTomIRC& sender, const QString& Astr)> OnWhoIsResult;
    std::function<void(TTomIRC& sender, const QString& AUser, const QString& AOptVal)> OnUserIsAway;
    std::function<void(TTomIRC& sender, const QString& AUser, const QString& AModes)> OnUserModeResult;
    std::function<void(TTomIRC& sender)> OnIamAway;
    std::function<void(TTomIRC& sender)> OnIamBack;
    std::function<void(TTomIRC& sender, const QString& AFrom, const QString& ARoom)> OnGetInvite;
    std::function<void(TTomIRC& sender)> OnUserlistStart;
    std::function<void(TTomIRC& sender, const QString& aUserID, const QString& aNick, const QString& aHost)>
        OnUserListline;
    std::function<void(TTomIRC& sender)> OnUserlistEnd;
    std::function<void(TTomIRC& sender, const QString& aChannel, const QString& aUser, const QString& aHost,
                       const QString& aServer, const QString& aNick, bool aAway, bool aIRCOp, bool aRoomOp,
                       bool aRoomVoice, const QString& aHopCount, const QString& aRealName)>
        OnWhoResult;
    std::function<void(TTomIRC& sender, const QString& Astr)> OnWhoResultEnd;
    // aSec: our clock minus the time stamp the peer sent back, in seconds.
    std::function<void(TTomIRC& sender, const QString& aSender, qint64 aSec)> OnPingReplay;
    // aSelf: the user's own /DCC command rather than an offer from aNick.
    std::function<void(TTomIRC& sender, bool aSelf, const QString& aNick, const QString& aAddr, const QString& aPort)>
        OnDCCChat;
    std::function<void(TTomIRC& sender, bool aSelf, const QString& aNick, const QString& aAddr, const QString& aPort,
                       const QString& aFile, const QString& ASize)>
        OnDCCSend;
    // DCC RESUME or DCC ACCEPT from aNick (aKind upper-case): a receiver asks
    // to continue a transfer from aPosition, or a sender agrees to.
    std::function<void(TTomIRC& sender, const QString& aNick, const QString& aKind, const QString& aFile,
                       const QString& aPort, const QString& aPosition)>
        OnDCCResume;

    // Texts shared with tests: the TIME reply's date text for a moment, the
    // idle text of a WHOIS reply, and local seconds since 1970 as CTCP PING
    // time stamps count them.
    static QString CtcpDateText(const QDateTime& local);
    static QString IdleText(qint64 seconds);
    static qint64 LocalEpochSeconds();

private:
    friend class TCustomChat;
    friend class TRoomChat;
    friend class TWhoisResult;

public:
    // A received line while its handler runs (tomircreceive.cpp).
    struct Line;

private:
    using Handler = void (TTomIRC::*)(const Line&);
    static Handler handlerFor(const IrcMessage& m);

    // registration of chat objects and WHOIS records
    void registerChat(TCustomChat* chat);
    void unregisterChat(TCustomChat* chat);
    void registerWhois(TWhoisResult* w);
    void unregisterWhois(TWhoisResult* w);

    // socket side
    void onDnsDone(int error);
    void onConnected(int error);
    void onData();
    bool rawSend(const QString& line);
    // A message of ours as it shows in our own windows: in each target's
    // window, when it goes out without the server echoing it back.
    struct LocalShow {
        QStringList targets;
        QString text;
        bool shown = false; // shown when it was queued (no echo then)
    };
    bool rawSend(const QString& line, const LocalShow& show);
    void showLocally(const LocalShow& show);
    // The bytes the server puts in front of our lines when it relays them.
    qsizetype relayPrefixBytes() const;
    // An automatic reply, within its own budget; false when dropped.
    bool sendAutoReply(const QString& line, const QString& why);
    void saslResult(TSaslResult result, const QString& detail);
    void learnOwnPrefix(QStringView prefix);
    void rememberHost(QStringView prefix);
    void rememberHost(const QString& nick, QStringView host);
    // Rooms named in a JOIN we send, so their JOIN coming back is known as
    // ours; taking one forgets it.
    void noteJoinSent(QStringView line);
    bool takeAskedJoin(const QString& room);
    void noteCtcpSent(QStringView line);
    // Whether a name from the server fits what the server says its names
    // take; an over-long one is dropped (reported once per session).
    bool nickFits(QStringView nick);
    // name takes at most maxBytes on the wire.
    bool nameFits(QStringView name, int maxBytes) const;
    // Leaves a room the server joined us to beyond the cap (a few PART lines
    // for many rooms, within the automatic lines' budget).
    void leaveLater(const QString& room);
    void ownNickChanged(const QString& nick);
    // The server's case mapping is no longer `before`: every table keyed by
    // folded names is keyed anew.
    void caseMappingChanged(TIrcSupport::CaseMapping before);
    // A room's member modes and member information keyed by the new fold
    // (found through the members' spellings in the list).
    void refoldMembers(TRoomChat* r, TIrcSupport::CaseMapping before);

    // receiving: one handler per verb, numerics by number
    void processRaw(QByteArrayView line);
    void onOtherLine(const Line& l);
    void onPing(const Line& l);
    void onPrivmsg(const Line& l);
    void onNotice(const Line& l);
    void onJoin(const Line& l);
    void onPart(const Line& l);
    void onKick(const Line& l);
    void onQuit(const Line& l);
    void onNick(const Line& l);
    void onTopic(const Line& l);
    void onInvite(const Line& l);
    void onMode(const Line& l);
    void onQuietReply(const Line& l);
    void onErrorReply(const Line& l);
    void onWelcome(const Line& l);
    void onISupport(const Line& l);
    void onHostHiddenReply(const Line& l);
    void onUserModeReply(const Line& l);
    void onAwayReply(const Line& l);
    void onUserhostReply(const Line& l);
    void onIsonReply(const Line& l);
    void onBackReply(const Line& l);
    void onAwaySetReply(const Line& l);
    void onWhoisUserReply(const Line& l);
    void onWhoisServerReply(const Line& l);
    void onWhoisOperatorReply(const Line& l);
    void onWhoisIdleReply(const Line& l);
    void onWhoEndReply(const Line& l);
    void onWhoisChannelsReply(const Line& l);
    void onListStartReply(const Line& l);
    void onListReply(const Line& l);
    void onListEndReply(const Line& l);
    void onChannelModeReply(const Line& l);
    void onTopicReply(const Line& l);
    void onTopicWhoReply(const Line& l);
    void onWhoReply(const Line& l);
    void onNamesReply(const Line& l);
    void onBanListReply(const Line& l);
    void onBanListEndReply(const Line& l);
    void onUsersStartReply(const Line& l);
    void onUsersReply(const Line& l);
    void onUsersEndReply(const Line& l);
    void onNamesEndReply(const Line& l);
    void onWhoisAccountReply(const Line& l);
    void onAway(const Line& l);
    void onAccount(const Line& l);
    void onChghost(const Line& l);
    void onBatch(const Line& l);
    void onTagmsg(const Line& l);
    // What is known about a member: edited in every room that lists nick,
    // or in room r only; the member list hears of a change.
    void editMemberInfo(TRoomChat* r, QStringView nick, const std::function<void(TMemberInfo&)>& edit);
    void editMemberInfo(QStringView nick, const std::function<void(TMemberInfo&)>& edit);
    void forgetMemberInfo(TRoomChat* r, const QString& nick);
    // A netsplit or netjoin batch collects its members' quits or joins
    // (per room) and shows them as one line when it closes.
    struct Batch {
        QByteArray id;
        bool collects = false; // netsplit or netjoin
        TRoomStatusKind kind = rs_NetSplit;
        QString servers;
        qint64 opened = 0;
        struct Room {
            QString name;
            QStringList nicks;
        };
        QHash<QString, Room> rooms; // folded room name
    };
    Batch* batchOf(const IrcMessage& m);
    // False when the session went (a handler deleted it).
    bool closeBatch(const QByteArray& id);
    bool closeOldBatches();
    void collect(TRoomChat* r, const QString& nick);
    bool isIgnored(const QString& nick) const;
    void deliver(const QString& sender, const QString& target, bool query, QString text);
    void userChange(const QString& room, const QString& user, TUserEventKind kind, const QString& reason,
                    const QString& other, const TMemberInfo* joinInfo = nullptr, const QString& nick = QString());
    void modeChange(const QString& setter, const QString& modes, const QString& target);
    void memberMode(const QString& room, const QString& nick, QChar mode, bool plus, const QString& setter);
    void namesReply(TRoomChat* r, const QString& names);
    void queryRoomModes(const QString& room);
    QString memberModes(const TRoomChat* r, const QString& item) const;
    void whoReply(const QString& channel, const QString& user, const QString& host, const QString& server,
                  const QString& nick, const QString& flags, const QString& hops, const QString& realName);
    void isonReply(const QString& prefix, const QString& names);
    void buddyUpdate(const QString& names);
    void systemMessage(const QString& sender, const QString& prefix, QString message, TSystemMessageKind kind);
    TWhoisResult* whoisFor(QStringView nick) const;
    void startWhoisLookup(TWhoisResult* w, const QString& host);
    TRoomChat* roomNamed(QStringView name) const;
    // A room named in a received line, looked up without decoding an ASCII
    // name.
    TRoomChat* roomNamed(QByteArrayView name, bool utf8) const;
    TPrivChat* privNamed(QStringView name) const;

    // the command layer
    // Every line leaves through here: PONG, QUIT and the registration past
    // the queue, everything else paced by it.
    bool transmit(const QByteArray& bytes, QStringView verb);
    bool transmit(const QByteArray& bytes, QStringView verb, const LocalShow& show);
    bool writeOut(const QByteArray& bytes);
    void pumpSendQueue();
    bool expandAndRun(QString line, const QString& target);
    // $SERVER, $NICK, ... and the application's variables, in one pass.
    QString expandVariables(const QString& line, const QString& target);
    // /QUERY: opens the window of nick and sends text to it; expand when the
    // text is still as typed.
    bool openQuery(const QString& nick, const QString& text, bool expand);
    bool runCommand(const QString& part);
    // A message (PRIVMSG or NOTICE, as typed in `verb`) in as many lines as
    // its text needs; with echo, each piece is shown as sent.
    bool sendMessage(const QString& verb, const QString& target, const QString& text, bool echo);
    void paramError(const QString& text);
    void ctcpRequest(const QString& sender, const QString& text);

    QString FAddr, FPort = QStringLiteral("6667"), FNick, FRealName, FEMail, FPassword, FIP;
    quint8 FFloodLinesperSec = 5;
    QString FVersionResult, FUserInfoResult, FClientInfoResult, FFingerResult;
    bool FDisableCTCP = false, FDisableDCC = false, FIgnoreInvite = false;
    QString FJoinOnConnect;
    bool FDCCChatAutoexcept = false, FDCCSendAutoexcept = false;
    int FMaxPrivWindows = 15;
    TPrivExceptValues FPrivExcept = pi_all;
    QStringList FIgnoreLst, FMacroLst, FBuddyLst;
    bool FAutoBuddyChk = false;
    TEnabledRoomEvents FEnabledRoomEvents = AllRoomEvents;
    bool FOutputAnsi = false;

    TLineFramer FFramer;
    int FDroppedReported = 0;
    bool FBadLineReported = false;
    std::vector<TRoomChat*> FRooms;
    std::vector<TPrivChat*> FPrivs;
    std::vector<TWhoisResult*> FWhois;
    QStringList FOnline;
    TSendQueue FSendQueue;
    QTimer* FSendTimer = nullptr;
    int FQueueReported = 0;
    // What waiting lines show when they leave. Whether the server echoes a
    // line is known only then: echo-message may come or go meanwhile.
    QHash<quint32, LocalShow> FQueuedShows;
    quint32 FLastShowTag = 0;
    // Lines shown when queued that left after echo-message came: the
    // server's echo of each is not shown again. Bounded, and forgotten
    // after a while (a line the server refused is never echoed).
    struct EchoToSkip {
        QByteArray target, text;
        qint64 at;
    };
    std::deque<EchoToSkip> FEchoToSkip;
    void noteEchoToSkip(const QByteArray& line);
    bool skipOwnEcho(QByteArrayView target, QByteArrayView text);
    bool FUnsentReported = false; // PINGs left unanswered (the server reads nothing)
    bool FRegistered = false;     // 001 arrived on this connection
    bool FConnectPending = false;
    quint16 FConnectPort = 0;
    QTimer* FBuddyTimer = nullptr;
    std::function<void(const QByteArray&)> FWireSink;

    TIrcSasl FSasl;
    TIrcCaps FCaps{FSasl};
    bool FSaslQuit = false; // a failed login ended this connection
    QTimer* FCapTimer = nullptr;
    int FSaslTimeOut = kSaslTimeOutMs, FCapTimeOut = kCapTimeOutMs;
    TIrcSupport FSupport;
    QString FOwnUserHost;
    QString FDCCToken;
    quint64 FInterpreterRuns = 0;
    // JOINs we sent and whose answer has not come (folded room -> tick),
    // rooms the server joined us to, and hosts of nicks seen.
    QHash<QString, qint64> FAskedJoins;
    QSet<QString> FForcedRooms;
    bool FJoinAsked = true;
    int FMaxMembers = kMaxMembers;
    QHash<TNameKey, QString> FHosts, FOldHosts;
    QHash<QString, qint64> FCtcpAsked;                              // folded nick -> tick of our request
    qint64 FCtcpRoomAsked = std::numeric_limits<qint64>::min() / 2; // tick of our last CTCP to a room
    QStringList FLeaveQueue;
    QTimer* FLeaveTimer = nullptr;
    bool FLongNickReported = false, FFullListReported = false;
    // The automatic replies' own window: start tick, count, dropped so far.
    qint64 FAutoStart;
    int FAutoCount = 0;
    bool FAutoDropReported = false;
    // Rooms whose modes we asked for and have no answer yet (folded name ->
    // tick of the question), so a burst of mode changes asks once.
    QHash<QString, qint64> FModeQueries;
    // The time tag of the line being handled.
    qint64 FLineTime = 0;
    bool FFutureTimeReported = false;
    // Open batches by id, oldest first; the one whose members the line
    // being handled collects into.
    std::vector<std::unique_ptr<Batch>> FBatches;
    Batch* FCollect = nullptr;
    QTimer* FBatchTimer = nullptr;
    // Rooms we joined whose members' away state a WHO is to tell (asked
    // when the names have come), and rooms whose WHO answers are ours.
    QSet<QString> FAutoWhoWanted, FAutoWho;
    // The buddy poll under way: answers still to come, when it was sent,
    // and the names the answers so far gave.
    int FIsonPending = 0;
    qint64 FIsonSent = 0;
    QStringList FIsonNames;
};
