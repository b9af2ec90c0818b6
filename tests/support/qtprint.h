/*
 * PrintTo overloads that GoogleTest uses to show Qt strings, byte arrays and string lists quoted,
 * with each \1 byte written as \\1.
 */
#pragma once
// Readable Qt values in GoogleTest failure messages.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toUtf8().replace('\1', "\\1").toStdString() << '"';
}
inline void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << '"' << QByteArray(b).replace('\1', "\\1").toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '{';
    // Elements are separated by ", " inside braces, e.g. {"a", "b"}.
    for (qsizetype i = 0; i < l.size(); ++i) {
        if (i)
            *os << ", ";
        PrintTo(l[i], os);
    }
    *os << '}';
}
