// Bytes from an IRC server reach the session's receive path: framing,
// decoding, parsing and dispatch to rooms, queries and events. Each line is
// also parsed on its own: the message stays within its bounds, and what
// ToLine writes of it holds no line break and reads back as the same
// message. Whatever
// arrives, nothing may crash, member lists stay consistent, no received
// text ever reaches the command interpreter, every line the session sends
// back (PONG, CTCP replies, mode queries) is one well-formed line that fits
// the wire (and, relayed with our prefix, what others receive), and names
// from outside (sound files, offered files) are plain file names.
//
// Input: the first byte sets options (bit 0 CTCP off, bit 1 DCC off, bit 2
// Windows-1252 output, bit 3 ignore invites, bits 4-7 the size of the data
// events the rest is cut into).
#include "config/fileutil.h"
#include "irc/ircmessage.h"
#include "irc/privchat.h"
#include "irc/roomchat.h"
#include "irc/tomirc.h"
#include "irc/userlist.h"

#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {
void check(bool ok)
{
    if (!ok)
        std::abort();
}

void checkWire(const TTomIRC& irc, const QByteArray& bytes)
{
    check(bytes.endsWith("\r\n"));
    check(bytes.count('\r') == 1 && bytes.count('\n') == 1);
    check(!bytes.contains('\0'));
    check(bytes.size() <= 512);
    // Replies to peers reach them behind our prefix.
    if (bytes.startsWith("NOTICE ") || bytes.startsWith("PRIVMSG ")) {
        const qsizetype userHost = irc.OwnUserHost().isEmpty() ? 10 + 1 + 63 : irc.OwnUserHost().toUtf8().size();
        const qsizetype prefix =
            1 + (irc.OutputAnsi() ? irc.Nick().size() : irc.Nick().toUtf8().size()) + 1 + userHost + 1;
        check(prefix + bytes.size() <= 512);
    }
}

bool sameAtoms(const IrcMessage& a, const IrcMessage& b)
{
    if (a.TagCount() != b.TagCount() || a.HasSource() != b.HasSource() || a.Source() != b.Source() ||
        a.Verb() != b.Verb() || a.ParamCount() != b.ParamCount())
        return false;
    for (int i = 0; i < a.TagCount(); ++i)
        if (a.TagAt(i).key != b.TagAt(i).key || a.TagAt(i).value != b.TagAt(i).value)
            return false;
    for (int i = 0; i < a.ParamCount(); ++i)
        if (a.Param(i) != b.Param(i))
            return false;
    return true;
}

void checkRoundTrip(QByteArrayView line)
{
    const IrcMessage m = IrcMessage::Parse(line);
    if (!m.IsValid())
        return;
    check(m.ParamCount() <= IrcMessage::kMaxParams && m.TagCount() <= IrcMessage::kMaxTags);
    check(!m.Verb().isEmpty() && !m.Verb().contains(' '));
    for (int i = 0; i + 1 < m.ParamCount(); ++i)
        check(!m.Param(i).isEmpty() && !m.Param(i).contains(' ') && !m.Param(i).startsWith(':'));
    const QByteArray written = m.ToLine();
    if (written.isEmpty())
        return;
    check(!written.contains('\r') && !written.contains('\n') && !written.contains('\0'));
    check(sameAtoms(m, IrcMessage::Parse(written)));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_irc_lines";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    if (size == 0)
        return 0;
    const uint8_t opts = data[0];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    TTomIRC irc;
    irc.setNick(QStringLiteral("me"));
    irc.setAddr(QStringLiteral("irc.test"));
    irc.setVersionResult(QStringLiteral("Talvo"));
    irc.setFingerResult(QStringLiteral("me (me@example.org)"));
    irc.setDisableCTCP(opts & 1);
    irc.setDisableDCC(opts & 2);
    irc.setOutputAnsi(opts & 4);
    irc.setIgnoreInvite(opts & 8);
    irc.setIgnoreLst({QStringLiteral("spammer")});
    irc.setBuddyLst({QStringLiteral("alice\005x"), QStringLiteral("bob")});
    irc.setAutoBuddyChk(true);
    irc.setJoinOnConnect(QStringLiteral("#a"));
    irc.setMaxPrivWindows(4);
    irc.setFloodLinesperSec(255);
    irc.setWireSink([&irc](const QByteArray& bytes) { checkWire(irc, bytes); });

    TUserListItems listA;
    TRoomChat a, b;
    a.setNickorRoomName(QStringLiteral("#a"));
    a.setUserList(&listA);
    listA.AddItem(QStringLiteral("@op"));
    listA.AddItem(QStringLiteral("alice"));
    b.setNickorRoomName(QStringLiteral("#b")); // no member list
    a.setIRC(&irc);
    b.setIRC(&irc);
    b.RequestFullName(QStringLiteral("alice"));
    std::vector<std::unique_ptr<TPrivChat>> privs;
    irc.OnNewPrivWindow = [&](TTomIRC& s, const QString& win, const QString&, const QString&, bool) {
        auto p = std::make_unique<TPrivChat>();
        p->setNickorRoomName(win);
        p->setIRC(&s);
        privs.push_back(std::move(p));
    };
    // A handler that closes a query while member changes are applied.
    irc.OnDCCChat = [&](TTomIRC&, bool, const QString&, const QString&, const QString&) {
        if (!privs.empty())
            privs.pop_back();
    };
    int events = 0;
    a.OnUserChange = [&](TTomIRC&, const QString&, const QString&, const QString&, const QString&, TUserEventKind) {
        ++events;
    };
    irc.OnSound = [](TTomIRC&, const QString& file) {
        check(IsPlainFileName(file) && !file.contains(QLatin1String("..")));
    };
    irc.OnDCCSend = [](TTomIRC&, bool self, const QString&, const QString&, const QString&, const QString& file,
                       const QString&) { check(!self && IsPlainFileName(file)); };
    const quint64 runs = irc.InterpreterRuns();

    for (qsizetype from = 0; from <= bytes.size();) {
        qsizetype nl = bytes.indexOf('\n', from);
        if (nl < 0)
            nl = bytes.size();
        checkRoundTrip(QByteArrayView(bytes).sliced(from, nl - from));
        from = nl + 1;
    }

    const qsizetype chunk = (opts >> 4) == 0 ? bytes.size() + 1 : (opts >> 4) * 7;
    for (qsizetype pos = 0; pos < bytes.size(); pos += chunk)
        irc.ProcessData(bytes.mid(pos, chunk));
    irc.ProcessData("\n");

    check(irc.InterpreterRuns() == runs);
    check(irc.PrivChatCount() <= 4);
    check(irc.PrivChatCount() == int(privs.size()));
    check(listA.Count() == listA.Items().size());
    check(events >= 0);
    return 0;
}
