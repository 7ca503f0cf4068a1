# Sourced by ./run and ./test: installs the Debian packages named on the command line that are
# missing, with apt-get (through sudo when not root). Packages of another architecture are
# written name:arch; their architecture is added to dpkg first.
boxes_require() {
    local missing=() pkg arch sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    for pkg in "$@"; do
        if [[ $pkg == *:* ]]; then
            arch=${pkg#*:}
            if ! dpkg --print-architecture | grep -qx "$arch" && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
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

# What building and running the native program needs.
BOXES_NATIVE_PACKAGES=(cmake make g++ libx11-dev libwayland-dev wayland-protocols libxkbcommon-dev libdecor-0-dev
                       libdecor-0-plugin-1-cairo libpango1.0-dev libcairo2-dev)
# What the tests add: the test libraries, the X server with a window manager, XTest, the
# Windows build with Wine, sway with grim for the Wayland tests, and weston, a compositor that
# leaves the title bars to its clients (where libdecor draws them).
BOXES_TEST_PACKAGES=(libgtest-dev libbenchmark-dev libxtst-dev xvfb openbox x11-utils x11-xserver-utils
                     g++-mingw-w64-i686-posix wine wine32:i386 fonts-wine sway grim libpng-dev weston)
