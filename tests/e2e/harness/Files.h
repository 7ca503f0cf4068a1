// Files and folders of a test: reading what a program wrote, writing what it reads, and private
// temporary folders.
#pragma once

#include <cstddef>
#include <string>

namespace e2e {

// The whole file. Throws std::runtime_error when it cannot be read.
std::string ReadFile(const std::string& path);
// The last `maxBytes` of the file, "..." in front when cut: a log's end for an error message,
// which itself never fails (a file that cannot be read says so).
std::string ReadFileTail(const std::string& path, std::size_t maxBytes = 2000);
// Replaces the file's content. Throws std::runtime_error when it cannot be written.
void WriteFile(const std::string& path, const std::string& content);
// A new folder $TMPDIR/<prefix>XXXXXX (/tmp without TMPDIR), mode 700; returns its path.
// Throws std::runtime_error on failure.
std::string MakeTempDir(const std::string& prefix);

// A MakeTempDir folder removed with everything in it when the object goes (symbolic links
// inside are removed, not followed).
class TTempDir {
public:
    explicit TTempDir(const std::string& prefix = "boxes-e2e-");
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string PathOf(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace e2e
