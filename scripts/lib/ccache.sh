# Sourced by the build scripts: every build goes through ccache, so a fresh
# clone on a machine that has built the same code before compiles little.
# Paths are taken relative to the clone and the build folder's own name is
# not hashed, so a clone in another folder hits what any other clone cached.
# The cache lives in the user's cache folder, bounded in size.
fw_ccache_args=()
if command -v ccache >/dev/null; then
  export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
  export CCACHE_COMPRESS=1
  fw_ccache_args=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# A unity batch names its sources by their absolute paths, so what one
# clone cached would not serve a clone in another folder. Named from the
# clone's root instead (every target has it on its include path), the
# batches read the same in every clone. CMake writes them anew only when it
# configures again, with the same files in them.
fw_relocate_unity() {
  local build=$1
  find "$build" -path '*/Unity/unity_*.cxx' -print0 |
    xargs -0 -r sed -i "s|^#include \"$PWD/|#include \"|"
}
