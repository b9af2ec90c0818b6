#pragma once
// A tiny ZLB writer of the tests' own, independent of talvo-pack, that can
// also write what no honest writer would: wrong sizes, CRCs and counts,
// cut streams, any name.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QtEndian>
#include <optional>
#include <zlib.h>

namespace zlbtest {

inline quint32 crcOf(const QByteArray& b)
{
    return quint32(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(b.constData()), uInt(b.size())));
}

inline QByteArray zlibStream(const QByteArray& data)
{
    uLongf len = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(len), '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.constData()),
              uLong(data.size()), 1);
    out.resize(qsizetype(len));
    return out;
}

struct Entry {
    Entry() = default;
    Entry(QByteArray n, QByteArray d, bool s = false, QByteArray r = QByteArray())
        : name(std::move(n)), data(std::move(d)), stored(s), dir(std::move(r))
    {
    }
    Entry&& withSize(quint32 v) &&
    {
        size = v;
        return std::move(*this);
    }
    Entry&& withPayload(QByteArray v) &&
    {
        payload = std::move(v);
        return std::move(*this);
    }

    QByteArray name; // Windows-1252 bytes
    QByteArray data;
    bool stored = false;
    QByteArray dir;
    // What the entry declares instead of the truth.
    std::optional<quint32> size, crc, offset;
    // The bytes in the archive instead of the stored or deflated data.
    std::optional<QByteArray> payload;
};

struct Archive {
    QList<Entry> entries;
    bool compressDir = true;
    // Directory before the data (only with a stored directory).
    bool directoryFirst = false;
    std::optional<qint32> count;
    std::optional<quint32> dirOffset;

    QByteArray build() const
    {
        QList<QByteArray> payloads;
        for (const Entry& e : entries)
            payloads.append(e.payload ? *e.payload : e.stored ? e.data : zlibStream(e.data));
        const qint64 dirBytes = qint64(entries.size()) * 532;
        const bool first = directoryFirst && !compressDir;
        qint64 pos = first ? dirBytes : 0;
        QByteArray directory;
        for (int i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            QByteArray raw(532, '\0');
            raw[0] = char(e.name.size());
            raw.replace(1, e.name.size(), e.name);
            raw[256] = char(e.dir.size());
            raw.replace(257, e.dir.size(), e.dir);
            qToLittleEndian<quint32>(e.size.value_or(quint32(e.data.size())), raw.data() + 512);
            qToLittleEndian<quint32>(e.offset.value_or(quint32(pos)), raw.data() + 520);
            qToLittleEndian<quint32>(e.crc.value_or(crcOf(e.data)), raw.data() + 524);
            raw[528] = e.stored ? 1 : 0;
            directory += raw;
            pos += payloads[i].size();
        }
        QByteArray file;
        if (first)
            file += directory;
        for (const QByteArray& p : payloads)
            file += p;
        const quint32 at = first ? 0 : quint32(file.size());
        if (!first)
            file += compressDir ? zlibStream(directory) : directory;
        QByteArray trailer(36, '\0');
        qToLittleEndian<quint32>(crcOf(file), trailer.data());
        qToLittleEndian<qint32>(count.value_or(qint32(entries.size())), trailer.data() + 4);
        qToLittleEndian<quint32>(dirOffset.value_or(at), trailer.data() + 16);
        trailer[20] = compressDir ? 1 : 0;
        return file + trailer;
    }

    bool write(const QString& path) const
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(build()) >= 0;
    }
};

// Recomputes the trailer's checksum after a test changed bytes before it.
inline void resign(QByteArray& file)
{
    qToLittleEndian<quint32>(crcOf(file.left(file.size() - 36)), file.data() + file.size() - 36);
}

} // namespace zlbtest
