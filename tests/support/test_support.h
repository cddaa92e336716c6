// Helpers shared by the tests: scratch folders, reading and writing whole files, running the
// outside tools (ffmpeg, ffprobe, giftext) and making small pictures and clips with them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelvara::test {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes out of scope.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return m_strPath; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

  private:
    std::string m_strPath;
};

// A small file system of its own (tmpfs), mounted over a folder while the object lives; mounting
// needs root, so callers skip what needs it when Mounted() is false.
class CSmallDisk {
  public:
    CSmallDisk(std::string folder, int kibibytes);
    ~CSmallDisk();
    CSmallDisk(const CSmallDisk&) = delete;
    CSmallDisk& operator=(const CSmallDisk&) = delete;

    bool Mounted() const { return m_bMounted; }
    uint64_t FreeBlocks() const;

  private:
    std::string m_strFolder;
    bool m_bMounted = false;
};

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::string& folder);

struct CommandResult {
    int exitCode = -1;   // the child's exit status, or -1 when it did not exit normally
    std::string output;  // standard output and standard error together
};

// Runs a program with the given arguments (no shell) and waits for it.
CommandResult RunCommand(const std::vector<std::string>& argv);

// Paths of the outside tools found at configure time.
std::string FfmpegPath();
std::string FfprobePath();
std::string GiftextPath();
// The build folder, where the programs and the conv.dll link lie.
std::string BinaryDir();

// Writes a binary PPM (P6, maxval 255) of 24-bit RGB pixels (rows top-down, stride 3 * width).
void WritePpm(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);

// A deterministic natural-looking picture: gradients with some texture.
std::vector<uint8_t> MakeTestPicture(int width, int height, int seed = 0);

// A picture file as Kelvara's own reader decodes it, 24-bit RGB (empty when it cannot).
std::vector<uint8_t> DecodeWithOurReader(const std::string& path);

// Encodes 24-bit RGB as a JPEG with ffmpeg (from a PPM), at the given quality (2 = best).
void WriteJpegWithFfmpeg(const std::string& path, int width, int height,
                         const std::vector<uint8_t>& rgb, int qscale = 2);

// Compresses pixels with libjpeg itself, for what ffmpeg's encoder does not make: `components`
// samples a pixel in the libjpeg colour space `colourSpace` (a J_COLOR_SPACE), quality 95,
// arithmetic-coded instead of Huffman-coded when asked.
std::vector<uint8_t> JpegWithLibjpeg(int width, int height, int components, int colourSpace,
                                     const std::vector<uint8_t>& samples, bool arithmetic = false);

// A real JPEG of 8x8 pixels, arithmetic-coded, whose frame header claims
// claimedWidth x claimedHeight: libjpeg decodes it to that size from a few hundred bytes without
// ever running out of data, as a decompression bomb does.
std::vector<uint8_t> JpegBombBytes(int claimedWidth, int claimedHeight);

// Runs `body` in a child process and gives the child's exit status (-1 when it did not exit
// normally). With `extraBytes`, the child may take at most that much more address space than
// this process has.
int InChild(const std::function<int()>& body, uint64_t extraBytes = 0);
// AddressSanitizer reserves far more address space than such a limit allows.
bool BuiltWithAddressSanitizer();

// Makes a test clip with ffmpeg's test source: `seconds` long, width x height, `fps` frames/s.
void MakeClip(const std::string& path, int seconds, int width, int height, int fps = 25);

// Decodes a GIF with ffmpeg into raw RGB24 frames (what a decoder we did not write sees).
struct DecodedGif {
    int width = 0;
    int height = 0;
    std::vector<std::vector<uint8_t>> frames;  // each width * height * 3 bytes
};
DecodedGif DecodeGifWithFfmpeg(const std::string& path);
// What ImageMagick shows of every frame of a GIF, one after the other, as raw RGB.
std::vector<uint8_t> CoalescedWithImageMagick(const std::string& gif);
// The PSNR of the frames `shown` against `truth` (frames of RGB bytes alike), over what both
// hold; 99 for identical frames.
double Psnr(const std::vector<std::vector<uint8_t>>& shown,
            const std::vector<std::vector<uint8_t>>& truth);

// Counts of the GIF's blocks as giftext lists them.
struct GifBlocks {
    int images = 0;
    std::vector<int> delays;  // hundredths of a second, per graphic control block
    int localColourMaps = 0;
    bool looping = false;
    bool accepted = false;
};
GifBlocks ReadGifBlocks(const std::string& path);
// How many times, image by image, a local colour map differs from the one before it, as
// giftext lists them: the palettes a GIF's frames were given, however many frames carry each.
int ChangedLocalColourMaps(const std::string& path);

}  // namespace kelvara::test
