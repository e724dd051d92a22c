// A test picture whose fitting and cropping are easy to check by eye and by pixel.
#pragma once

#include <opencv2/core.hpp>

// An image of three vertical (or horizontal) stripes: red, green, blue, the middle one twice
// as wide (tall) as each outer one.
inline cv::Mat ThreeStripes(int nLong, int nShort, bool bVertical) {
    cv::Mat image(bVertical ? nShort : nLong, bVertical ? nLong : nShort, CV_8UC3);
    for (int i = 0; i < nLong; ++i) {
        const cv::Scalar colour = i < nLong / 4       ? cv::Scalar(0, 0, 255)
                                  : i < 3 * nLong / 4 ? cv::Scalar(0, 255, 0)
                                                      : cv::Scalar(255, 0, 0);
        if (bVertical) {
            image.col(i).setTo(colour);
        } else {
            image.row(i).setTo(colour);
        }
    }
    return image;
}
