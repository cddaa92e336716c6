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

// What a reader does once the header has given the picture's size.
struct ReadRequest {
    bool sizeOnly = false;  // stop there: only the size is wanted
    int32_t width = 0;      // when not 0: the size the picture must have
    int32_t height = 0;
};

// IS5_ERR_NONE when a picture of this size may be decoded for the request.
int32_t CheckSize(const ReadRequest& request, int32_t width, int32_t height) {
    if (request.width != 0 && (width != request.width || height != request.height)) {
        return IS5_ERR_SIZE;
    }
    return IS5_ERR_NONE;
}

// The source, read in chunks: the first bytes are looked at to recognise the format, the PPM
// header is parsed a byte at a time, and libjpeg is handed whole chunks.
class CSourceBuffer {
  public:
    explicit CSourceBuffer(CISIO& source) : m_source(source), m_buffer(kChunkBytes) {}

    // At the start of the file: whether it holds at least `count` bytes (count <= a chunk).
    bool HasAtStart(size_t count) {
        while (m_nEnd < count) {
            const size_t got = m_source.Read(m_buffer.data() + m_nEnd, m_buffer.size() - m_nEnd);
            if (got == 0) break;
            m_nEnd += got;
        }
        return m_nEnd >= count;
    }

    const uint8_t* Data() const { return m_buffer.data() + m_nPos; }
    size_t Available() const { return m_nEnd - m_nPos; }
    void Skip(size_t count) { m_nPos += std::min(count, Available()); }

    // Drops what is buffered and reads the next chunk; how many bytes came (0 at the end).
    size_t Refill() {
        m_nPos = 0;
        m_nEnd = m_source.Read(m_buffer.data(), m_buffer.size());
        return m_nEnd;
    }

    // The next byte, or -1 at the end of the file.
    int Next() {
        if (Available() == 0 && Refill() == 0) return -1;
        return m_buffer[m_nPos++];
    }
    // The next byte without taking it, or -1 at the end of the file.
    int Peek() {
        if (Available() == 0 && Refill() == 0) return -1;
        return m_buffer[m_nPos];
    }

    // Copies the next `count` bytes to `out`; false when the file ends first.
    [[nodiscard]] bool ReadExactly(uint8_t* out, size_t count) {
        const size_t buffered = std::min(count, Available());
        std::copy(Data(), Data() + buffered, out);
        m_nPos += buffered;
        for (size_t done = buffered; done < count;) {
            const size_t got = m_source.Read(out + done, count - done);
            if (got == 0) return false;
            done += got;
        }
        return true;
    }

    // Bytes from the read position to the end of the file.
    [[nodiscard]] bool BytesLeft(uint64_t& bytes) {
        if (!m_source.BytesLeft(bytes)) return false;
        bytes += Available();
        return true;
    }

    bool Failed() const { return m_source.Failed(); }

  private:
    static constexpr size_t kChunkBytes = 64 * 1024;

    CISIO& m_source;
    std::vector<uint8_t> m_buffer;
    size_t m_nPos = 0;
    size_t m_nEnd = 0;
};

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

// libjpeg's data source: the chunks of a CSourceBuffer, starting with the bytes already looked
// at to recognise the format.
struct JpegSourceManager {
    jpeg_source_mgr pub;
    CSourceBuffer* buffer;
};

void JpegInitSource(j_decompress_ptr) {}
void JpegTermSource(j_decompress_ptr) {}

boolean JpegFillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<JpegSourceManager*>(cinfo->src);
    if (src->buffer->Refill() == 0) {
        // As libjpeg's own sources do: warn (which fails the read, above) and end the data.
        static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->pub.next_input_byte = kEndOfImage;
        src->pub.bytes_in_buffer = sizeof kEndOfImage;
        return TRUE;
    }
    src->pub.next_input_byte = src->buffer->Data();
    src->pub.bytes_in_buffer = src->buffer->Available();
    return TRUE;
}

void JpegSkipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    auto* src = reinterpret_cast<JpegSourceManager*>(cinfo->src);
    auto left = static_cast<size_t>(count);
    while (left > src->pub.bytes_in_buffer) {
        left -= src->pub.bytes_in_buffer;
        JpegFillInputBuffer(cinfo);
    }
    src->pub.next_input_byte += left;
    src->pub.bytes_in_buffer -= left;
}

class JpegDecoder {
  public:
    explicit JpegDecoder(CSourceBuffer& buffer) {
        m_cinfo.err = jpeg_std_error(&m_err.pub);
        m_err.pub.error_exit = JpegErrorExit;
        m_err.pub.emit_message = JpegEmitMessage;
        m_err.pub.output_message = JpegOutputMessage;
        m_err.code = IS5_ERR_READ;
        m_source.pub.init_source = JpegInitSource;
        m_source.pub.fill_input_buffer = JpegFillInputBuffer;
        m_source.pub.skip_input_data = JpegSkipInputData;
        m_source.pub.resync_to_restart = jpeg_resync_to_restart;
        m_source.pub.term_source = JpegTermSource;
        m_source.pub.next_input_byte = buffer.Data();
        m_source.pub.bytes_in_buffer = buffer.Available();
        m_source.buffer = &buffer;
    }
    ~JpegDecoder() { jpeg_destroy_decompress(&m_cinfo); }
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Reads the header and, unless the request stops there, decodes into `pixels`. Gives
    // IS5_ERR_NONE, or the reason libjpeg gave up or the request refused the picture; the size
    // is set once the header is read. A failing allocation throws std::bad_alloc.
    int32_t Decode(const ReadRequest& request, Is5Pixels& pixels, int32_t& width, int32_t& height) {
        // Nothing that needs destroying may live in this frame past setjmp: the jump back
        // would skip its destructor.
        if (setjmp(m_err.jump) != 0) return m_err.code;
        return Run(request, pixels, width, height);
    }

  private:
    [[noreturn]] void Fail(int32_t code) {
        m_err.code = code;
        JpegErrorExit(reinterpret_cast<j_common_ptr>(&m_cinfo));
    }

    int32_t Run(const ReadRequest& request, Is5Pixels& pixels, int32_t& width, int32_t& height) {
        jpeg_create_decompress(&m_cinfo);
        m_cinfo.src = &m_source.pub;
        jpeg_read_header(&m_cinfo, TRUE);
        switch (m_cinfo.jpeg_color_space) {
            case JCS_GRAYSCALE:
            case JCS_YCbCr:
            case JCS_RGB:
                m_cinfo.out_color_space = JCS_RGB;
                break;
            default:
                // CMYK and YCCK have no conversion to RGB in libjpeg.
                Fail(IS5_ERR_UNSUPPORTED);
        }
        // The size the decode would give, from the header alone: nothing is allocated for the
        // picture before the request has accepted it.
        jpeg_calc_output_dimensions(&m_cinfo);
        // A libjpeg built with wider RGB pixels would overrun our rows.
        if (m_cinfo.output_components != static_cast<int>(kRgbBytes)) Fail(IS5_ERR_UNSUPPORTED);
        const size_t total = RgbSize(m_cinfo.output_width, m_cinfo.output_height);
        if (total == 0) Fail(IS5_ERR_MEMORY);
        width = static_cast<int32_t>(m_cinfo.output_width);
        height = static_cast<int32_t>(m_cinfo.output_height);
        const int32_t check = CheckSize(request, width, height);
        if (check != IS5_ERR_NONE || request.sizeOnly) return check;

        jpeg_start_decompress(&m_cinfo);
        const size_t stride = static_cast<size_t>(m_cinfo.output_width) * kRgbBytes;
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
        return IS5_ERR_NONE;
    }

    jpeg_decompress_struct m_cinfo{};
    JpegErrorManager m_err{};
    JpegSourceManager m_source{};
};

// ---- PPM --------------------------------------------------------------------------------------

// Reads the header fields of a binary PPM as netpbm writes them: tokens separated by
// whitespace, '#' comments up to the end of the line wherever whitespace may stand.
class PpmHeaderReader {
  public:
    explicit PpmHeaderReader(CSourceBuffer& in) : m_in(in) {}

    // The next unsigned decimal number, after whitespace and comments; false when there is
    // none or it does not fit in int32_t.
    [[nodiscard]] bool Number(int32_t& value) {
        SkipSpaceAndComments();
        if (!IsDigit(m_in.Peek())) return false;
        int64_t n = 0;
        while (IsDigit(m_in.Peek())) {
            n = n * 10 + (m_in.Next() - '0');
            if (n > std::numeric_limits<int32_t>::max()) return false;
        }
        value = static_cast<int32_t>(n);
        return true;
    }

    // The single whitespace byte that ends the header; false when something else follows.
    bool EndOfHeader() { return IsSpace(m_in.Next()); }

  private:
    static bool IsDigit(int c) { return c >= '0' && c <= '9'; }
    static bool IsSpace(int c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

    void SkipSpaceAndComments() {
        for (;;) {
            const int c = m_in.Peek();
            if (IsSpace(c)) {
                m_in.Skip(1);
            } else if (c == '#') {
                for (int d = c; d != -1 && d != '\n' && d != '\r'; d = m_in.Peek()) m_in.Skip(1);
            } else {
                return;
            }
        }
    }

    CSourceBuffer& m_in;
};

int32_t ReadPpm(CSourceBuffer& in, const ReadRequest& request, Is5Pixels& pixels, int32_t& width,
                int32_t& height) {
    in.Skip(2);  // "P6"
    PpmHeaderReader header(in);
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
    width = w;
    height = h;
    const int32_t check = CheckSize(request, w, h);
    if (check != IS5_ERR_NONE || request.sizeOnly) return check;

    // Checked before allocating: a short file cannot make us reserve what its header claims.
    uint64_t left = 0;
    if (!in.BytesLeft(left) || left < size) return IS5_ERR_READ;
    pixels.resize(size);
    return in.ReadExactly(pixels.data(), size) ? IS5_ERR_NONE : IS5_ERR_READ;
}

// ---- Common -----------------------------------------------------------------------------------

enum class Format { kUnknown, kJpeg, kPpm };

Format Recognise(const uint8_t* magic) {
    if (magic[0] == 0xFF && magic[1] == 0xD8) return Format::kJpeg;
    if (magic[0] == 'P' && magic[1] == '6') return Format::kPpm;
    return Format::kUnknown;
}

// Reads the source with the reader for its format, if `allowed` lets that format through.
template <typename Allowed>
int32_t ReadAndDecode(CISIO& source, Allowed allowed, const ReadRequest& request, Is5Pixels& pixels,
                      int32_t& width, int32_t& height) {
    if (!source.IsOpen() || source.IsDest()) return IS5_ERR_READ;
    try {
        CSourceBuffer in(source);
        if (!in.HasAtStart(2)) return in.Failed() ? IS5_ERR_READ : IS5_ERR_UNSUPPORTED;
        const Format format = Recognise(in.Data());
        if (format == Format::kUnknown || !allowed(format)) return IS5_ERR_UNSUPPORTED;
        if (format == Format::kPpm) return ReadPpm(in, request, pixels, width, height);
        JpegDecoder decoder(in);
        return decoder.Decode(request, pixels, width, height);
    } catch (const std::bad_alloc&) {
        return IS5_ERR_MEMORY;
    }
}

// The size goes out with a picture, with a size read for itself, and with a refusal of the
// size; every failure is an empty result and a recorded code, which is also given back.
template <typename Allowed>
int32_t Read(CISIO* source, int32_t* width, int32_t* height, bool argumentsOk, Allowed allowed,
             const ReadRequest& request, Is5Pixels& pixels) {
    if (width) *width = 0;
    if (height) *height = 0;
    if (!source || !width || !height || !argumentsOk) {
        is5_SetLastError(IS5_ERR_BAD_PARAM);
        return IS5_ERR_BAD_PARAM;
    }
    int32_t w = 0;
    int32_t h = 0;
    const int32_t code = ReadAndDecode(*source, allowed, request, pixels, w, h);
    is5_SetLastError(code);
    if (code == IS5_ERR_NONE || code == IS5_ERR_SIZE) {
        *width = w;
        *height = h;
    }
    if (code != IS5_ERR_NONE) pixels = Is5Pixels();
    return code;
}

bool AnyFormat(Format) { return true; }
bool JpegOnly(Format format) { return format == Format::kJpeg; }

}  // namespace

Is5Pixels is5_ReadImage(CISIO* source, int32_t* width, int32_t* height, int32_t mode,
                        uint32_t /*flags*/) {
    Is5Pixels pixels;
    Read(source, width, height, mode == 0, AnyFormat, ReadRequest{}, pixels);
    return pixels;
}

Is5Pixels is5_ReadJPG(CISIO* source, int32_t* width, int32_t* height, int32_t bitsPerPixel,
                      uint32_t /*flags*/) {
    Is5Pixels pixels;
    Read(source, width, height, bitsPerPixel == 24, JpegOnly, ReadRequest{}, pixels);
    return pixels;
}

int32_t is5_ReadImageSize(CISIO* source, int32_t* width, int32_t* height) {
    ReadRequest request;
    request.sizeOnly = true;
    Is5Pixels none;
    return Read(source, width, height, true, AnyFormat, request, none) == IS5_ERR_NONE ? 1 : 0;
}

Is5Pixels is5_ReadImageOfSize(CISIO* source, int32_t expectedWidth, int32_t expectedHeight,
                              int32_t* width, int32_t* height) {
    ReadRequest request;
    request.width = expectedWidth;
    request.height = expectedHeight;
    Is5Pixels pixels;
    Read(source, width, height, expectedWidth > 0 && expectedHeight > 0, AnyFormat, request,
         pixels);
    return pixels;
}
