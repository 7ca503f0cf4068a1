/*
 * Reads and replaces whole files and makes temporary folders. Failures are thrown, except that
 * ReadFileTail puts the error's text into its result; TTempDir ties a MakeTempDir folder to the
 * life of an object.
 */
#include "Files.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "Posix.h"

namespace e2e {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    return text;
}

std::string ReadFileTail(const std::string& path, std::size_t maxBytes) {
    std::string text;
    try {
        text = ReadFile(path);
    } catch (const std::runtime_error& e) {
        return std::string("(") + e.what() + ")";
    }
    // The dots come on top of the limit: ten bytes "abcdefghij" with maxBytes 4 give "...ghij".
    if (text.size() > maxBytes) text = "..." + text.substr(text.size() - maxBytes);
    return text;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so a write that fails this late still shows in the check below.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string MakeTempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) detail::ThrowErrno("mkdtemp " + pattern);
    return buffer.data();
}

TTempDir::TTempDir(const std::string& prefix) : path_(MakeTempDir(prefix)) {}

TTempDir::~TTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace e2e
