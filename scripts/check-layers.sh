#!/usr/bin/env bash
# Keeps the layers of src/ as they are meant to be: each folder includes only the folders
# below it. Tests and benchmarks may include anything.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: the folders its files may include besides its own.
declare -A allowed=(
    [common]=""
    [screen]="common"
    [pointer]="common"
    [raster]="common"
    [trail]="common pointer raster"
    [rings]="common pointer raster"
    [overlay]="common pointer raster rings screen trail"
    [main]="common overlay pointer raster rings screen trail"
)
# Single headers a folder may not include even though their folder is allowed: the overlay
# reads the history but never starts, steps or stops the sampler.
forbidden=("overlay pointer/sampler.h")

status=0
for dir in src/*/; do
    folder=$(basename "$dir")
    if [[ ! -v allowed[$folder] ]]; then
        echo "layers: src/$folder has no place in the layers (add it to scripts/check-layers.sh)"
        status=1
        continue
    fi
    while IFS=: read -r file line header; do
        target=${header%%/*}
        [[ "$target" == "$folder" ]] && continue
        ok=0
        for a in ${allowed[$folder]}; do
            [[ "$target" == "$a" ]] && ok=1
        done
        for rule in "${forbidden[@]}"; do
            [[ "$rule" == "$folder $header" ]] && ok=0
        done
        if [[ $ok -eq 0 ]]; then
            echo "layers: $file:$line includes \"$header\", which src/$folder may not include"
            status=1
        fi
    done < <(grep -rnoE '^#include "[a-z]+/[^"]+"' "$dir" | sed -E 's/#include "([^"]+)"/\1/')
done
[[ $status -eq 0 ]] && echo "layers: every include of src/ keeps to its layer"
exit $status
