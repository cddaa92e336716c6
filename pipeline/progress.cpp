#include "pipeline/progress.h"

int ExtractionPosition(int32_t mediaSeconds, int32_t outputSeconds) {
    if (outputSeconds <= 0) return 0;
    return static_cast<int>(int64_t{mediaSeconds} * 100 / (2 * int64_t{outputSeconds}));
}

int EncodingPosition(int32_t framesWritten, int32_t totalFrames) {
    if (totalFrames <= 0) return 0;
    return static_cast<int>((int64_t{totalFrames} + framesWritten) * 100 /
                            (2 * int64_t{totalFrames}));
}
