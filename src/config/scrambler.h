#pragma once
// The reversible scrambler that hides a few values inside talvo.ini
// (password, server address and port, start counter). It keeps casual eyes
// off the values; it is no encryption.

#include <QString>

// The key of every scrambled INI value.
inline constexpr const char* kScrambleKey = "quimbel482";

// mode "E" scrambles, "D" unscrambles (case-insensitive). A scrambled text is
// a random seed pair followed by one upper-case hex pair per character.
// Unscrambling a text that is not hex pairs, or only the seed pair, gives an
// empty result and sets *ok to false.
QString ScrambleValue(const QString& mode, const QString& data, const QString& key = QLatin1String(kScrambleKey),
                      bool* ok = nullptr);

// Mode E with a given seed (0..255); for tests that need fixed output.
QString ScrambleWithSeed(const QString& data, const QString& key, int seed);
