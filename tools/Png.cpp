/*
 * Writes and reads PNG files through libpng and compares two pictures pixel by pixel. In memory a
 * pixel is one 0xAARRGGBB number, while libpng takes and gives separate bytes in the order red,
 * green, blue, alpha, so both directions convert. Write and Read own the file and the libpng
 * structs; the calls that can fail by longjmp run in WriteWithLibpng and ReadWithLibpng, which
 * return false. The caller then destroys the structs and throws std::runtime_error with the text
 * that OnError stored.
 */
#include "Png.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace png {
namespace {

// Drops the result of fclose, which is enough for reading and for error paths. Write closes its
// file itself because there the result matters.
struct TFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

// libpng reports errors through a callback that must not return: it longjmps. Turning that into
// an exception would skip the destructors of libpng's own frames, so errors are caught with
// setjmp in the two functions below and turned into exceptions there, after libpng has unwound.
[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    // The pointer is the address of the state's Error string, handed over when the png struct was
    // created. The message is copied before the jump, and no object with a destructor may live in
    // this frame.
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    if (text != nullptr) *text = message;
    png_longjmp(png, 1);
}
// Replaces libpng's default handler, which prints warnings to stderr; a warning does not stop the
// read or write.
void OnWarning(png_structp, png_const_charp) {}

void Check(const TPicture& picture) {
    // Comes before the size comparison, so that no negative number is cast to size_t there.
    if (picture.Width <= 0 || picture.Height <= 0 || picture.Width > 1 << 16 || picture.Height > 1 << 16)
        throw std::runtime_error("a picture must be between 1 and 65536 pixels wide and high");
    if (picture.Argb.size() != static_cast<std::size_t>(picture.Width) * static_cast<std::size_t>(picture.Height))
        throw std::runtime_error("the picture's pixels do not match its size");
}

// The rows as libpng takes them: RGB or RGBA bytes.
std::vector<png_byte> Rows(const TPicture& picture, bool alpha) {
    // The rows are packed without padding, and Write computes its row pointers on that basis. With
    // alpha, 0x80FF8000 becomes the bytes FF 80 00 80; without it, FF 80 00.
    const std::size_t channels = alpha ? 4 : 3;
    std::vector<png_byte> bytes;
    bytes.reserve(picture.Argb.size() * channels);
    for (std::uint32_t argb : picture.Argb) {
        bytes.push_back(static_cast<png_byte>(argb >> 16));
        bytes.push_back(static_cast<png_byte>(argb >> 8));
        bytes.push_back(static_cast<png_byte>(argb));
        if (alpha) bytes.push_back(static_cast<png_byte>(argb >> 24));
    }
    return bytes;
}

// Everything libpng touches between setjmp and the end of the call lives here, in no frame that
// a longjmp could skip.
struct TWriteState {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    std::vector<png_bytep> RowPointers;
    std::string Error;
};

bool WriteWithLibpng(TWriteState& s, std::FILE* file, const TPicture& picture, bool alpha) {
    // setjmp returns 0 when first called and 1 when OnError jumps back here. Results are kept in
    // s, since locals changed after setjmp have no reliable value after the jump.
    if (setjmp(png_jmpbuf(s.Png))) return false;
    png_init_io(s.Png, file);
    png_set_IHDR(s.Png, s.Info, static_cast<png_uint_32>(picture.Width), static_cast<png_uint_32>(picture.Height), 8,
                 alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(s.Png, 9);
    png_write_info(s.Png, s.Info);
    png_write_image(s.Png, s.RowPointers.data());
    png_write_end(s.Png, nullptr);
    return true;
}

struct TReadState {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    // RowPointers point into Bytes, so Bytes must not be resized once they are set.
    std::vector<png_byte> Bytes;
    std::vector<png_bytep> RowPointers;
    png_uint_32 Width = 0, Height = 0;
    std::string Error;
};

bool ReadWithLibpng(TReadState& s, std::FILE* file) {
    if (setjmp(png_jmpbuf(s.Png))) return false;
    png_init_io(s.Png, file);
    // The same limit of 65536 that Check sets for writing. It must come before png_read_info,
    // which then rejects a larger picture before memory is taken for its pixels.
    png_set_user_limits(s.Png, 1 << 16, 1 << 16);
    png_read_info(s.Png, s.Info);
    s.Width = png_get_image_width(s.Png, s.Info);
    s.Height = png_get_image_height(s.Png, s.Info);
    // Whatever the file holds, 8-bit RGBA comes out.
    png_set_expand(s.Png);
    png_set_strip_16(s.Png);
    png_set_gray_to_rgb(s.Png);
    // Adds an opaque alpha byte after blue where the file has none; alpha that is already there is
    // kept.
    png_set_add_alpha(s.Png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(s.Png);
    // Applies the conversions requested above to the info struct. Without it, the row size checked
    // next would still describe the file's own format.
    png_read_update_info(s.Png, s.Info);
    // The buffer below is laid out for 4 bytes per pixel, so any other row size would make libpng
    // write outside its row. This exit is a plain return, with the reason left in Error.
    if (png_get_rowbytes(s.Png, s.Info) != static_cast<std::size_t>(s.Width) * 4) {
        s.Error = "unexpected row size after conversion";
        return false;
    }
    s.Bytes.resize(static_cast<std::size_t>(s.Width) * s.Height * 4);
    s.RowPointers.resize(s.Height);
    for (png_uint_32 y = 0; y < s.Height; ++y)
        s.RowPointers[y] = s.Bytes.data() + static_cast<std::size_t>(y) * s.Width * 4;
    png_read_image(s.Png, s.RowPointers.data());
    png_read_end(s.Png, nullptr);
    return true;
}

// Always eight digits, alpha first: 0xFF00FF gives 00ff00ff.
std::string Hex(std::uint32_t argb) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(argb));
    return text;
}

}  // namespace

void Write(const TPicture& picture, const std::string& path) {
    // Runs before fopen, which empties an existing file, so a refused picture leaves the old file
    // alone.
    Check(picture);
    bool alpha = false;
    // One pixel that is not fully opaque is enough to store alpha for the whole picture; otherwise
    // the file is plain RGB.
    for (std::uint32_t argb : picture.Argb) alpha = alpha || (argb >> 24) != 0xFF;
    std::vector<png_byte> bytes = Rows(picture, alpha);

    TFile file(std::fopen(path.c_str(), "wb"));
    if (!file) throw std::runtime_error("cannot write " + path);
    TWriteState s;
    const std::size_t stride = static_cast<std::size_t>(picture.Width) * (alpha ? 4 : 3);
    for (int y = 0; y < picture.Height; ++y)
        s.RowPointers.push_back(bytes.data() + static_cast<std::size_t>(y) * stride);
    s.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s.Error, OnError, OnWarning);
    if (s.Png != nullptr) s.Info = png_create_info_struct(s.Png);
    const bool written = s.Info != nullptr && WriteWithLibpng(s, file.get(), picture, alpha);
    png_destroy_write_struct(&s.Png, &s.Info);
    // Buffered data may reach the disk only now, so a full disk can show up here first. release()
    // gives up ownership, so that TFile does not close the file a second time.
    const bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed) {
        // Removes the incomplete file, so that a failed write does not leave something that looks
        // like a result.
        std::remove(path.c_str());
        throw std::runtime_error("cannot write " + path + (s.Error.empty() ? "" : ": " + s.Error));
    }
}

TPicture Read(const std::string& path) {
    TFile file(std::fopen(path.c_str(), "rb"));
    if (!file) throw std::runtime_error("cannot read " + path);
    png_byte signature[8] = {};
    if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0)
        throw std::runtime_error(path + " is not a PNG file");
    TReadState s;
    s.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.Error, OnError, OnWarning);
    if (s.Png != nullptr) s.Info = png_create_info_struct(s.Png);
    bool read = false;
    if (s.Info != nullptr) {
        // The signature check has already consumed 8 bytes, and libpng must be told so or it would
        // look for the signature again at the wrong place.
        png_set_sig_bytes(s.Png, sizeof signature);
        read = ReadWithLibpng(s, file.get());
    }
    png_destroy_read_struct(&s.Png, &s.Info, nullptr);
    if (!read) throw std::runtime_error("cannot read " + path + (s.Error.empty() ? "" : ": " + s.Error));

    TPicture picture;
    picture.Width = static_cast<int>(s.Width);
    picture.Height = static_cast<int>(s.Height);
    picture.Argb.reserve(s.Bytes.size() / 4);
    // Puts the bytes back into one number: 10 20 30 FF in the file's order becomes 0xFF102030.
    for (std::size_t i = 0; i < s.Bytes.size(); i += 4)
        picture.Argb.push_back(static_cast<std::uint32_t>(s.Bytes[i + 3]) << 24 |
                               static_cast<std::uint32_t>(s.Bytes[i]) << 16 |
                               static_cast<std::uint32_t>(s.Bytes[i + 1]) << 8 | s.Bytes[i + 2]);
    return picture;
}

// An empty result means that the pictures are equal. A difference in size is reported alone,
// because the same index would then stand for different positions.
std::string Differences(const TPicture& actual, const TPicture& expected, int maxReports) {
    std::ostringstream report;
    if (actual.Width != expected.Width || actual.Height != expected.Height) {
        report << "size " << actual.Width << "x" << actual.Height << ", expected " << expected.Width << "x"
               << expected.Height;
        return report.str();
    }
    std::size_t differing = 0;
    for (std::size_t i = 0; i < actual.Argb.size() && i < expected.Argb.size(); ++i) {
        if (actual.Argb[i] == expected.Argb[i]) continue;
        // Only the first maxReports differences are spelled out, but all are counted. The index
        // gives the position: in a picture 10 wide, index 23 is (3,2).
        if (static_cast<int>(differing) < maxReports)
            report << "(" << i % static_cast<std::size_t>(actual.Width) << ","
                   << i / static_cast<std::size_t>(actual.Width) << ") is " << Hex(actual.Argb[i]) << ", expected "
                   << Hex(expected.Argb[i]) << "; ";
        ++differing;
    }
    if (differing == 0) return "";
    return std::to_string(differing) + " pixels differ: " + report.str();
}

}  // namespace png
