#include "PackageFiles.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace package {

TTempDir::TTempDir() {
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/boxes-package-XXXXXX";
    if (mkdtemp(path_.data()) == nullptr) throw std::runtime_error("mkdtemp " + path_ + " failed");
}

TTempDir::~TTempDir() {
    try {
        e2e::RunCommand({"rm", "-rf", "--one-file-system", path_}, {}, 60s);
    } catch (...) {
    }
}

e2e::TRunResult RunTool(const std::vector<std::string>& argv) {
    return e2e::RunCommand(argv, {}, 60s);
}

std::string RunToolOk(const std::vector<std::string>& argv) {
    const e2e::TRunResult result = RunTool(argv);
    if (result.Status != 0) {
        std::string command;
        for (const std::string& arg : argv) command += arg + " ";
        throw std::runtime_error(command + "failed with status " + std::to_string(result.Status) + ":\n" +
                                 result.Stdout + result.Stderr);
    }
    return result.Stdout;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

void UnpackDeb(const std::string& dir) {
    RunToolOk({"dpkg-deb", "-x", BOXES_DEB, dir});
}

void UnpackZip(const std::string& dir) {
    RunToolOk({"unzip", "-q", BOXES_ZIP, "-d", dir});
}

}  // namespace package
