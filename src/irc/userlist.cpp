#include "irc/userlist.h"

QString TUserListItems::FindItem(const QString& item) const
{
    const auto it = FItems.find(item.toCaseFolded());
    return it == FItems.end() ? QString() : it->second.front();
}

void TUserListItems::AddItem(const QString& item)
{
    FItems[item.toCaseFolded()].push_back(item);
    ++FCount;
    ItemAdded(item);
}

bool TUserListItems::RemoveItem(const QString& item)
{
    const auto it = FItems.find(item.toCaseFolded());
    if (it == FItems.end())
        return false;
    const QString removed = it->second.front();
    it->second.erase(it->second.begin());
    if (it->second.empty())
        FItems.erase(it);
    --FCount;
    ItemRemoved(removed);
    return true;
}

QStringList TUserListItems::Items() const
{
    QStringList out;
    out.reserve(FCount);
    for (const auto& [key, items] : FItems)
        for (const QString& s : items)
            out << s;
    return out;
}

void TUserListItems::Clear()
{
    const QStringList all = Items();
    FItems.clear();
    FCount = 0;
    for (const QString& s : all)
        ItemRemoved(s);
}
