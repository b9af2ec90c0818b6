/*
 * Keeps text that cannot be sent as Windows-1252 out of the account fields. FieldAccepts first
 * checks that UnicodeToAnsi finds a code for the character, then applies the rule's own set.
 * TFieldGuard uses it as a line edit's validator and reports through OnRefused only characters
 * refused for lacking a code. GuardText does the same for multi-line edits by deleting offending
 * characters after each change. Both build their message with NonAnsiMessage.
 */
#include "ui/widgets/fieldguard.h"

#include "config/codec.h"
#include "config/dformat.h"
#include "config/lang.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

bool FieldAccepts(TFieldRule rule, QChar c)
{
    if (UnicodeToAnsi(c.unicode()) < 0)
        return false;
    // Ansi and AccountNick refuse controls below 0x20; AccountChars needs no such test, as its set
    // holds none.
    if (rule == TFieldRule::Ansi)
        return c.unicode() >= 0x20;
    if (rule == TFieldRule::AccountNick)
        return c.unicode() >= 0x20 && c != u':' && c != u'|' && c != u'@';
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || u == u'%' ||
           u == u'\'' || u == u'.';
}

TFieldGuard::TFieldGuard(TFieldRule rule, QObject* parent, const QString& alsoRefused)
    : QValidator(parent), FRule(rule), FAlsoRefused(alsoRefused)
{
}

QValidator::State TFieldGuard::validate(QString& input, int& pos) const
{
    for (qsizetype i = 0; i < input.size(); ++i) {
        // The first refused character makes the whole input Invalid, so the edit keeps its
        // previous text.
        if (FieldAccepts(FRule, input[i]) && !FAlsoRefused.contains(input[i]))
            continue;
        // Characters refused only by the rule or by alsoRefused are dropped without a message.
        if (OnRefused && UnicodeToAnsi(input[i].unicode()) < 0) {
            // A surrogate pair is one character to the user.
            const bool pair = input[i].isHighSurrogate() && i + 1 < input.size() && input[i + 1].isLowSurrogate();
            OnRefused(input.mid(i, pair ? 2 : 1));
        }
        return Invalid;
    }
    return Acceptable;
}

TFieldGuard* GuardField(QLineEdit* edit, TFieldRule rule, std::function<void(const QString& message)> onRefused,
                        const QString& alsoRefused)
{
    auto* guard = new TFieldGuard(rule, edit, alsoRefused);
    if (onRefused)
        guard->OnRefused = [onRefused](const QString& c) { onRefused(NonAnsiMessage(c)); };
    edit->setValidator(guard);
    return guard;
}

void GuardText(QPlainTextEdit* edit, std::function<void(const QString& message)> onRefused)
{
    QTextDocument* doc = edit->document();
    QObject::connect(doc, &QTextDocument::contentsChange, edit, [doc, onRefused](int from, int, int added) {
        // Only what came in is looked at; removing it calls here again with
        // nothing added.
        QString refused;
        // Walking backward keeps the positions still to be checked valid while characters at i are
        // removed.
        for (int i = from + added - 1; i >= from; --i) {
            const QChar c = doc->characterAt(i);
            // Line breaks and tabs stay although they are below 0x20; other controls are removed
            // silently, and only characters without a code are reported.
            if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == u'\n' || c == u'\t' ||
                (c.unicode() >= 0x20 && UnicodeToAnsi(c.unicode()) >= 0))
                continue;
            QTextCursor cursor(doc);
            cursor.setPosition(i);
            cursor.setPosition(i + 1, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            if (UnicodeToAnsi(c.unicode()) < 0)
                refused.prepend(c);
        }
        if (refused.isEmpty() || !onRefused)
            return;
        // A surrogate pair is one character to the user.
        const qsizetype n = refused[0].isHighSurrogate() && refused.size() > 1 ? 2 : 1;
        // Only the first refused character is named, however many were removed.
        onRefused(NonAnsiMessage(refused.left(n)));
    });
}

QString NonAnsiMessage(const QString& character)
{
    // An empty language text falls back to the built-in English one, where %s stands for the
    // character.
    QString text = LangText(QStringLiteral("options"), 144);
    if (text.isEmpty())
        text = QStringLiteral("The character %s cannot be used here: the account server only takes Western "
                              "European characters (Windows-1252).");
    return DFormat(text, {character});
}
