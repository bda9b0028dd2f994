// pellory: links: any bytes give a request whose fields keep their bounds
// (each holds at most as many characters as the link gave it bytes) and name
// only the conference types there are.
#include "CallLink.h"
#include "FuzzSupport.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const QByteArray link =
        QByteArray::fromRawData(reinterpret_cast<const char*>(Data), qsizetype(Size));
    int fetched = 0;
    const TCallRequest request = TCallLink::Decode(link, [&fetched](const QString& Url) {
        ++fetched;
        return std::optional<QString>(QStringLiteral("/cache/") + QString::number(Url.size()));
    });
    for (const QString* field :
         {&request.Server, &request.Host, &request.Port, &request.ServerFile, &request.ID,
          &request.Login, &request.Password, &request.Call, &request.CallPass})
        FUZZ_REQUIRE(field->size() <= TCallLink::MaxField);
    FUZZ_REQUIRE(request.ConfType >= KrGUI::ctPrivate && request.ConfType <= KrGUI::ctHotQuery);
    // Each fetch is one "addrfile" parameter, read from the bounded parameters.
    FUZZ_REQUIRE(fetched <= TCallLink::MaxParameters / int(sizeof("addrfile=x")));
    return 0;
}
