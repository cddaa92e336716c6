#include "platform/profile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/regular_file.h"
#include "platform/replace_file.h"

namespace {

// A settings file is a few short lines; one larger than this is not one the program wrote,
// and reading it whole could take any amount of memory.
constexpr size_t kMaxProfileBytes = 64 * 1024;

// Unusable: a FIFO, device, folder or oversized file stands where the file should be; its
// contents are not read (so nothing waits or fills memory), the defaults apply, and a write
// puts a regular file in its place.
enum class FileRead { Read, Missing, Unusable, Failed };

[[nodiscard]] FileRead ReadWholeFile(const std::string& path, std::string& contents) {
    contents.clear();
    const RegularFile file = OpenRegularFile(path);
    switch (file.outcome) {
        case RegularFileOpen::Opened:
            break;
        case RegularFileOpen::Missing:
            return FileRead::Missing;
        case RegularFileOpen::NotRegular:
            return FileRead::Unusable;
        case RegularFileOpen::Failed:
            return FileRead::Failed;
    }
    FileRead outcome = file.size > kMaxProfileBytes ? FileRead::Unusable : FileRead::Read;
    char buffer[4096];
    while (outcome == FileRead::Read) {
        const ssize_t got = read(file.fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno != EINTR) outcome = FileRead::Failed;
            continue;
        }
        contents.append(buffer, static_cast<size_t>(got));
        // It may have grown since it was opened.
        if (contents.size() > kMaxProfileBytes) outcome = FileRead::Unusable;
    }
    close(file.fd);
    if (outcome != FileRead::Read) contents.clear();
    return outcome;
}

// Lines without their line ends; a final line without a line end counts too.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string TrimBlanks(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsBlank(text[first])) {
        ++first;
    }
    while (last > first && IsBlank(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The section name when the line is a "[name]" header.
[[nodiscard]] bool ParseSectionHeader(const std::string& line, std::string& name) {
    const std::string trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed.front() != '[') {
        return false;
    }
    const size_t close = trimmed.find(']');
    name =
        TrimBlanks(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

// The key and value of a "key=value" line.
[[nodiscard]] bool ParseKeyLine(const std::string& line, std::string& key, std::string& value) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
        return false;
    }
    key = TrimBlanks(line.substr(0, equals));
    value = TrimBlanks(line.substr(equals + 1));
    return true;
}

// Where a section's lines lie: its header line and the first line after its last line.
struct SectionSpan {
    size_t m_nHeader = 0;
    size_t m_nEnd = 0;
};

[[nodiscard]] bool FindSection(const std::vector<std::string>& lines, const std::string& section,
                               SectionSpan& span) {
    std::string name;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (ParseSectionHeader(lines[i], name) && EqualsNoCase(name, section)) {
            span.m_nHeader = i;
            span.m_nEnd = i + 1;
            while (span.m_nEnd < lines.size() && !ParseSectionHeader(lines[span.m_nEnd], name)) {
                ++span.m_nEnd;
            }
            return true;
        }
    }
    return false;
}

[[nodiscard]] bool FindKey(const std::vector<std::string>& lines, const SectionSpan& span,
                           const std::string& key, size_t& index, std::string& value) {
    std::string name;
    for (size_t i = span.m_nHeader + 1; i < span.m_nEnd; ++i) {
        if (ParseKeyLine(lines[i], name, value) && EqualsNoCase(name, key)) {
            index = i;
            return true;
        }
    }
    return false;
}

// `value` comes trimmed of blanks.
int32_t LeadingNumber(const std::string& value) {
    int64_t number = 0;
    for (size_t at = 0; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at) {
        number = number * 10 + (value[at] - '0');
        if (number > std::numeric_limits<int32_t>::max()) {
            return std::numeric_limits<int32_t>::max();
        }
    }
    return static_cast<int32_t>(number);
}

bool HoldsLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

// The value of `key` in `section`; nothing when the file, the section or the key is missing.
std::optional<std::string> ReadValue(const std::string& section, const std::string& key,
                                     const std::string& path) {
    std::string contents;
    if (ReadWholeFile(path, contents) != FileRead::Read) return std::nullopt;
    const std::vector<std::string> lines = SplitLines(contents);
    SectionSpan span;
    size_t index = 0;
    std::string value;
    if (!FindSection(lines, section, span) || !FindKey(lines, span, key, index, value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

int32_t GetPrivateProfileInt(const std::string& section, const std::string& key,
                             int32_t defaultValue, const std::string& path) {
    const std::optional<std::string> value = ReadValue(section, key, path);
    return value ? LeadingNumber(*value) : defaultValue;
}

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, const std::string& path) {
    return ReadValue(section, key, path).value_or(defaultValue);
}

bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& path) {
    if (HoldsLineBreak(section) || HoldsLineBreak(key) || HoldsLineBreak(value) ||
        key.find('=') != std::string::npos) {
        return false;
    }
    std::string contents;
    if (ReadWholeFile(path, contents) == FileRead::Failed) {
        return false;  // never replace a file whose contents we could not keep
    }
    // An unusable file's contents were never settings: the new file starts empty.
    std::vector<std::string> lines = SplitLines(contents);
    const std::string keyLine = key + "=" + value;
    SectionSpan span;
    if (!FindSection(lines, section, span)) {
        lines.push_back("[" + section + "]");
        lines.push_back(keyLine);
    } else {
        size_t index = 0;
        std::string oldValue;
        if (FindKey(lines, span, key, index, oldValue)) {
            lines[index] = keyLine;
        } else {
            // After the section's last non-blank line, so blank lines before the next
            // section stay where they are.
            size_t insertAt = span.m_nEnd;
            while (insertAt > span.m_nHeader + 1 && TrimBlanks(lines[insertAt - 1]).empty()) {
                --insertAt;
            }
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), keyLine);
        }
    }
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return ReplaceFile(path, text);
}
