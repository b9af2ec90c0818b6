#pragma once
// What the channel and query windows ask of the chat-room dialog that owns
// the IRC session and opens them. The dialog fills IrcWindowHost() once;
// every member is optional, and a window simply does without what is unset
// (the DCC file offer is then not offered at all).

#include <QString>
#include <functional>

class TTomIRC;
class TfChannel;

struct TIrcWindowHost {
    // A status text for the dialog's status bars (what a member action ran,
    // why it was refused).
    std::function<void(const QString& text)> ShowStatus;
    // Called before a window asks WHOIS nick: the dialog's WHOIS record takes
    // the session and nick, and its result page is cleared.
    std::function<void(TTomIRC& irc, const QString& nick)> PrepareWhois;
    // "Room modes" and a double click on a room's output: the dialog's
    // Control page for that room.
    std::function<void(const QString& room)> ShowChannelModes;
    // The user chose a file to offer nick by DCC (an own offer).
    std::function<void(TTomIRC& irc, const QString& nick, const QString& file, qint64 size)> DCCSendFile;
    // The room's ban list as the server sends it (after MODE room +b);
    // masks come from the server, see IrcWire::IsSafeName(nk_Mask).
    std::function<void(const QString& room, const QString& mask)> BanListEntry;
    std::function<void(const QString& room)> BanListEnd;
    // A channel window is going away (closed by the user, parted, kicked,
    // the connection ended); the window is still whole.
    std::function<void(TfChannel& window)> ChannelClosed;
};

TIrcWindowHost& IrcWindowHost();
