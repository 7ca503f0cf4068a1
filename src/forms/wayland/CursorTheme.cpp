#include "CursorTheme.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace forms::wayland {
namespace {

// A theme is named up to its first ':', as the loader cuts its names out of a ':'-separated list.
std::string ThemeName(const std::string& name) {
    return name.substr(0, name.find(':'));
}

// One folder of the path with the theme's folder under it, "~" as HOME; nullopt where the loader
// skips the entry for want of a HOME.
std::optional<std::string> ThemeFolder(const std::string& entry, const std::string& theme, const char* home) {
    if (!entry.empty() && entry[0] == '~') {
        if (home == nullptr) return std::nullopt;
        return home + entry.substr(1) + "/" + theme;
    }
    return entry + "/" + theme;
}

// A file name put together as the loader does: one '/' before each part, whose own leading ones
// go, so even a relative folder ends up under the root.
void AddPathPart(std::string& path, const std::string& part) {
    if (path.empty() || path.back() != '/') path += '/';
    path += part.substr(std::min(part.find_first_not_of('/'), part.size()));
}

std::string IndexFile(const std::string& folder) {
    std::string path;
    AddPathPart(path, folder);
    AddPathPart(path, "");
    AddPathPart(path, "index.theme");
    return path;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}
bool IsSeparator(char c) {
    return c == ';' || c == ',';
}

// The themes a theme inherits, from every index.theme it has along the path.
std::optional<std::vector<std::string>> Parents(const std::string& theme, const std::vector<std::string>& searchPath,
                                                const char* home) {
    std::vector<std::string> parents;
    for (const std::string& entry : searchPath) {
        const std::optional<std::string> folder = ThemeFolder(entry, theme, home);
        if (!folder) continue;
        std::optional<std::vector<std::string>> named = InheritedThemes(IndexFile(*folder));
        if (!named) return std::nullopt;
        parents.insert(parents.end(), std::make_move_iterator(named->begin()), std::make_move_iterator(named->end()));
    }
    return parents;
}

}  // namespace

std::vector<std::string> CursorSearchPath(const char* xcursorPath, const char* xdgDataHome) {
    std::string path;
    if (xcursorPath != nullptr) {
        path = xcursorPath;
    } else {
        path = xdgDataHome != nullptr && xdgDataHome[0] == '/' ? xdgDataHome : "~/.local/share";
        path +=
            "/icons:~/.icons:/usr/share/icons:/usr/share/pixmaps:~/.cursors:/usr/share/cursors/xorg-x11:"
            "/usr/share/icons";
    }
    std::vector<std::string> entries;
    for (std::size_t start = 0;;) {
        const std::size_t colon = path.find(':', start);
        entries.push_back(path.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return entries;
}

std::optional<std::vector<std::string>> InheritedThemes(const std::string& indexFile) {
    // Opened without blocking and looked at first: the loader would wait forever on a pipe, and
    // read a device such as /dev/zero without end.
    const int fd = open(indexFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::vector<std::string>{};  // missing or not ours to read: the loader skips it too
    struct stat info {};
    if (fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
        close(fd);
        return std::nullopt;
    }
    if (S_ISDIR(info.st_mode)) {  // opens, but gives no line
        close(fd);
        return std::vector<std::string>{};
    }
    FILE* file = fdopen(fd, "r");
    if (file == nullptr) {
        close(fd);
        return std::nullopt;
    }
    // Line by line in pieces of the loader's own size, so that a long line is split where it
    // splits it; the first piece that reads "Inherits", blanks, "=" is the one.
    std::vector<std::string> themes;
    char line[8192];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, "Inherits", 8) != 0) continue;
        const char* at = line + 8;
        while (*at == ' ') ++at;
        if (*at != '=') continue;
        ++at;
        std::string list;
        while (*at != '\0') {
            while (IsSeparator(*at) || IsBlank(*at)) ++at;
            if (*at == '\0') break;
            if (!list.empty()) list += ':';
            while (*at != '\0' && !IsBlank(*at) && !IsSeparator(*at)) list += *at++;
        }
        // An empty list is still one name, the empty one (the folder of the path itself).
        for (std::size_t start = 0;;) {
            const std::size_t colon = list.find(':', start);
            themes.push_back(list.substr(start, colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        break;
    }
    std::fclose(file);
    return themes;
}

TThemeWalk WalkCursorTheme(const std::string& theme, const std::vector<std::string>& searchPath, const char* home) {
    // Depth first without recursion, so that a deep tree costs this walk no stack. Each theme is
    // read once; `loads` counts what the loader would load below it, which reads every mention.
    struct TFrame {
        std::string Theme;
        std::vector<std::string> Parents;
        std::size_t Next = 0;
        std::size_t Loads = 1;
    };
    std::vector<TFrame> path;
    std::set<std::string> onPath;
    std::map<std::string, std::size_t> walked;  // theme → the loads of its whole tree

    const auto enter = [&](const std::string& name) {
        std::optional<std::vector<std::string>> parents = Parents(name, searchPath, home);
        if (!parents) return false;
        path.push_back({name, std::move(*parents)});
        onPath.insert(name);
        return true;
    };
    if (!enter(ThemeName(theme))) return TThemeWalk::Unreadable;
    while (true) {
        TFrame& top = path.back();
        if (top.Next == top.Parents.size()) {
            const std::size_t loads = top.Loads;
            walked[top.Theme] = loads;
            onPath.erase(top.Theme);
            path.pop_back();
            if (path.empty()) return TThemeWalk::Ends;
            path.back().Loads += loads;
            if (path.back().Loads > kMostThemeLoads) return TThemeWalk::TooLarge;
            continue;
        }
        const std::string parent = top.Parents[top.Next++];
        if (onPath.count(parent) != 0) return TThemeWalk::Loops;
        if (const auto seen = walked.find(parent); seen != walked.end()) {
            top.Loads += seen->second;
            if (top.Loads > kMostThemeLoads) return TThemeWalk::TooLarge;
            continue;
        }
        if (path.size() >= kDeepestInheritance) return TThemeWalk::TooLarge;
        if (!enter(parent)) return TThemeWalk::Unreadable;
    }
}

std::optional<std::string> LoadableCursorTheme(const char* xcursorTheme, const std::vector<std::string>& searchPath,
                                               const char* home) {
    const std::string named = xcursorTheme != nullptr && *xcursorTheme != '\0' ? xcursorTheme : "default";
    const TThemeWalk own = WalkCursorTheme(named, searchPath, home);
    const TThemeWalk fallback = ThemeName(named) == "default" ? own : WalkCursorTheme("default", searchPath, home);
    // Whatever the named theme holds, the loader may still go on to "default": without an end
    // there, no theme at all.
    if (fallback != TThemeWalk::Ends) return std::nullopt;
    return own == TThemeWalk::Ends ? named : "default";
}

namespace {
// XCURSOR_PATH as the desktop set it, once KeepLibraryCursorsFinite has changed it.
struct TDesktopPath {
    bool Replaced = false;
    std::optional<std::string> Value;  // nullopt: it was unset
};
TDesktopPath gDesktopPath;

const char* DesktopCursorPath() {
    if (!gDesktopPath.Replaced) return std::getenv("XCURSOR_PATH");
    return gDesktopPath.Value ? gDesktopPath.Value->c_str() : nullptr;
}
}  // namespace

std::optional<std::string> LoadableCursorTheme() {
    return LoadableCursorTheme(std::getenv("XCURSOR_THEME"),
                               CursorSearchPath(DesktopCursorPath(), std::getenv("XDG_DATA_HOME")),
                               std::getenv("HOME"));
}

bool KeepLibraryCursorsFinite() {
    if (gDesktopPath.Replaced) return false;
    const char* path = std::getenv("XCURSOR_PATH");
    if (LoadableCursorTheme(nullptr, CursorSearchPath(path, std::getenv("XDG_DATA_HOME")), std::getenv("HOME")))
        return false;
    TDesktopPath desktop{true, path != nullptr ? std::optional<std::string>(path) : std::nullopt};
    if (setenv("XCURSOR_PATH", kEmptyCursorPath, 1) != 0) return false;
    gDesktopPath = std::move(desktop);
    return true;
}

}  // namespace forms::wayland
