#include "pipeline/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

std::optional<std::string> CheckOutputPath(const std::string& outputPath,
                                           const std::vector<std::string>& inputs) {
    struct stat info {};
    const bool exists = stat(outputPath.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) return outputPath + " is a folder.";
    const size_t slash = outputPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : outputPath.substr(0, slash + 1);
    if (access(folder.c_str(), W_OK | X_OK) != 0) return folder + " cannot be written.";
    for (const std::string& input : inputs) {
        struct stat inputInfo {};
        if (exists && stat(input.c_str(), &inputInfo) == 0 && inputInfo.st_dev == info.st_dev &&
            inputInfo.st_ino == info.st_ino) {
            return outputPath + " is one of the inputs.";
        }
    }
    return std::nullopt;
}
