#pragma once
// TSpellHighlighter: underlines the misspelt words of a text input as the
// user types, with the program's spell checker (spellchecker.h), and puts
// the suggestions for a word and "add to dictionary" into the input's
// context menu.
//
// Typing stays instant: only the paragraph that changed is checked again,
// and what Hunspell is asked in one turn of the event loop is bounded in
// time (kTurnBudgetMs, shared by all inputs). A paragraph with more new
// words than that (a large paste) has the rest of its words asked in the
// turns that follow, while the input takes keys as usual, and is drawn
// again once when all are known; words already asked are remembered and
// cost a look-up.
//
// Not checked: paragraphs longer than kMaxParagraph, words with digits, words in capitals only (abbreviations),
// single letters, chat control codes, and whatever looks like a web or mail
// address, a room name or a command.

#include <QList>
#include <QPair>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTimer>

class QMenu;
class QPlainTextEdit;
class TSpellChecker;

class TSpellHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    // Checks edit's text with checker (null: the program's checker).
    explicit TSpellHighlighter(QPlainTextEdit* edit, TSpellChecker* checker = nullptr);
    ~TSpellHighlighter() override;

    // The input's highlighter with the program's checker; made when it has none.
    static TSpellHighlighter* Attach(QPlainTextEdit* edit);
    static TSpellHighlighter* Of(const QPlainTextEdit* edit);

    // Puts the items for the word under pos (edit's coordinates) at the top
    // of menu: the suggestions (choosing one replaces the word), "add to the
    // dictionary" and a separator. Items of an earlier call go first; a word
    // spelt right (or none) adds nothing.
    static void AddMenuItems(QMenu* menu, QPlainTextEdit* edit, const QPoint& pos);

    // The words of a paragraph that are checked: (start, length) each.
    static QList<QPair<int, int>> Words(QStringView text);

    static constexpr int kTurnBudgetMs = 8;
    // Asked in any case in one turn, so the checking always gets on.
    static constexpr int kMinChecks = 32;
    // A longer paragraph is no prose to check (a chat line the servers
    // take is far shorter); drawing it again would cost more than the
    // words are worth.
    static constexpr int kMaxParagraph = 10000;

    TSpellChecker& Checker() const { return *FChecker; }
    // Paragraphs still to be finished in a later turn.
    bool Pending() const { return !FPending.isEmpty(); }

protected:
    void highlightBlock(const QString& text) override;

private:
    void continuePending();

    QPlainTextEdit* FEdit;
    TSpellChecker* FChecker;
    QTextCharFormat FFormat;
    QList<QTextBlock> FPending;
    QTimer FContinue;
};
