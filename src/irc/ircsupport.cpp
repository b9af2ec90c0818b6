/*
 * Keeps what a server announces in its 005 lines and answers the session's questions from it.
 * Reset brings back the classic rules, and Parse then overwrites single settings token by token,
 * so several 005 replies add up and a "-KEY" token restores that one key's default. Case folding,
 * Same and ArgOf read the settings Parse left behind. SplitTargets asks TargMax how many targets a
 * command may carry and breaks an outgoing line into lines the server takes.
 */
#include "irc/ircsupport.h"

#include <QList>

#include <algorithm>

// The constructor calls this too. With FTargMax empty and FMaxTargets at 0, no target limit is
// known, so SplitTargets leaves every line whole.
void TIrcSupport::Reset()
{
    FMapping = cm_Rfc1459;
    FPrefixModes = QStringLiteral("ov");
    FPrefixSymbols = QStringLiteral("@+");
    FListModes = QStringLiteral("beI");
    FAlwaysModes = QStringLiteral("k");
    FWhenSetModes = QStringLiteral("l");
    FChanTypes = QStringLiteral("#&+!");
    FNickLen = FChannelLen = kDefaultNameLen;
    FTopicLen = kDefaultTopicLen;
    FTargMax.clear();
    FMaxTargets = 0;
}

int TIrcSupport::TargMax(QStringView command) const
{
    // Parse stores the keys in upper case, so "privmsg" finds a PRIVMSG entry. An entry of 0
    // (announced without a number) is returned as it is and does not fall through to MAXTARGETS.
    const auto it = FTargMax.constFind(command.toString().toUpper());
    if (it != FTargMax.constEnd())
        return *it;
    // MAXTARGETS, older than TARGMAX, speaks of messages.
    if (command.compare(QLatin1String("PRIVMSG"), Qt::CaseInsensitive) == 0 ||
        command.compare(QLatin1String("NOTICE"), Qt::CaseInsensitive) == 0)
        return FMaxTargets;
    return 0;
}

QStringList TIrcSupport::SplitTargets(const QString& line) const
{
    // Only the words before the first " :" are examined. The trailing text, its blank and colon
    // included, is appended unchanged to every piece.
    const qsizetype colon = line.indexOf(QStringLiteral(" :"));
    QStringList words = (colon < 0 ? line : line.left(colon)).split(u' ', Qt::SkipEmptyParts);
    const QString trailing = colon < 0 ? QString() : line.mid(colon);
    // A lone verb names no targets.
    if (words.size() < 2)
        return {line};
    const QString verb = words[0].toUpper();
    // list is the word that holds the targets. paired is the word whose comma list goes with them
    // item by item (JOIN keys, or KICK members when several rooms are named); -1 when there is
    // none.
    int list = 1, paired = -1;
    if (verb == u"JOIN") {
        paired = 2;
    } else if (verb == u"KICK") {
        // KICK #room a,b or KICK #a,#b a,b (one member per room)
        if (words.size() < 3)
            return {line};
        if (words[1].contains(u','))
            paired = 2;
        else
            list = 2;
    } else if (verb == u"WHOIS") {
        list = words.size() >= 3 ? 2 : 1; // WHOIS [server] nicks
    } else if (verb != u"PART" && verb != u"NAMES" && verb != u"WHOWAS") {
        return {line};
    }
    const int most = TargMax(verb);
    // A list with fewer commas than most holds at most most targets and fits. For example, with
    // JOIN:2, "JOIN #a,#b" has one comma and goes out as it is.
    if (most <= 0 || list >= words.size() || words[list].count(u',') < most)
        return {line};
    const QStringList targets = words[list].split(u',', Qt::SkipEmptyParts);
    const QStringList pairs = paired > 0 && paired < words.size() ? words[paired].split(u',') : QStringList();
    QStringList out;
    // Worked example: "JOIN #a,#b,#c k1,k2" with JOIN:2 gives "JOIN #a,#b k1,k2" and then "JOIN
    // #c", because the third room has no key left.
    for (qsizetype i = 0; i < targets.size(); i += most) {
        QStringList w = words;
        w[list] = targets.mid(i, most).join(u',');
        if (paired > 0 && paired < w.size()) {
            const QStringList mine = pairs.mid(i, most);
            if (mine.isEmpty())
                w.removeAt(paired); // these rooms have no keys
            else
                w[paired] = mine.join(u',');
        }
        out << w.join(u' ') + trailing;
    }
    // A list of commas only (",,,") passes the count check but yields no targets, so the loop adds
    // nothing and the line goes back whole.
    return out.isEmpty() ? QStringList{line} : out;
}

namespace {
// A length from a 005 token: a number from 1 on, at most max; anything
// else keeps def.
int lengthOf(QStringView value, int def, int max = TIrcSupport::kMaxNameLen)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    // For example, NICKLEN=30 gives 30, NICKLEN=500 gives 200, and 0, empty or "abc" gives def. A
    // bad value therefore goes back to the default, not to what an earlier 005 said.
    return ok && n > 0 ? std::min(n, max) : def;
}
} // namespace

void TIrcSupport::Parse(QStringView tokens)
{
    // Tokens are taken in order, so a later token for the same key wins, within one reply as well
    // as across replies.
    for (QStringView t : tokens.split(u' ', Qt::SkipEmptyParts)) {
        if (t.startsWith(u':'))
            break; // the trailing text ("are supported by this server")
        const qsizetype eq = t.indexOf(u'=');
        const QStringView key = eq < 0 ? t : t.left(eq);
        const QStringView value = eq < 0 ? QStringView() : t.mid(eq + 1);
        // Values are matched case-sensitively; "ASCII" falls to the rfc1459 branch.
        if (key == u"CASEMAPPING") {
            if (value == u"ascii")
                FMapping = cm_Ascii;
            else if (value == u"strict-rfc1459")
                FMapping = cm_StrictRfc1459;
            else
                FMapping = cm_Rfc1459; // also for mappings we do not know
        } else if (key == u"-CASEMAPPING") {
            FMapping = cm_Rfc1459;
        } else if (key == u"PREFIX") {
            // "(modes)symbols", one symbol per mode; anything else is ignored.
            const qsizetype close = value.indexOf(u')');
            // A bare "PREFIX" or "PREFIX=" means no member prefixes at all, so ModeRank and
            // SymbolRank answer -1 for everything.
            if (value.isEmpty()) {
                FPrefixModes.clear();
                FPrefixSymbols.clear();
            } else if (value.startsWith(u'(') && close > 0) {
                const QStringView modes = value.mid(1, close - 1), symbols = value.mid(close + 1);
                // For example, "(qaohv)~&@%+" passes. "(ov)@" fails on the length check, and the
                // pair from before stays.
                bool ok = modes.size() == symbols.size();
                for (qsizetype i = 0; ok && i < modes.size(); ++i)
                    ok = modes[i].isLetter() && modes[i].unicode() < 128 && symbols[i].unicode() > 32 &&
                         symbols[i].unicode() < 127 && !symbols[i].isLetterOrNumber() && symbols[i] != u':' &&
                         symbols[i] != u',' && modes.left(i).indexOf(modes[i]) < 0 &&
                         symbols.left(i).indexOf(symbols[i]) < 0;
                if (ok) {
                    FPrefixModes = modes.toString();
                    FPrefixSymbols = symbols.toString();
                }
            }
        } else if (key == u"-PREFIX") {
            FPrefixModes = QStringLiteral("ov");
            FPrefixSymbols = QStringLiteral("@+");
        } else if (key == u"NICKLEN" || key == u"MAXNICKLEN") {
            FNickLen = lengthOf(value, kDefaultNameLen);
        } else if (key == u"CHANNELLEN") {
            FChannelLen = lengthOf(value, kDefaultNameLen);
        } else if (key == u"TARGMAX") {
            // "PRIVMSG:4,NOTICE:4,JOIN:" (nothing after the colon: no limit)
            FTargMax.clear();
            for (QStringView entry : value.split(u',', Qt::SkipEmptyParts)) {
                const qsizetype colon = entry.indexOf(u':');
                // Entries with nothing before the colon are skipped. Once 32 commands are kept,
                // every later entry is skipped, including repeats of a kept one.
                if (colon <= 0 || FTargMax.size() >= kMaxTargMaxEntries)
                    continue;
                bool ok = false;
                const int n = entry.mid(colon + 1).toInt(&ok);
                // "JOIN:" or "JOIN:x" is stored as 0, which TargMax reports as no limit.
                FTargMax.insert(entry.left(colon).toString().toUpper(), ok && n > 0 ? n : 0);
            }
        } else if (key == u"-TARGMAX") {
            FTargMax.clear();
        } else if (key == u"MAXTARGETS") {
            bool ok = false;
            const int n = value.toInt(&ok);
            // TargMax reads this only for PRIVMSG and NOTICE, and only when TARGMAX gave those
            // commands no entry.
            FMaxTargets = ok && n > 0 ? n : 0;
        } else if (key == u"-MAXTARGETS") {
            FMaxTargets = 0;
        } else if (key == u"TOPICLEN") {
            FTopicLen = lengthOf(value, kDefaultTopicLen, kMaxTopicLen);
        } else if (key == u"CHANTYPES") {
            // Room prefixes are punctuation; a server that names none has no
            // rooms we could tell from nicks, and keeps the classic ones.
            QString types;
            for (QChar c : value)
                if (c.unicode() > 32 && c.unicode() < 127 && !c.isLetterOrNumber() && c != u':' && c != u',' &&
                    !types.contains(c))
                    types += c;
            // For example, "CHANTYPES=#a&" keeps "#&". "CHANTYPES=" keeps nothing and falls back
            // to the classic set.
            FChanTypes = types.isEmpty() ? QStringLiteral("#&+!") : types;
        } else if (key == u"-CHANTYPES") {
            FChanTypes = QStringLiteral("#&+!");
        } else if (key == u"CHANMODES") {
            // Modes are ASCII letters, each of one kind: a server's long or
            // repeated tokens shrink to at most 52 letters in all, so looking
            // a mode up stays cheap for every MODE line.
            const QList<QStringView> kinds = value.split(u',');
            // With fewer than three groups, the current modes stay. A fourth group (modes without
            // an argument) is never kept, so ArgOf answers ma_None for those modes.
            if (kinds.size() >= 3) {
                QString groups[3];
                QString seen;
                for (int k = 0; k < 3; ++k)
                    for (QChar c : kinds[k]) {
                        const char16_t u = c.unicode();
                        // A letter already kept in an earlier group is skipped. Each letter
                        // therefore sits in at most one of the three strings, and ArgOf's order of
                        // checks cannot matter.
                        if (((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z')) && !seen.contains(c)) {
                            groups[k] += c;
                            seen += c;
                        }
                    }
                FListModes = groups[0];
                FAlwaysModes = groups[1];
                FWhenSetModes = groups[2];
            }
        }
    }
}

QString TIrcSupport::FoldWith(CaseMapping mapping, const QString& s)
{
    // The string is scanned first, and a new one is built only when some unit actually changes
    // under folding.
    const char16_t* p = reinterpret_cast<const char16_t*>(s.utf16());
    for (qsizetype i = 0; i < s.size(); ++i)
        if (foldWith(mapping, p[i]) != p[i])
            return FoldWith(mapping, QStringView(s));
    return s;
}

QString TIrcSupport::FoldWith(CaseMapping mapping, QStringView s)
{
    QString out(s.size(), Qt::Uninitialized);
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    const char16_t* p = s.utf16();
    for (qsizetype i = 0; i < s.size(); ++i)
        d[i] = foldWith(mapping, p[i]);
    return out;
}

bool TIrcSupport::Same(QStringView a, QStringView b) const
{
    if (a.size() != b.size())
        return false;
    // Folding is done only where the units differ, so identical text costs no lookups.
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

TIrcSupport::ModeArg TIrcSupport::ArgOf(QChar mode) const
{
    // The defaults are "beI", "k" and "l". Anything in none of them, prefix modes such as 'o'
    // included, gives ma_None.
    if (FListModes.contains(mode))
        return ma_List;
    if (FAlwaysModes.contains(mode))
        return ma_Always;
    if (FWhenSetModes.contains(mode))
        return ma_WhenSet;
    return ma_None;
}
