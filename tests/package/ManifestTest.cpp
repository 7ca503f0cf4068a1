// The Windows manifest names the program's assembly with a version of its own, kept by hand
// beside the resource script: it must be the project's version, or a release would ship a
// program that calls itself the previous one.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace {

TEST(WindowsManifest, NamesTheProjectVersion) {
    std::ifstream in(BOXES_MANIFEST);
    ASSERT_TRUE(in) << "cannot read " << BOXES_MANIFEST;
    const std::string manifest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch identity;
    ASSERT_TRUE(std::regex_search(manifest, identity, std::regex("<assemblyIdentity[^>]*\\sversion=\"([^\"]*)\"")))
        << "no assemblyIdentity version in " << BOXES_MANIFEST;
    EXPECT_EQ(identity[1].str(), BOXES_VERSION ".0") << BOXES_MANIFEST;
}

}  // namespace
