/*
 * Keeps a room's member items in a hash keyed by their fold, with items that share a fold in one
 * slot, oldest first. AddItem and RemoveItem keep FCount in step and report each item to ItemAdded
 * or ItemRemoved. Items flattens the slots in folded-key order. SetFold rebuilds the table under
 * the new fold. FindNick keeps its folded symbols and probe buffer between calls.
 */
#include "irc/userlist.h"

#include <algorithm>
#include <cstring>

namespace {
quint64 mix(quint64 x)
{
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 31;
    x *= 0x94d049bb133111ebull;
    return x ^ (x >> 29);
}
} // namespace

size_t qHash(const TNameKey& key, size_t seed) noexcept
{
    const ushort* p = key.folded.utf16();
    qsizetype n = key.folded.size();
    quint64 h = mix(quint64(seed) ^ (quint64(n) * 0x9e3779b97f4a7c15ull));
    // Reads the folded UTF-16 units four at a time, eight bytes a step; memcpy copies the chunk
    // whatever its alignment.
    for (; n >= 4; n -= 4, p += 4) {
        quint64 chunk;
        std::memcpy(&chunk, p, sizeof chunk);
        h = mix(h ^ chunk);
    }
    // The 0 to 3 units left over fill the first bytes of tail, and the rest stays zero: a 6-unit
    // name takes one chunk and a 2-unit tail.
    quint64 tail = 0;
    std::memcpy(&tail, p, size_t(n) * sizeof(char16_t));
    return size_t(mix(h ^ tail ^ 0x8000000000000000ull));
}

QString TUserListItems::FindItem(const QString& item) const
{
    const auto it = FItems.constFind(key(item));
    // Gives the slot's oldest spelling, not the one asked with.
    return it == FItems.constEnd() ? QString() : it->first;
}

QString TUserListItems::FindNick(const QString& nick, QStringView symbols) const
{
    // One fold and one probe string for all the tries. The folds map
    // character to character, so a symbol's folded form sits at its own
    // place ('~' folds to '^' under rfc1459).
    const QString folded = key(nick);
    if (const auto it = FItems.constFind(folded); it != FItems.constEnd())
        return it->first;
    if (symbols.isEmpty())
        return QString();
    // The symbols are folded again only when they differ from the last call's.
    if (symbols != FSymbols) {
        FSymbols = symbols.toString();
        FFoldedSymbols = key(FSymbols);
    }
    // The buffer keeps its room from one call to the next.
    FProbe.resize(folded.size() + 1);
    std::copy(folded.cbegin(), folded.cend(), FProbe.begin() + 1);
    for (QChar s : std::as_const(FFoldedSymbols)) {
        FProbe[0] = s;
        if (const auto it = FItems.constFind(FProbe); it != FItems.constEnd())
            return it->first;
    }
    return QString();
}

void TUserListItems::AddItem(const QString& item)
{
    add(item);
    ++FCount;
    ItemAdded(item);
}

bool TUserListItems::RemoveItem(const QString& item)
{
    const auto it = FItems.find(key(item));
    if (it == FItems.end())
        return false;
    const QString removed = it->first;
    // The next oldest spelling moves up to first, so FindItem keeps returning the oldest one left.
    if (it->more.empty()) {
        FItems.erase(it);
    } else {
        it->first = it->more.front();
        it->more.erase(it->more.begin());
    }
    --FCount;
    ItemRemoved(removed);
    return true;
}

QStringList TUserListItems::Items() const
{
    std::vector<std::pair<QString, const Slot*>> sorted;
    sorted.reserve(size_t(FItems.size()));
    for (auto it = FItems.constBegin(); it != FItems.constEnd(); ++it)
        sorted.emplace_back(it.key().folded, &it.value());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList out;
    out.reserve(FCount);
    for (const auto& [k, slot] : sorted) {
        out << slot->first;
        for (const QString& s : slot->more)
            out << s;
    }
    return out;
}

void TUserListItems::add(const QString& item)
{
    // operator[] inserts an empty slot for a new key, so a size that grows shows that the item is
    // the first of its fold.
    const qsizetype before = FItems.size();
    Slot& slot = FItems[key(item)];
    if (FItems.size() != before)
        slot.first = item;
    else
        slot.more.push_back(item);
}

void TUserListItems::SetFold(TNameFold fold)
{
    // The items stay; only how they are found changes.
    const QStringList all = Items();
    // The symbol cache is cleared because it was folded under the old fold.
    FFold = std::move(fold);
    FSymbols.clear();
    FFoldedSymbols.clear();
    FItems.clear();
    for (const QString& s : all)
        add(s);
}

void TUserListItems::Clear()
{
    // The items are collected before the table is emptied, so ItemRemoved is called once for each
    // stored item.
    const QStringList all = Items();
    FItems.clear();
    FCount = 0;
    for (const QString& s : all)
        ItemRemoved(s);
}
