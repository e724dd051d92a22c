// Reads the image size from the header of every image file format the decoder knows.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>

struct CImageSize {
    int64_t nWidth = 0;
    int64_t nHeight = 0;
};

// The size the header at the start of bytes gives, for the formats the image decoder reads
// (PNG, JPEG, BMP, TIFF and BigTIFF, WebP, PBM/PGM/PPM/PAM/PFM, Radiance HDR, Sun raster,
// JPEG 2000 codestream and JP2, OpenEXR), recognised by the same leading bytes the decoder
// goes by. Nothing for an unknown format, an unreadable header or a side of 0. Each side is
// capped at 2^31, so width x height never overflows. A TIFF tile larger than the image counts
// instead, as the decoder allocates it whole.
std::optional<CImageSize> ReadImageHeader(const QByteArray& bytes);

// Whether a JPEG's image data ends with its end marker. The decoder fills a JPEG cut short
// with grey and calls it a success.
bool JpegComplete(const QByteArray& bytes);
