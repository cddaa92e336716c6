#include "ui/preview_fit.h"

#include <cstdint>

PreviewSize FitPicture(int controlWidth, int controlHeight, int pictureWidth, int pictureHeight) {
    // 64-bit products: the truncating division gives what 32-bit unsigned arithmetic gives for
    // every size a control and a JPEG can have, without the overflow.
    const uint64_t cw = static_cast<uint32_t>(controlWidth);
    const uint64_t ch = static_cast<uint32_t>(controlHeight);
    const uint64_t w = static_cast<uint32_t>(pictureWidth);
    const uint64_t h = static_cast<uint32_t>(pictureHeight);
    const uint64_t t = cw * h / w;
    if (t <= ch) return {static_cast<int>(cw), static_cast<int>(t)};
    return {static_cast<int>(ch * w / h), static_cast<int>(ch)};
}

int CentreOffset(int available, int drawn) { return (available - drawn) / 2; }
