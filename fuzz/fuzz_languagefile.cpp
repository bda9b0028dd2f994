// Language files and the text tables they are made from: whatever parses,
// written back and parsed again, gives the same table; nothing is read past
// the input.
#include "FuzzSupport.h"
#include "startup/LanguageFile.h"

#include <QCryptographicHash>
#include <QtEndian>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr qsizetype HeaderSize = 48;
constexpr qsizetype AreaSizeAt = 12;
constexpr qsizetype HashAt = 16;

// The input over its exact bytes: a read past its end is one past the fuzzer's buffer.
QByteArray Borrowed(const char* Data, size_t Size)
{
    return QByteArray::fromRawData(Data, qsizetype(Size));
}

void CheckEncodedRoundTrip(const TStringTable& Table)
{
    TStringTable again;
    QString error;
    FUZZ_REQUIRE(TLanguageFile::Decode(TLanguageFile::Encode(Table), again, &error));
    FUZZ_REQUIRE(again == Table);
}

void CheckLanguageFile(const QByteArray& Bytes)
{
    TStringTable table;
    QString error;
    if (!TLanguageFile::Decode(Bytes, table, &error)) {
        FUZZ_REQUIRE(!error.isEmpty());
        FUZZ_REQUIRE(table.isEmpty());
        return;
    }
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        FUZZ_REQUIRE(it.key() > 0);
    CheckEncodedRoundTrip(table);
}

// The same bytes with a header whose area size and checksum are right, so
// that the fuzzer reaches the entries without forging SHA-256.
void CheckSealedLanguageFile(const uint8_t* Data, size_t Size)
{
    if (Size < size_t(HeaderSize))
        return;
    std::vector<char> sealed(Data, Data + Size);
    const QByteArray area = Borrowed(sealed.data() + HeaderSize, Size - HeaderSize);
    qToLittleEndian<quint32>(quint32(area.size()), sealed.data() + AreaSizeAt);
    const QByteArray hash = QCryptographicHash::hash(area, QCryptographicHash::Sha256);
    std::copy(hash.begin(), hash.end(), sealed.begin() + HashAt);
    CheckLanguageFile(Borrowed(sealed.data(), sealed.size()));
}

void CheckTextTable(const QByteArray& Text)
{
    TStringTable table;
    QString error;
    if (!TLanguageFile::ParseTextTable(Text, table, &error)) {
        FUZZ_REQUIRE(!error.isEmpty());
        return;
    }
    TStringTable again;
    FUZZ_REQUIRE(TLanguageFile::ParseTextTable(TLanguageFile::ToTextTable(table), again, &error));
    FUZZ_REQUIRE(again == table);
    CheckEncodedRoundTrip(table);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const QByteArray input = Borrowed(reinterpret_cast<const char*>(Data), Size);
    CheckLanguageFile(input);
    CheckSealedLanguageFile(Data, Size);
    CheckTextTable(input);
    return 0;
}
