#!/usr/bin/env bash
# Every C++ file of the repository as .clang-format wants it; a file that
# would change fails the stage. Run it alone with: scripts/test.d/07-format.sh
# (fix with: clang-format-19 -i <file>).
set -euo pipefail
cd "$(dirname "$0")/../.."

format=${CLANG_FORMAT:-clang-format-19}
mapfile -t files < <(find src tests bench fuzz cmake -type f \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null | sort)
echo "format: ${#files[@]} files"
"$format" --dry-run -Werror "${files[@]}"
