#pragma once
// A received line while its handler runs (shared by the files of the
// session that handle lines): the parsed message, and its text decoded as
// UTF-8 when the line is valid UTF-8, as Windows-1252 otherwise.

#include "config/codec.h"
#include "irc/ircmessage.h"
#include "irc/tomirc.h"

#include <cstring>

// Where byte c first is in v; -1 when nowhere (memchr: this runs for every
// received line).
inline qsizetype FindByte(QByteArrayView v, char c)
{
    if (v.isEmpty())
        return -1;
    const void* hit = std::memchr(v.data(), c, size_t(v.size()));
    return hit ? static_cast<const char*>(hit) - v.data() : -1;
}

// One received line while its handler runs.
struct TTomIRC::Line {
    const IrcMessage& m;
    bool utf8;

    QString str(QByteArrayView v) const
    {
        return utf8 ? QString::fromUtf8(v.data(), v.size()) : FromAnsi(v.data(), v.size());
    }
    QString param(int i) const { return str(m.Param(i)); }
    QString source() const { return str(m.Source()); }
    // The text from parameter i to the end, as received, without the colon
    // of a trailing parameter: for a well-formed line the last parameter,
    // for one that forgot its colon all of its words.
    QString tail(int i) const
    {
        QByteArrayView v = m.RawFrom(i);
        if (v.startsWith(':'))
            v = v.sliced(1);
        return str(v);
    }
    // The events' target and rest: the first parameter as it stood (with
    // the colon of a trailing one) and the text after it (all of the first
    // parameter when nothing follows), each cut at a BEL.
    QByteArrayView rawTarget() const
    {
        if (m.ParamCount() == 0)
            return QByteArrayView();
        return cutBel(m.ParamCount() == 1 ? m.RawFrom(0) : m.Param(0));
    }
    QByteArrayView rawRest() const
    {
        if (m.ParamCount() == 0)
            return QByteArrayView();
        return cutBel(m.RawFrom(m.ParamCount() >= 2 ? 1 : 0));
    }
    QString target() const { return str(rawTarget()); }
    QString rest() const { return str(rawRest()); }
    static QByteArrayView cutBel(QByteArrayView v)
    {
        const qsizetype bel = FindByte(v, '\007');
        return bel < 0 ? v : v.first(bel);
    }
    // The nick of the line's source.
    QString nick() const { return str(m.SourceNick()); }
};
