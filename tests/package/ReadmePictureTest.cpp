// The README's picture is what a click draws: made anew from the scene dump with the project's
// own tool, it must match the checked-in docs/boxes.png pixel for pixel.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Png.h"

namespace {

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class TTempDir {
public:
    TTempDir() {
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/boxes-readme-XXXXXX";
        if (mkdtemp(path_.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    }
    ~TTempDir() { std::system(("rm -rf " + Quoted(path_)).c_str()); }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

TEST(ReadmePicture, IsWhatTheSceneDumpDrawsToday) {
    TTempDir dir;
    const std::string dump = dir.Path() + "/scene.txt";
    const std::string made = dir.Path() + "/boxes.png";
    ASSERT_EQ(std::system((Quoted(SCENE_DUMP_EXE) + " > " + Quoted(dump)).c_str()), 0);
    ASSERT_EQ(std::system((Quoted(SCENE_PNG_EXE) + " " + Quoted(dump) + " " + Quoted(made)).c_str()), 0);

    const png::TPicture fresh = png::Read(made);
    const png::TPicture checkedIn = png::Read(README_PICTURE);
    EXPECT_EQ(fresh.Width, 520);
    EXPECT_EQ(fresh.Height, 357);
    EXPECT_EQ(png::Differences(checkedIn, fresh), "")
        << README_PICTURE << " is stale; remake it with `cmake --build --preset native --target readme-picture`";
}

TEST(ReadmePicture, StandsAtTheTopOfTheReadme) {
    std::ifstream in(README_MD);
    ASSERT_TRUE(in) << "cannot read " << README_MD;
    std::string line;
    bool shown = false;
    // Before the first section: the title, the picture, the opening paragraph.
    while (std::getline(in, line) && line.rfind("## ", 0) != 0)
        shown = shown || line.find("](docs/boxes.png)") != std::string::npos;
    EXPECT_TRUE(shown) << "README.md shows docs/boxes.png before its first section";
}

}  // namespace
