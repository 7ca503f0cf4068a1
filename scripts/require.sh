# Sourced by ./run and ./test: installs the Debian packages named on the command line that are
# missing, with apt-get (through sudo when not root). Packages of another architecture are
# written name:arch; their architecture is added to dpkg first.
boxes_require() {
    local missing=() pkg arch sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    for pkg in "$@"; do
        if [[ $pkg == *:* ]]; then
            arch=${pkg#*:}
            if ! dpkg --print-architecture | grep -qx "$arch" &&
            ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
                "${sudo[@]}" dpkg --add-architecture "$arch"
            fi
        fi
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# What building and running the native program needs, ATK and its bridge to the accessibility
# bus included.
BOXES_NATIVE_PACKAGES=(cmake make g++ libx11-dev libpng-dev libwayland-dev wayland-protocols libxkbcommon-dev
                       libdecor-0-dev libdecor-0-plugin-1-cairo libpango1.0-dev libcairo2-dev
                       libatk1.0-dev libatk-bridge2.0-dev libdbus-1-dev)
# What the tests add: the formatting check, the test libraries, the X server with a window
# manager, XTest, the Windows build with Wine, sway with grim (and a JSON reader for its replies)
# and weston for the Wayland tests, the
# browser build in Chromium (its DevTools replies read with the same JSON reader), a session bus
# with the accessibility bus and libatspi to read what a screen reader reads, and dbus-x11, whose
# autolaunch of a session bus the tests make sure the program never sets off.
BOXES_TEST_PACKAGES=(clang-format libgtest-dev libbenchmark-dev libxtst-dev xvfb openbox x11-utils x11-xserver-utils
                     g++-mingw-w64-i686-win32 wine wine32:i386 fonts-wine sway grim nlohmann-json3-dev weston
                     emscripten nodejs chromium dbus-daemon dbus-bin dbus-x11 at-spi2-core libatspi2.0-dev)
# What ./package adds: the Windows build, dpkg-shlibdeps (dpkg-dev) and file for CPack's Debian
# package.
# The browser build: Debian's Emscripten (with its clang, lld and binaryen) and Node.js for its tools.
BOXES_PACKAGE_PACKAGES=(g++-mingw-w64-i686-win32 dpkg-dev file emscripten nodejs)
# What the tests of the packages add: the checkers of the package, its desktop entry and its
# AppStream metadata, the manual page reader, and xmllint for the scalable icon.
BOXES_PACKAGE_TEST_PACKAGES=(lintian appstream desktop-file-utils man-db unzip libxml2-utils)
