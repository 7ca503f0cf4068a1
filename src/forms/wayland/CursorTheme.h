// Which cursor theme may be handed to libwayland-cursor. Its loader follows a theme's `Inherits`
// lines by recursion with no memory of the themes it has been through: themes that inherit each
// other, or a `default` theme that says `Inherits=default` (the theme it loads when none is
// named), recurse until the stack runs out and the program dies. So the same walk is made here
// first, over the same files in the same way, and a theme is loaded only when it ends.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace forms::wayland {

// How the loader's walk of one theme would go.
enum class TThemeWalk {
    Ends,        // every theme it reaches inherits a finite tree
    Loops,       // some theme inherits itself, through any number of others
    TooLarge,    // it would load more themes, or nest them deeper, than any real theme needs
    Unreadable,  // an index.theme that is not a file or folder (a pipe would block the loader)
};

// Where the loader looks for themes, folder by folder, as it reads the environment: XCURSOR_PATH
// as it is, else $XDG_DATA_HOME/icons (~/.local/share/icons when that is not an absolute path),
// ~/.icons, /usr/share/icons, /usr/share/pixmaps, ~/.cursors, /usr/share/cursors/xorg-x11 and
// /usr/share/icons again. Entries are kept as the loader keeps them: "~" not yet expanded, empty
// ones (they mean the root folder) included.
std::vector<std::string> CursorSearchPath(const char* xcursorPath, const char* xdgDataHome);

// The themes a theme's index.theme names on its first `Inherits` line, as the loader reads them:
// separated by ';', ',', ':', blanks or tabs, an empty name where ':' leaves one. Nothing when there
// is no such line; nullopt when the file is neither missing nor a regular file or a folder.
std::optional<std::vector<std::string>> InheritedThemes(const std::string& indexFile);

// The limits on a walk: beyond them a theme is refused, as the loader would spend its stack or
// thousands of folder reads on it.
inline constexpr std::size_t kMostThemeLoads = 10000;  // every theme it loads, once per mention
inline constexpr std::size_t kDeepestInheritance = 256;

// The loader's walk from `theme` over `searchPath` (entries starting with "~" under `home`, or
// skipped without one). A theme's inheritance is taken from every index.theme it has on the path,
// not only from the first the loader reads, so that no version of the loader finds a loop that
// this walk missed.
TThemeWalk WalkCursorTheme(const std::string& theme, const std::vector<std::string>& searchPath, const char* home);

// The theme name to hand to wl_cursor_theme_load for the desktop's XCURSOR_THEME (null or empty:
// "default"), or nullopt to load none and leave the pointer to the compositor. The loader turns to
// "default" when the named theme gives no cursor, so that one has to end too; a named theme that
// does not end gives way to "default" when that one does.
std::optional<std::string> LoadableCursorTheme(const char* xcursorTheme, const std::vector<std::string>& searchPath,
                                               const char* home);

// The same for this process's environment: XCURSOR_THEME, XCURSOR_PATH (as the desktop set it,
// before KeepLibraryCursorsFinite), XDG_DATA_HOME and HOME.
std::optional<std::string> LoadableCursorTheme();

// A search path that holds no theme: nothing can be under a file that is not a folder. The
// loader finds no cursor there and takes the few it has built in.
inline constexpr const char* kEmptyCursorPath = "/dev/null";

// For libdecor's frames, which load a theme themselves for their edges: the one the desktop's
// settings portal names, else "default", whatever XCURSOR_THEME says (libdecor 0.1 reads no
// XCURSOR_ variable). Where "default" does not end along the search path, this points the
// process's XCURSOR_PATH at kEmptyCursorPath, so that their loads end at once with the loader's
// own cursors; the program's own choice is still made from the path the desktop set. Called
// before libdecor starts. True when it changed the environment.
bool KeepLibraryCursorsFinite();

}  // namespace forms::wayland
