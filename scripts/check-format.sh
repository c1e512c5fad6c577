#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what the committed .clang-format makes of it, and
# names the files. Debian's clang-format (the version that formatted the tree) is installed when
# missing: other versions lay some constructs out differently.
set -euo pipefail
cd "$(dirname "$0")/.."
WITH_FORMAT=1 bash scripts/install-deps.sh
unformatted=()
while IFS= read -r file; do
    clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done < <(git ls-files '*.cpp' '*.h')
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "Not formatted by .clang-format (run clang-format -i on them):"
    printf '  %s\n' "${unformatted[@]}"
    exit 1
fi
echo "Every C++ file is formatted."
