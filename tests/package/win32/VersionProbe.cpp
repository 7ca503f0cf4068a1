// Prints the version resource of a program as key=value lines, read with GetFileVersionInfo:
//   fixed.file=1.2.3.4, fixed.product=1.2.3.4, fixed.type=app|dll|other, fixed.os=nt32|other,
//   and one line per string of the first translation, e.g. ProductName=Boxes.
// Exit status 0, or 1 (with a message on stderr) when the file has no version resource.
// Usage: VersionProbe FILE
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Quad(DWORD high, DWORD low) {
    return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." + std::to_string(HIWORD(low)) + "." +
           std::to_string(LOWORD(low));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: VersionProbe FILE\n");
        return 2;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
    if (size == 0) {
        std::fprintf(stderr, "VersionProbe: %s has no version resource (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    // VerQueryValueA hands back pointers into this buffer, not copies, so it must stay alive and
    // unchanged for as long as any value is read.
    std::vector<char> data(size);
    if (!GetFileVersionInfoA(argv[1], 0, size, data.data())) {
        std::fprintf(stderr, "VersionProbe: cannot read the version resource of %s (error %lu)\n", argv[1],
                     GetLastError());
        return 1;
    }

    void* value = nullptr;
    UINT length = 0;
    // The query "\" asks for the fixed block. If it is absent or too short, the fixed lines are
    // left out and the probe goes on to the strings.
    if (VerQueryValueA(data.data(), "\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        if (fixed->dwSignature == VS_FFI_SIGNATURE) {
            std::printf("fixed.file=%s\n", Quad(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str());
            std::printf("fixed.product=%s\n", Quad(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());
            std::printf("fixed.type=%s\n", fixed->dwFileType == VFT_APP   ? "app"
                                           : fixed->dwFileType == VFT_DLL ? "dll"
                                                                          : "other");
            // VOS_NT_WINDOWS32 combines two flags and is compared whole, so a file marked with
            // just one of them prints "other".
            std::printf("fixed.os=%s\n", fixed->dwFileOS == VOS_NT_WINDOWS32 ? "nt32" : "other");
        }
    }

    // The struct is laid over the resource's translation table, whose entries are two WORDs,
    // language first; the order and size of the fields must stay so.
    struct TTranslation {
        WORD Language;
        WORD CodePage;
    };
    if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &value, &length) || length < sizeof(TTranslation)) {
        std::fprintf(stderr, "VersionProbe: %s names no translation of its strings\n", argv[1]);
        return 1;
    }
    const auto* translation = static_cast<const TTranslation*>(value);
    char block[64];
    // The strings lie under a block named by language and code page, four hex digits each: 0x0409
    // and 0x04b0 give "\StringFileInfo\040904b0\". That takes 26 bytes with the terminator, well
    // within the buffer.
    std::snprintf(block, sizeof block, "\\StringFileInfo\\%04x%04x\\", translation->Language, translation->CodePage);
    std::printf("translation=%04x%04x\n", translation->Language, translation->CodePage);
    const char* names[] = {"CompanyName",    "FileDescription",  "FileVersion", "InternalName",
                           "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion"};
    for (const char* name : names) {
        const std::string query = block + std::string(name);
        // A string the resource lacks prints no line and does not change the exit status, so the
        // caller must notice the missing key.
        if (VerQueryValueA(data.data(), query.c_str(), &value, &length) && length > 0)
            std::printf("%s=%s\n", name, static_cast<const char*>(value));
    }
    // Output may still sit in the stdio buffer; flushing here turns a failed write into exit
    // status 1 instead of a silently short list.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
