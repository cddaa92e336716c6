/*
 * Builds test inputs and inspects results, mostly by running ffmpeg, ffprobe, giftext and
 * ImageMagick as child processes. RunCommand is the base: it captures a tool's output and exit
 * code without judging them, and MustRun turns a failing exit code into an exception. Bulk pixels
 * pass through raw files placed beside the path the caller gave, which are read back whole with
 * ReadBytes and then deleted, while sizes and GIF block facts are parsed from the tools' printed
 * text. JPEGs that need special coding are made in process with libjpeg, and InChild forks so that
 * a test body can run under its own memory limit. Scratch folders and small disks tie their
 * cleanup to object lifetime.
 */
#include "test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "imaging/io.h"
#include "imaging/read_image.h"

extern char** environ;

namespace kelvara::test {

namespace fs = std::filesystem;

// mkdtemp creates the folder and overwrites the X characters in place, so it needs the string's
// own writable buffer; the unique name is then read back from that same string.
ScratchDir::ScratchDir() {
    std::string templ = (fs::temp_directory_path() / "kelvara-test-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_strPath = templ;
}

// Every file system call here takes an error_code, because an exception leaving a destructor would
// end the test program.
ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind on purpose; make them removable first.
    for (auto it = fs::recursive_directory_iterator(m_strPath, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows symbolic links, and so does the permission change, so links are
        // left out; otherwise a link in the scratch folder could alter a folder outside it. The
        // change is made before the iterator advances, which is when it opens the folder to
        // descend into it.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    // The iterator yields only what lies below the root, so the root needs its own change:
    // deleting its entries requires write permission on it.
    fs::permissions(m_strPath, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_strPath, ec);
}

std::string ScratchDir::file(const std::string& name) const { return m_strPath + "/" + name; }

// A file that cannot be opened throws, so an empty result means that no bytes were read from an
// opened file.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The folder must already exist, as it serves as the mount point. A failed mount does not throw;
// it only leaves Mounted() false. With kibibytes = 64 the options read "size=64k,mode=0700".
CSmallDisk::CSmallDisk(std::string folder, int kibibytes) : m_strFolder(std::move(folder)) {
    const std::string options = "size=" + std::to_string(kibibytes) + "k,mode=0700";
    m_bMounted = mount("tmpfs", m_strFolder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

CSmallDisk::~CSmallDisk() {
    // Unmounting only what this object mounted keeps it from detaching a file system that was
    // there before. MNT_DETACH lets the unmount succeed even while a file on it is still open.
    if (m_bMounted) umount2(m_strFolder.c_str(), MNT_DETACH);
}

// Counts blocks, not bytes. Zero means either a full disk or a failed query, and without a mount
// the figure is that of the file system the folder lies on.
uint64_t CSmallDisk::FreeBlocks() const {
    struct statvfs status {};
    return statvfs(m_strFolder.c_str(), &status) == 0 ? status.f_bfree : 0;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// The link itself is examined, not its target, so a dangling symbolic link counts as existing. A
// status that cannot be read gives false.
bool FileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order; sorting lets tests compare the result with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

// argv must not be empty, and argv[0] must be a path, since posix_spawn does not search PATH. The
// output is drained to its end before waitpid: a child that filled the pipe would otherwise block
// while the parent waited for it.
CommandResult RunCommand(const std::vector<std::string>& argv) {
    int fds[2];
    // Close-on-exec keeps the original pipe ends out of the started program. The copies that dup2
    // makes on descriptors 1 and 2 do not carry the flag, so those stay open.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An empty standard input keeps a tool such as ffmpeg from reading the terminal or waiting for
    // keys.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or the read loop below would never see end of file.
    close(fds[1]);
    CommandResult result;
    // With no child there is nothing to wait for; exitCode keeps its default of -1 and the output
    // says why.
    if (rc != 0) {
        close(fds[0]);
        result.output = "cannot start " + argv[0];
        return result;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) result.output.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string FfmpegPath() { return KELVARA_TEST_FFMPEG; }
std::string FfprobePath() { return KELVARA_TEST_FFPROBE; }
std::string GiftextPath() { return KELVARA_TEST_GIFTEXT; }
std::string BinaryDir() { return KELVARA_TEST_BINARY_DIR; }

void WritePpm(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
    const std::string header =
        "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    // rgb must hold at least width * height * 3 bytes; more are ignored. A 3x2 picture takes 18.
    bytes.insert(bytes.end(), rgb.begin(), rgb.begin() + static_cast<long>(width) * height * 3);
    WriteBytes(path, bytes);
}

// The noise comes from an xorshift generator started from the seed, so the same size and seed give
// the same bytes on every run. The rows and columns must be visited in this order, because each
// pixel advances the one generator.
std::vector<uint8_t> MakeTestPicture(int width, int height, int seed) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    uint32_t noise = 2463534242u + static_cast<uint32_t>(seed) * 7919u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const int grain = static_cast<int>(noise % 17) - 8;
            // Diagonal bands from -12 to 11, while grain runs from -8 to 8. At x = 9, y = 0, seed
            // 0: 63 / 9 = 7, so wave is -5; in a picture 160 wide red is then 14 - 5 plus the
            // grain.
            const int wave = ((x * 7 + y * 3 + seed * 11) / 9) % 24 - 12;
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            // The divisor falls back to 1 for a picture one pixel wide, avoiding a division by
            // zero; green does the same for height.
            const int r = x * 255 / (width > 1 ? width - 1 : 1) + grain + wave;
            const int g = y * 255 / (height > 1 ? height - 1 : 1) + grain - wave;
            const int b = ((x + y + seed * 5) * 255 / (width + height)) / 2 + 64 + grain;
            p[0] = static_cast<uint8_t>(std::clamp(r, 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp(b, 0, 255));
        }
    }
    return rgb;
}

static void MustRun(const std::vector<std::string>& argv) {
    const CommandResult r = RunCommand(argv);
    if (r.exitCode != 0) {
        throw std::runtime_error("command failed: " + argv[0] + "\n" + r.output);
    }
}

std::vector<uint8_t> DecodeWithOurReader(const std::string& path) {
    std::unique_ptr<CISIO> source = is5_OpenFileSource(path);
    if (!source) return {};
    int32_t w = 0, h = 0;
    Is5Pixels rgb = is5_ReadImage(source.get(), &w, &h, 0, 0);
    // The source is closed even when decoding gave nothing. A bad close is recorded as a test
    // failure, but the pixels are still returned.
    EXPECT_EQ(1, is5_CloseSource(std::move(source)));
    return rgb;
}

void WriteJpegWithFfmpeg(const std::string& path, int width, int height,
                         const std::vector<uint8_t>& rgb, int qscale) {
    const std::string ppm = path + ".src.ppm";
    WritePpm(ppm, width, height, rgb);
    MustRun({FfmpegPath(), "-v", "error", "-y", "-i", ppm, "-q:v", std::to_string(qscale), "-f",
             "image2", path});
    std::remove(ppm.c_str());
}

std::vector<uint8_t> JpegWithLibjpeg(int width, int height, int components, int colourSpace,
                                     const std::vector<uint8_t>& samples, bool arithmetic) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates and grows one itself with malloc. The pointer and
    // size are final only after jpeg_finish_compress, and the caller must free the memory.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = static_cast<J_COLOR_SPACE>(colourSpace);
    // The defaults depend on the input colour space, so that is set before this call. Quality and
    // arithmetic coding come after it, since it would reset both.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    cinfo.arith_code = arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // jpeg_write_scanlines advances next_scanline, which drives the loop. With width 8 and 3
        // components, row 2 starts at sample 48.
        JSAMPROW row = const_cast<JSAMPROW>(
            &samples[static_cast<size_t>(cinfo.next_scanline) * width * components]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

std::vector<uint8_t> JpegBombBytes(int claimedWidth, int claimedHeight) {
    constexpr int kSide = 8;
    std::vector<uint8_t> bytes = JpegWithLibjpeg(
        kSide, kSide, 3, JCS_RGB, std::vector<uint8_t>(kSide * kSide * 3, 128), true);
    // The arithmetic-coded frame header, SOF9, holds the height and the width at offsets 5 and 7
    // of its marker.
    for (size_t at = 2; at + 9 < bytes.size(); ++at) {
        if (bytes[at] == 0xFF && bytes[at + 1] == 0xC9) {
            // JPEG stores sizes high byte first in 16 bits, so a claim must not exceed 65535. A
            // height of 20000 is 0x4E20 and is written as 4E, 20.
            bytes[at + 5] = static_cast<uint8_t>(claimedHeight >> 8);
            bytes[at + 6] = static_cast<uint8_t>(claimedHeight & 0xFF);
            bytes[at + 7] = static_cast<uint8_t>(claimedWidth >> 8);
            bytes[at + 8] = static_cast<uint8_t>(claimedWidth & 0xFF);
            return bytes;
        }
    }
    throw std::runtime_error("libjpeg wrote no arithmetic-coded frame header");
}

int InChild(const std::function<int()>& body, uint64_t extraBytes) {
    uint64_t pages = 0;
    // The first number in statm is this process's total virtual size in pages. The forked child
    // starts with the same size, so the limit leaves it just extraBytes to grow: 50000 pages of
    // 4096 bytes plus 1000000 gives 205800000.
    std::ifstream("/proc/self/statm") >> pages;
    const uint64_t limit = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) + extraBytes;
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const rlimit space = {limit, limit};
        // Exit status 126 reports that the limit could not be set, so a body should not use it for
        // its own result. Zero extraBytes means no limit.
        if (extraBytes != 0 && setrlimit(RLIMIT_AS, &space) != 0) _exit(126);
        // _exit skips exit handlers and stdio flushing, so the child does not repeat the test
        // program's cleanup or print its buffered output twice. Only the low 8 bits of the result
        // reach the parent.
        _exit(body());
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool BuiltWithAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

void MakeClip(const std::string& path, int seconds, int width, int height, int fps) {
    // For 3 seconds of 160x120 at 25 frames/s this gives
    // "testsrc2=size=160x120:rate=25:duration=3", which ffmpeg's lavfi input renders as 75 frames.
    const std::string source = "testsrc2=size=" + std::to_string(width) + "x" +
                               std::to_string(height) + ":rate=" + std::to_string(fps) +
                               ":duration=" + std::to_string(seconds);
    MustRun({FfmpegPath(), "-v", "error", "-y", "-f", "lavfi", "-i", source, "-pix_fmt", "yuv420p",
             "-c:v", "mpeg4", "-q:v", "3", path});
}

std::vector<uint8_t> CoalescedWithImageMagick(const std::string& gif) {
    const std::string raw = gif + ".rgb";
    const CommandResult r =
        RunCommand({"/usr/bin/convert", gif, "-coalesce", "-depth", "8", "rgb:" + raw});
    if (r.exitCode != 0) throw std::runtime_error("convert failed: " + r.output);
    std::vector<uint8_t> bytes = ReadBytes(raw);
    std::remove(raw.c_str());
    return bytes;
}

double Psnr(const std::vector<std::vector<uint8_t>>& shown,
            const std::vector<std::vector<uint8_t>>& truth) {
    double squares = 0;
    size_t count = 0;
    for (size_t f = 0; f < shown.size() && f < truth.size(); ++f) {
        for (size_t i = 0; i < shown[f].size() && i < truth[f].size(); ++i) {
            const double d = double(shown[f][i]) - truth[f][i];
            squares += d * d;
            ++count;
        }
    }
    // The 99 also avoids dividing by zero, and it is the result when there was nothing to compare,
    // so callers need to check frame counts separately. A constant difference of 5 gives a mean
    // square of 25 and about 34.2 dB.
    return squares == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (squares / double(count)));
}

DecodedGif DecodeGifWithFfmpeg(const std::string& path) {
    DecodedGif gif;
    const CommandResult probe =
        RunCommand({FfprobePath(), "-v", "error", "-select_streams", "v:0", "-show_entries",
                    "stream=width,height", "-of", "csv=p=0:s=x", path});
    // The csv options drop the section name and separate the fields with x, so ffprobe prints, for
    // example, "160x120".
    if (probe.exitCode != 0 ||
        std::sscanf(probe.output.c_str(), "%dx%d", &gif.width, &gif.height) != 2) {
        throw std::runtime_error("ffprobe cannot read " + path + "\n" + probe.output);
    }
    const std::string raw = path + ".rgb";
    // Passthrough keeps ffmpeg from repeating or dropping frames to hold a steady rate, so the
    // frame count follows the GIF's own.
    MustRun({FfmpegPath(), "-v", "error", "-y", "-i", path, "-fps_mode", "passthrough", "-f",
             "rawvideo", "-pix_fmt", "rgb24", raw});
    const std::vector<uint8_t> bytes = ReadBytes(raw);
    std::remove(raw.c_str());
    const size_t frameBytes = static_cast<size_t>(gif.width) * gif.height * 3;
    // Raw video has no frame headers, so it is cut by size alone: 57600 bytes a frame at 160x120.
    // An incomplete tail is left out.
    for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
        gif.frames.emplace_back(bytes.begin() + static_cast<long>(at),
                                bytes.begin() + static_cast<long>(at + frameBytes));
    }
    return gif;
}

GifBlocks ReadGifBlocks(const std::string& path) {
    GifBlocks blocks;
    const CommandResult r = RunCommand({GiftextPath(), path});
    // The text is parsed even when giftext fails, so the counts then cover what it printed before
    // stopping.
    blocks.accepted = r.exitCode == 0;
    for (size_t at = r.output.find("Image #"); at != std::string::npos;
         at = r.output.find("Image #", at + 1)) {
        ++blocks.images;
    }
    for (size_t at = r.output.find("Image Has Color Map"); at != std::string::npos;
         at = r.output.find("Image Has Color Map", at + 1)) {
        ++blocks.localColourMaps;
    }
    for (size_t at = r.output.find("DelayTime: "); at != std::string::npos;
         at = r.output.find("DelayTime: ", at + 1)) {
        // 11 is the length of "DelayTime: "; atoi stops at the first character after the number.
        blocks.delays.push_back(std::atoi(r.output.c_str() + at + 11));
    }
    blocks.looping = r.output.find("application block") != std::string::npos;
    return blocks;
}

// Compares the printed maps as text, each running from its marker to the next blank line. The
// first map counts as a change because it is compared with an empty string, so maps A, A, B, A
// give 3.
int ChangedLocalColourMaps(const std::string& path) {
    const CommandResult r = RunCommand({GiftextPath(), "-c", path});
    const std::string marker = "Image Has Color Map.";
    int changes = 0;
    std::string before;
    for (size_t at = r.output.find(marker); at != std::string::npos;
         at = r.output.find(marker, at + 1)) {
        const size_t end = r.output.find("\n\n", at);
        std::string map = r.output.substr(at, end == std::string::npos ? end : end - at);
        if (map != before) ++changes;
        before = std::move(map);
    }
    return changes;
}

}  // namespace kelvara::test
