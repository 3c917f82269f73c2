# Sourced by scripts/run and scripts/test: installs the Debian packages the
# build, the tests and the demo need, but only those that are missing.
CORVANERF_PACKAGES=(
    cmake ninja-build g++ ccache pkg-config
    qt6-base-dev qt6-serialport-dev qt6-image-formats-plugins fonts-liberation
    # Qt Charts for the sweep view; its CMake package asks for Qt6OpenGL.
    qt6-charts-dev libqt6opengl6-dev
    xvfb xauth xdotool imagemagick python3 python3-xlib
    libbenchmark-dev stress-ng
)

corvanerf_install_deps() {
    local missing=()
    local p
    for p in "${CORVANERF_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        return 1
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

corvanerf_build() {
    local top=$1
    cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
        cmake --build "$top/build"
}
