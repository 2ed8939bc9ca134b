# Shared by the scripts in this folder: sourced, never run on its own.

# The repository root, whatever folder the script was started from.
KELVANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export KELVANE_ROOT

# Parallel jobs for builds and test runs.
KELVANE_JOBS="$(nproc 2>/dev/null || echo 2)"
export KELVANE_JOBS

section() {
    printf '\n==== %s ====\n' "$*"
}

die() {
    printf 'error: %s\n' "$*" >&2
    exit 1
}
