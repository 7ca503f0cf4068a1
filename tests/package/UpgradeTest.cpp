// The upgrade from Boxes 1.0.0, the package boxes, on a system of its own: a throwaway root with
// its own dpkg database and apt state, never the machine's. It has boxes 1.0.0 installed (a
// stand-in that the test builds, with the files that release had) and a local repository that
// offers Debian's unrelated boxes 2.2.0-2 (a stand-in of that name and version, a text filter).
// The libraries the package depends on are stand-ins in the status file, at this machine's
// versions. The README's command must leave Boxes installed, the old package gone, the text
// filter not installed, and the filter installable beside Boxes afterwards.
#include <gtest/gtest.h>

#include "PackageFiles.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace package {
namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& text, fs::perms perms = fs::perms(0644)) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A package built with dpkg-deb from a control text and files (path: content).
std::string BuildPackage(const std::string& dir, const std::string& name, const std::string& version,
                         const std::string& description, const std::map<std::string, std::string>& files) {
    const std::string tree = dir + "/tree-" + name + "-" + version;
    Write(tree + "/DEBIAN/control",
          "Package: " + name + "\nVersion: " + version +
              "\nArchitecture: all\nMaintainer: Test <test@example.org>\nDescription: " + description + "\n");
    for (const auto& [path, content] : files)
        Write(tree + "/" + path, content, path.find("/bin/") != std::string::npos ? fs::perms(0755) : fs::perms(0644));
    fs::permissions(tree, fs::perms(0755));
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0755));
    const std::string deb = dir + "/" + name + "_" + version + "_all.deb";
    RunToolOk({"dpkg-deb", "--root-owner-group", "--build", tree, deb});
    return deb;
}

// A root of its own: dpkg's database and apt's state, lists and configuration all inside it,
// and apt driving dpkg on that root.
class TThrowawayRoot {
public:
    TThrowawayRoot() {
        for (const char* dir : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers",
                                "var/lib/apt/lists/partial", "var/cache/apt/archives/partial", "var/log/apt",
                                "etc/apt/apt.conf.d", "etc/apt/preferences.d", "etc/apt/sources.list.d", "repo"})
            fs::create_directories(Root() + "/" + dir);
        Write(Root() + "/var/lib/dpkg/available", "");
        Write(Config(), "Dir \"" + Root() + "/\";\nDir::State::status \"" + Root() +
                            "/var/lib/dpkg/status\";\nDebug::NoLocking \"true\";\nAPT::Sandbox::User \"root\";\n"
                            "Acquire::Languages \"none\";\nDPkg::Options { \"--root=" +
                            Root() + "\"; \"--force-script-chrootless\"; };\n");
        Write(Root() + "/etc/apt/sources.list", "deb [trusted=yes] file:" + Root() + "/repo ./\n");
    }
    std::string Root() const { return dir_.Path() + "/root"; }
    std::string Scratch() const { return dir_.Path(); }

    // The package's dependencies as installed stand-ins, at this machine's versions.
    void StandInFor(const std::string& depends) {
        std::string status;
        std::istringstream list(depends);
        for (std::string item; std::getline(list, item, ',');) {
            std::smatch name;
            if (!std::regex_search(item, name, std::regex("[a-z0-9][a-z0-9+.-]+"))) continue;
            const std::string version = RunToolOk({"dpkg-query", "-W", "-f=${Version}", name.str()});
            status += "Package: " + name.str() + "\nStatus: install ok installed\nVersion: " + version +
                      "\nArchitecture: " + Trimmed(RunToolOk({"dpkg", "--print-architecture"})) +
                      "\nMaintainer: Test <test@example.org>\nDescription: stand-in\n\n";
        }
        Write(Root() + "/var/lib/dpkg/status", status);
    }
    void Offer(const std::string& deb) {
        fs::copy_file(deb, Root() + "/repo/" + fs::path(deb).filename().string());
        const e2e::TRunResult scan = e2e::RunCommand(
            {"sh", "-c", "cd \"$0\" && dpkg-scanpackages --multiversion . /dev/null > Packages", Root() + "/repo"}, {},
            60s);
        if (scan.Status != 0) throw std::runtime_error("dpkg-scanpackages: " + scan.Stderr);
    }
    e2e::TRunResult Dpkg(std::vector<std::string> args) const {
        args.insert(args.begin(), {"dpkg", "--root=" + Root(), "--force-script-chrootless"});
        return e2e::RunCommand(args, {}, 120s);
    }
    e2e::TRunResult Apt(std::vector<std::string> args) const {
        return e2e::RunCommand(args, {{"APT_CONFIG", Config()}, {"DEBIAN_FRONTEND", "noninteractive"}}, 240s);
    }
    // package: version, of what is installed.
    std::map<std::string, std::string> Installed() const {
        std::map<std::string, std::string> installed;
        const e2e::TRunResult query = e2e::RunCommand({"dpkg-query", "--admindir=" + Root() + "/var/lib/dpkg", "-W",
                                                       "-f=${Package} ${Version} ${db:Status-Abbrev}\n"},
                                                      {}, 60s);
        for (const std::string& line : Lines(query.Stdout)) {
            std::istringstream fields(line);
            std::string name, version, status;
            if (fields >> name >> version >> status && status == "ii") installed[name] = version;
        }
        return installed;
    }
    bool Has(const std::string& path) const {
        struct stat info {};
        return lstat((Root() + "/" + path).c_str(), &info) == 0;
    }

private:
    std::string Config() const { return dir_.Path() + "/apt.conf"; }
    TTempDir dir_;
};

// The upgrade command as the README gives it, for this release's package file.
std::vector<std::string> ReadmeUpgradeCommand(const std::string& deb) {
    const std::string readme = ReadFile(BOXES_SOURCE_DIR "/README.md");
    std::smatch command;
    if (!std::regex_search(readme, command,
                           std::regex("`sudo (apt install \\./perspective-boxes_<version>_amd64\\.deb"
                                      "[^`]*)`\\s*\\(the trailing")))
        throw std::runtime_error("README.md gives no upgrade command from 1.0.0");
    std::vector<std::string> argv;
    std::istringstream words(command[1].str());
    for (std::string word; words >> word;)
        argv.push_back(word.find("perspective-boxes_<version>") != std::string::npos ? deb : word);
    return argv;
}

TEST(Upgrade, FromBoxes100KeepsBoxesRemovesTheOldPackageAndLeavesDebiansFilterBeside) {
    const std::string deb = Deb();
    // Boxes 1.0.0 as it was packaged: the command boxes, the entry and metadata this package
    // takes over, its own doc folder.
    const std::map<std::string, std::string> old = {
        {"usr/bin/boxes", "#!/bin/sh\necho 'Boxes 1.0.0'\n"},
        {"usr/share/applications/io.github.boxes.Boxes.desktop", "[Desktop Entry]\nType=Application\nName=Boxes\n"},
        {"usr/share/metainfo/io.github.boxes.Boxes.metainfo.xml", "<component/>\n"},
        {"usr/share/doc/boxes/copyright", "Boxes 1.0.0\n"}};
    const std::map<std::string, std::string> filter = {{"usr/bin/boxes", "#!/bin/sh\necho 'a text filter'\n"},
                                                       {"usr/share/boxes/boxes-config", "BOX dog\n"},
                                                       {"usr/share/doc/boxes/copyright", "boxes 2.2.0\n"}};
    const std::string depends = Trimmed(RunToolOk({"dpkg-deb", "-f", deb, "Depends"}));

    // Each way in: the README's command, and dpkg on its own.
    const struct {
        const char* Name;
        bool Apt;
    } ways[] = {{"the README's apt command", true}, {"dpkg -i", false}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.Name);
        TThrowawayRoot root;
        root.StandInFor(depends);
        const std::string scratch = root.Scratch();
        const e2e::TRunResult first = root.Dpkg({"-i", BuildPackage(scratch, "boxes", "1.0.0", "Boxes 1.0.0", old)});
        ASSERT_EQ(first.Status, 0) << first.Stdout << first.Stderr;
        root.Offer(BuildPackage(scratch, "boxes", "2.2.0-2", "text filter", filter));
        const e2e::TRunResult update = root.Apt({"apt-get", "update"});
        ASSERT_EQ(update.Status, 0) << update.Stdout << update.Stderr;
        ASSERT_EQ(
            Trimmed(RunToolOk({"sh", "-c", "APT_CONFIG=\"$0\" apt-cache policy boxes | sed -n 's/^ *Candidate: //p'",
                               scratch + "/apt.conf"})),
            "2.2.0-2")
            << "the repository does not offer Debian's boxes";

        const e2e::TRunResult install = way.Apt ? root.Apt([&] {
            auto argv = ReadmeUpgradeCommand(deb);
            argv.push_back("-y");
            return argv;
        }())
                                                : root.Dpkg({"-i", deb});
        ASSERT_EQ(install.Status, 0) << install.Stdout << install.Stderr;
        std::map<std::string, std::string> installed = root.Installed();
        EXPECT_EQ(installed.count("boxes"), 0u) << "boxes " << installed["boxes"] << " is installed";
        EXPECT_EQ(installed["perspective-boxes"], BOXES_VERSION);
        EXPECT_TRUE(root.Has("usr/bin/perspective-boxes"));
        EXPECT_TRUE(root.Has("usr/libexec/perspective-boxes/Boxes"));
        EXPECT_FALSE(root.Has("usr/bin/boxes")) << "the old command stayed";
        EXPECT_FALSE(root.Has("usr/share/doc/boxes")) << "the old package's files stayed";
        EXPECT_TRUE(ReadFile(root.Root() + "/usr/share/applications/io.github.boxes.Boxes.desktop")
                        .find("Name=Perspective Boxes") != std::string::npos);

        // Debian's filter, asked for, comes beside Boxes and leaves it be.
        const e2e::TRunResult beside = root.Apt({"apt-get", "install", "-y", "boxes"});
        ASSERT_EQ(beside.Status, 0) << beside.Stdout << beside.Stderr;
        installed = root.Installed();
        EXPECT_EQ(installed["boxes"], "2.2.0-2");
        EXPECT_EQ(installed["perspective-boxes"], BOXES_VERSION);
        EXPECT_TRUE(root.Has("usr/share/boxes/boxes-config"));
        EXPECT_TRUE(root.Has("usr/libexec/perspective-boxes/Boxes"));
    }
}

}  // namespace
}  // namespace package
