// The release is reproducible and checked: packing the same build again, on another day, gives
// the very bytes that ./package left in dist/, because every time stamp in the packages is the
// last commit's time (SOURCE_DATE_EPOCH); and dist/SHA256SUMS vouches for every package.
#include <gtest/gtest.h>

#include "PackageFiles.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <sstream>
#include <stdexcept>

namespace package {
namespace {

std::string BaseName(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

std::string SourceDateEpoch() {
    std::string epoch = RunToolOk({"git", "-C", BOXES_SOURCE_DIR, "log", "-1", "--format=%ct"});
    while (!epoch.empty() && epoch.back() == '\n') epoch.pop_back();
    return epoch;
}

// Every entry of a package: its mode as `ls -l` writes it, by path.
std::map<std::string, std::string> Modes(const std::string& package) {
    std::map<std::string, std::string> modes;
    const bool deb = package.size() > 4 && package.substr(package.size() - 4) == ".deb";
    for (const std::string& line : Lines(RunToolOk(deb ? std::vector<std::string>{"dpkg-deb", "-c", package}
                                                       : std::vector<std::string>{"zipinfo", package}))) {
        std::istringstream fields(line);
        std::string mode, skip, path;
        if (deb) {
            if (fields >> mode >> skip >> skip >> skip >> skip >> path) modes[path] = mode;
        } else if (fields >> mode >> skip >> skip && skip == "unx" &&
                   fields >> skip >> skip >> skip >> skip >> skip >> path) {
            modes[path] = mode;
        }
    }
    return modes;
}

// What a mode may be in a release: folders and programs rwxr-xr-x, links as links are, the
// rest rw-r--r--. "" when it is one of those.
std::string StrayMode(const std::string& path, const std::string& mode) {
    if (mode[0] == 'l' || mode == "drwxr-xr-x" || mode == "-rw-r--r--") return "";
    const bool program = path.find("/libexec/") != std::string::npos || path.ends_with(".exe");
    return program && mode == "-rwxr-xr-x" ? "" : path + " is " + mode;
}

TEST(Release, PackingAgainUnderAnyUmaskGivesTheSameBytes) {
    const e2e::TEnv env = {{"SOURCE_DATE_EPOCH", SourceDateEpoch()}, {"TZ", "UTC0"}};
    const struct {
        std::string Build, Package;
    } packs[] = {
        {BOXES_PACKAGE_BUILD_DIR, Deb()}, {BOXES_WIN32_BUILD_DIR, Zip()}, {BOXES_WEB_BUILD_DIR, BOXES_WEB_ZIP}};
    // ./package's own (022 or whatever it had), none for anyone else, and a shared group's.
    for (const char* umask : {"022", "077", "002"}) {
        for (const auto& pack : packs) {
            SCOPED_TRACE(pack.Package + " under umask " + umask);
            // CPack installs the build afresh into its own staging folder, with new file times
            // and the umask's modes: only the epoch and the release's modes make the package
            // come out the same.
            TTempDir again;
            const e2e::TRunResult cpack =
                e2e::RunCommand({"sh", "-c", "umask \"$0\" && exec cpack --config \"$1\" -B \"$2\"", umask,
                                 pack.Build + "/CPackConfig.cmake", again.Path()},
                                env, 240s);
            ASSERT_EQ(cpack.Status, 0) << cpack.Stdout << cpack.Stderr;
            const std::string repacked = again.Path() + "/" + BaseName(pack.Package);
            for (const auto& [path, mode] : Modes(repacked)) EXPECT_EQ(StrayMode(path, mode), "");
            EXPECT_TRUE(ReadFile(repacked) == ReadFile(pack.Package))
                << RunTool({"cmp", repacked, pack.Package}).Stdout;
            if (pack.Package == Deb() && std::string(umask) != "022") {
                const e2e::TRunResult lintian =
                    e2e::RunCommand({"lintian", "--fail-on", "error,warning", "--pedantic", repacked}, {}, 240s);
                EXPECT_EQ(lintian.Status, 0) << lintian.Stdout << lintian.Stderr;
            }
        }
    }
}

std::uint32_t Little32(const std::string& bytes, std::size_t at) {
    if (at + 4 > bytes.size()) throw std::runtime_error("past the end at " + std::to_string(at));
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// A Windows program's header checksum as Windows computes it (16-bit words, carries folded
// in, the field itself left out, plus the length).
std::uint32_t PeChecksum(const std::string& image, std::size_t checksumAt) {
    std::uint64_t sum = 0;
    for (std::size_t at = 0; at < image.size(); at += 2) {
        if (at == checksumAt || at == checksumAt + 2) continue;
        sum += static_cast<unsigned char>(image[at]) |
               (at + 1 < image.size() ? static_cast<unsigned>(static_cast<unsigned char>(image[at + 1])) << 8 : 0u);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint32_t>(((sum & 0xFFFF) + (sum >> 16)) + image.size());
}

// ./test builds the Windows program before ./package does, without SOURCE_DATE_EPOCH: the
// packed program's header must carry the epoch all the same, with a checksum that holds.
TEST(Release, TheWindowsProgramsHeaderCarriesTheLastCommitsTime) {
    TTempDir dir;
    UnpackZip(dir.Path());
    const std::string exe = ReadFile(dir.Path() + "/Boxes-" BOXES_VERSION "/Boxes.exe");
    ASSERT_GT(exe.size(), 0x40u);
    const std::size_t pe = Little32(exe, 0x3C);
    ASSERT_EQ(exe.substr(pe, 4), std::string("PE\0\0", 4));
    EXPECT_EQ(Little32(exe, pe + 8), static_cast<std::uint32_t>(std::stoll(SourceDateEpoch())));
    const std::size_t checksumAt = pe + 24 + 64;
    EXPECT_EQ(Little32(exe, checksumAt), PeChecksum(exe, checksumAt));
}

TEST(Release, EveryFileInThePackagesCarriesTheLastCommitsTime) {
    const std::time_t epoch = std::stoll(SourceDateEpoch());
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", std::gmtime(&epoch));
    const e2e::TRunResult deb = e2e::RunCommand({"dpkg-deb", "-c", Deb()}, {{"TZ", "UTC0"}}, 60s);
    ASSERT_EQ(deb.Status, 0) << deb.Stderr;
    int files = 0;
    for (const std::string& line : Lines(deb.Stdout)) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time;
        ASSERT_TRUE(fields >> mode >> owner >> size >> date >> time) << line;
        EXPECT_EQ(date + " " + time, stamp) << line;
        ++files;
    }
    EXPECT_GT(files, 0);
    // The zip keeps local time without a zone; unzip shows it as stored.
    const e2e::TRunResult zip = e2e::RunCommand({"unzip", "-Z", "-T", Zip()}, {{"TZ", "UTC0"}}, 60s);
    ASSERT_EQ(zip.Status, 0) << zip.Stderr;
    char zipStamp[32];
    std::strftime(zipStamp, sizeof zipStamp, "%Y%m%d.%H%M", std::gmtime(&epoch));
    for (const std::string& line : Lines(zip.Stdout)) {
        if (line.rfind("Archive:", 0) == 0 || line.rfind("Zip file size", 0) == 0 ||
            line.find(" files, ") != std::string::npos)
            continue;
        EXPECT_TRUE(line.find(std::string(" ") + zipStamp) != std::string::npos) << line << " is not " << zipStamp;
    }
}

TEST(Release, ChecksumsListEveryPackageAndHold) {
    const std::string dist = Deb().substr(0, Deb().find_last_of('/'));
    std::vector<std::string> listed;
    for (const std::string& line : Lines(ReadFile(dist + "/SHA256SUMS"))) {
        ASSERT_GT(line.size(), 66u) << line;
        EXPECT_EQ(line.find_first_not_of("0123456789abcdef"), 64u) << line;
        EXPECT_EQ(line.substr(64, 2), "  ") << line;
        listed.push_back(line.substr(66));
    }
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> packages = {BaseName(Zip()), BaseName(BOXES_WEB_ZIP), BaseName(Deb())};
    std::sort(packages.begin(), packages.end());
    EXPECT_EQ(listed, packages);
    const e2e::TRunResult check =
        e2e::RunCommand({"sh", "-c", "cd \"$0\" && sha256sum --check --strict SHA256SUMS", dist}, {}, 60s);
    EXPECT_EQ(check.Status, 0) << check.Stdout << check.Stderr;
}

}  // namespace
}  // namespace package
