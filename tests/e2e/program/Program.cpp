/*
 * Runs the scene tool, parses its output strictly into pixel writes kept in output order, and
 * caches the list by tool path. A failed run, a malformed line or empty output throws instead of
 * yielding a partial scene.
 */
#include "Program.h"

#include <charconv>
#include <map>
#include <stdexcept>
#include <string_view>

#include "Process.h"

namespace e2e {

std::vector<TSceneWrite> LoadSceneDump(const std::string& sceneDumpPath) {
    TRunResult run = RunCommand({sceneDumpPath}, {}, 120s);
    if (run.Status != 0)
        throw std::runtime_error(sceneDumpPath + " failed (" + std::to_string(run.Status) + "): " + run.Stderr);
    std::vector<TSceneWrite> writes;
    std::size_t lineNumber = 0, start = 0;
    const std::string& text = run.Stdout;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        // Without a final newline this lands one past the text's size, which still ends the loop.
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto bad = [&] {
            return std::runtime_error(sceneDumpPath + ": line " + std::to_string(lineNumber) +
                                      " is not \"x y rrggbb\": \"" + std::string(line) + "\"");
        };
        TSceneWrite write{};
        const char* p = line.data();
        const char* last = line.data() + line.size();
        auto r = std::from_chars(p, last, write.X);
        if (r.ec != std::errc() || r.ptr == last || *r.ptr != ' ') throw bad();
        r = std::from_chars(r.ptr + 1, last, write.Y);
        if (r.ec != std::errc() || r.ptr == last || *r.ptr != ' ') throw bad();
        const char* hex = r.ptr + 1;
        // Exactly six characters must remain and all must parse: "f0f0f0" passes, "f0f0f" and
        // "f0f0g0" throw.
        if (last - hex != 6) throw bad();
        r = std::from_chars(hex, last, write.Rgb, 16);
        if (r.ec != std::errc() || r.ptr != last || *hex == '+' || *hex == '-') throw bad();
        writes.push_back(write);
    }
    if (writes.empty()) throw std::runtime_error(sceneDumpPath + " wrote no pixels");
    return writes;
}

const std::vector<TSceneWrite>& SceneDump(const std::string& sceneDumpPath) {
    // Map entries stay put when others are added, so returned references remain valid. If loading
    // throws, nothing is stored and the next call runs the tool again.
    static std::map<std::string, std::vector<TSceneWrite>> dumps;
    auto found = dumps.find(sceneDumpPath);
    if (found == dumps.end()) found = dumps.emplace(sceneDumpPath, LoadSceneDump(sceneDumpPath)).first;
    return found->second;
}

void DrawFixtureFace(TImage& image) {
    // 101 by 51 from (100, 100) reaches x 200 and y 150; the smaller fill must follow, leaving a
    // one-pixel black border.
    image.FillRect(100, 100, 101, 51, 0x000000);
    image.FillRect(101, 101, 99, 49, 0x10ab20);
}

}  // namespace e2e
