#pragma once
// What fits on the wire. An IRC line is at most 512 bytes with its CR LF,
// and a message must still fit when the server relays it to others with our
// prefix (":nick!user@host ") in front. Text is measured in the bytes it goes
// out as (UTF-8, or Windows-1252 for old servers) and is cut only between
// characters, never inside a UTF-8 sequence or a surrogate pair.

#include <QString>
#include <QStringList>
#include <QStringView>

namespace IrcWire {

constexpr int kMaxLine = 512;             // with CR LF
constexpr int kMaxContent = kMaxLine - 2; // without
// What we allow for "user@host" of our own prefix before the server has
// shown it to us: a user name of 10 and a host name of 63 characters.
constexpr int kUnknownUserHost = 10 + 1 + 63;

// The bytes s takes on the wire.
qsizetype WireSize(QStringView s, bool ansi);

// The length (in UTF-16 units) of the longest head of s that takes at most
// maxBytes on the wire.
qsizetype FitLength(QStringView s, qsizetype maxBytes, bool ansi);

// s in pieces of at most maxBytes each (at least one character each);
// joined they give s again. A piece ends after a blank when there is one in
// its second half, so words stay whole where they can.
QStringList SplitText(QStringView s, qsizetype maxBytes, bool ansi);

// A protocol line cut to maxBytes. When its trailing parameter is CTCP text
// (starts with \001) the cut text keeps its closing \001.
QString CutLine(const QString& line, qsizetype maxBytes, bool ansi);

// Text from a peer placed as data into a line we build: without the
// characters that would end the line (CR, LF, NUL) or the CTCP text (\001).
QString QuoteCtcp(QStringView s);

// A single protocol word from outside (a nick or a channel name we reply
// to): not empty, not starting with ':', and nothing that would end the
// word or the line (blank, CR, LF, NUL). Other control characters are data.
bool IsPlainWord(QStringView s);

// What a name from the server stands for when it goes into a command.
enum TNameKind {
    nk_Nick,    // a member, a WHO or WHOIS target
    nk_Channel, // a room
    nk_User,    // the user name of a member (for a ban)
    nk_Host,    // the host name of a member (for a ban)
    nk_Mask     // a ban mask from the room's ban list
};
// A name the server gave us (a nick from NAMES or WHO, a user or host name,
// a ban mask, a room) that may become part of a command line: not empty, no
// blank and no control character, not starting with '/' or ':', no ','
// (which lists several targets in most commands), and not longer than any
// server makes it. A room starts with one of "#&+!". Nicks, user and host
// names hold no '!', '@', '*' or '?' either, so a command meant for one
// member, or a ban built from a user and host, never reaches others.
bool IsSafeName(QStringView s, TNameKind kind);

// The parameters of a server reply (after our nick) as people read them:
// the server's own text, with the parameters in front that it does not
// already mention ("2 2 :Current local users: 2, Max: 2" reads "Current
// local users: 2, Max: 2", "1 :operator(s) online" reads "1 operator(s)
// online").
QString ReadableText(const QString& params);

// The parameters of a server reply (after our nick), the trailing one
// included (kept when empty). allText: the whole of it is one text (it
// came with a colon in front).
QStringList ReplyParams(const QString& params, bool allText);

// A reply worded by form, a text of the language file whose "%s" (or
// "%1:s") placeholders take the reply's parameters in order. When the
// parameters are fewer than the form needs, the numbers in the last one
// stand in if there are exactly as many ("There are 2 users and 0
// invisible on 1 servers"); otherwise the result is empty. What the server
// sent is inserted as it is: a "%s" in it is text.
QString FillReply(const QString& form, const QStringList& params);

// A numeric reply as the user's language words it (section "IrcReplies"
// of the language file, keyed by number); where the language has no form
// for it, or the reply does not fit the form, the server's own text
// (ReadableText, or the text as it came when allText).
QString ReplyText(int numeric, const QString& params, bool allText);

} // namespace IrcWire
