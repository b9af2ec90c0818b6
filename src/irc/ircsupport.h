#pragma once
// What the server told us about itself in its 005 (ISUPPORT) replies, as far
// as the session needs it: how nicks compare (CASEMAPPING), which member
// prefixes it uses (PREFIX) and which channel modes take an argument
// (CHANMODES), which names are rooms (CHANTYPES), how long names may be
// (NICKLEN, CHANNELLEN, TOPICLEN) and how many targets a command takes at
// once (TARGMAX, MAXTARGETS). Until a server says otherwise, the classic
// rules apply: rfc1459 case mapping, "(ov)@+", "beI,k,l,", rooms starting
// with one of "#&+!", and names of at most kDefaultNameLen characters.

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

class TIrcSupport {
public:
    enum CaseMapping { cm_Ascii, cm_Rfc1459, cm_StrictRfc1459 };
    // How a channel mode takes its argument.
    enum ModeArg { ma_None, ma_Always, ma_WhenSet, ma_List };

    TIrcSupport() { Reset(); }
    void Reset();
    // The tokens of one 005 reply (the words before its trailing text).
    void Parse(QStringView tokens);

    CaseMapping Mapping() const { return FMapping; }
    QString Fold(QStringView s) const { return FoldWith(FMapping, s); }
    // A name folded is often the name itself (nicks in lower case): then it
    // is handed back shared, without a copy.
    QString Fold(const QString& s) const { return FoldWith(FMapping, s); }
    static QString FoldWith(CaseMapping mapping, QStringView s);
    static QString FoldWith(CaseMapping mapping, const QString& s);
    // Equal under the server's case mapping.
    bool Same(QStringView a, QStringView b) const;
    // The same for a name as received, when it is ASCII (no byte from 128
    // on): compared without decoding it.
    bool SameAscii(QByteArrayView a, QStringView b) const
    {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i) {
            const char16_t x = char16_t(uchar(a[i])), y = b[i].unicode();
            if (x != y && foldWith(FMapping, x) != foldWith(FMapping, y))
                return false;
        }
        return true;
    }

    // Member prefix modes and their symbols, highest first ("ov", "@+").
    const QString& PrefixModes() const { return FPrefixModes; }
    const QString& PrefixSymbols() const { return FPrefixSymbols; }
    // The rank of a member mode or symbol (0 highest); -1 when it is none.
    qsizetype ModeRank(QChar mode) const { return mode.isNull() ? -1 : FPrefixModes.indexOf(mode); }
    qsizetype SymbolRank(QChar symbol) const { return symbol.isNull() ? -1 : FPrefixSymbols.indexOf(symbol); }
    // How a mode that is no member prefix takes its argument.
    ModeArg ArgOf(QChar mode) const;
    // The channel modes of each kind with an argument, as kept from CHANMODES.
    const QString& ListModes() const { return FListModes; }
    const QString& AlwaysModes() const { return FAlwaysModes; }
    const QString& WhenSetModes() const { return FWhenSetModes; }

    // Names longer than the server allows are none of its names: what a
    // server sends beyond them is dropped rather than kept.
    // Lengths are bytes on the wire (UTF-8). What a server may announce is
    // bounded too: no network's names come near kMaxNameLen.
    static constexpr int kDefaultNameLen = 64;
    static constexpr int kDefaultTopicLen = 390;
    static constexpr int kMaxNameLen = 200;
    static constexpr int kMaxTopicLen = 1024;
    int NickLen() const { return FNickLen; }
    int ChannelLen() const { return FChannelLen; }
    int TopicLen() const { return FTopicLen; }
    // How many targets command (PRIVMSG, NOTICE, ...) takes in one line;
    // 0 when the server sets no limit.
    int TargMax(QStringView command) const;
    static constexpr int kMaxTargMaxEntries = 32;
    // A command line naming more targets than the server takes at once
    // (JOIN, PART, KICK, WHOIS, WHOWAS, NAMES) as the lines it needs, each
    // with the rest of the line (a JOIN's keys go with their rooms); the
    // line alone when it fits or names no list.
    QStringList SplitTargets(const QString& line) const;

    // The characters that start a room name.
    const QString& ChanTypes() const { return FChanTypes; }
    bool IsChannel(QStringView name) const { return !name.isEmpty() && FChanTypes.contains(name.front()); }
    bool IsChannel(QByteArrayView name) const
    {
        return !name.isEmpty() && uchar(name.front()) < 128 && FChanTypes.contains(QLatin1Char(name.front()));
    }

private:
    // Names are looked up all the time: this stays inline.
    static char16_t foldWith(CaseMapping mapping, char16_t u)
    {
        if (u >= u'A' && u <= u'Z')
            return char16_t(u + 32);
        if (mapping == cm_Ascii || u < u'[' || u > u'~' || (u > u']' && u < u'~'))
            return u;
        switch (u) {
        case u'[':
            return u'{';
        case u']':
            return u'}';
        case u'\\':
            return u'|';
        case u'~':
            return mapping == cm_Rfc1459 ? u'^' : u;
        default:
            return u;
        }
    }
    QChar fold(QChar c) const { return QChar(foldWith(FMapping, c.unicode())); }

    CaseMapping FMapping = cm_Rfc1459;
    QString FPrefixModes, FPrefixSymbols;
    QString FListModes, FAlwaysModes, FWhenSetModes;
    QString FChanTypes;
    int FNickLen = kDefaultNameLen, FChannelLen = kDefaultNameLen, FTopicLen = kDefaultTopicLen;
    QHash<QString, int> FTargMax; // upper-case command -> targets (0: no limit)
    int FMaxTargets = 0;
};
