// What the package tests share: the packages unpacked into a private folder, as a user's
// machine would hold them, without installing anything.
#pragma once

#include <gtest/gtest.h>

#include "Harness.h"

#include <string>
#include <vector>

namespace package {

using namespace std::chrono_literals;

using e2e::ReadFile;
using e2e::TTempDir;

// Runs a command to completion (120 s at most) and returns its status and output.
e2e::TRunResult RunTool(const std::vector<std::string>& argv);
// Runs it and throws std::runtime_error, with its output, unless it exits with 0.
std::string RunToolOk(const std::vector<std::string>& argv);

std::vector<std::string> Lines(const std::string& text);

// The packages' paths; each throws std::runtime_error, saying to run ./package, while the
// package is missing.
std::string Deb();
std::string Zip();

// The Debian package's files, extracted with dpkg-deb -x into `dir` (dir/usr/bin/perspective-boxes, ...).
void UnpackDeb(const std::string& dir);
// The zip's files, extracted into `dir`.
void UnpackZip(const std::string& dir);

}  // namespace package
