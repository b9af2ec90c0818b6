#pragma once
// What may be typed into the fields whose values go to the account server
// (password, nick, profile fields). The account protocol carries
// Windows-1252 text only: a character outside it is refused where it is
// typed or pasted, with a message saying why, instead of turning into '?' on
// the wire (a password would change without the user knowing). Password and
// nick fields further take only letters, digits, '%', '\'' and '.'; other
// keys are discarded silently.

#include <QValidator>
#include <functional>

class QLineEdit;
class QPlainTextEdit;

enum class TFieldRule {
    Ansi,         // any Windows-1252 text
    AccountChars, // letters, digits, % ' . (passwords, new nicks)
    AccountNick,  // what an account's nick may hold: Windows-1252 text without ':', '|', '@'
};

class TFieldGuard : public QValidator {
    Q_OBJECT
public:
    // alsoRefused: further characters the field does not take (silently).
    TFieldGuard(TFieldRule rule, QObject* parent, const QString& alsoRefused = QString());
    State validate(QString& input, int& pos) const override;

    // Told about a refused character that has no Windows-1252 code.
    std::function<void(const QString& character)> OnRefused;

private:
    TFieldRule FRule;
    QString FAlsoRefused;
};

// Whether a character may stand in a field of the rule.
bool FieldAccepts(TFieldRule rule, QChar c);
// Puts a guard on the field; onRefused gets the message to show. A field has
// one validator: further rules go into alsoRefused, not a second validator.
TFieldGuard* GuardField(QLineEdit* edit, TFieldRule rule, std::function<void(const QString& message)> onRefused,
                        const QString& alsoRefused = QString());
// The same for a text of several lines (Windows-1252 text and line breaks):
// a refused character is taken out again as it is typed or pasted.
void GuardText(QPlainTextEdit* edit, std::function<void(const QString& message)> onRefused);
// The message for a refused character (language text options 144).
QString NonAnsiMessage(const QString& character);
