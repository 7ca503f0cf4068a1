// The program taken out of the Windows zip, under Wine: it draws the exact scene on a real click,
// and its version resource reads back with the project's version, as the file's properties in
// Windows show it.
#include <gtest/gtest.h>

#include "PackageFiles.h"
#include "Wine.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

namespace package {
namespace {

using e2e::kClientHeight;
using e2e::kClientWidth;

// Wine by default maps drive Z: to the root of the Unix file system, so an absolute Unix path
// needs only its slashes turned and the drive put in front: "/tmp/zip/Boxes.exe" becomes
// "Z:\tmp\zip\Boxes.exe". The path must start with a slash, or the result would be relative to the
// current folder of Z:.
std::string WindowsPath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

// The zip unpacked into the session's folder; returns the path of its Boxes.exe.
std::string UnpackedExe(const e2e::TXSession& x) {
    const std::string dir = x.TempDir() + "/zip";
    // mkdir also fails when the folder exists, so this can run only once per session; each test
    // makes a session of its own.
    if (mkdir(dir.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + dir);
    UnpackZip(dir);
    return dir + "/Boxes-" BOXES_VERSION "/Boxes.exe";
}

TEST(WindowsZipUnderWine, ProgramReportsTheProjectVersion) {
    e2e::TXSession x;
    e2e::wine::TWineRun run(x);
    const std::string exe = UnpackedExe(x);
    // The probe is itself a Windows program, so Wine runs it and its argument must be in Windows
    // form.
    const e2e::TRunResult probe = e2e::RunCommand({WINE_EXE, VERSION_PROBE_EXE, WindowsPath(exe)}, run.Env(), 60s);
    ASSERT_EQ(probe.Status, 0) << probe.Stdout << probe.Stderr;
    std::map<std::string, std::string> value;
    for (const std::string& line : Lines(probe.Stdout)) {
        const auto equals = line.find('=');
        // Splitting at the first '=' keeps any later one in the value; a line without one is
        // passed over.
        if (equals != std::string::npos) value[line.substr(0, equals)] = line.substr(equals + 1);
    }
    const std::string version = BOXES_VERSION;
    EXPECT_EQ(value["fixed.file"], version + ".0");
    EXPECT_EQ(value["fixed.product"], version + ".0");
    EXPECT_EQ(value["fixed.type"], "app");
    EXPECT_EQ(value["fixed.os"], "nt32");
    EXPECT_EQ(value["FileVersion"], version);
    EXPECT_EQ(value["ProductVersion"], version);
    EXPECT_EQ(value["ProductName"], "Boxes");
    EXPECT_EQ(value["InternalName"], "Boxes");
    EXPECT_EQ(value["OriginalFilename"], "Boxes.exe");
    EXPECT_EQ(value["CompanyName"], "The Boxes authors");
    // A key the probe did not print reads as an empty string from the map, so this fails for a
    // missing description as well as for an empty one.
    EXPECT_NE(value["FileDescription"], "");
    EXPECT_NE(value["LegalCopyright"].find("The Boxes authors"), std::string::npos) << value["LegalCopyright"];
}

TEST(WindowsZipUnderWine, ProgramDrawsTheExactSceneOnAClick) {
    e2e::TXSession x;
    e2e::wine::TWineRun run(x);
    const std::string exe = UnpackedExe(x);
    run.Start(exe);
    const std::optional<Window> window = x.FindWindow("Form1", 60s);
    ASSERT_TRUE(window) << "no window Form1";
    // The background colour comes from the running Wine session, and both the blank check and the
    // expected picture use it.
    const std::uint32_t face = e2e::wine::ButtonFace(run, "Form1");

    e2e::TImage last;
    // Seeing the plain face first shows that the scene matched below comes from the click and was
    // not there already.
    EXPECT_TRUE(x.WaitForImage(
        *window, [&](const e2e::TImage& image) { return image.AllEqual(face); }, 30s, &last))
        << "blank before a click: " << e2e::FormatRgb(last.Empty() ? 0 : last.At(0, 0));

    x.ClickInWindow(*window, 490, 335);
    const e2e::TImage expected = e2e::wine::ScenePicture(kClientWidth, kClientHeight, face);
    // The picture is polled because drawing takes time after the click. The text after the macro
    // is evaluated only on failure, so the picture is saved for the report only then.
    EXPECT_TRUE(x.WaitForImage(
        *window, [&](const e2e::TImage& image) { return e2e::CompareImages(image, expected).empty(); }, 30s, &last))
        << e2e::CompareImages(last, expected) << " ("
        << e2e::SaveForReport(last, e2e::wine::ReportPath("actual") + ".png") << ")";
}

}  // namespace
}  // namespace package
