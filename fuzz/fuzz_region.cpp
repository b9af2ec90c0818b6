// Region files come with skins from anywhere: parsing must never crash, and
// what parses must survive an encode/parse round trip.
#include "ui/widgets/regiontype.h"

#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QRegion region;
    QString error;
    if (!ParseRegionFile(bytes, region, &error))
        return 0;
    QRegion again;
    if (!ParseRegionFile(EncodeRegionFile(region), again, &error) || again != region)
        std::abort();
    return 0;
}
