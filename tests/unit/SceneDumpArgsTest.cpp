// The scene dump's command line: it takes no arguments, answers --help and refuses the rest
// without writing a single line of dump.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct TRun {
    int Status = -1;
    std::string Stdout;
    std::string Stderr;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Arguments are single-quoted for the shell; the test's own are plain words.
TRun RunSceneDump(const std::vector<std::string>& args) {
    // Named by process: CTest runs the cases of this file side by side.
    const std::string stem = ::testing::TempDir() + "scene-dump-args-" + std::to_string(getpid());
    const std::string out = stem + ".out";
    const std::string err = stem + ".err";
    std::string command = "'" SCENE_DUMP_EXE "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    TRun run;
    run.Status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Stdout = Slurp(out);
    run.Stderr = Slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return run;
}

TEST(SceneDumpArguments, HelpPrintsAShortUsageAndSucceeds) {
    const TRun run = RunSceneDump({"--help"});
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Stdout.rfind("Usage: scene-dump\n", 0), 0u) << run.Stdout;
    EXPECT_LT(run.Stdout.size(), 400u) << "a usage, not a dump";
    EXPECT_EQ(run.Stderr, "");
}

TEST(SceneDumpArguments, AnythingElseIsRefusedWithNothingOnStandardOutput) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"-h"}, {""}, {"extra"}, {"--help", "extra"}, {"--", "--help"}, {"--HELP"},
    };
    for (const auto& args : cases) {
        const TRun run = RunSceneDump(args);
        const std::string named = args.size() > 1 && args[0] == "--help" ? args[1] : args[0];
        EXPECT_EQ(run.Status, 2) << named;
        EXPECT_EQ(run.Stdout, "") << named;
        EXPECT_NE(run.Stderr.find("scene-dump: unexpected argument \"" + named + "\""), std::string::npos)
            << run.Stderr;
    }
}

TEST(SceneDumpArguments, WithoutArgumentsItDumpsTheScene) {
    const TRun run = RunSceneDump({});
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Stderr, "");
    EXPECT_EQ(run.Stdout.rfind('\n'), run.Stdout.size() - 1);
    EXPECT_GT(std::count(run.Stdout.begin(), run.Stdout.end(), '\n'), 60000);
}

}  // namespace
