// Skin packages: any bytes, read as a package or in the packed form, are
// refused with a reason or give a named package whose style sheet leads
// only to pictures inside it; packing and unpacking gives the bytes back.
#include "FuzzSupport.h"
#include "platform/Skin.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdint>

namespace {

void CheckRead(const QByteArray& Bytes, const QString& Extension)
{
    QString reason;
    const std::unique_ptr<TSkinPackage> package =
        TSkinPackage::FromBytes(Bytes, Extension, &reason);
    FUZZ_REQUIRE(bool(package) == reason.isEmpty());
    if (!package)
        return;
    FUZZ_REQUIRE(!package->Name().trimmed().isEmpty());
    static const QRegularExpression url(QStringLiteral(R"re(url\("([^"]*)"\))re"));
    for (const QRegularExpressionMatch& match : url.globalMatch(package->StyleSheet())) {
        FUZZ_REQUIRE(match.captured(1).startsWith(package->Root() + QLatin1Char('/')));
        FUZZ_REQUIRE(QFileInfo(match.captured(1)).isFile());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    StartApplication<QCoreApplication>();
    static const TSeSkinFilterOrvanta packed;
    TSkinFilters::Register(&packed);

    const QByteArray input(reinterpret_cast<const char*>(Data), qsizetype(Size));
    CheckRead(input, SkinExtension);
    CheckRead(input, packed.Extension());

    // An empty package unpacks to nothing, which is refused as damaged.
    QString reason;
    const std::optional<QByteArray> unpacked =
        packed.Decode(TSkinMaxCompressedFilter::Encode(input), &reason);
    FUZZ_REQUIRE(input.isEmpty() || (unpacked && *unpacked == input));
    return 0;
}
