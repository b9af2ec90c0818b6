// Whatever a user types (or a handler passes on) goes through Execute:
// flood protection, /ME, macros with $1..$5, variables, splitting at
// character 5 and the command table. Nothing may crash, and every line that
// reaches the wire is one well-formed line that fits the wire, however the
// text was built (long text goes out in several lines instead).
//
// Input: the first byte sets options (bit 0 typed into the window of #a
// rather than executed, bit 1 Windows-1252 output, bit 2 buddy polling on,
// bit 3 a handler for unknown commands); the rest is text, one line per LF.
#include "config/codec.h"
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
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_irc_execute";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    if (size == 0)
        return 0;
    const uint8_t opts = data[0];
    const QString text = FromUtf8OrAnsi(QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));

    TTomIRC irc;
    irc.setNick(QStringLiteral("me"));
    irc.setAddr(QStringLiteral("irc.test"));
    irc.setEMail(QStringLiteral("me@example.org"));
    irc.setRealName(QStringLiteral("Me $NICK"));
    irc.setOutputAnsi(opts & 2);
    irc.setAutoBuddyChk(opts & 4);
    irc.setFloodLinesperSec(255);
    irc.setMacroLst({QStringLiteral("/HI\005hello $1 and $2"), QStringLiteral("/J\005/join $1\005/part $2\005$3"),
                     QStringLiteral("/SAY\005said"), QStringLiteral("\005empty name")});
    int sent = 0;
    irc.setWireSink([&](const QByteArray& bytes) {
        ++sent;
        check(bytes.endsWith("\r\n"));
        check(bytes.count('\r') == 1 && bytes.count('\n') == 1);
        check(!bytes.contains('\0'));
        check(bytes.size() <= 512);
    });
    if (opts & 8)
        irc.OnClientCmd = [](TTomIRC&, const QString&, const QString& line, QString& ret) { ret = line.mid(1); };
    irc.OnExchangeVar = [](TTomIRC&, QString& line, const QString& to) {
        line.replace(QStringLiteral("$WHO"), to + QStringLiteral("\r\nQUIT"));
    };
    std::vector<std::unique_ptr<TPrivChat>> privs;
    irc.OnNewPrivWindow = [&](TTomIRC& s, const QString& win, const QString&, const QString&, bool) {
        auto p = std::make_unique<TPrivChat>();
        p->setNickorRoomName(win);
        p->setIRC(&s);
        privs.push_back(std::move(p));
    };
    TUserListItems list;
    TRoomChat room;
    room.setNickorRoomName(QStringLiteral("#a"));
    room.setUserList(&list);
    room.setIRC(&irc);

    int lines = 0;
    for (const QString& line : text.split(u'\n')) {
        if (++lines > 200)
            break;
        const bool ok = (opts & 1) ? irc.SendText(QStringLiteral("#a"), line) : irc.Execute(line);
        (void)ok;
    }
    check(irc.PrivChatCount() <= 15);
    check(!irc.Nick().contains(u' '));
    return 0;
}
