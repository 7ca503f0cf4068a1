// Sets the time stamp in a Windows program's header (the COFF header's TimeDateStamp) and brings
// the header's checksum up to date, so that the packed program carries the release's time
// however and whenever it was linked.
// Usage: pe-stamp PROGRAM.exe SECONDS-SINCE-1970
// Self-contained on purpose: the Windows build compiles it with the host's compiler.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

std::uint32_t Get16(const std::string& image, std::size_t at) {
    if (at + 2 > image.size()) throw std::runtime_error("the header runs past the end of the file");
    return static_cast<std::uint32_t>(static_cast<unsigned char>(image[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(image[at + 1])) << 8;
}
std::uint32_t Get32(const std::string& image, std::size_t at) {
    return Get16(image, at) | Get16(image, at + 2) << 16;
}
void Put32(std::string& image, std::size_t at, std::uint32_t value) {
    if (at + 4 > image.size()) throw std::runtime_error("the header runs past the end of the file");
    for (int i = 0; i < 4; ++i) image[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The image's checksum as Windows computes it: the 16-bit words summed with their carries
// folded back in, the checksum field itself left out, plus the file's length.
std::uint32_t Checksum(const std::string& image, std::size_t checksumAt) {
    std::uint64_t sum = 0;
    for (std::size_t at = 0; at < image.size(); at += 2) {
        if (at == checksumAt || at == checksumAt + 2) continue;
        std::uint32_t word = static_cast<unsigned char>(image[at]);
        if (at + 1 < image.size()) word |= static_cast<std::uint32_t>(static_cast<unsigned char>(image[at + 1])) << 8;
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + image.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: pe-stamp PROGRAM.exe SECONDS-SINCE-1970\n";
        return 2;
    }
    try {
        const std::string seconds = argv[2];
        unsigned long long stamp = 0;
        bool valid = !seconds.empty() && seconds.size() <= 10;
        for (char c : seconds) {
            valid = valid && c >= '0' && c <= '9';
            if (valid) stamp = stamp * 10 + static_cast<unsigned>(c - '0');
        }
        if (!valid || stamp > 0xFFFFFFFFull)
            throw std::runtime_error("the time must be whole seconds from 0 to 4294967295, not \"" + seconds + "\"");

        std::string image;
        {
            std::ifstream in(argv[1], std::ios::binary);
            if (!in) throw std::runtime_error("cannot read the file");
            image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        if (image.size() < 0x40 || image.compare(0, 2, "MZ") != 0) throw std::runtime_error("not a Windows program");
        const std::size_t pe = Get32(image, 0x3C);
        if (pe > image.size() || image.size() - pe < 24 || image.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
            throw std::runtime_error("no PE header");
        // The optional header follows the 20-byte COFF header; its checksum is at the same
        // place in PE32 and PE32+.
        const std::size_t optional = pe + 24;
        const std::uint32_t magic = Get16(image, optional);
        if (magic != 0x10B && magic != 0x20B) throw std::runtime_error("an unknown optional header");
        const std::size_t checksumAt = optional + 64;
        Put32(image, pe + 8, static_cast<std::uint32_t>(stamp));
        // A checksum of 0 says that there is none: it stays so.
        if (Get32(image, checksumAt) != 0) Put32(image, checksumAt, Checksum(image, checksumAt));

        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out.write(image.data(), static_cast<std::streamsize>(image.size()));
        if (!out.flush()) throw std::runtime_error("cannot write the file");
    } catch (const std::exception& e) {
        std::cerr << "pe-stamp: " << argv[1] << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
