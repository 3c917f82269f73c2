# Sourced by scripts/run and scripts/test: installs the Debian packages the
# build, the tests, the demo and the package need, but only those that are
# missing. dpkg-dev and file let CPack read the package's Depends from the
# program's libraries; the other two check the menu entry and the metainfo.
CORVANERF_PACKAGES=(
    cmake ninja-build g++ ccache pkg-config
    qt6-base-dev qt6-serialport-dev qt6-image-formats-plugins fonts-liberation
    # Qt Charts for the sweep view; its CMake package asks for Qt6OpenGL.
    qt6-charts-dev libqt6opengl6-dev
    # QCustomPlot for the history window, Qt SVG for its SVG export; kst is
    # the reference its benchmark opens the same recording with.
    libqcustomplot-dev libqcustomplot2.1-qt6 qt6-svg-dev kst
    xvfb xauth xdotool imagemagick python3 python3-xlib
    libbenchmark-dev stress-ng
    # The network port tests serve a pty through ser2net.
    ser2net
    # Readings to and from an MQTT broker: libmosquitto, TLS through OpenSSL,
    # the password in the desktop's keyring; the tests' own broker and
    # certificates, and the other library in the client bench.
    libmosquitto-dev libssl-dev qtkeychain-qt6-dev mosquitto mosquitto-clients openssl libpaho-mqtt-dev
    dpkg-dev file desktop-file-utils appstream groff-base
    clang libclang-rt-dev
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

# Clang under a sanitizer takes up to 2 GB a compile: as many jobs as there
# are cores, at most 8 on a machine of this size.
corvanerf_sanitizer_jobs() {
    local cores
    cores=$(nproc)
    echo $((cores < 8 ? cores : 8))
}

# corvanerf_build_with TOP DIR FLAGS: the same project in TOP/DIR, built by
# clang with FLAGS for the compiler and the linker.
corvanerf_build_with() {
    local top=$1 dir=$2 flags=$3
    cmake -S "$top" -B "$top/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
        -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null &&
        cmake --build "$top/$dir" -j"$(corvanerf_sanitizer_jobs)"
}

# build-asan/: AddressSanitizer and UndefinedBehaviorSanitizer; undefined
# behaviour aborts instead of going on.
corvanerf_build_sanitized() {
    corvanerf_build_with "$1" build-asan \
        "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
}

# build-tsan/: ThreadSanitizer.
corvanerf_build_tsan() {
    corvanerf_build_with "$1" build-tsan "-fsanitize=thread -fno-omit-frame-pointer"
}
