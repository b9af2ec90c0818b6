#pragma once
// Account passwords are kept as salted PBKDF2-HMAC-SHA256 hashes in the form
//   pbkdf2-sha256$<iterations>$<salt, base64>$<key, base64>
// so the iteration count can be raised later without breaking old hashes.

#include <QString>

inline constexpr int kDefaultHashIterations = 100000;

QString HashPassword(const QString& password, int iterations = kDefaultHashIterations);
// Constant-time comparison of the derived key; false for a malformed hash.
bool VerifyPassword(const QString& password, const QString& stored);
// The iteration count of a stored hash; 0 for a malformed one.
int HashIterationsOf(const QString& stored);
