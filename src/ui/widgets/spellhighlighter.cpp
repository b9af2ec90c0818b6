/*
 * Underlines misspelt words in a QPlainTextEdit and adds spelling items to its context menu.
 * Words() cuts a paragraph into checkable words. highlightBlock marks the words the checker
 * already knows, plus those it may still ask within the turn's shared budget (mayAsk), and queues
 * any paragraph whose words ran past that budget. continuePending asks the queued words on later
 * rounds of a zero-interval timer and draws each paragraph again once all its words are known. A
 * change in the checker empties the queue and draws everything again.
 */
#include "ui/widgets/spellhighlighter.h"

#include "config/dformat.h"
#include "config/lang.h"
#include "ui/widgets/spellchecker.h"

#include <QElapsedTimer>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>

namespace {
// Set on the edit to point at its highlighter, so Of can find the highlighter from the edit alone.
const char* const kHighlighterProperty = "talvoSpellHighlighter";
// Marks each action that AddMenuItems puts in, so a later call on the same menu can take it out
// again.
const char* const kMenuItemProperty = "talvoSpellItem";
const QString kSection = QStringLiteral("Spell");

// One turn of the event loop: the time all inputs together spend asking
// Hunspell. It ends when the loop comes round again.
struct TTurn {
    QElapsedTimer Clock;
    bool Open = false;
    int Asked = 0;
};

TTurn& turn()
{
    // One object for every highlighter, so all inputs together share a single budget per turn.
    static TTurn t;
    return t;
}

// Whether one more word may be asked in this turn: a few always, so every
// turn gets on, then as long as the time lasts.
bool mayAsk()
{
    TTurn& t = turn();
    if (!t.Open) {
        t.Open = true;
        t.Asked = 0;
        t.Clock.start();
        // The zero timer runs once control is back in the event loop and closes the turn, so the
        // next call starts a fresh count and clock.
        QTimer::singleShot(0, [] { turn().Open = false; });
    }
    // Both limits must be reached before a word is refused: the 33rd word is still asked if under
    // 8 ms have passed, but once 32 words are asked and 8 ms are gone, every call is refused until
    // the turn closes.
    if (t.Asked >= TSpellHighlighter::kMinChecks && t.Clock.elapsed() >= TSpellHighlighter::kTurnBudgetMs)
        return false;
    ++t.Asked;
    return true;
}

// Text that is no prose: addresses, rooms, commands.
bool skippedChunk(QStringView chunk)
{
    // Tested on a whole whitespace-separated chunk, so a chunk like "#room" or "/join", or one
    // holding "://" or '@', loses all its letters.
    return chunk.contains(QLatin1String("://")) || chunk.startsWith(QLatin1String("www."), Qt::CaseInsensitive) ||
           chunk.contains(u'@') || chunk.startsWith(u'#') || chunk.startsWith(u'/');
}

bool joiner(QChar c)
{
    // A joiner stays in a word only when a letter follows it inside the chunk, so "don't" and
    // "well-known" stay whole, while a trailing '-' ends the word.
    return c == u'\'' || c == QChar(0x2019) || c == u'-';
}
} // namespace

TSpellHighlighter::TSpellHighlighter(QPlainTextEdit* edit, TSpellChecker* checker)
    : QSyntaxHighlighter(edit->document()), FEdit(edit), FChecker(checker ? checker : &TSpellChecker::Program())
{
    // Stored as a plain QObject pointer; Of turns it back with qobject_cast.
    edit->setProperty(kHighlighterProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    FFormat.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    FFormat.setUnderlineColor(Qt::red);
    FContinue.setSingleShot(true);
    FContinue.setInterval(0);
    connect(&FContinue, &QTimer::timeout, this, &TSpellHighlighter::continuePending);
    // highlightBlock queues again any paragraph it cannot finish under the new settings, so the
    // old queue is dropped first.
    connect(FChecker, &TSpellChecker::Changed, this, [this] {
        FPending.clear();
        rehighlight();
    });
}

TSpellHighlighter::~TSpellHighlighter() = default;

TSpellHighlighter* TSpellHighlighter::Attach(QPlainTextEdit* edit)
{
    if (TSpellHighlighter* h = Of(edit))
        return h;
    // The highlighter is parented to the edit's document through QSyntaxHighlighter's constructor.
    return new TSpellHighlighter(edit);
}

TSpellHighlighter* TSpellHighlighter::Of(const QPlainTextEdit* edit)
{
    // Null for a null edit, for an edit without the property, or when the property holds another
    // kind of object.
    return edit ? qobject_cast<TSpellHighlighter*>(edit->property(kHighlighterProperty).value<QObject*>()) : nullptr;
}

QList<QPair<int, int>> TSpellHighlighter::Words(QStringView text)
{
    QList<QPair<int, int>> words;
    const int n = int(text.size());
    int i = 0;
    while (i < n) {
        if (text[i].isSpace()) {
            ++i;
            continue;
        }
        int end = i;
        while (end < n && !text[end].isSpace())
            ++end;
        if (skippedChunk(text.mid(i, end - i))) {
            i = end;
            continue;
        }
        int j = i;
        while (j < end) {
            const QChar c = text[j];
            if (c == QChar(0x03)) {
                // A colour code: up to two digits, a comma, up to two digits.
                ++j;
                for (int k = 0; k < 2 && j < end && text[j].isDigit(); ++k)
                    ++j;
                if (j + 1 < end && text[j] == u',' && text[j + 1].isDigit()) {
                    ++j;
                    for (int k = 0; k < 2 && j < end && text[j].isDigit(); ++k)
                        ++j;
                }
                continue;
            }
            // Punctuation and stray digits between words are stepped over one character at a time.
            if (!c.isLetter()) {
                ++j;
                continue;
            }
            const int start = j;
            bool digit = false, lower = false;
            while (j < end) {
                const QChar d = text[j];
                if (d.isLetter() || d.isMark()) {
                    lower = lower || d.isLower();
                    ++j;
                } else if (d.isDigit()) {
                    digit = true;
                    ++j;
                } else if (joiner(d) && j + 1 < end && text[j + 1].isLetter()) {
                    ++j;
                } else {
                    break;
                }
            }
            const int length = j - start;
            // A run longer than kMaxWord is skipped whole, not cut short.
            if (!digit && lower && length >= 2 && length <= TSpellChecker::kMaxWord)
                words.append({start, length});
        }
        i = end;
    }
    return words;
}

void TSpellHighlighter::highlightBlock(const QString& text)
{
    // A paragraph longer than kMaxParagraph gets no underline at all.
    if (!FChecker->Active() || text.size() > kMaxParagraph)
        return;
    bool unfinished = false;
    for (const auto& [start, length] : Words(text)) {
        const QString word = text.mid(start, length);
        // Known only reads what the checker remembers, so a remembered word costs no Hunspell call
        // and is marked even after the budget is spent.
        int known = FChecker->Known(word);
        if (known < 0) {
            // After one refusal, the remaining unknown words are left for continuePending, while
            // words already known are still marked.
            if (unfinished || !mayAsk()) {
                unfinished = true;
                continue;
            }
            known = FChecker->IsCorrect(word) ? 1 : 0;
        }
        if (known == 0)
            setFormat(start, length, FFormat);
    }
    if (unfinished) {
        const QTextBlock block = currentBlock();
        // A paragraph that is edited again before its turn comes is queued only once.
        if (!FPending.contains(block))
            FPending.append(block);
        FContinue.start();
    }
}

void TSpellHighlighter::continuePending()
{
    // The words are asked here, a turn's budget at a time, and the paragraph
    // is drawn again only once all of them are known: drawing a long
    // paragraph again costs more than asking its words.
    const QList<QTextBlock> blocks = std::exchange(FPending, {});
    for (const QTextBlock& b : blocks) {
        // A queued block may have been removed from the text since it was queued.
        if (!b.isValid() || b.document() != document())
            continue;
        const QString text = b.text();
        bool complete = true;
        for (const auto& [start, length] : Words(text)) {
            const QString word = text.mid(start, length);
            if (FChecker->Known(word) >= 0)
                continue;
            if (!mayAsk()) {
                complete = false;
                break;
            }
            // Here the answer is only remembered; rehighlightBlock later finds every word known
            // and draws the underlines.
            FChecker->IsCorrect(word);
        }
        if (complete)
            rehighlightBlock(b);
        else
            FPending.append(b);
    }
    if (!FPending.isEmpty())
        FContinue.start();
}

void TSpellHighlighter::AddMenuItems(QMenu* menu, QPlainTextEdit* edit, const QPoint& pos)
{
    for (QAction* a : menu->actions())
        if (a->property(kMenuItemProperty).toBool()) {
            menu->removeAction(a);
            a->deleteLater();
        }
    TSpellHighlighter* h = Of(edit);
    if (!h || !h->Checker().Active())
        return;
    const QTextCursor at = edit->cursorForPosition(pos);
    const QTextBlock block = at.block();
    const int offset = at.position() - block.position();
    const QString text = block.text();
    QString word;
    int wordStart = -1;
    for (const auto& [start, length] : Words(text))
        if (offset >= start && offset <= start + length) {
            word = text.mid(start, length);
            wordStart = block.position() + start;
            break;
        }
    TSpellChecker& checker = h->Checker();
    // Asks Hunspell if needed, outside the turn budget.
    if (word.isEmpty() || checker.IsCorrect(word))
        return;

    // Inserting before the first action puts the items on top; in an empty menu, first is null and
    // insertAction appends.
    QAction* first = menu->actions().value(0);
    const auto item = [&](const QString& caption, const char* name) {
        auto* a = new QAction(caption, menu);
        a->setObjectName(QLatin1String(name));
        a->setProperty(kMenuItemProperty, true);
        menu->insertAction(first, a);
        return a;
    };
    QPointer<QPlainTextEdit> target(edit);
    // A closed input (a DCC chat that ended) takes no replacement.
    const QStringList suggestions = edit->isReadOnly() ? QStringList() : checker.Suggestions(word);
    for (const QString& s : suggestions) {
        // '&' is doubled so the menu shows it instead of taking it as a shortcut marker; the plain
        // word is kept in "spellWord".
        QAction* a = item(QString(s).replace(u'&', QLatin1String("&&")), "spell_suggestion");
        a->setProperty("spellWord", s);
        QObject::connect(a, &QAction::triggered, edit, [target, wordStart, word, s] {
            // Only while the word is still where it was (the text may have
            // changed while the menu was open).
            if (!target || target->isReadOnly() || wordStart + int(word.size()) >= target->document()->characterCount())
                return;
            QTextCursor c(target->document());
            c.setPosition(wordStart);
            c.setPosition(wordStart + int(word.size()), QTextCursor::KeepAnchor);
            if (c.selectedText() == word)
                c.insertText(s);
        });
    }
    if (suggestions.isEmpty())
        item(LangText(kSection, 2), "spell_none")->setEnabled(false);
    QAction* add = item(DFormat(LangText(kSection, 1), {word}).replace(u'&', QLatin1String("&&")), "spell_add");
    QPointer<TSpellChecker> owner(&checker);
    // The checker is held by QPointer, so the action does nothing once the checker is gone.
    QObject::connect(add, &QAction::triggered, edit, [owner, word] {
        if (owner)
            owner->AddToPersonal(word);
    });
    // A separator is added only to part the items from actions already there.
    if (first) {
        auto* sep = new QAction(menu);
        sep->setSeparator(true);
        sep->setProperty(kMenuItemProperty, true);
        menu->insertAction(first, sep);
    }
}
