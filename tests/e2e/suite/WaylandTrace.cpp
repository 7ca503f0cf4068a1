#include "WaylandTrace.h"

#include <regex>
#include <sstream>

namespace e2e::suite {
namespace {

// "[1234567.890]  -> wl_surface@11.attach(wl_buffer@25, 0, 0)": a time stamp in brackets (and,
// in later versions of libwayland, a queue's name in braces), then the message.
const std::regex kTraceLine(R"(^\[\s*\d+\.\d+\].*)");
const std::regex kMainSurface(R"(-> xdg_wm_base@\d+\.get_xdg_surface\(new id xdg_surface@\d+, wl_surface@(\d+)\))");

}  // namespace

int MainSurfaceAttaches(const std::string& trace) {
    std::smatch found;
    if (!std::regex_search(trace, found, kMainSurface)) return 0;
    const std::string attach = "-> wl_surface@" + found[1].str() + ".attach(";
    int attaches = 0;
    for (std::size_t at = trace.find(attach); at != std::string::npos; at = trace.find(attach, at + 1)) ++attaches;
    return attaches;
}

std::string WithoutTrace(const std::string& log) {
    std::istringstream in(log);
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (!std::regex_match(line, kTraceLine)) out += line + "\n";
    return out;
}

}  // namespace e2e::suite
