#pragma once
// One private conversation (a query) with a nick.

#include "irc/customchat.h"

#include <functional>

class TPrivChat : public TCustomChat {
public:
    explicit TPrivChat(QObject* parent = nullptr);
    ~TPrivChat() override;

    void AddLine(const QString& sender, const QString& text) override;

    // Events; the sender is the session.
    std::function<void(TTomIRC& sender, const QString& Astr)> OnIncommingMessage;
    std::function<void(TTomIRC& sender, const QString& Astr)> onNickChanged;
    std::function<void(TTomIRC& sender)> onNickQuit;
};
