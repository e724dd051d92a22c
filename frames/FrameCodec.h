// Frame formats on the serial line: 5-6-5 pixels from the device, halved channel 0 to it.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <opencv2/core.hpp>

// Largest frame we agree to allocate: 8192 x 8192 pixels. Keeps every byte count of a
// frame (2 bytes per pixel received, 3 per image pixel) far inside 32 bits.
inline constexpr int64_t kMaxFramePixels = int64_t{1} << 26;

// Empty when width x height can make a frame; otherwise a message for the user naming the size.
QString CheckFrameSize(int32_t nWidth, int32_t nHeight);

// Decodes 2-byte 5-6-5 pixels (high byte first, bits 15-11 to channel 0) from raw, starting at
// byte 0, into image (CV_8UC3, already sized) row by row. Decoding ends after the pixel whose
// second byte brings the read position to nEnd, when the image is full, or when raw runs out
// (a lone trailing byte is not decoded). Pixels not reached are left untouched.
// Returns the read position after decoding (the number of bytes consumed).
int32_t DecodeFrame565(const QByteArray& raw, int32_t nEnd, cv::Mat& image);

// The inverse of one decoded pixel: B, G, R to the two line bytes (high byte first).
void EncodePixel565(uint8_t b, uint8_t g, uint8_t r, uint8_t* pOut);

// A whole BGR image (CV_8UC3) as device bytes, 2 per pixel, rows from the top.
QByteArray EncodeFrame565(const cv::Mat& image);

// The outgoing frame: channel 0 of the top-left nWidth x nHeight block, shifted right by one,
// one byte per pixel. The image must be CV_8UC3 and at least nWidth x nHeight; otherwise, or
// when the block is over the frame limit, the result is an empty array.
QByteArray EncodeSendFrame(const cv::Mat& image, int32_t nWidth, int32_t nHeight);

// Empty when image (loaded from strPath) can give an outgoing frame of nWidth x nHeight;
// otherwise why not (size invalid, image smaller than the frame), naming the file. 发送 and
// pixlane-cli send refuse the same images with the same words.
QString CheckSendImage(const cv::Mat& image, const QString& strPath, int32_t nWidth,
                       int32_t nHeight);

// What the device makes of an outgoing frame: a grey image with the values doubled back (as a
// byte shift). Pixels the frame is too short for are 0; an invalid size gives an empty Mat.
cv::Mat DecodeSendFrame(const QByteArray& frame, int32_t nWidth, int32_t nHeight);
