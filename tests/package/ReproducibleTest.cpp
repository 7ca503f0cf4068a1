// The release is reproducible and checked: packing the same build again, on another day, gives
// the very bytes that ./package left in dist/, because every time stamp in the packages is the
// last commit's time (SOURCE_DATE_EPOCH); and dist/SHA256SUMS vouches for every package.
#include <gtest/gtest.h>

#include "PackageFiles.h"

#include <ctime>
#include <sstream>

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

TEST(Release, PackingAgainGivesTheSameBytes) {
    const e2e::TEnv env = {{"SOURCE_DATE_EPOCH", SourceDateEpoch()}, {"TZ", "UTC0"}};
    const struct {
        std::string Build, Package;
    } packs[] = {
        {BOXES_PACKAGE_BUILD_DIR, Deb()}, {BOXES_WIN32_BUILD_DIR, Zip()}, {BOXES_WEB_BUILD_DIR, BOXES_WEB_ZIP}};
    for (const auto& pack : packs) {
        SCOPED_TRACE(pack.Package);
        // CPack installs the build afresh into its own staging folder, with new file times: only
        // the epoch can make the package come out the same.
        TTempDir again;
        const e2e::TRunResult cpack =
            e2e::RunCommand({"cpack", "--config", pack.Build + "/CPackConfig.cmake", "-B", again.Path()}, env, 240s);
        ASSERT_EQ(cpack.Status, 0) << cpack.Stdout << cpack.Stderr;
        const std::string repacked = again.Path() + "/" + BaseName(pack.Package);
        EXPECT_TRUE(ReadFile(repacked) == ReadFile(pack.Package)) << RunTool({"cmp", repacked, pack.Package}).Stdout;
    }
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
