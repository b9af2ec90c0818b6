#pragma once
// The one place where 8-bit Windows-1252 text (the wire, the program's files)
// meets QString. Every socket and file boundary decodes and encodes here.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Windows-1252 byte to Unicode. The five bytes Windows leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value,
// so every byte survives a round trip.
char16_t AnsiToUnicode(unsigned char b);
// Unicode to Windows-1252; -1 when the character has no Windows-1252 code.
int UnicodeToAnsi(char16_t c);

QString FromAnsi(const QByteArray& bytes);
QString FromAnsi(const char* data, qsizetype len);
// Characters without a Windows-1252 code become '?'.
QByteArray ToAnsi(QStringView text);

bool IsValidUtf8(QByteArrayView bytes);
// Text of unknown encoding (IRC): UTF-8 when the bytes are valid UTF-8,
// Windows-1252 otherwise.
QString FromUtf8OrAnsi(const QByteArray& bytes);
// The head of text that takes at most maxBytes in UTF-8, never cut inside
// a character (file names: most file systems count bytes).
QString LeftUtf8(QStringView text, qsizetype maxBytes);
