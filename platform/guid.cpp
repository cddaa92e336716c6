#include "platform/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

std::string FormatGuid(const uint8_t bytes[16]) {
    const uint32_t data1 = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                           static_cast<uint32_t>(bytes[2]) << 16 |
                           static_cast<uint32_t>(bytes[3]) << 24;
    const unsigned data2 = static_cast<unsigned>(bytes[4] | bytes[5] << 8);
    const unsigned data3 = static_cast<unsigned>(bytes[6] | bytes[7] << 8);
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(data1), data2, data3, bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

bool NewGuidText(std::string& text) {
    text.clear();
    uint8_t bytes[16];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<size_t>(n);
    }
    // Version 4 in the top bits of the third field (its high byte is stored second), and the
    // RFC 4122 variant in the first byte of the last field.
    bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    text = FormatGuid(bytes);
    return true;
}
