# The one configuration of build/, sourced by everything that builds there
# (test.sh, run.sh, bench.sh): the same generator, build type, flags and
# compiler launcher for all of them, so what one of them built the others
# find built, and `ninja` after it has nothing more to do.
#   . scripts/configure.sh && configure_build
# It needs nothing installed but CMake and Ninja (setup.sh puts them there).

# ccache speeds a developer's rebuilds (CI starts with an empty cache). The
# precompiled headers need its pch sloppiness, unless the user set their own;
# it is exported, so the build after the configuration has it too.
build_launcher=()
if command -v ccache >/dev/null 2>&1; then
  build_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
fi
# Debug information as line tables only (-g1): a backtrace still names every
# function, file and line, while the build takes about a third less time and
# the objects a third of the space. A developer who wants variables in the
# debugger configures a build folder of their own without these two flags.
build_optimised="-O2 -g1 -DNDEBUG"
build_source="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# configure_build: configures (or configures again) build/ under the source tree.
configure_build() {
  cmake -S "$build_source" -B "$build_source/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${build_launcher[@]}" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$build_optimised" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$build_optimised" >/dev/null
}
