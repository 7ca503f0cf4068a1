// The README's picture is what a click draws: made anew from the scene dump with the project's
// own tool, it must match the checked-in docs/boxes.png pixel for pixel.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Files.h"
#include "Png.h"
#include "Process.h"

namespace {

using namespace std::chrono_literals;

TEST(ReadmePicture, IsWhatTheSceneDumpDrawsToday) {
    const e2e::TTempDir dir("boxes-readme-");
    const std::string dump = dir.PathOf("scene.txt");
    const std::string made = dir.PathOf("boxes.png");
    const e2e::TRunResult scene = e2e::RunCommand({SCENE_DUMP_EXE}, {}, 120s);
    ASSERT_EQ(scene.Status, 0) << scene.Stderr;
    e2e::WriteFile(dump, scene.Stdout);
    const e2e::TRunResult png = e2e::RunCommand({SCENE_PNG_EXE, dump, made}, {}, 120s);
    ASSERT_EQ(png.Status, 0) << png.Stderr;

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
