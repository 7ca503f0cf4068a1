// The scene dump's command line: it takes no arguments, answers --help and refuses the rest
// without writing a single line of dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Process.h"

namespace {

using namespace std::chrono_literals;

// Runs the dump program to its end with the given arguments and hands back its status and both
// output streams, which each test below checks. The list is taken by value, so putting the
// program's path in front leaves the caller's list alone.
e2e::TRunResult RunSceneDump(std::vector<std::string> args) {
    args.insert(args.begin(), SCENE_DUMP_EXE);
    return e2e::RunCommand(args, {}, 60s);
}

TEST(SceneDumpArguments, HelpPrintsAShortUsageAndSucceeds) {
    const e2e::TRunResult run = RunSceneDump({"--help"});
    EXPECT_EQ(run.Status, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(run.Stdout.rfind("Usage: scene-dump\n", 0), 0u) << run.Stdout;
    EXPECT_LT(run.Stdout.size(), 400u) << "a usage, not a dump";
    EXPECT_EQ(run.Stderr, "");
}

TEST(SceneDumpArguments, AnythingElseIsRefusedWithNothingOnStandardOutput) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"-h"}, {""}, {"extra"}, {"--help", "extra"}, {"--", "--help"}, {"--HELP"},
    };
    for (const auto& args : cases) {
        const e2e::TRunResult run = RunSceneDump(args);
        // The refusal names the first argument that is not accepted: for "--help extra" that is
        // "extra", for "-- --help" it is "--".
        const std::string named = args.size() > 1 && args[0] == "--help" ? args[1] : args[0];
        EXPECT_EQ(run.Status, 2) << named;
        EXPECT_EQ(run.Stdout, "") << named;
        EXPECT_NE(run.Stderr.find("scene-dump: unexpected argument \"" + named + "\""), std::string::npos)
            << run.Stderr;
    }
}

TEST(SceneDumpArguments, WithoutArgumentsItDumpsTheScene) {
    const e2e::TRunResult run = RunSceneDump({});
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Stderr, "");
    // The last character must be a newline. Empty output would pass too, since npos equals 0 - 1
    // in size_t; the line count below rules it out.
    EXPECT_EQ(run.Stdout.rfind('\n'), run.Stdout.size() - 1);
    EXPECT_GT(std::count(run.Stdout.begin(), run.Stdout.end(), '\n'), 60000);
}

}  // namespace
