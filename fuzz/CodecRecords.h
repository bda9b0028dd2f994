#pragma once

#include <QByteArray>
#include <QList>
#include <cstddef>
#include <cstdint>

// The codec targets' input: records, each a little-endian 16-bit length and
// that many bytes, so that one input drives a decoder through a stream. A
// last record cut short keeps what there is.
inline QList<QByteArray> CodecRecords(const uint8_t* Data, size_t Size)
{
    QList<QByteArray> records;
    size_t offset = 0;
    while (offset + 2 <= Size) {
        const size_t length = size_t(Data[offset]) | size_t(Data[offset + 1]) << 8;
        offset += 2;
        const size_t taken = length < Size - offset ? length : Size - offset;
        records << QByteArray(reinterpret_cast<const char*>(Data + offset), qsizetype(taken));
        offset += taken;
    }
    return records;
}
