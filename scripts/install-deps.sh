#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those not installed yet.
#
#   scripts/install-deps.sh run     build and run the program
#   scripts/install-deps.sh test    everything scripts/test.sh needs
#   scripts/install-deps.sh bench   build and run the benchmarks
#
# Installing needs root: the script calls sudo itself when run by another
# user, and does nothing privileged when everything is already there.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The package list, in groups. A task takes the groups it needs below.

# Compiler and build system, and fonttools, which cuts the page's embedded
# Japanese faces down to the characters it shows.
BUILD_PACKAGES=(cmake g++ make pkg-config fonttools)
# Libraries the program itself links (the window, web view and tray come
# with their own -dev packages here; Xlib for the handler of a lost display,
# fontconfig to lend the menus the embedded Japanese face), and the image loader that lets the thumbnails decode WebP (the others come
# with the toolkit).
APP_PACKAGES=(libglib2.0-dev libbrotli-dev gsettings-desktop-schemas libgtk-3-dev libwebkit2gtk-4.1-dev
              libx11-dev libfontconfig-dev webp-pixbuf-loader)
# The desktop shell's tests and the whole program's benchmark: an X server of
# their own, a window manager, a tray host and the X tools that click, type,
# read the clipboard and look.
X_SESSION_PACKAGES=(xvfb xauth xdotool xclip trayer openbox wmctrl x11-utils imagemagick)
# Unit tests.
TEST_PACKAGES=(googletest libgtest-dev libgmock-dev
               # the wallpaper tests: gsettings, and dconf on a session bus of their own
               libglib2.0-bin dconf-gsettings-backend dconf-service dbus-daemon
               # the other desktops' own parts: Cinnamon's and MATE's schemas, Xfce's
               # settings daemon and desktop, KDE Plasma's shell with its activity
               # manager, and gjs for a stand-in of that shell in the quick tests
               cinnamon-desktop-data mate-desktop-common xfconf xfdesktop4 plasma-desktop
               kactivitymanagerd gjs
               # the Windows core: MinGW-w64 (posix threads) and Wine to run its tests
               g++-mingw-w64-x86-64-posix wine64)
# A Japanese system font, so the program runs as on a Japanese desktop (the
# page and the tray menu also bring a Japanese face of their own), and DejaVu,
# the only fonts of the tests' setup without one.
JAPANESE_FONT_PACKAGES=(fonts-vlgothic fonts-dejavu-core)
# The settings page's browser tests: headless Chromium driven by
# playwright-core from npm (tests/page).
PAGE_TEST_PACKAGES=(chromium nodejs npm)
# Benchmarks; the test build compiles them too, so they stay buildable. The
# whole program's benchmark watches the window's map events through Xlib.
BENCH_PACKAGES=(libbenchmark-dev libx11-dev)
# Fuzzing: clang with its libFuzzer and sanitizer runtimes.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

task="${1:-test}"
case "$task" in
    run) wanted=("${BUILD_PACKAGES[@]}" "${APP_PACKAGES[@]}" "${JAPANESE_FONT_PACKAGES[@]}") ;;
    bench) wanted=("${BUILD_PACKAGES[@]}" "${APP_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" "${X_SESSION_PACKAGES[@]}") ;;
    test)
        wanted=("${BUILD_PACKAGES[@]}" "${APP_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${X_SESSION_PACKAGES[@]}"
                "${BENCH_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
                "${JAPANESE_FONT_PACKAGES[@]}" "${PAGE_TEST_PACKAGES[@]}")
        ;;
    *) die "unknown task '$task' (expected run, test or bench)" ;;
esac

# Some Node.js builds (NodeSource's) bring npm with them instead of as a
# Debian package of its own; a working command then counts as installed.
provided_by_command() {
    [[ "$1" == npm ]] && command -v npm >/dev/null 2>&1
}

missing=()
for pkg in "${wanted[@]}"; do
    status="$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)"
    [[ "$status" == installed ]] || provided_by_command "$pkg" || missing+=("$pkg")
done

if [[ ${#missing[@]} -eq 0 ]]; then
    echo "All ${#wanted[@]} packages for '$task' are installed."
    exit 0
fi

echo "Missing Debian packages: ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    die "installing packages needs root; run as root or install sudo"
fi

"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
