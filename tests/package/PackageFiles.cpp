/*
 * Runs the outside tools that read the packages and splits their output into lines. Unpacking goes
 * through the checked runner and the path lookup, so a missing package or a failed extraction
 * throws before a test looks at the folder.
 */
#include "PackageFiles.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace package {

e2e::TRunResult RunTool(const std::vector<std::string>& argv) {
    return e2e::RunCommand(argv, {}, 120s);
}

std::string RunToolOk(const std::vector<std::string>& argv) {
    const e2e::TRunResult result = RunTool(argv);
    if (result.Status != 0) {
        std::string command;
        for (const std::string& arg : argv) command += arg + " ";
        throw std::runtime_error(command + "failed with status " + std::to_string(result.Status) + ":\n" +
                                 result.Stdout + result.Stderr);
    }
    // Standard error of a command that succeeds is dropped here; a caller that checks it needs
    // RunTool.
    return result.Stdout;
}

// A final newline adds no extra line: "a\r\nb\n" gives "a" and "b", "a\n\n" gives "a" and "", and
// empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

namespace {

std::string Existing(const std::string& path) {
    // R_OK asks for read permission, so an unreadable file is turned away too.
    if (access(path.c_str(), R_OK) != 0) throw std::runtime_error(path + " is missing: ./package makes it");
    return path;
}

}  // namespace

std::string Deb() {
    return Existing(BOXES_DEB);
}
std::string Zip() {
    return Existing(BOXES_ZIP);
}

void UnpackDeb(const std::string& dir) {
    RunToolOk({"dpkg-deb", "-x", Deb(), dir});
}
void UnpackZip(const std::string& dir) {
    RunToolOk({"unzip", "-q", Zip(), "-d", dir});
}

}  // namespace package
