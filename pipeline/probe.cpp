#include "pipeline/probe.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

#include "imaging/io.h"
#include "imaging/read_image.h"
#include "pipeline/settings.h"

namespace {

std::string SizeText(int32_t width, int32_t height) {
    char text[32];
    std::snprintf(text, sizeof text, "%dx%d", width, height);
    return text;
}

// Reads "[-+]digits[.digits]" at `at` without the C locale's help (a program may have set
// a locale whose decimal separator is not '.').
bool ParseDegrees(const std::string& text, size_t at, double& degrees) {
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        ++at;
    }
    const size_t digitsStart = at;
    double value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && at - digitsStart < 6; ++at) {
        value = value * 10 + (text[at] - '0');
    }
    if (at == digitsStart) {
        return false;
    }
    if (at < text.size() && text[at] == '.') {
        double scale = 0.1;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            value += (text[at] - '0') * scale;
            scale /= 10;
        }
    }
    degrees = negative ? -value : value;
    return true;
}

// ffmpeg states a display rotation as "displaymatrix: rotation of -90.00 degrees".
bool StatesQuarterTurn(const std::string& text) {
    static const std::string kRotation = "rotation of ";
    for (size_t at = text.find(kRotation); at != std::string::npos;
         at = text.find(kRotation, at + 1)) {
        double degrees = 0;
        if (ParseDegrees(text, at + kRotation.size(), degrees)) {
            const long turned = std::lround(std::fabs(degrees));
            if (turned == 90 || turned == 270) {
                return true;
            }
        }
    }
    return false;
}

// atoi of the two characters at `at` of the field; characters beyond its end are absent.
int32_t ReadPair(const std::string& field, size_t at) {
    return at < field.size() ? ParseInt(field.substr(at, 2)) : 0;
}

}  // namespace

std::optional<int32_t> ParseProbeDuration(const std::string& collectedText) {
    static const std::string kDuration = "Duration: ";
    const size_t at = collectedText.find(kDuration);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const std::string field = collectedText.substr(at + kDuration.size(), 8);
    return ReadPair(field, 0) * 3600 + ReadPair(field, 3) * 60 + ReadPair(field, 6);
}

bool SizeInProbeText(const std::string& collectedText, int32_t width, int32_t height) {
    if (collectedText.find(SizeText(width, height)) != std::string::npos) {
        return true;
    }
    return StatesQuarterTurn(collectedText) &&
           collectedText.find(SizeText(height, width)) != std::string::npos;
}

ProbeResult EvaluateProbe(const std::string& collectedText, const std::string& previewPath) {
    ProbeResult result;
    if (collectedText.find("Invalid data found when processing input") != std::string::npos) {
        result.m_failure = ProbeFailure::InvalidData;
        return result;
    }
    const std::optional<int32_t> seconds = ParseProbeDuration(collectedText);
    if (!seconds) {
        result.m_failure = ProbeFailure::NoDuration;
        return result;
    }
    if (*seconds <= 0) {
        result.m_failure = ProbeFailure::ZeroDuration;
        return result;
    }
    if (*seconds > kMaxSourceSeconds) {
        result.m_failure = ProbeFailure::TooLong;
        return result;
    }
    std::unique_ptr<CISIO> source = is5_OpenFileSource(previewPath);
    if (!source) {
        result.m_failure = ProbeFailure::NoPreview;
        return result;
    }
    int32_t width = 0;
    int32_t height = 0;
    // Only the size is wanted; the pixels go when the block leaves this scope.
    const bool decoded = !is5_ReadImage(source.get(), &width, &height, 0, 0).empty();
    const bool closed = is5_CloseSource(std::move(source)) == 1;
    if (!decoded || !closed) {
        result.m_failure = ProbeFailure::BadPreview;
        return result;
    }
    if (!SizeInProbeText(collectedText, width, height)) {
        result.m_failure = ProbeFailure::SizeNotInText;
        return result;
    }
    result.m_nSeconds = *seconds;
    result.m_nWidth = width;
    result.m_nHeight = height;
    return result;
}

std::string DurationLabel(int32_t seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "Duration: %02d:%02d:%02d", seconds / 3600,
                  seconds % 3600 / 60, seconds % 60);
    return text;
}

std::string ImageSizeLabel(int32_t width, int32_t height) {
    return "Image Size: " + SizeText(width, height);
}
