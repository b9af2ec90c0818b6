#pragma once
// The controls a chat object binds to, seen from the core: the output view
// that renders chat lines and the input memo the user types into. The chat
// windows implement these interfaces with widgets; tests use fakes. A control
// tells its binders when it goes away, so no chat object keeps a dangling
// reference to a closed window's control.

#include <QString>
#include <Qt>
#include <functional>
#include <map>

class TChatControl {
public:
    TChatControl() = default;
    TChatControl(const TChatControl&) = delete;
    TChatControl& operator=(const TChatControl&) = delete;
    virtual ~TChatControl();

    // The listener runs when the control is destroyed; returns an id for
    // RemoveDestroyListener.
    int AddDestroyListener(std::function<void()> listener);
    void RemoveDestroyListener(int id);

private:
    std::map<int, std::function<void()>> FListeners;
    int FNextId = 1;
};

// The read-only chat view: renders lines with the chat control characters.
class IChatView : public virtual TChatControl {
public:
    // Appends text as one new line, interpreting the control characters.
    virtual void RenderLine(const QString& text) = 0;
    // Renders "<nick> text" as one line (a message).
    virtual void AddChatLine(const QString& nick, const QString& text) = 0;
    // A status line of the window itself (the view keeps itself bounded).
    virtual void AddText(const QString& text) = 0;
};

// The input memo. A chat object installs a key handler; the memo calls it on
// every key press and swallows the key when the handler returns true.
class IChatInput : public virtual TChatControl {
public:
    using KeyHandler = std::function<bool(int key, Qt::KeyboardModifiers modifiers)>;

    virtual QString Text() const = 0;
    virtual void SetText(const QString& text) = 0;
    // Caret position in characters from the start of the text.
    virtual int CaretPosition() const = 0;
    virtual void SetCaretPosition(int position) = 0;

    void SetKeyHandler(KeyHandler handler) { FKeyHandler = std::move(handler); }
    const KeyHandler& GetKeyHandler() const { return FKeyHandler; }
    // Called by the implementation for each key press.
    bool HandleKey(int key, Qt::KeyboardModifiers modifiers) { return FKeyHandler && FKeyHandler(key, modifiers); }

private:
    KeyHandler FKeyHandler;
};

// Inserts s at the memo's caret and moves the caret behind it; with the caret
// at position 0 the text is put in front.
void InsertAtCaret(IChatInput& memo, const QString& s);

// Keeps a pointer to a chat control and clears it when the control goes away.
template <typename T>
class TControlRef {
public:
    TControlRef() = default;
    TControlRef(const TControlRef&) = delete;
    TControlRef& operator=(const TControlRef&) = delete;
    ~TControlRef() { reset(); }
    void reset(T* p = nullptr)
    {
        if (FPtr)
            FPtr->RemoveDestroyListener(FId);
        FPtr = p;
        FId = 0;
        if (FPtr)
            FId = FPtr->AddDestroyListener([this] { FPtr = nullptr; FId = 0; });
    }
    T* get() const { return FPtr; }
    T* operator->() const { return FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }

private:
    T* FPtr = nullptr;
    int FId = 0;
};
