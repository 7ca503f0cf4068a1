// Which cursor themes the Wayland backend hands to libwayland-cursor: the loader's own walk of
// `Inherits` lines, made over real folders of index.theme files, ends, loops or grows too large.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Files.h"
#include "forms/wayland/CursorTheme.h"

namespace {

using forms::wayland::CursorSearchPath;
using forms::wayland::InheritedThemes;
using forms::wayland::KeepLibraryCursorsFinite;
using forms::wayland::kEmptyCursorPath;
using forms::wayland::LoadableCursorTheme;
using forms::wayland::TThemeWalk;
using forms::wayland::WalkCursorTheme;

using TNames = std::vector<std::string>;

// Icon folders of a test: "a" and "b" on the search path in that order, and "home" as HOME.
class CursorThemes : public ::testing::Test {
protected:
    // `folder`/`theme`/index.theme holding `text`.
    void Theme(const std::string& folder, const std::string& theme, const std::string& text) {
        const std::string dir = dir_.PathOf(folder) + "/" + theme;
        std::filesystem::create_directories(dir);
        e2e::WriteFile(dir + "/index.theme", text);
    }
    void Theme(const std::string& theme, const std::string& text) { Theme("a", theme, text); }
    std::string Index(const std::string& folder, const std::string& theme) {
        return dir_.PathOf(folder) + "/" + theme + "/index.theme";
    }

    TNames Path() const { return {dir_.PathOf("a"), dir_.PathOf("b")}; }
    std::string Home() const { return dir_.PathOf("home"); }
    TThemeWalk Walk(const std::string& theme) { return WalkCursorTheme(theme, Path(), Home().c_str()); }
    std::optional<std::string> Loadable(const char* theme) {
        return LoadableCursorTheme(theme, Path(), Home().c_str());
    }

    e2e::TTempDir dir_{"boxes-cursor-themes-"};
};

// The first Inherits line, split as the loader splits it.
TEST_F(CursorThemes, InheritedThemesAreReadAsTheLoaderReadsThem) {
    struct TCase {
        const char* Text;
        TNames Themes;
    } const cases[] = {
        {"[Icon Theme]\nName=x\nInherits=Adwaita\n", {"Adwaita"}},
        {"Inherits = b, c;d\te  f\n", {"b", "c", "d", "e", "f"}},
        {"Inherits=b:c\n", {"b", "c"}},
        {"Inherits=b::c\n", {"b", "", "c"}},  // ':' is kept, so it leaves an empty name
        {"Inherits=\n", {""}},                // an empty list is the empty name
        {"Inherits=b\nInherits=c\n", {"b"}},  // the first line only
        {"InheritsX=b\nInherits=c\n", {"c"}},
        {" Inherits=b\n", {}},   // not at the start of the line
        {"Inherits\t=b\n", {}},  // only spaces before '='
        {"Inherits=b\r\n", {"b\r"}},
        {"[Icon Theme]\nName=no inheritance\n", {}},
        {"", {}},
    };
    for (const TCase& c : cases) {
        Theme("t", c.Text);
        EXPECT_EQ(InheritedThemes(Index("a", "t")), c.Themes) << c.Text;
    }
}

// What is not a readable file: missing and unreadable ones, and a folder, the loader passes over;
// a pipe it would wait on forever, so the theme is refused.
TEST_F(CursorThemes, FilesTheLoaderCannotReadGiveNothingAndAPipeIsRefused) {
    EXPECT_EQ(InheritedThemes(dir_.PathOf("missing/index.theme")), TNames{});
    EXPECT_EQ(Walk("missing"), TThemeWalk::Ends);

    std::filesystem::create_directories(dir_.PathOf("a/folder/index.theme"));
    EXPECT_EQ(InheritedThemes(Index("a", "folder")), TNames{});
    EXPECT_EQ(Walk("folder"), TThemeWalk::Ends);

    std::filesystem::create_directories(dir_.PathOf("a/dangling"));
    std::filesystem::create_symlink(dir_.PathOf("nowhere"), Index("a", "dangling"));
    EXPECT_EQ(Walk("dangling"), TThemeWalk::Ends);

    // Unreadable to anyone but root, who reads it as the loader does: a loop either way or none.
    Theme("locked", "Inherits=locked\n");
    ASSERT_EQ(chmod(Index("a", "locked").c_str(), 0), 0);
    EXPECT_EQ(Walk("locked"), geteuid() == 0 ? TThemeWalk::Loops : TThemeWalk::Ends);

    std::filesystem::create_directories(dir_.PathOf("a/pipe"));
    ASSERT_EQ(mkfifo(Index("a", "pipe").c_str(), 0600), 0);
    EXPECT_EQ(InheritedThemes(Index("a", "pipe")), std::nullopt);
    EXPECT_EQ(Walk("pipe"), TThemeWalk::Unreadable);
    Theme("abovepipe", "Inherits=pipe\n");
    EXPECT_EQ(Walk("abovepipe"), TThemeWalk::Unreadable);
}

TEST_F(CursorThemes, LoopsOfAnyLengthAreFoundAndTreesThatEndAreNot) {
    Theme("self", "Inherits=self\n");
    Theme("one", "Inherits=two\n");
    Theme("two", "Inherits=one\n");
    Theme("x", "Inherits=hicolor,y\n");
    Theme("y", "Inherits=z\n");
    Theme("z", "Inherits=nothing;x\n");
    // Two ways to the same theme are no loop.
    Theme("diamond", "Inherits=left;right\n");
    Theme("left", "Inherits=bottom\n");
    Theme("right", "Inherits=bottom\n");
    Theme("bottom", "Inherits=hicolor\n");
    // A theme below a loop loops too; the loop itself need not reach back to it.
    Theme("abovetwo", "Inherits=two\n");
    // An empty name is the folder of the path itself, which may inherit itself again.
    e2e::WriteFile(dir_.PathOf("a/index.theme"), "Inherits=\n");
    Theme("empty", "Inherits=\n");
    for (const char* theme : {"self", "one", "two", "x", "y", "z", "abovetwo", "empty"})
        EXPECT_EQ(Walk(theme), TThemeWalk::Loops) << theme;
    for (const char* theme : {"diamond", "left", "bottom", "hicolor"})
        EXPECT_EQ(Walk(theme), TThemeWalk::Ends) << theme;
    // A name is cut at ':' as the loader cuts it.
    EXPECT_EQ(Walk("self:other"), TThemeWalk::Loops);
    EXPECT_EQ(Walk("bottom:self"), TThemeWalk::Ends);
}

// A loop made across the folders of the path, or by an index.theme of the second folder that the
// loader reads only where the first folder's one has no Inherits line: both are found, and "~"
// entries are under HOME.
TEST_F(CursorThemes, LoopsAcrossFoldersOfThePathAreFound) {
    Theme("a", "up", "Inherits=down\n");
    Theme("b", "down", "Inherits=up\n");
    EXPECT_EQ(Walk("up"), TThemeWalk::Loops);

    Theme("a", "quiet", "[Icon Theme]\n");
    Theme("b", "quiet", "Inherits=quiet\n");
    EXPECT_EQ(Walk("quiet"), TThemeWalk::Loops);

    Theme("home", ".icons/mine", "Inherits=mine\n");
    const TNames tilde = {"~/.icons"};
    EXPECT_EQ(WalkCursorTheme("mine", tilde, Home().c_str()), TThemeWalk::Loops);
    EXPECT_EQ(WalkCursorTheme("mine", tilde, nullptr), TThemeWalk::Ends) << "without HOME the loader skips the entry";
}

// A long chain ends, up to a depth no real theme comes near; lists as long as a line holds are
// read (and no further than the loader reads a line); inheritance that multiplies is refused.
TEST_F(CursorThemes, LongChainsAndHugeListsEndAndExplodingTreesAreRefused) {
    const auto chain = [&](const std::string& prefix, std::size_t length) {
        for (std::size_t i = 0; i + 1 < length; ++i)
            Theme(prefix + std::to_string(i), "Inherits=" + prefix + std::to_string(i + 1) + "\n");
        Theme(prefix + std::to_string(length - 1), "[Icon Theme]\n");
    };
    chain("c", forms::wayland::kDeepestInheritance);
    EXPECT_EQ(Walk("c0"), TThemeWalk::Ends);
    chain("d", forms::wayland::kDeepestInheritance + 1);
    EXPECT_EQ(Walk("d0"), TThemeWalk::TooLarge);

    std::string list = "Inherits=";
    for (int i = 0; i < 1500; ++i) list += "n" + std::to_string(i) + ";";
    ASSERT_LT(list.size(), 8191u);
    Theme("huge", list + "\n");
    EXPECT_EQ(InheritedThemes(Index("a", "huge"))->size(), 1500u);
    EXPECT_EQ(Walk("huge"), TThemeWalk::Ends);
    // Past the loader's line of 8191 characters a name is not read, so this loop is none.
    Theme("cut", "Inherits=" + std::string(9000, ';') + "cut\n");
    EXPECT_EQ(InheritedThemes(Index("a", "cut")), TNames{""});
    EXPECT_EQ(Walk("cut"), TThemeWalk::Ends);
    // Each theme names the next twice: 2^20 loads of 21 themes.
    for (int i = 0; i < 20; ++i) {
        const std::string next = "e" + std::to_string(i + 1);
        Theme("e" + std::to_string(i), "Inherits=" + next + "," + next + "\n");
    }
    EXPECT_EQ(Walk("e0"), TThemeWalk::TooLarge);
    EXPECT_EQ(Walk("e10"), TThemeWalk::Ends) << "2^10 loads";
}

// What the backend loads: the named theme, else "default" when the named one loops, else none;
// "default" has to end in any case, as the loader turns to it when a theme has no cursor.
TEST_F(CursorThemes, TheThemeLoadedIsOneWhoseWholeWalkEnds) {
    Theme("fine", "Inherits=hicolor\n");
    Theme("one", "Inherits=two\n");
    Theme("two", "Inherits=one\n");
    EXPECT_EQ(Loadable(nullptr), "default") << "no default theme at all: the loader's own arrow";
    EXPECT_EQ(Loadable(""), "default");
    EXPECT_EQ(Loadable("fine"), "fine");
    EXPECT_EQ(Loadable("one"), "default");
    EXPECT_EQ(Loadable("missing"), "missing");

    Theme("default", "[Icon Theme]\nInherits=default\n");
    EXPECT_EQ(Loadable(nullptr), std::nullopt);
    EXPECT_EQ(Loadable(""), std::nullopt);
    EXPECT_EQ(Loadable("fine"), std::nullopt);
    EXPECT_EQ(Loadable("one"), std::nullopt);

    Theme("default", "Inherits=fine\n");
    EXPECT_EQ(Loadable(nullptr), "default");
    EXPECT_EQ(Loadable("fine"), "fine");
    Theme("fine", "Inherits=default\n");
    EXPECT_EQ(Loadable("fine"), std::nullopt);
}

// libdecor loads "default" whatever the desktop names: the path is emptied for it only where that
// one does not end, and the program's own choice is still made from the desktop's path.
TEST_F(CursorThemes, LibraryLoadsGetAPathWithNoThemesOnlyWhereDefaultLoops) {
    struct TRestore {
        std::optional<std::string> Path, Theme;
        static std::optional<std::string> Get(const char* name) {
            const char* value = std::getenv(name);
            return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        }
        static void Put(const char* name, const std::optional<std::string>& value) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
        ~TRestore() {
            Put("XCURSOR_PATH", Path);
            Put("XCURSOR_THEME", Theme);
        }
    } restore{TRestore::Get("XCURSOR_PATH"), TRestore::Get("XCURSOR_THEME")};
    const std::string path = dir_.PathOf("a") + ":" + dir_.PathOf("b");
    setenv("XCURSOR_PATH", path.c_str(), 1);
    setenv("XCURSOR_THEME", "fine", 1);
    Theme("fine", "Inherits=hicolor\n");
    Theme("b", "default", "Inherits=fine\n");
    EXPECT_FALSE(KeepLibraryCursorsFinite());
    EXPECT_EQ(std::string(std::getenv("XCURSOR_PATH")), path);
    EXPECT_EQ(LoadableCursorTheme(), "fine");

    Theme("b", "default", "Inherits=fine;default\n");
    EXPECT_TRUE(KeepLibraryCursorsFinite());
    EXPECT_EQ(std::string(std::getenv("XCURSOR_PATH")), kEmptyCursorPath);
    EXPECT_EQ(WalkCursorTheme("default", CursorSearchPath(kEmptyCursorPath, nullptr), nullptr), TThemeWalk::Ends);
    EXPECT_EQ(LoadableCursorTheme(), std::nullopt) << "chosen from the desktop's path, where default loops";
    Theme("b", "default", "Inherits=fine\n");
    EXPECT_EQ(LoadableCursorTheme(), "fine");
    EXPECT_FALSE(KeepLibraryCursorsFinite()) << "once is enough";
    EXPECT_EQ(std::string(std::getenv("XCURSOR_PATH")), kEmptyCursorPath);
}

TEST(CursorSearchPath, IsTheLoadersOwnPath) {
    const TNames standard = {
        "~/.icons",        "/usr/share/icons", "/usr/share/pixmaps", "~/.cursors", "/usr/share/cursors/xorg-x11",
        "/usr/share/icons"};
    const auto with = [&](const std::string& first) {
        TNames path = standard;
        path.insert(path.begin(), first);
        return path;
    };
    EXPECT_EQ(CursorSearchPath(nullptr, nullptr), with("~/.local/share/icons"));
    EXPECT_EQ(CursorSearchPath(nullptr, "/data"), with("/data/icons"));
    EXPECT_EQ(CursorSearchPath(nullptr, "relative"), with("~/.local/share/icons"));
    EXPECT_EQ(CursorSearchPath(nullptr, ""), with("~/.local/share/icons"));
    EXPECT_EQ(CursorSearchPath("/x:~/y", "/data"), (TNames{"/x", "~/y"}));
    EXPECT_EQ(CursorSearchPath("", nullptr), TNames{""});
    EXPECT_EQ(CursorSearchPath(":/x:", nullptr), (TNames{"", "/x", ""}));
}

}  // namespace
