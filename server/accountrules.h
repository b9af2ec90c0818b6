#pragma once
// What the server accepts as nick, e-mail, password and profile field name.
// Nicks end up in presence records (TID@address:state:Name) and in the
// client's buddy file (Name|TID), so the separators of both are refused.

#include <QString>

inline constexpr int kMaxNickLength = 32;
inline constexpr int kMaxEmailLength = 128;
inline constexpr int kMaxPasswordLength = 128;
inline constexpr int kMaxFieldNameLength = 64;
// Profile values and memo subjects; replies that carry several of them still
// fit a line.
inline constexpr int kMaxValueLength = 4096;

bool IsValidNick(const QString& nick);
bool IsValidEmail(const QString& email);
bool IsValidPassword(const QString& password);
// Letters, digits, '_', '-' and '.'; the caller upper-cases it.
bool IsValidFieldName(const QString& field);
// Field names that PROFCHG must not store as public profile text.
bool IsReservedField(const QString& upperField);
// Field names that stand for the account's nick.
bool IsNickField(const QString& upperField);
