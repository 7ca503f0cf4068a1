// The Debian package and the Windows zip that ./package made, as a user gets them: checked by
// Debian's and freedesktop's own validators, unpacked (never installed) into a private folder,
// and the unpacked program run on its own X server, where a real click must draw the exact scene.
#include <gtest/gtest.h>

#include "PackageFiles.h"
#include "Program.h"

#include <X11/Xutil.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>
#include <sstream>

#include "Png.h"

namespace package {
namespace {

using e2e::kButtonFace;
using e2e::kClientHeight;
using e2e::kClientWidth;
const std::string kDesktopId = "io.github.boxes.Boxes";
const std::string kDesktopEntry = "usr/share/applications/" + kDesktopId + ".desktop";
const std::string kMetainfo = "usr/share/metainfo/" + kDesktopId + ".metainfo.xml";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The value of `key` in the [Desktop Entry] group; "" when it is missing.
std::string DesktopValue(const std::string& entry, const std::string& key) {
    bool inGroup = false;
    for (const std::string& line : Lines(entry)) {
        if (!line.empty() && line[0] == '[') inGroup = line == "[Desktop Entry]";
        if (inGroup && line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
}

// The lines of a validator's report that are errors or warnings ("E: ...", "W: ..."): what a
// clean package, entry or metadata file has none of.
std::string ErrorsAndWarnings(const std::string& report) {
    std::string found;
    for (const std::string& line : Lines(report))
        if (line.rfind("E:", 0) == 0 || line.rfind("W:", 0) == 0) found += line + "\n";
    return found;
}

// The deb unpacked into a folder of its own.
class TUnpackedDeb {
public:
    TUnpackedDeb() { UnpackDeb(dir_.Path()); }
    std::string operator/(const std::string& path) const { return dir_.Path() + "/" + path; }

private:
    TTempDir dir_;
};

TEST(DebPackage, IsCleanUnderLintian) {
    const e2e::TRunResult lintian = RunTool({"lintian", "--fail-on", "error,warning", Deb()});
    EXPECT_EQ(lintian.Status, 0) << lintian.Stdout << lintian.Stderr;
    EXPECT_EQ(ErrorsAndWarnings(lintian.Stdout), "");
}

TEST(DebPackage, ControlFieldsNameThePackageItsVersionAndWhatItLinks) {
    const std::vector<std::string> fields =
        Lines(RunToolOk({"dpkg-deb", "-f", Deb(), "Package", "Version", "Section", "Depends"}));
    std::map<std::string, std::string> field;
    for (const std::string& line : fields) {
        const auto colon = line.find(": ");
        if (colon != std::string::npos) field[line.substr(0, colon)] = line.substr(colon + 2);
    }
    EXPECT_EQ(field["Package"], "boxes");
    EXPECT_EQ(field["Version"], BOXES_VERSION);
    EXPECT_EQ(field["Section"], "graphics");
    // Found by dpkg-shlibdeps from what the program links, with the versions it needs.
    EXPECT_TRUE(Contains(field["Depends"], "libc6 (>= ")) << field["Depends"];
    EXPECT_TRUE(Contains(field["Depends"], "libx11-6")) << field["Depends"];
}

TEST(DebPackage, HoldsTheFreedesktopLayoutOwnedByRoot) {
    // mode, path: every file of the package, and nothing else.
    const std::map<std::string, std::string> expected = {
        {"./usr/bin/boxes", "-rwxr-xr-x"},
        {"./" + kDesktopEntry, "-rw-r--r--"},
        {"./" + kMetainfo, "-rw-r--r--"},
        {"./usr/share/icons/hicolor/32x32/apps/boxes.png", "-rw-r--r--"},
        {"./usr/share/icons/hicolor/64x64/apps/boxes.png", "-rw-r--r--"},
        {"./usr/share/icons/hicolor/128x128/apps/boxes.png", "-rw-r--r--"},
        {"./usr/share/man/man1/boxes.1.gz", "-rw-r--r--"},
        {"./usr/share/doc/boxes/copyright", "-rw-r--r--"},
        {"./usr/share/doc/boxes/changelog.gz", "-rw-r--r--"},
    };
    std::map<std::string, std::string> files;
    for (const std::string& line : Lines(RunToolOk({"dpkg-deb", "-c", Deb()}))) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        ASSERT_TRUE(fields >> mode >> owner >> size >> date >> time >> path) << line;
        EXPECT_EQ(owner, "root/root") << path;
        if (mode[0] == 'd')
            EXPECT_EQ(mode, "drwxr-xr-x") << path;
        else
            files[path] = mode;
    }
    EXPECT_EQ(files, expected);
}

TEST(DebPackage, ProgramIsStripped) {
    const TUnpackedDeb deb;
    const std::string program = deb / "usr/bin/boxes";
    const std::string type = RunToolOk({"file", "-b", program});
    EXPECT_TRUE(Contains(type, "ELF 64-bit")) << type;
    EXPECT_TRUE(Contains(type, ", stripped")) << type;
    const std::string sections = RunToolOk({"objdump", "-h", program});
    EXPECT_FALSE(Contains(sections, ".debug_")) << sections;
    EXPECT_FALSE(Contains(sections, " .comment ")) << sections;
}

TEST(DebPackage, DesktopEntryAndMetainfoValidateAndAgree) {
    const TUnpackedDeb deb;
    const e2e::TRunResult desktop = RunTool({"desktop-file-validate", deb / kDesktopEntry});
    EXPECT_EQ(desktop.Status, 0) << desktop.Stdout << desktop.Stderr;
    EXPECT_EQ(desktop.Stdout + desktop.Stderr, "") << "hints and warnings count as faults here";
    const e2e::TRunResult appstream = RunTool({"appstreamcli", "validate", "--no-net", deb / kMetainfo});
    EXPECT_EQ(appstream.Status, 0) << appstream.Stdout << appstream.Stderr;
    EXPECT_EQ(ErrorsAndWarnings(appstream.Stdout), "");

    // The entry starts the packaged program, with the packaged icon.
    const std::string entry = ReadFile(deb / kDesktopEntry);
    struct stat info {};
    EXPECT_EQ(stat((deb / ("usr/bin/" + DesktopValue(entry, "Exec"))).c_str(), &info), 0)
        << "Exec=" << DesktopValue(entry, "Exec");
    EXPECT_EQ(
        stat((deb / ("usr/share/icons/hicolor/32x32/apps/" + DesktopValue(entry, "Icon") + ".png")).c_str(), &info), 0)
        << "Icon=" << DesktopValue(entry, "Icon");
    // The metadata launches that entry and tells this release.
    const std::string metainfo = ReadFile(deb / kMetainfo);
    EXPECT_TRUE(Contains(metainfo, "<id>" + kDesktopId + "</id>"));
    EXPECT_TRUE(Contains(metainfo, "<launchable type=\"desktop-id\">" + kDesktopId + ".desktop</launchable>"));
    EXPECT_TRUE(Contains(metainfo, "<release version=\"" BOXES_VERSION "\"")) << metainfo;
}

TEST(DebPackage, ManualPageReadsCleanAndTellsTheVersion) {
    const TUnpackedDeb deb;
    const e2e::TRunResult man = e2e::RunCommand({"man", "--warnings", "-l", deb / "usr/share/man/man1/boxes.1.gz"},
                                                {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}}, 60s);
    EXPECT_EQ(man.Status, 0) << man.Stderr;
    EXPECT_EQ(man.Stderr, "") << "groff's warnings";
    for (const char* part :
         {"NAME", "SYNOPSIS", "DESCRIPTION", "DISPLAY", "Xft.dpi", "EXIT STATUS", "Boxes " BOXES_VERSION})
        EXPECT_TRUE(Contains(man.Stdout, part)) << part << " in\n" << man.Stdout;
}

// The program's icon as its text picture draws it, in the standard 16 colours, each pixel a
// square of factor x factor: what the packaged icons must be.
png::TPicture IconFromSource(int factor) {
    constexpr std::array<std::uint32_t, 16> palette = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                                       0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                                       0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    std::vector<std::string> rows;
    for (const std::string& line : Lines(ReadFile(BOXES_SOURCE_DIR "/src/Boxes.icon")))
        if (!line.empty() && line[0] != '#') rows.push_back(line);
    png::TPicture picture;
    picture.Width = 32 * factor;
    picture.Height = 32 * factor;
    if (rows.size() != 32) throw std::runtime_error("Boxes.icon has " + std::to_string(rows.size()) + " rows");
    for (int y = 0; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width; ++x) {
            const char c = rows.at(static_cast<std::size_t>(y / factor)).at(static_cast<std::size_t>(x / factor));
            const int index = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'A' + 10;
            picture.Argb.push_back(c == '.' ? 0 : 0xFF000000u | palette.at(static_cast<std::size_t>(index)));
        }
    return picture;
}

TEST(DebPackage, IconsAreTheProgramsIconScaledByWholeFactors) {
    const TUnpackedDeb deb;
    for (int factor : {1, 2, 4}) {
        const int size = 32 * factor;
        const std::string path =
            "usr/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/boxes.png";
        SCOPED_TRACE(path);
        EXPECT_EQ(png::Differences(png::Read(deb / path), IconFromSource(factor)), "");
    }
}

e2e::TImage FromPng(const png::TPicture& picture) {
    e2e::TImage image;
    image.Width = picture.Width;
    image.Height = picture.Height;
    for (std::uint32_t argb : picture.Argb) image.Rgb.push_back(argb & 0xFFFFFF);
    return image;
}

TEST(DebPackage, UnpackedProgramDrawsTheExactSceneOnAClick) {
    e2e::TXSession x;
    const std::string root = x.TempDir() + "/root";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    UnpackDeb(root);
    e2e::TProcess boxes = e2e::TProcess::Spawn({root + "/usr/bin/boxes"}, x.IsolatedEnv(), x.TempDir() + "/stdout",
                                               x.TempDir() + "/stderr");
    const std::optional<Window> window = x.FindWindow("Form1", 20s, boxes.Pid());
    ASSERT_TRUE(window) << "no window Form1; stderr: " << ReadFile(x.TempDir() + "/stderr");

    // The desktop entry's StartupWMClass is what ties the window to the entry: the instance
    // part of WM_CLASS here, the app id on Wayland (which the Wayland tests check is "boxes").
    XClassHint hint{};
    ASSERT_NE(XGetClassHint(x.X(), *window, &hint), 0);
    const std::string wmClass = hint.res_name != nullptr ? hint.res_name : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    EXPECT_EQ(wmClass, DesktopValue(ReadFile(root + "/" + kDesktopEntry), "StartupWMClass"));

    e2e::TImage last;
    EXPECT_TRUE(x.WaitForImage(
        *window, [](const e2e::TImage& image) { return image.AllEqual(kButtonFace); }, 20s, &last))
        << "blank before a click: " << e2e::FormatRgb(last.Empty() ? 0 : last.At(0, 0));

    x.ClickInWindow(*window, 490, 335);
    const e2e::TImage expected =
        e2e::ExpectedPicture(e2e::SceneDump(SCENE_DUMP_EXE), kClientWidth, kClientHeight, kButtonFace);
    EXPECT_TRUE(x.WaitForImage(
        *window, [&](const e2e::TImage& image) { return e2e::CompareImages(image, expected).empty(); }, 20s, &last))
        << e2e::CompareImages(last, expected);
    // The README's picture is what the packaged program shows.
    EXPECT_EQ(e2e::CompareImages(last, FromPng(png::Read(BOXES_SOURCE_DIR "/docs/boxes.png"))), "");

    x.RequestClose(*window);
    EXPECT_EQ(boxes.WaitExit(20s), std::optional<int>(0));
}

TEST(WindowsZip, HoldsTheStrippedStaticProgramAndItsTexts) {
    std::vector<std::string> names = Lines(RunToolOk({"unzip", "-Z1", Zip()}));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Boxes.exe", "LICENSE", "README.md"}));

    TTempDir dir;
    UnpackZip(dir.Path());
    EXPECT_EQ(ReadFile(dir.Path() + "/LICENSE"), ReadFile(BOXES_SOURCE_DIR "/LICENSE"));
    EXPECT_EQ(ReadFile(dir.Path() + "/README.md"), ReadFile(BOXES_SOURCE_DIR "/README.md"));

    const std::string exe = dir.Path() + "/Boxes.exe";
    const std::string type = RunToolOk({"file", "-b", exe});
    EXPECT_TRUE(Contains(type, "PE32 executable (GUI) Intel 80386")) << type;
    const std::string sections = RunToolOk({MINGW_OBJDUMP, "-h", exe});
    EXPECT_FALSE(Contains(sections, ".debug_")) << sections;

    // One file: it imports only from the libraries that come with every Windows, no run-time
    // library of the compiler's.
    const std::set<std::string> system = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll", "advapi32.dll"};
    int imports = 0;
    for (const std::string& line : Lines(RunToolOk({MINGW_OBJDUMP, "-p", exe}))) {
        const auto at = line.find("DLL Name: ");
        if (at == std::string::npos) continue;
        std::string dll = line.substr(at + 10);
        std::transform(dll.begin(), dll.end(), dll.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_TRUE(system.count(dll) == 1) << "imports from " << dll;
        ++imports;
    }
    EXPECT_GT(imports, 0) << "no import table read";
}

}  // namespace
}  // namespace package
