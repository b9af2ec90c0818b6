/*
 * Checks the text that accounts accept: nicks, e-mail addresses, passwords and profile field
 * names, all refusing control characters through hasControl, and names the field classes profile
 * changes treat specially.
 */
#include "server/accountrules.h"

namespace {
bool hasControl(const QString& s)
{
    // Counts UTF-16 code units below 32 and DEL (127) as control characters.
    for (QChar c : s)
        if (c.unicode() < 32 || c.unicode() == 127)
            return true;
    return false;
}
} // namespace

bool IsValidNick(const QString& nick)
{
    // The trimmed comparison refuses blanks at either end; lengths are in UTF-16 code units.
    if (nick.isEmpty() || nick.size() > kMaxNickLength || hasControl(nick) || nick.trimmed() != nick)
        return false;
    for (QChar c : nick)
        if (c == u':' || c == u'|' || c == u'@')
            return false;
    return true;
}

bool IsValidEmail(const QString& email)
{
    if (email.size() < 3 || email.size() > kMaxEmailLength || hasControl(email))
        return false;
    const qsizetype at = email.indexOf(u'@');
    // The first '@' must be neither first nor last: "a@b" passes, "@ab" and "ab@" do not.
    return at > 0 && at < email.size() - 1 && !email.contains(u' ');
}

bool IsValidPassword(const QString& password)
{
    // Blanks at either end would be lost where the password ends a line.
    return !password.isEmpty() && password.size() <= kMaxPasswordLength && !hasControl(password) &&
           password.trimmed() == password;
}

bool IsValidFieldName(const QString& field)
{
    if (field.isEmpty() || field.size() > kMaxFieldNameLength)
        return false;
    for (QChar c : field) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' ||
                        u == u'-' || u == u'.';
        if (!ok)
            return false;
    }
    return true;
}

// Compares exactly, so callers must pass the name already upper-cased.
bool IsReservedField(const QString& upperField)
{
    return upperField == QLatin1String("PASSWORD") || upperField == QLatin1String("PASSWD") ||
           upperField == QLatin1String("TID");
}

bool IsNickField(const QString& upperField)
{
    return upperField == QLatin1String("USERNAME") || upperField == QLatin1String("NICK");
}
