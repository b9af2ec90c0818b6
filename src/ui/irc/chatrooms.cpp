#include "ui/irc/chatrooms.h"

#include "irc/ircwire.h"

#include "config/codec.h"
#include "config/inifile.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>

namespace {
bool isAsciiLetter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

const QString kSection = QStringLiteral("Channels");
const QString kWideSection = QStringLiteral("ChannelsUtf8");
} // namespace

QString ProposeNick(const QString& refused)
{
    if (refused.isEmpty())
        return {};
    if (!isAsciiLetter(refused.front())) {
        qsizetype i = 0;
        while (i < refused.size() && !isAsciiLetter(refused.at(i)))
            ++i;
        return refused.mid(i);
    }
    if (!isAsciiDigit(refused.back()))
        return refused.left(8) + u'1';
    // k: the length up to and with the last non-digit.
    qsizetype k = refused.size();
    while (k > 0 && isAsciiDigit(refused.at(k - 1)))
        --k;
    // The digits after it, counted up; a number too long for any nick is
    // taken as its last nine digits so the count still goes up.
    QString digits = refused.mid(k);
    if (digits.size() > 9)
        digits = digits.right(9);
    const QString m = QString::number(digits.toLongLong() + 1);
    const qsizetype keep = std::max<qsizetype>(1, k - m.size() + 1);
    return refused.left(keep) + m;
}

QString WithChannelPrefix(const QString& room)
{
    return room.startsWith(u'#') ? room : u'#' + room;
}

// --- favourites ------------------------------------------------------------------

TFavorites::TFavorites(QString fileName) : FFileName(std::move(fileName)) {}

bool TFavorites::EnsureExists() const
{
    if (QFileInfo::exists(FFileName))
        return true;
    QFile f(FFileName);
    return f.open(QIODevice::WriteOnly);
}

QList<TFavorites::TEntry> TFavorites::Read() const
{
    QList<TEntry> out;
    QFile f(FFileName);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    QString section;
    while (!f.atEnd()) {
        const QString line = FromAnsi(f.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            section = line;
            continue;
        }
        const bool wide = section.compare(u'[' + kWideSection + u']', Qt::CaseInsensitive) == 0;
        if (!line.startsWith(wide ? u'%' : u'#'))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        TEntry e;
        e.Room = (eq < 0 ? line : line.left(eq)).trimmed();
        if (wide)
            e.Room = QUrl::fromPercentEncoding(e.Room.toLatin1());
        if (!e.Room.startsWith(u'#') && !e.Room.startsWith(u'&'))
            continue;
        bool ok = false;
        e.Visits = eq < 0 ? 0 : line.mid(eq + 1).trimmed().toInt(&ok);
        if (!ok)
            e.Visits = 0;
        out << e;
    }
    Sort(out);
    return out;
}

void TFavorites::Sort(QList<TEntry>& entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
        if (a.Visits != b.Visits)
            return a.Visits > b.Visits;
        return QString::compare(a.Room, b.Room, Qt::CaseSensitive) < 0;
    });
}

namespace {
// The file splits its lines at the first "=": a room named with one could
// be written but would be read back as another room.
bool fitsTheFile(const QString& room)
{
    return !room.isEmpty() && !room.contains(u'=');
}

// Where a room is kept: the classic section when the file's Windows-1252
// holds its name as it is; otherwise the name's UTF-8 in percent form in a
// section of its own (its lines start with "%", which older readers, who
// take the lines starting with "#", pass over).
struct TPlace {
    QString Section, Key;
};
TPlace placeOf(const QString& room)
{
    if (FromAnsi(ToAnsi(room)) == room)
        return {kSection, room};
    return {kWideSection, QString::fromLatin1(QUrl::toPercentEncoding(room))};
}
} // namespace

bool TFavorites::Add(const QString& room) const
{
    if (!fitsTheFile(room))
        return false;
    for (const TEntry& e : Read())
        if (e.Room == room)
            return false;
    const TPlace p = placeOf(room);
    return TIniFile(FFileName).WriteInteger(p.Section, p.Key, 0);
}

bool TFavorites::Remove(const QString& room) const
{
    const TPlace p = placeOf(room);
    return TIniFile(FFileName).DeleteKey(p.Section, p.Key);
}

bool TFavorites::AutoTrack() const
{
    return TIniFile(FFileName).ReadBool(QStringLiteral("AutoTrack"), QStringLiteral("Autotrack"), true);
}

bool TFavorites::CountVisit(const QString& room) const
{
    if (!fitsTheFile(room))
        return false;
    TIniFile ini(FFileName);
    const TPlace p = placeOf(room);
    if (!ini.ValueExists(p.Section, p.Key) && !AutoTrack())
        return false;
    const int visits = ini.ReadInteger(p.Section, p.Key, 0);
    return ini.WriteInteger(p.Section, p.Key, visits < 0 ? 1 : visits + 1);
}

// --- room modes -------------------------------------------------------------------

bool TRoomModes::operator==(const TRoomModes& o) const
{
    return InviteOnly == o.InviteOnly && Private == o.Private && Secret == o.Secret && NoExternal == o.NoExternal &&
           TopicByOps == o.TopicByOps && Moderated == o.Moderated && Limited == o.Limited && Keyed == o.Keyed &&
           Limit == o.Limit && Key == o.Key;
}

TRoomModeAnswer ParseRoomModes(const QString& text)
{
    TRoomModeAnswer a;
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    auto word = [&](int n) { return n >= 1 && n <= words.size() ? words.at(n - 1) : QString(); };
    a.Room = word(1);
    const qsizetype plus = text.indexOf(u'+');
    if (plus < 0)
        return a;
    // The arguments follow the letters in their order: the first of k and l
    // takes word 3, the second word 4.
    int next = 3;
    TRoomModes& m = a.Modes;
    const qsizetype end = text.indexOf(u' ', plus);
    for (qsizetype i = plus; i < (end < 0 ? text.size() : end); ++i) {
        switch (text.at(i).unicode()) {
        case 'i':
            m.InviteOnly = true;
            break;
        case 'k':
            m.Keyed = true;
            m.Key = word(next++);
            break;
        case 'l': {
            m.Limited = true;
            bool ok = false;
            const int n = word(next++).toInt(&ok);
            m.Limit = ok && n > 0 ? n : 0;
            break;
        }
        case 'm':
            m.Moderated = true;
            break;
        case 'n':
            m.NoExternal = true;
            break;
        case 'p':
            m.Private = true;
            break;
        case 's':
            m.Secret = true;
            break;
        case 't':
            m.TopicByOps = true;
            break;
        default:
            break;
        }
    }
    return a;
}

QString RoomModeChange(const TRoomModes& was, const TRoomModes& now)
{
    struct Flag {
        char letter;
        bool TRoomModes::*member;
    };
    static const Flag order[] = {
        {'i', &TRoomModes::InviteOnly}, {'p', &TRoomModes::Private},    {'s', &TRoomModes::Secret},
        {'n', &TRoomModes::NoExternal}, {'t', &TRoomModes::TopicByOps}, {'m', &TRoomModes::Moderated},
        {'l', &TRoomModes::Limited},    {'k', &TRoomModes::Keyed},
    };
    QString off, on;
    QStringList args;
    for (const Flag& f : order) {
        const bool a = was.*(f.member), b = now.*(f.member);
        if (a && !b)
            off += QLatin1Char(f.letter);
        else if (!a && b) {
            on += QLatin1Char(f.letter);
            if (f.letter == 'l')
                args << QString::number(now.Limit);
            else if (f.letter == 'k')
                args << now.Key;
        }
    }
    return u'-' + off + QStringLiteral(" +") + on + u' ' + args.value(0) + u' ' + args.value(1);
}

// --- names from outside ----------------------------------------------------------------

// One rule for every name from outside, the wire's (no blanks, controls,
// commas, leading "/" or ":", bounded length); the dialog wants a little more.
bool IsUsableRoomName(const QString& room)
{
    return room.size() > 1 && (room.front() == u'#' || room.front() == u'&') &&
           IrcWire::IsSafeName(room, IrcWire::nk_Channel);
}

bool IsUsableNick(const QString& nick)
{
    return IrcWire::IsSafeName(nick, IrcWire::nk_Nick) && nick.front() != u'#' && nick.front() != u'&';
}
