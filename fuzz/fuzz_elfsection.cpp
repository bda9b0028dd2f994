// The ELF section reader behind library pictures: any bytes give a section
// that is a piece of them, no larger than asked, without reading past them.
#include "FuzzSupport.h"
#include "platform/ElfSection.h"

#include <QBuffer>
#include <cstdint>

namespace {

constexpr QByteArrayView Name(".kricon");
constexpr qint64 MaxSize = 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    // Borrowed: a read past the input is one past the fuzzer's buffer.
    QByteArray input =
        QByteArray::fromRawData(reinterpret_cast<const char*>(Data), qsizetype(Size));
    QBuffer device(&input);
    FUZZ_REQUIRE(device.open(QIODevice::ReadOnly));
    const QByteArray section = ReadElfSection(device, Name, MaxSize);
    FUZZ_REQUIRE(section.size() <= MaxSize);
    FUZZ_REQUIRE(section.isEmpty() || input.contains(section));
    return 0;
}
