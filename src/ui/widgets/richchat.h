#pragma once
// TRichChat: the read-only chat view. Every line is rendered from the chat
// text format into character formats, starting from the view's own font and
// colours; web addresses (http://, https://, ftp://, www.) become links.
//
// Fonts. The symbol font switch has no font to switch to here: Linux has no
// "Symbol" font with its private encoding. The view shows such text as the
// characters the symbol code page stands for (a -> alpha, p -> pi, 0xB3 -> the
// greater-or-equal sign), in the view's font, and marks the run with
// SymbolFontProperty. The fixed font switch selects "Courier New" with the
// system's fixed-pitch font behind it.
//
// Lines are appended with a cursor at the end of the document (no undo
// stack), so a view with many thousand lines stays cheap to extend.

#include "chat/chatcontrols.h"

#include <QTextBrowser>
#include <QTextCharFormat>
#include <functional>

class QTimer;

// The characters a text in the symbol font shows (code page 1252 in, the
// matching Unicode characters out; characters without a symbol stay).
QString SymbolFontText(const QString& text);

class TRichChat : public QTextBrowser, public IChatView {
    Q_OBJECT
public:
    // Set (true) on character formats of text rendered in the symbol font.
    static constexpr int SymbolFontProperty = QTextFormat::UserProperty + 1;

    explicit TRichChat(QWidget* parent = nullptr);
    ~TRichChat() override;

    // IChatView
    void RenderLine(const QString& text) override;
    void AddChatLine(const QString& nick, const QString& text) override;
    void AddText(const QString& text) override;

    // Removes every line.
    void Clear();
    // The character format a line starts with: the view's font and text colour.
    QTextCharFormat BaseFormat() const;
    // The address a link in the view opens ("www." gets "http://").
    static QString LinkTarget(const QString& address);

    // Fired by AddChatLine with "<nick> text".
    std::function<void(TRichChat& sender, const QString& astr)> OnLineAdded;
    // A left click on a web address. Unset, the address opens with the
    // desktop's handler; a window that sets it decides itself.
    std::function<void(TRichChat& sender, const QString& url)> OnURLClick;

    // Views prune themselves in AddText beyond this many characters.
    static constexpr int kPruneLimit = 25000;
    static constexpr int kPruneKeepFrom = 12500;
    // However lines arrive, a view keeps at most kMaxLines lines and about
    // kMaxCharacters characters: past either, the oldest lines go, at least
    // kDropLines at a time, so a flooded chat cannot grow without end.
    static constexpr int kMaxLines = 5000;
    static constexpr int kMaxCharacters = 2'000'000;
    static constexpr int kDropLines = 500;

private:
    void insertRuns(QTextCursor& cursor, const QString& text, const QTextCharFormat& base);
    void markLinks(int from);
    void dropOldestLines();
    void scheduleScrollToEnd();
    void onAnchorClicked(const QUrl& url);

    bool FHasLines = false;
    QTimer* FScrollTimer = nullptr;
};
