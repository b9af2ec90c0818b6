#pragma once
// Links clicked in a chat view (peer chats, channel, query and DCC chat
// windows). The main window installs the program's own web windows as the
// opener; without one, or when it does not take the address, the desktop's
// handler opens it.

#include <QString>

#include <functional>

// The program's opener: true when it took the address.
std::function<bool(const QString& url)>& ChatLinkOpener();

// Opens a clicked link: the program's opener first, then the desktop.
void OpenChatLink(const QString& url);
