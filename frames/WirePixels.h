// Pixel formats of the wire to images and back: the decoders write 8-bit B, G, R or grey, YUV
// and Bayer exactly as OpenCV's cvtColor converts them.
#pragma once

#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>

#include "frames/WireFormat.h"

// Decodes one frame as a framer gave it into image: CV_8UC1 for grey8, CV_8UC3 (B, G, R)
// otherwise, width x height of format (JPEG: the image's own size). image is reused when it has
// that size and type already. JPEG goes through the image module (frames/ImageIo). False with
// the reason in *pError (a frame too short for the size, bytes that are no JPEG, no module).
bool DecodeWireFrame(const CWireFormat& format, const QByteArray& frame, cv::Mat& image,
                     QString* pError);
// The same, with the bytes skipped between the framing and the payload: when they are a BMP
// header ("BM"), its width, height, row order (bottom-up for a positive height), bits per pixel,
// bit fields and row padding decide how the payload is read; a header that does not describe the
// line's frame (another size, another pixel layout, pixels elsewhere) is refused with the reason.
// Other skipped bytes are ignored.
bool DecodeWireFrame(const CWireFormat& format, const QByteArray& frame, const QByteArray& header,
                     cv::Mat& image, QString* pError);

// The inverse for raw formats, for the simulator and tests: image (CV_8UC3 B, G, R) as pixel
// bytes of format, rows from the top. Grey8 and Bayer take what their decoders read back best
// (grey: OpenCV's BGR2GRAY; Bayer: each site's own channel); YUV 4:2:2 averages the chroma of
// each pixel pair. Empty for JPEG or an empty image.
QByteArray EncodeWirePixels(EPixelFormat format, const cv::Mat& image);

// A whole frame as the device puts it on the line: marker or sync and length, skip bytes (zero),
// payload, trailer. Wildcards in patterns are sent as zero bytes.
QByteArray WrapWireFrame(const CWireFormat& format, const QByteArray& payload);

// jpeg with an EXIF segment holding thumbnail (itself a JPEG, FF D8 ... FF D9) right after its
// start, as cameras write them. Empty when jpeg does not start with FF D8 or the thumbnail is too
// large for a segment.
QByteArray InsertJpegThumbnail(const QByteArray& jpeg, const QByteArray& thumbnail);
