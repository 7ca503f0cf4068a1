// The Debian package's command, unpacked (never installed), on a real Wayland compositor: its
// window's app id is "Boxes", the desktop entry's StartupWMClass, whatever the command is called,
// and a real click draws the exact scene.
#include <gtest/gtest.h>

#include "PackageFiles.h"
#include "Program.h"
#include "SwaySession.h"

#include <sys/stat.h>

namespace package {
namespace {

using e2e::kButtonFace;
using e2e::kClientHeight;
using e2e::kClientWidth;

TEST(DebPackageOnWayland, UnpackedCommandOpensBoxesAndDrawsTheExactSceneOnAClick) {
    std::unique_ptr<e2e::TSwaySession> sway;
    try {
        sway = std::make_unique<e2e::TSwaySession>();
    } catch (const e2e::ESwayUnavailable& e) {
        GTEST_SKIP() << "sway cannot run here: " << e.what();
    }
    const std::string root = sway->TempDir() + "/root";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    UnpackDeb(root);
    const std::string err = sway->TempDir() + "/program.err";
    e2e::TSwaySession::TStarted started = sway->StartProgram({root + "/usr/bin/perspective-boxes"}, {}, err, "", 20s);
    e2e::TProcess& boxes = started.Process;
    const std::optional<e2e::TSwayWindow> window = started.Window;
    EXPECT_EQ(window->Name, "Form1");
    EXPECT_EQ(window->AppId, "Boxes");
    ASSERT_TRUE(sway->Settle(boxes.Pid()));

    const e2e::TSwayWindow placed = sway->WindowById(window->Id).value_or(*window);
    const e2e::TRect content = placed.Content();
    sway->Click(content.X + 490, content.Y + 335);
    const e2e::TImage expected =
        e2e::ExpectedPicture(e2e::SceneDump(SCENE_DUMP_EXE), kClientWidth, kClientHeight, kButtonFace);
    e2e::TImage last;
    EXPECT_TRUE(sway->WaitForWindowImage(
        placed.Id, [&](const e2e::TImage& image) { return e2e::CompareImages(image, expected).empty(); }, 20s, &last))
        << e2e::CompareImages(last, expected);
}

}  // namespace
}  // namespace package
