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
#include <fstream>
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
const std::string kCommand = "usr/bin/perspective-boxes";
const std::string kProgram = "usr/libexec/perspective-boxes/Boxes";
const std::string kManualPage = "usr/share/man/man1/perspective-boxes.1.gz";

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
    const std::vector<std::string> fields = Lines(RunToolOk(
        {"dpkg-deb", "-f", Deb(), "Package", "Version", "Section", "Depends", "Breaks", "Conflicts", "Replaces"}));
    std::map<std::string, std::string> field;
    for (const std::string& line : fields) {
        const auto colon = line.find(": ");
        if (colon != std::string::npos) field[line.substr(0, colon)] = line.substr(colon + 2);
    }
    // Debian's own boxes (a text filter, 2.2.0) is another program: ours has a name of its own,
    // and takes the place only of the boxes that was Boxes 1.0.0, whole, so that dpkg removes it.
    EXPECT_EQ(field["Package"], "perspective-boxes");
    EXPECT_EQ(field["Version"], BOXES_VERSION);
    EXPECT_EQ(field["Section"], "graphics");
    EXPECT_EQ(field["Conflicts"], "boxes (<< 1.1~)");
    EXPECT_EQ(field["Replaces"], "boxes (<< 1.1~)");
    EXPECT_EQ(field["Breaks"], "");
    for (const char* version : {"1.0.0", "1.0.5"})
        EXPECT_EQ(RunTool({"dpkg", "--compare-versions", version, "lt", "1.1~"}).Status, 0) << version;
    for (const char* version : {"1.1.0", "2.2.0-2"})
        EXPECT_NE(RunTool({"dpkg", "--compare-versions", version, "lt", "1.1~"}).Status, 0) << version;
    // Found by dpkg-shlibdeps from what the program links, with the versions it needs.
    EXPECT_TRUE(Contains(field["Depends"], "libc6 (>= ")) << field["Depends"];
    EXPECT_TRUE(Contains(field["Depends"], "libx11-6")) << field["Depends"];
    // ATK through shlibdeps; the bridge and libdbus, loaded only where a screen reader's bus is,
    // named by hand.
    for (const char* library : {"libatk1.0-0 (>= ", "libatk-bridge2.0-0", "libdbus-1-3"})
        EXPECT_TRUE(Contains(field["Depends"], library)) << library << " not in " << field["Depends"];
}

TEST(DebPackage, HoldsTheFreedesktopLayoutOwnedByRoot) {
    // mode, path: every file of the package, and nothing else.
    std::map<std::string, std::string> expected = {
        {"./" + kCommand, "lrwxrwxrwx"},
        {"./" + kProgram, "-rwxr-xr-x"},
        {"./" + kDesktopEntry, "-rw-r--r--"},
        {"./" + kMetainfo, "-rw-r--r--"},
        {"./usr/share/icons/hicolor/scalable/apps/" + kDesktopId + ".svg", "-rw-r--r--"},
        {"./" + kManualPage, "-rw-r--r--"},
        {"./usr/share/doc/perspective-boxes/copyright", "-rw-r--r--"},
        {"./usr/share/doc/perspective-boxes/changelog.gz", "-rw-r--r--"},
    };
    for (const char* size : {"16x16", "32x32", "48x48", "64x64", "128x128", "256x256"})
        expected["./usr/share/icons/hicolor/" + std::string(size) + "/apps/" + kDesktopId + ".png"] = "-rw-r--r--";
    std::map<std::string, std::string> files;
    std::string linkTarget;
    for (const std::string& line : Lines(RunToolOk({"dpkg-deb", "-c", Deb()}))) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path, arrow;
        ASSERT_TRUE(fields >> mode >> owner >> size >> date >> time >> path) << line;
        EXPECT_EQ(owner, "root/root") << path;
        if (mode[0] == 'l') {
            EXPECT_TRUE(fields >> arrow >> linkTarget && arrow == "->") << line;
        }
        if (mode[0] == 'd') {
            EXPECT_EQ(mode, "drwxr-xr-x") << path;
        } else {
            files[path] = mode;
        }
    }
    EXPECT_EQ(files, expected);
    // Relative, as Debian wants links within /usr, so that the unpacked tree works where it lies.
    EXPECT_EQ(linkTarget, "../libexec/perspective-boxes/Boxes");
}

TEST(DebPackage, ProgramIsStripped) {
    const TUnpackedDeb deb;
    const std::string program = deb / kProgram;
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

    // The entry starts the packaged command, with the packaged icon named after the desktop id,
    // and knows the window by its class "Boxes".
    const std::string entry = ReadFile(deb / kDesktopEntry);
    EXPECT_EQ(DesktopValue(entry, "Exec"), "perspective-boxes");
    EXPECT_EQ(DesktopValue(entry, "Icon"), kDesktopId);
    EXPECT_EQ(DesktopValue(entry, "StartupWMClass"), "Boxes");
    struct stat info {};
    EXPECT_EQ(stat((deb / ("usr/bin/" + DesktopValue(entry, "Exec"))).c_str(), &info), 0)
        << "Exec=" << DesktopValue(entry, "Exec");
    EXPECT_EQ(
        stat((deb / ("usr/share/icons/hicolor/32x32/apps/" + DesktopValue(entry, "Icon") + ".png")).c_str(), &info), 0)
        << "Icon=" << DesktopValue(entry, "Icon");
    // The metadata launches that entry, provides the command and tells this release and the one
    // before, newest first.
    const std::string metainfo = ReadFile(deb / kMetainfo);
    EXPECT_TRUE(Contains(metainfo, "<id>" + kDesktopId + "</id>"));
    EXPECT_TRUE(Contains(metainfo, "<launchable type=\"desktop-id\">" + kDesktopId + ".desktop</launchable>"));
    EXPECT_TRUE(Contains(metainfo, "<binary>perspective-boxes</binary>")) << metainfo;
    const auto current = metainfo.find("<release version=\"" BOXES_VERSION "\"");
    const auto previous = metainfo.find("<release version=\"1.1.0\" date=\"2026-12-24\"");
    const auto first = metainfo.find("<release version=\"1.0.0\" date=\"2026-12-22\"");
    ASSERT_NE(current, std::string::npos) << metainfo;
    ASSERT_NE(previous, std::string::npos) << metainfo;
    ASSERT_NE(first, std::string::npos) << metainfo;
    EXPECT_LT(current, previous);
    EXPECT_LT(previous, first);
    // 1.1.1 mends the upgrade, the menu name and the web page; 1.1.0 brought Wayland, the
    // browser and the rename; 1.0.0 was X11 and Windows only.
    const std::string notes = metainfo.substr(current, previous - current);
    for (const char* part : {"1.0.0", "Perspective Boxes", "Content-Security-Policy"})
        EXPECT_TRUE(Contains(notes, part)) << part << " in\n" << notes;
    const std::string before = metainfo.substr(previous, first - previous);
    EXPECT_TRUE(Contains(before, "Wayland")) << before;
    EXPECT_TRUE(Contains(before, "web browser")) << before;
    EXPECT_TRUE(Contains(before, "perspective-boxes")) << before;
    EXPECT_FALSE(Contains(metainfo.substr(first), "Wayland"));
}

// Beside GNOME's own Boxes (virtual machines, Name=Boxes in Debian's gnome-boxes) the menu shows
// a name of its own, as the software centre does; the window is still the program's, "Boxes".
TEST(DebPackage, MenuAndSoftwareCentreNameItApartFromGnomeBoxes) {
    const TUnpackedDeb deb;
    const std::string entry = ReadFile(deb / kDesktopEntry);
    EXPECT_EQ(DesktopValue(entry, "Name"), "Perspective Boxes");
    EXPECT_EQ(DesktopValue(entry, "StartupWMClass"), "Boxes");
    const std::string metainfo = ReadFile(deb / kMetainfo);
    EXPECT_TRUE(Contains(metainfo, "\n  <name>Perspective Boxes</name>\n")) << metainfo;
}

// The copyright file names what is compiled into the program besides our own code: the code
// wayland-scanner generates from each protocol description, under that description's holders
// and licence, as the description on this machine states them.
TEST(DebPackage, CopyrightNamesTheGeneratedProtocolCodeWithItsHolders) {
    const TUnpackedDeb deb;
    const std::string copyright = ReadFile(deb / "usr/share/doc/perspective-boxes/copyright");
    const std::string program = RunToolOk({"strings", deb / kProgram});
    const struct {
        const char* Name;
        const char* Xml;
        const char* Interface;  // what the generated code puts into the program
    } protocols[] = {
        {"xdg-shell", "/usr/share/wayland-protocols/stable/xdg-shell/xdg-shell.xml", "xdg_wm_base"},
        {"xdg-decoration-unstable-v1",
         "/usr/share/wayland-protocols/unstable/xdg-decoration/xdg-decoration-unstable-v1.xml",
         "zxdg_decoration_manager_v1"},
        {"xdg-activation-v1", "/usr/share/wayland-protocols/staging/xdg-activation/xdg-activation-v1.xml",
         "xdg_activation_v1"},
    };
    for (const auto& protocol : protocols) {
        SCOPED_TRACE(protocol.Name);
        EXPECT_TRUE(Contains(program, protocol.Interface)) << "the program no longer holds it";
        const auto files = copyright.find("\nFiles: " + std::string(protocol.Name) + "-protocol.c");
        ASSERT_NE(files, std::string::npos) << copyright;
        const std::string paragraph = copyright.substr(files, copyright.find("\n\n", files + 1) - files);
        EXPECT_TRUE(Contains(paragraph, "\nLicense: Expat-Wayland")) << paragraph;
        // Every holder of the description, as its <copyright> names them.
        int holders = 0;
        for (const std::string& line : Lines(ReadFile(protocol.Xml))) {
            const auto at = line.find("Copyright © ");
            if (at == std::string::npos) continue;
            std::string holder = line.substr(at + std::string("Copyright © ").size());
            for (const auto& [entity, text] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}})
                for (auto e = holder.find(entity); e != std::string::npos; e = holder.find(entity))
                    holder.replace(e, entity.size(), text);
            EXPECT_TRUE(Contains(paragraph, holder)) << holder << " in\n" << paragraph;
            ++holders;
        }
        EXPECT_GT(holders, 0);
    }
    // The licence of the descriptions, whole, as its own paragraph.
    EXPECT_TRUE(Contains(copyright, "\nLicense: Expat-Wayland\n Permission is hereby granted")) << copyright;
    EXPECT_TRUE(Contains(copyright, "(including the next\n paragraph)")) << copyright;
}

// dpkg's own count (as dpkg-gencontrol makes it): each file in KiB rounded up, each folder and
// link 1 KiB; not the folders' sizes on the packer's file system, nor the link as its target.
TEST(DebPackage, InstalledSizeIsWhatTheFilesTake) {
    long kib = 0;
    for (const std::string& line : Lines(RunToolOk({"dpkg-deb", "-c", Deb()}))) {
        std::istringstream fields(line);
        std::string mode, owner, date, time, path;
        long size = 0;
        ASSERT_TRUE(fields >> mode >> owner >> size >> date >> time >> path) << line;
        if (path == "./") continue;  // the root is the system's, not the package's
        kib += mode[0] == '-' ? (size + 1023) / 1024 : 1;
    }
    std::string field = RunToolOk({"dpkg-deb", "-f", Deb(), "Installed-Size"});
    while (!field.empty() && field.back() == '\n') field.pop_back();
    EXPECT_EQ(field, std::to_string(kib));
}

TEST(DebPackage, ChangelogTellsEveryReleaseNewestFirst) {
    const TUnpackedDeb deb;
    const std::string changelog = RunToolOk({"zcat", deb / "usr/share/doc/perspective-boxes/changelog.gz"});
    const auto current = changelog.find("perspective-boxes (" BOXES_VERSION ") unstable; urgency=medium\n");
    const auto previous = changelog.find("perspective-boxes (1.1.0) unstable; urgency=medium\n");
    const auto first = changelog.find("boxes (1.0.0) unstable; urgency=medium\n");
    ASSERT_EQ(current, 0u) << changelog;
    ASSERT_NE(previous, std::string::npos) << changelog;
    ASSERT_NE(first, std::string::npos) << changelog;
    const std::string notes = changelog.substr(previous, first - previous);
    for (const char* part : {"Wayland", "web browser", "perspective-boxes", "Windows XP", "SHA256SUMS"})
        EXPECT_TRUE(Contains(notes, part)) << part << " in\n" << notes;
    EXPECT_FALSE(Contains(changelog.substr(first), "Wayland"));
    // dpkg reads both entries, with their versions.
    const std::string plain = deb / "changelog";
    {
        std::ofstream out(plain, std::ios::binary);
        out << changelog;
    }
    std::vector<std::string> entries;
    for (const std::string& line :
         Lines(RunToolOk({"dpkg-parsechangelog", "-l", plain, "--format", "rfc822", "--all"})))
        if (line.rfind("Source: ", 0) == 0 || line.rfind("Version: ", 0) == 0) entries.push_back(line);
    EXPECT_EQ(entries, (std::vector<std::string>{"Source: perspective-boxes", "Version: " BOXES_VERSION,
                                                 "Source: perspective-boxes", "Version: 1.1.0", "Source: boxes",
                                                 "Version: 1.0.0"}));
    // This release's own notes: the upgrade's command, the umask, the menu name, the page's policy.
    const std::string latest = changelog.substr(0, changelog.find("perspective-boxes (1.1.0)"));
    for (const char* part : {"boxes-", "umask", "Perspective Boxes", "Content-Security-Policy", "Wayland protocol"})
        EXPECT_TRUE(Contains(latest, part)) << part << " in\n" << latest;
}

TEST(DebPackage, ManualPageReadsCleanAndTellsTheVersion) {
    const TUnpackedDeb deb;
    const e2e::TRunResult man = e2e::RunCommand({"man", "--warnings", "-l", deb / kManualPage},
                                                {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}}, 60s);
    EXPECT_EQ(man.Status, 0) << man.Stderr;
    EXPECT_EQ(man.Stderr, "") << "groff's warnings";
    for (const char* part : {"NAME", "SYNOPSIS", "DESCRIPTION", "DISPLAY", "Xft.dpi", "EXIT STATUS", "FILES",
                             "/usr/libexec/perspective-boxes/Boxes", "Boxes " BOXES_VERSION})
        EXPECT_TRUE(Contains(man.Stdout, part)) << part << " in\n" << man.Stdout;
    // whatis and apropos find the page by its NAME line.
    const std::vector<std::string> lines = Lines(man.Stdout);
    const auto name = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l == "NAME"; });
    ASSERT_NE(name, lines.end());
    ASSERT_NE(name + 1, lines.end());
    EXPECT_EQ((name + 1)->find_first_not_of(' '), 7u);
    EXPECT_EQ((name + 1)->substr(7, 20), "perspective-boxes - ") << *(name + 1);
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

// The icon at `size` pixels as a box filter sees it: the icon blown up by 3 into exact squares
// (so that 16, 32 and 48 all divide it), then each output pixel the alpha-weighted mean of the
// block it covers, rounded to nearest.
png::TPicture IconAtSize(int size) {
    const png::TPicture fine = IconFromSource(3);
    const int block = fine.Width / size;
    png::TPicture picture;
    picture.Width = picture.Height = size;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            std::uint64_t a = 0, r = 0, g = 0, b = 0;
            for (int dy = 0; dy < block; ++dy)
                for (int dx = 0; dx < block; ++dx) {
                    const std::uint32_t p =
                        fine.Argb.at(static_cast<std::size_t>((y * block + dy) * fine.Width + x * block + dx));
                    const std::uint64_t alpha = p >> 24;
                    a += alpha;
                    r += alpha * ((p >> 16) & 0xFF);
                    g += alpha * ((p >> 8) & 0xFF);
                    b += alpha * (p & 0xFF);
                }
            if (a == 0) {
                picture.Argb.push_back(0);
                continue;
            }
            const auto n = static_cast<std::uint64_t>(block * block);
            const auto round = [](std::uint64_t num, std::uint64_t den) { return (num + den / 2) / den; };
            picture.Argb.push_back(
                static_cast<std::uint32_t>(round(a, n) << 24 | round(r, a) << 16 | round(g, a) << 8 | round(b, a)));
        }
    return picture;
}

TEST(DebPackage, IconsAreTheProgramsIconAtEachSize) {
    const TUnpackedDeb deb;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        const std::string path = "usr/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                                 "/apps/" + kDesktopId + ".png";
        SCOPED_TRACE(path);
        // The multiples of 32 are exact squares of the icon's pixels.
        const png::TPicture expected = size % 32 == 0 ? IconFromSource(size / 32) : IconAtSize(size);
        EXPECT_EQ(png::Differences(png::Read(deb / path), expected), "");
    }
    // Below 32 pixels an icon pixel is a blend of four: two black and two green (0x008000) give
    // opaque 0x004000; two black and two transparent give black at half opacity.
    const png::TPicture small = png::Read(deb / ("usr/share/icons/hicolor/16x16/apps/" + kDesktopId + ".png"));
    EXPECT_EQ(small.Argb.at(1 * 16 + 2), 0xFF004000u);
    EXPECT_EQ(small.Argb.at(3 * 16 + 9), 0x80000000u);
}

// The scalable icon back as pixels: every <rect> one pixel of its colour, nothing else drawn.
png::TPicture PixelsOfSvg(const std::string& svg) {
    png::TPicture picture;
    picture.Width = picture.Height = 32;
    picture.Argb.assign(32 * 32, 0);
    std::size_t rects = 0;
    for (std::size_t at = svg.find("<rect "); at != std::string::npos; at = svg.find("<rect ", at + 1)) {
        const std::string element = svg.substr(at, svg.find("/>", at) - at);
        const auto attribute = [&](const std::string& name) {
            const auto start = element.find(" " + name + "=\"");
            if (start == std::string::npos) throw std::runtime_error("no " + name + " in " + element);
            const auto begin = start + name.size() + 3;
            return element.substr(begin, element.find('"', begin) - begin);
        };
        const int x = std::stoi(attribute("x")), y = std::stoi(attribute("y"));
        if (attribute("width") != "1" || attribute("height") != "1" || x < 0 || x >= 32 || y < 0 || y >= 32)
            throw std::runtime_error("not one pixel: " + element);
        const std::string fill = attribute("fill");
        if (fill.size() != 7 || fill[0] != '#') throw std::runtime_error("fill " + fill);
        picture.Argb.at(static_cast<std::size_t>(y * 32 + x)) =
            0xFF000000u | static_cast<std::uint32_t>(std::stoul(fill.substr(1), nullptr, 16));
        ++rects;
    }
    if (rects == 0) throw std::runtime_error("no rect in the scalable icon");
    return picture;
}

TEST(DebPackage, ScalableIconIsTheIconPixelForPixel) {
    const TUnpackedDeb deb;
    const std::string path = deb / ("usr/share/icons/hicolor/scalable/apps/" + kDesktopId + ".svg");
    // Well-formed XML, an SVG of the icon's 32 x 32 pixels.
    const e2e::TRunResult lint = RunTool({"xmllint", "--noout", path});
    EXPECT_EQ(lint.Status, 0) << lint.Stderr;
    const std::string svg = ReadFile(path);
    EXPECT_TRUE(
        Contains(svg, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\""))
        << svg.substr(0, 300);
    EXPECT_EQ(png::Differences(PixelsOfSvg(svg), IconFromSource(1)), "");
}

e2e::TImage FromPng(const png::TPicture& picture) {
    e2e::TImage image;
    image.Width = picture.Width;
    image.Height = picture.Height;
    for (std::uint32_t argb : picture.Argb) image.Rgb.push_back(argb & 0xFFFFFF);
    return image;
}

TEST(DebPackage, UnpackedCommandOpensBoxesAndDrawsTheExactSceneOnAClick) {
    e2e::TXSession x;
    const std::string root = x.TempDir() + "/root";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    UnpackDeb(root);
    // Started through the command's link, as the desktop entry and a shell start it.
    e2e::TStartedProgram started =
        x.StartProgram({root + "/" + kCommand},
                       {.StdoutPath = x.TempDir() + "/stdout", .StderrPath = x.TempDir() + "/stderr", .Timeout = 20s});
    e2e::TProcess& boxes = started.Process;
    const std::optional<Window> window = started.Main;

    // The application title comes from the program file the link points to, not from the
    // command's name: WM_CLASS is "Boxes" in both parts. The desktop entry's StartupWMClass,
    // which ties the window to the entry, is its instance part (and the app id on Wayland).
    XClassHint hint{};
    ASSERT_NE(XGetClassHint(x.X(), *window, &hint), 0);
    const std::string instance = hint.res_name != nullptr ? hint.res_name : "";
    const std::string className = hint.res_class != nullptr ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    EXPECT_EQ(instance, "Boxes");
    EXPECT_EQ(className, "Boxes");
    EXPECT_EQ(instance, DesktopValue(ReadFile(root + "/" + kDesktopEntry), "StartupWMClass"));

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

const std::string kZipFolder = "Boxes-" BOXES_VERSION;

// Every line of `text` ends in CR LF, the last one included: what Notepad on any Windows shows
// as lines.
std::string BareLineEnds(const std::string& text) {
    if (text.empty()) return "empty";
    if (text.size() < 2 || text.substr(text.size() - 2) != "\r\n") return "no CR LF at the end";
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        if (at == 0 || text[at - 1] != '\r') return "a bare LF at byte " + std::to_string(at);
    for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1))
        if (at + 1 == text.size() || text[at + 1] != '\n') return "a bare CR at byte " + std::to_string(at);
    return "";
}

std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST(WindowsZip, HoldsOneFolderWithTheProgramAndTextsForWindowsUsers) {
    const std::vector<std::string> names = Lines(RunToolOk({"unzip", "-Z1", Zip()}));
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{kZipFolder + "/", kZipFolder + "/Boxes.exe",
                                                kZipFolder + "/LICENSE.txt", kZipFolder + "/README.txt"}));

    TTempDir dir;
    UnpackZip(dir.Path());
    const std::string folder = dir.Path() + "/" + kZipFolder;
    const std::string readme = ReadFile(folder + "/README.txt");
    EXPECT_EQ(BareLineEnds(readme), "");
    // What a Windows user needs to know, and nothing of the developer's: no Markdown picture,
    // no build commands.
    for (const char* part : {"Boxes " BOXES_VERSION " for Windows\r\n", "Windows XP with Service Pack 3",
                             "is not signed", "Windows protected", "Run anyway", "delete this folder", "LICENSE.txt"})
        EXPECT_TRUE(Contains(readme, part)) << part;
    for (const char* part : {"](", "cmake", "./test", "apt"}) EXPECT_FALSE(Contains(readme, part)) << part;

    // The MIT licence, then the notices of what is linked into the exe.
    const std::string licence = ReadFile(folder + "/LICENSE.txt");
    EXPECT_EQ(BareLineEnds(licence), "");
    EXPECT_EQ(licence.rfind(WithCrLf(ReadFile(BOXES_SOURCE_DIR "/LICENSE")), 0), 0u) << "starts with LICENSE";
    for (const char* part : {"MinGW-w64 runtime", "Zope Public License 2.1", "GCC Runtime Library Exception"})
        EXPECT_TRUE(Contains(licence, part)) << part;

    const std::string exe = folder + "/Boxes.exe";
    const std::string type = RunToolOk({"file", "-b", exe});
    EXPECT_TRUE(Contains(type, "PE32 executable (GUI) Intel 80386")) << type;
    const std::string sections = RunToolOk({MINGW_OBJDUMP, "-h", exe});
    EXPECT_FALSE(Contains(sections, ".debug_")) << sections;
}

// The functions each DLL of Windows XP SP3 exports, from the committed list: lower-case DLL name
// to function names.
std::map<std::string, std::set<std::string>> XpExports() {
    std::map<std::string, std::set<std::string>> exports;
    std::string dll;
    for (const std::string& line : Lines(ReadFile(XP_EXPORTS))) {
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            dll = line.substr(1, line.size() - 2);
            continue;
        }
        if (dll.empty()) throw std::runtime_error("a function before the first [dll]: " + line);
        exports[dll].insert(line);
    }
    return exports;
}

TEST(WindowsZip, ProgramLoadsOnWindowsXpSp3) {
    TTempDir dir;
    UnpackZip(dir.Path());
    const std::string dump = RunToolOk({MINGW_OBJDUMP, "-p", dir.Path() + "/" + kZipFolder + "/Boxes.exe"});

    // XP refuses an image whose header asks for a newer Windows than 5.1.
    std::map<std::string, std::string> header;
    for (const std::string& line : Lines(dump)) {
        std::istringstream fields(line);
        std::string key, value;
        if (fields >> key >> value) header.emplace(key, value);
    }
    for (const char* key : {"MajorOSystemVersion", "MajorSubsystemVersion"}) EXPECT_EQ(header[key], "5") << key;
    for (const char* key : {"MinorOSystemVersion", "MinorSubsystemVersion"}) EXPECT_EQ(header[key], "1") << key;

    // Every import by name, from a DLL that comes with XP, and one that XP SP3's DLL exports. One
    // file: no run-time library of the compiler's among them.
    const std::map<std::string, std::set<std::string>> xp = XpExports();
    std::map<std::string, int> imported;
    std::string dll;
    for (const std::string& line : Lines(dump)) {
        if (const auto at = line.find("DLL Name: "); at != std::string::npos) {
            dll = line.substr(at + 10);
            std::transform(dll.begin(), dll.end(), dll.begin(), [](unsigned char c) { return std::tolower(c); });
            EXPECT_EQ(xp.count(dll), 1u) << "imports from " << dll;
            imported[dll] = 0;
            continue;
        }
        if (line.find("Hint/Ord") != std::string::npos || dll.empty()) continue;
        // An import line: "\t<vma>  <hint>  <name>"; a blank line ends the DLL's list.
        std::istringstream fields(line);
        std::string vma, hint, name;
        if (!(fields >> vma >> hint)) {
            dll.clear();
            continue;
        }
        ASSERT_TRUE(fields >> name) << "an import by ordinal from " << dll << ": " << line;
        ++imported[dll];
        const auto exports = xp.find(dll);
        EXPECT_TRUE(exports != xp.end() && exports->second.count(name) == 1)
            << dll << "!" << name << " is not exported by Windows XP SP3";
    }
    for (const char* needed : {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll"})
        EXPECT_GT(imported[needed], 0) << "no imports read from " << needed;
}

}  // namespace
}  // namespace package
