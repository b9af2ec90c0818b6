#pragma once
// Chat controls without widgets, for the chat objects' tests.

#include "chat/chatcontrols.h"

#include <QStringList>

class FakeView : public IChatView {
public:
    void RenderLine(const QString& text) override { lines << text; }
    void AddChatLine(const QString& nick, const QString& text) override { lines << u'<' + nick + QStringLiteral("> ") + text; }
    void AddText(const QString& text) override { lines << text; }
    QStringList lines;
};

class FakeInput : public IChatInput {
public:
    QString Text() const override { return FText; }
    void SetText(const QString& t) override
    {
        FText = t;
        FCaret = int(t.size());
    }
    int CaretPosition() const override { return FCaret; }
    void SetCaretPosition(int p) override { FCaret = p; }
    // Types a key as the widget would: the handler first, then the default.
    bool Press(int key, Qt::KeyboardModifiers m = Qt::NoModifier) { return HandleKey(key, m); }

private:
    QString FText;
    int FCaret = 0;
};
