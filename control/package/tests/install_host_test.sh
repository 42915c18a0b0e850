#!/usr/bin/env bash
# The package as an integrator meets it: install the build into a scratch
# prefix, build a host project outside the source tree against it (through
# find_package and through pkg-config), register the installed library in a
# scratch registry, and let each host create the control by its ProgID and
# run a communication test against the installed simulator on loopback.
# `ver` must read the project's version from the installed file, and the
# identification message must carry it.
#
# Then the README's own host example, taken from the README as it stands
# and built with the README's pkg-config line, must start and open the link.
# Every host runs with no environment but what the README names (and PATH,
# HOME): no LD_LIBRARY_PATH, so the installed files alone must let it start.
#
# Set by the test (control/package/CMakeLists.txt): KP_BUILD_DIR, KP_HOST_SOURCE,
# KP_README, KP_VERSION, KP_LIBDIR, KP_SOVERSION, KP_CMAKE, KP_CXX, KP_GENERATOR.
set -euo pipefail

readonly kHostRunSeconds=60      # one host run; its own wait for the result is 30 s
readonly kListenPolls=300        # simulator start: 300 looks, 0.1 s apart
readonly kPortAttempts=5
readonly kClientVersion=host01   # what the host passes to kpOpen, 6 characters

work=$(mktemp -d "${TMPDIR:-/tmp}/kavelopay-package.XXXXXX")
prefix=$work/prefix
libdir=$prefix/$KP_LIBDIR
sim_pid=""

stop_simulator() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=""
    fi
}
cleanup() {
    stop_simulator
    rm -rf "$work"
}
trap cleanup EXIT

show() { # file, title
    if [ -f "$1" ]; then
        echo "---- $2"
        tr -d '\r' <"$1" | tail -n 60
    fi
}
fail() {
    echo "FAILED: $*"
    for f in "$work"/*.out; do show "$f" "$(basename "$f")"; done
    show "$work/sim/TerminalSimulator.log" "simulator log"
    show "$work/home/KaveloPAY.log" "control log"
    exit 1
}

# The kernel's socket table: the inode of the socket listening on
# 127.0.0.1:port, or nothing.
listening_inode() {
    local hex
    hex=$(printf '%04X' "$1")
    awk -v local="0100007F:$hex" '$2 == local && $4 == "0A" { print $10; exit }' /proc/net/tcp
}
owns_socket() { # pid, inode
    local fd
    for fd in /proc/"$1"/fd/*; do
        if [ "$(readlink "$fd" 2>/dev/null)" = "socket:[$2]" ]; then return 0; fi
    done
    return 1
}
port_taken() {
    local hex
    hex=$(printf '%04X' "$1")
    awk -v suffix=":$hex" 'FNR > 1 && substr($2, length($2) - 4) == suffix { found = 1 } END { exit !found }' \
        /proc/net/tcp /proc/net/tcp6
}

# Starts the installed simulator on a free loopback port (sets port and
# sim_pid). Another test may take the port first, so a few are tried; the
# simulator counts as started once its own socket listens.
start_simulator() {
    local attempt poll inode
    for ((attempt = 1; attempt <= kPortAttempts; ++attempt)); do
        port=$((20000 + RANDOM % 12000))
        if port_taken "$port"; then continue; fi
        "$prefix/bin/KaveloPAYsimulator" --address 127.0.0.1 --port "$port" --log-dir "$work/sim" \
            >>"$work/simulator.out" 2>&1 &
        sim_pid=$!
        for ((poll = 0; poll < kListenPolls; ++poll)); do
            inode=$(listening_inode "$port")
            if [ -n "$inode" ] && owns_socket "$sim_pid" "$inode"; then
                return 0
            fi
            kill -0 "$sim_pid" 2>/dev/null || break
            sleep 0.1
        done
        stop_simulator
    done
    return 1
}

# ---------------------------------------------------------------- install
unset CMAKE_PREFIX_PATH PKG_CONFIG_PATH
"$KP_CMAKE" --install "$KP_BUILD_DIR" --prefix "$prefix" >"$work/install.out" 2>&1 || fail "cmake --install"

expected=(
    "$libdir/libKaveloPAY.so.$KP_VERSION" "$libdir/libKaveloPAY.so.$KP_SOVERSION" "$libdir/libKaveloPAY.so"
    "$libdir/libKaveloPAYloader.so.$KP_VERSION" "$libdir/libKaveloPAYloader.so.$KP_SOVERSION"
    "$libdir/libKaveloPAYloader.so"
    "$prefix/include/KaveloPAY/KaveloPayApi.h" "$prefix/include/KaveloPAY/CodeTables.h"
    "$prefix/include/KaveloPAY/Loader.h"
    "$prefix/bin/KaveloPAYregsvr" "$prefix/bin/KaveloPAYsimulator"
    "$libdir/pkgconfig/KaveloPAY.pc"
    "$libdir/cmake/KaveloPAY/KaveloPAYConfig.cmake" "$libdir/cmake/KaveloPAY/KaveloPAYConfigVersion.cmake"
)
if [ -x "$KP_BUILD_DIR/desk/KaveloPAYdesk" ]; then expected+=("$prefix/bin/KaveloPAYdesk"); fi
for f in "${expected[@]}"; do
    [ -e "$f" ] || fail "not installed: ${f#"$prefix"/}"
done
for lib in KaveloPAY KaveloPAYloader; do
    readelf -d "$libdir/lib$lib.so" | grep -qF "Library soname: [lib$lib.so.$KP_SOVERSION]" ||
        fail "lib$lib.so has not the soname lib$lib.so.$KP_SOVERSION"
done

pc_version=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --modversion KaveloPAY) || fail "pkg-config"
[ "$pc_version" = "$KP_VERSION" ] || fail "pkg-config gives version $pc_version"
echo "pkg-config --cflags --libs KaveloPAY: $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs KaveloPAY)"

# ---------------------------------------------------------------- host builds
cp -R "$KP_HOST_SOURCE" "$work/host-src"
for how in package pkg-config; do
    args=(-S "$work/host-src" -B "$work/build-$how" -G "$KP_GENERATOR" -DCMAKE_CXX_COMPILER="$KP_CXX"
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOST_FIND="$how")
    if [ "$how" = package ]; then
        "$KP_CMAKE" "${args[@]}" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure-$how.out" 2>&1 ||
            fail "configure through $how"
    else
        PKG_CONFIG_PATH=$libdir/pkgconfig "$KP_CMAKE" "${args[@]}" >"$work/configure-$how.out" 2>&1 ||
            fail "configure through $how"
    fi
    "$KP_CMAKE" --build "$work/build-$how" >"$work/build-$how.out" 2>&1 || fail "build through $how"
done

# The README's host example and its build line, from the integrators'
# section: the first C++ block and the line that builds it with pkg-config.
readme_section() {
    awk '/^## For integrators/ { on = 1; next } on && /^## / { exit } on' "$KP_README"
}
mkdir -p "$work/readme-host"
readme_section | awk '/^```cpp$/ { on = 1; next } on && /^```$/ { exit } on' >"$work/readme-host/pos.cpp"
[ -s "$work/readme-host/pos.cpp" ] || fail "README: no host example in the integrators' section"
build_line=$(readme_section | grep -m1 -E '^c\+\+ .*pkg-config --cflags --libs KaveloPAY' || true)
[ -n "$build_line" ] || fail "README: no line that builds the host example with pkg-config"
echo "README build line: $build_line"
# A prefix of one's own: PKG_CONFIG_PATH, as the README says.
(cd "$work/readme-host" && env -i PATH="$PATH" HOME="$HOME" PKG_CONFIG_PATH="$libdir/pkgconfig" \
    bash -c "$build_line") >"$work/build-readme.out" 2>&1 || fail "README host example: build"

# ---------------------------------------------------------------- registration
mkdir -p "$work/registry" "$work/home" "$work/sim"
# Only what the README names: a private registry and the home directory.
run_as_host() {
    env -i PATH="$PATH" HOME="$HOME" KAVELO_REGISTRY_DIR="$work/registry" KaveloPayocx="$work/home" "$@"
}
run_as_host "$prefix/bin/KaveloPAYregsvr" "$libdir/libKaveloPAY.so.$KP_SOVERSION" >"$work/regsvr.out" 2>&1 ||
    fail "KaveloPAYregsvr"

# ---------------------------------------------------------------- the README's host
# Its kpOpen via ethernet starts the link without connecting: nothing is
# sent before a request, so it needs no simulator.
status=0
(cd "$work/readme-host" && run_as_host timeout "$kHostRunSeconds" ./pos) >"$work/host-readme.out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "README host example did not run (exit $status)"
grep -qxF "kpOpen: 0" "$work/host-readme.out" || fail "README host example: kpOpen did not give 0"
echo "README host example: $(tr '\n' ';' <"$work/host-readme.out")"

# ---------------------------------------------------------------- each host against the simulator
# The identification message as the simulator logs it, after its frame's
# "ECR": "a", "KaveloPAY", the version padded to 7, the client version.
printf -v ident 'aKaveloPAY%-7s%s' "$KP_VERSION" "$kClientVersion"
for how in package pkg-config; do
    rm -f "$work/sim/TerminalSimulator.log"
    start_simulator || fail "the simulator did not listen on a loopback port"
    out=$work/host-$how.out
    run_as_host timeout "$kHostRunSeconds" "$work/build-$how/host" "127.0.0.1:$port" "$kClientVersion" >"$out" 2>&1 ||
        fail "host built through $how (exit $?)"
    stop_simulator
    grep -qxF "ver $KP_VERSION" "$out" || fail "host built through $how: ver is not $KP_VERSION"
    grep -aqF "ECR$ident" "$work/sim/TerminalSimulator.log" ||
        fail "host built through $how: no identification message with $KP_VERSION"
    echo "host built through $how: $(tr '\n' ';' <"$out")"
done
echo "package test passed"
