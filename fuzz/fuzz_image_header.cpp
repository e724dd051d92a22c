// Fuzz target: the image-header readers on any bytes, as a picked file may hold anything.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "frames/ImageHeader.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize > (1 << 20)) return 0;
    // Over the fuzzer's own buffer, not a copy: a read one byte past the end is caught.
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(pData), static_cast<int>(nSize));
    const std::optional<CImageSize> size = ReadImageHeader(bytes);
    if (size) {
        constexpr int64_t kCap = int64_t{1} << 31;
        FuzzRequire(size->nWidth >= 1 && size->nWidth <= kCap, "width outside 1 .. 2^31");
        FuzzRequire(size->nHeight >= 1 && size->nHeight <= kCap, "height outside 1 .. 2^31");
    }
    const std::optional<CImageSize> again = ReadImageHeader(bytes);
    FuzzRequire(again.has_value() == size.has_value() &&
                    (!size || (again->nWidth == size->nWidth && again->nHeight == size->nHeight)),
                "the same bytes read differently");
    JpegComplete(bytes);  // walks the same segments to the scan, then searches past it
    return 0;
}
