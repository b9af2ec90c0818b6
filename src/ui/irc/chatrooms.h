#pragma once
// What the chat-room dialog decides without a window: the nick it proposes
// when the server refuses one, the favourite rooms of channels.ini with their
// visits, and a room's modes as the Control page shows and changes them.

#include <QList>
#include <QString>
#include <QStringList>

// The nick proposed after the server refused `refused`: a trailing number
// counted up in the same length (bob1 -> bob2, bob12 -> bo13, abcdefgh9 ->
// abcdefg10), a nick without one cut to eight characters plus "1"; a nick
// that does not start with a letter loses its leading characters up to the
// first letter (and is empty without letters).
QString ProposeNick(const QString& refused);

// A room name as the dialog joins it: "#" put in front when missing.
QString WithChannelPrefix(const QString& room);

// channels.ini in the program directory: section Channels holds one key per
// favourite room with its visits; AutoTrack/Autotrack (default true) counts
// the visits of every joined room, not only of favourites.
class TFavorites {
public:
    struct TEntry {
        QString Room;
        int Visits = 0;
    };

    explicit TFavorites(QString fileName);
    const QString& FileName() const { return FFileName; }

    // Creates the file empty when it is missing (false when it cannot).
    bool EnsureExists() const;
    // The rooms of the file, read line by line (Windows-1252): every line
    // that starts with "#" is split at its first "=" into room and visits
    // (not a number: 0). Rooms whose names Windows-1252 cannot hold are kept
    // in a section of their own as their UTF-8 in percent form, so they come
    // back exactly (older readers pass those lines over). Most visits first,
    // then by name (case-sensitive).
    QList<TEntry> Read() const;
    // Adds the room with no visits; false when it is listed already, its
    // name holds a "=" (which the file cannot keep) or the file cannot be
    // written.
    bool Add(const QString& room) const;
    bool Remove(const QString& room) const;
    // One own join of `room`: counted when it is a favourite or AutoTrack is
    // on (a new room then becomes a favourite with one visit). Never for a
    // name with "=".
    bool CountVisit(const QString& room) const;
    bool AutoTrack() const;
    // Most visits first, then by name (case-sensitive).
    static void Sort(QList<TEntry>& entries);

private:
    QString FFileName;
};

// A room's modes as the Control page's check boxes show them.
struct TRoomModes {
    bool InviteOnly = false; // i
    bool Private = false;    // p
    bool Secret = false;     // s
    bool NoExternal = false; // n
    bool TopicByOps = false; // t
    bool Moderated = false;  // m
    bool Limited = false;    // l
    bool Keyed = false;      // k
    int Limit = 0;
    QString Key;

    bool operator==(const TRoomModes& o) const;
};

// The text of a 324 answer ("#room +tnl 25" and the like): the room (word 1)
// and the mode letters of the word with the first "+"; the arguments of k
// and l follow from word 3 on, in the order of their letters.
struct TRoomModeAnswer {
    QString Room;
    TRoomModes Modes;
};
TRoomModeAnswer ParseRoomModes(const QString& text);

// The arguments of "/MODE <room> ..." that change `was` into `now`: the
// letters switched off after "-", those switched on after "+", each group in
// the order i p s n t m l k, then a blank and the first argument (a new
// limit's number or a new key's text) and a blank and the second.
QString RoomModeChange(const TRoomModes& was, const TRoomModes& now);

// True for a room name that may go into a command: a safe channel name
// (IrcWire::IsSafeName: at most 200 bytes, no blank, comma or control
// character) that starts with "#" or "&" and has more than one character.
bool IsUsableRoomName(const QString& room);
// True for a nick that may go into a command: a safe nick (IrcWire::IsSafeName:
// at most 64 bytes, no blank, comma, control character, "!", "@", "*", "?",
// no "/" or ":" in front) that does not start like a room ("#", "&").
bool IsUsableNick(const QString& nick);
