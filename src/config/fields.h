#pragma once
// Field helpers for protocol lines and records. Fields are counted from 1;
// empty fields count; a text without the separator is its own field 1.
// Separators in use: 0x01, '@', ':', '|', '.', blank and 0xB6.

#include <QByteArray>
#include <QString>

QString FieldOf(const QString& s, QChar c, int n);
QByteArray FieldOf(const QByteArray& s, char c, int n);

// Number of occurrences of c plus one.
int FieldCount(const QString& s, QChar c);
int FieldCount(const QByteArray& s, char c);

// The rest of s after its n-th occurrence of c; empty when c occurs fewer
// than n times. n = 0 gives s itself.
QString TailAfter(const QString& s, QChar c, int n);
QByteArray TailAfter(const QByteArray& s, char c, int n);
