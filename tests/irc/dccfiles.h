/*
 * Builds seeded random byte arrays and writes or reads whole files; the same seed and length give
 * the same bytes, so a received file can be compared with a regenerated copy.
 */
#pragma once
// Files for the DCC tests: random contents, written and read back whole.

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <cstring>

inline QByteArray randomBytes(qint64 n, quint32 seed = 7)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator g(seed);
    // Copies whole 32-bit words first, then the tail loop fills the last n mod 4 bytes; for n=10
    // this fills bytes 0 to 7, then bytes 8 and 9.
    for (qint64 i = 0; i + 4 <= n; i += 4) {
        const quint32 v = g.generate();
        std::memcpy(b.data() + i, &v, 4);
    }
    for (qint64 i = n & ~qint64(3); i < n; ++i)
        b[i] = char(g.generate());
    return b;
}

inline bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // A short write counts as a failure.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
