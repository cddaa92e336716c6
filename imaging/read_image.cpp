#include "imaging/read_image.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <limits>
#include <new>

#include "imaging/last_error.h"

namespace {

constexpr size_t kRgbBytes = 3;

// Bytes of a width x height RGB picture, or 0 when that does not fit in size_t.
size_t RgbSize(size_t width, size_t height) {
    constexpr size_t kMax = std::numeric_limits<size_t>::max();
    if (width == 0 || height == 0) return 0;
    if (width > kMax / kRgbBytes / height) return 0;
    return width * height * kRgbBytes;
}

// ---- JPEG -------------------------------------------------------------------------------------

// libjpeg reports fatal errors through error_exit, which by default prints and calls exit();
// ours jumps back to the decoder instead. Warnings go to emit_message: they are kept quiet,
// except that running out of data is a failure too, since libjpeg would otherwise pad the
// missing rows with grey and call the picture good.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int32_t code;
};

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

void JpegEmitMessage(j_common_ptr cinfo, int msgLevel) {
    if (msgLevel >= 0) return;  // trace messages
    const int code = cinfo->err->msg_code;
    // "Premature end of JPEG file" and "premature end of data segment": the picture's data
    // stopped before its last row.
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) JpegErrorExit(cinfo);
}

void JpegOutputMessage(j_common_ptr) {}

class JpegDecoder {
  public:
    JpegDecoder() {
        m_cinfo.err = jpeg_std_error(&m_err.pub);
        m_err.pub.error_exit = JpegErrorExit;
        m_err.pub.emit_message = JpegEmitMessage;
        m_err.pub.output_message = JpegOutputMessage;
        m_err.code = IS5_ERR_READ;
    }
    ~JpegDecoder() { jpeg_destroy_decompress(&m_cinfo); }
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Decodes into `pixels`; false with the reason in Code() when libjpeg gave up or the
    // picture is one we do not read. A failing allocation throws std::bad_alloc.
    bool Decode(const uint8_t* data, size_t size, Is5Pixels& pixels, int32_t& width,
                int32_t& height) {
        // Nothing that needs destroying may live in this frame past setjmp: the jump back
        // would skip its destructor.
        if (setjmp(m_err.jump) != 0) return false;
        Run(data, size, pixels, width, height);
        return true;
    }

    int32_t Code() const { return m_err.code; }

  private:
    void Run(const uint8_t* data, size_t size, Is5Pixels& pixels, int32_t& width, int32_t& height) {
        jpeg_create_decompress(&m_cinfo);
        jpeg_mem_src(&m_cinfo, data, static_cast<unsigned long>(size));
        jpeg_read_header(&m_cinfo, TRUE);
        switch (m_cinfo.jpeg_color_space) {
            case JCS_GRAYSCALE:
            case JCS_YCbCr:
            case JCS_RGB:
                m_cinfo.out_color_space = JCS_RGB;
                break;
            default:
                // CMYK and YCCK have no conversion to RGB in libjpeg.
                m_err.code = IS5_ERR_UNSUPPORTED;
                JpegErrorExit(reinterpret_cast<j_common_ptr>(&m_cinfo));
        }
        jpeg_start_decompress(&m_cinfo);
        // A libjpeg built with wider RGB pixels would overrun our rows.
        if (m_cinfo.output_components != static_cast<int>(kRgbBytes)) {
            m_err.code = IS5_ERR_UNSUPPORTED;
            JpegErrorExit(reinterpret_cast<j_common_ptr>(&m_cinfo));
        }
        const size_t stride = static_cast<size_t>(m_cinfo.output_width) * kRgbBytes;
        const size_t total = RgbSize(m_cinfo.output_width, m_cinfo.output_height);
        if (total == 0) {
            m_err.code = IS5_ERR_MEMORY;
            JpegErrorExit(reinterpret_cast<j_common_ptr>(&m_cinfo));
        }

        // Reserved but grown only as rows arrive: a tiny file that claims a huge picture fails
        // on its missing data before the memory behind that claim is ever touched.
        pixels.clear();
        pixels.reserve(total);
        constexpr JDIMENSION kBandRows = 16;
        JSAMPROW rows[kBandRows];
        while (m_cinfo.output_scanline < m_cinfo.output_height) {
            const JDIMENSION first = m_cinfo.output_scanline;
            const JDIMENSION band = std::min(kBandRows, m_cinfo.output_height - first);
            pixels.resize((static_cast<size_t>(first) + band) * stride);
            for (JDIMENSION i = 0; i < band; ++i) {
                rows[i] = pixels.data() + (static_cast<size_t>(first) + i) * stride;
            }
            jpeg_read_scanlines(&m_cinfo, rows, band);
        }
        // Reads on to the end-of-image marker, so a file cut short after its last row fails too.
        jpeg_finish_decompress(&m_cinfo);
        width = static_cast<int32_t>(m_cinfo.output_width);
        height = static_cast<int32_t>(m_cinfo.output_height);
    }

    jpeg_decompress_struct m_cinfo{};
    JpegErrorManager m_err{};
};

// Both decoders give IS5_ERR_NONE with the picture and its size, or the code of the failure.
int32_t DecodeJpeg(const std::vector<uint8_t>& bytes, Is5Pixels& pixels, int32_t& width,
                   int32_t& height) {
    JpegDecoder decoder;
    return decoder.Decode(bytes.data(), bytes.size(), pixels, width, height) ? IS5_ERR_NONE
                                                                             : decoder.Code();
}

// ---- PPM --------------------------------------------------------------------------------------

// Reads the header fields of a binary PPM as netpbm writes them: tokens separated by
// whitespace, '#' comments up to the end of the line wherever whitespace may stand.
class PpmHeaderReader {
  public:
    explicit PpmHeaderReader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}

    // The next unsigned decimal number, after whitespace and comments; false when there is
    // none or it does not fit in int32_t.
    bool Number(int32_t& value) {
        SkipSpaceAndComments();
        if (m_pos >= m_bytes.size() || !IsDigit(m_bytes[m_pos])) return false;
        int64_t n = 0;
        while (m_pos < m_bytes.size() && IsDigit(m_bytes[m_pos])) {
            n = n * 10 + (m_bytes[m_pos] - '0');
            if (n > std::numeric_limits<int32_t>::max()) return false;
            ++m_pos;
        }
        value = static_cast<int32_t>(n);
        return true;
    }

    // The single whitespace byte that ends the header; false when something else follows.
    bool EndOfHeader() {
        if (m_pos >= m_bytes.size() || !IsSpace(m_bytes[m_pos])) return false;
        ++m_pos;
        return true;
    }

    void Skip(size_t bytes) { m_pos += bytes; }
    size_t Position() const { return m_pos; }

  private:
    static bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
    static bool IsSpace(uint8_t c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

    void SkipSpaceAndComments() {
        while (m_pos < m_bytes.size()) {
            if (IsSpace(m_bytes[m_pos])) {
                ++m_pos;
            } else if (m_bytes[m_pos] == '#') {
                while (m_pos < m_bytes.size() && m_bytes[m_pos] != '\n' && m_bytes[m_pos] != '\r') {
                    ++m_pos;
                }
            } else {
                return;
            }
        }
    }

    const std::vector<uint8_t>& m_bytes;
    size_t m_pos = 0;
};

int32_t DecodePpm(const std::vector<uint8_t>& bytes, Is5Pixels& pixels, int32_t& width,
                  int32_t& height) {
    PpmHeaderReader header(bytes);
    header.Skip(2);  // "P6"
    int32_t w = 0;
    int32_t h = 0;
    int32_t maxval = 0;
    if (!header.Number(w) || !header.Number(h) || !header.Number(maxval) || w == 0 || h == 0 ||
        maxval == 0) {
        return IS5_ERR_READ;
    }
    // Other maxvals are valid PPM, but with other sample sizes or scales than ours.
    if (maxval != 255) return IS5_ERR_UNSUPPORTED;
    if (!header.EndOfHeader()) return IS5_ERR_READ;

    const size_t size = RgbSize(static_cast<size_t>(w), static_cast<size_t>(h));
    if (size == 0) return IS5_ERR_MEMORY;
    // Checked before allocating: a short file cannot make us reserve what its header claims.
    if (bytes.size() - header.Position() < size) return IS5_ERR_READ;
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(header.Position());
    pixels.assign(begin, begin + static_cast<std::ptrdiff_t>(size));
    width = w;
    height = h;
    return IS5_ERR_NONE;
}

// ---- Common -----------------------------------------------------------------------------------

enum class Format { kUnknown, kJpeg, kPpm };

Format Recognise(const std::vector<uint8_t>& bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return Format::kJpeg;
    if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == '6') return Format::kPpm;
    return Format::kUnknown;
}

// Reads the rest of the source and decodes it with the reader for its format, if `allowed`
// lets that format through.
template <typename Allowed>
int32_t ReadAndDecode(CISIO& source, Allowed allowed, Is5Pixels& pixels, int32_t& width,
                      int32_t& height) {
    try {
        std::vector<uint8_t> bytes;
        if (!source.ReadAll(bytes)) return IS5_ERR_READ;
        const Format format = Recognise(bytes);
        if (!allowed(format)) return IS5_ERR_UNSUPPORTED;
        return format == Format::kJpeg ? DecodeJpeg(bytes, pixels, width, height)
                                       : DecodePpm(bytes, pixels, width, height);
    } catch (const std::bad_alloc&) {
        return IS5_ERR_MEMORY;
    }
}

// The size goes out only with a picture; every failure is an empty result and a recorded code.
template <typename Allowed>
Is5Pixels Read(CISIO* source, int32_t* width, int32_t* height, bool argumentsOk, Allowed allowed) {
    if (width) *width = 0;
    if (height) *height = 0;
    if (!source || !width || !height || !argumentsOk) {
        is5_SetLastError(IS5_ERR_BAD_PARAM);
        return {};
    }
    Is5Pixels pixels;
    int32_t w = 0;
    int32_t h = 0;
    const int32_t code = ReadAndDecode(*source, allowed, pixels, w, h);
    is5_SetLastError(code);
    if (code != IS5_ERR_NONE) return {};
    *width = w;
    *height = h;
    return pixels;
}

}  // namespace

Is5Pixels is5_ReadImage(CISIO* source, int32_t* width, int32_t* height, int32_t mode,
                        uint32_t /*flags*/) {
    return Read(source, width, height, mode == 0,
                [](Format format) { return format != Format::kUnknown; });
}

Is5Pixels is5_ReadJPG(CISIO* source, int32_t* width, int32_t* height, int32_t bitsPerPixel,
                      uint32_t /*flags*/) {
    return Read(source, width, height, bitsPerPixel == 24,
                [](Format format) { return format == Format::kJpeg; });
}
