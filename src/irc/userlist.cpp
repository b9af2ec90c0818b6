#include "irc/userlist.h"

#include <algorithm>

QString TUserListItems::FindItem(const QString& item) const
{
    const auto it = FItems.constFind(key(item));
    return it == FItems.constEnd() ? QString() : it->front();
}

QString TUserListItems::FindNick(const QString& nick, QStringView symbols) const
{
    // One fold and one probe string for all the tries. The folds map
    // character to character, so a symbol's folded form sits at its own
    // place ('~' folds to '^' under rfc1459).
    QString probe = key(nick);
    if (const auto it = FItems.constFind(probe); it != FItems.constEnd())
        return it->front();
    if (symbols.isEmpty())
        return QString();
    if (symbols != FSymbols) {
        FSymbols = symbols.toString();
        FFoldedSymbols = key(symbols);
    }
    probe.prepend(QChar());
    for (QChar s : std::as_const(FFoldedSymbols)) {
        probe[0] = s;
        if (const auto it = FItems.constFind(probe); it != FItems.constEnd())
            return it->front();
    }
    return QString();
}

void TUserListItems::AddItem(const QString& item)
{
    FItems[key(item)].push_back(item);
    ++FCount;
    ItemAdded(item);
}

bool TUserListItems::RemoveItem(const QString& item)
{
    const auto it = FItems.find(key(item));
    if (it == FItems.end())
        return false;
    const QString removed = it->front();
    it->erase(it->begin());
    if (it->empty())
        FItems.erase(it);
    --FCount;
    ItemRemoved(removed);
    return true;
}

QStringList TUserListItems::Items() const
{
    std::vector<std::pair<QString, const std::vector<QString>*>> sorted;
    sorted.reserve(size_t(FItems.size()));
    for (auto it = FItems.constBegin(); it != FItems.constEnd(); ++it)
        sorted.emplace_back(it.key(), &it.value());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList out;
    out.reserve(FCount);
    for (const auto& [k, items] : sorted)
        for (const QString& s : *items)
            out << s;
    return out;
}

void TUserListItems::SetFold(TNameFold fold)
{
    // The items stay; only how they are found changes.
    const QStringList all = Items();
    FFold = std::move(fold);
    FSymbols.clear();
    FFoldedSymbols.clear();
    FItems.clear();
    for (const QString& s : all)
        FItems[key(s)].push_back(s);
}

void TUserListItems::Clear()
{
    const QStringList all = Items();
    FItems.clear();
    FCount = 0;
    for (const QString& s : all)
        ItemRemoved(s);
}
