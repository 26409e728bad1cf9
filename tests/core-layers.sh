#!/usr/bin/env bash
# The core's folders are layers, each a role, in this order: a file may include the public
# headers (include/), headers of its own folder, and headers of the folders before its own,
# never of a folder after it. So the vector searches know nothing of text, the rules nothing of
# sinks, the store nothing of the scans that use it.
set -euo pipefail
core="$1"
layers=(platform vector text reader rules sink store scan api)
status=0
for index in "${!layers[@]}"; do
    folder="${layers[$index]}"
    [ -d "$core/$folder" ] || { echo "no folder $folder/ in $core" >&2; status=1; continue; }
    later=("${layers[@]:$((index + 1))}")
    [ ${#later[@]} -gt 0 ] || continue
    pattern="#include \"($(IFS='|'; echo "${later[*]}"))/"
    if grep -n -E "$pattern" "$core/$folder"/* >&2; then
        echo "$folder/ includes a later layer (${later[*]})" >&2
        status=1
    fi
done
# Every file of the core lies in a layer or in include/.
for path in "$core"/*; do
    name="$(basename "$path")"
    case " ${layers[*]} include CMakeLists.txt " in
    *" $name "*) ;;
    *) echo "$name lies outside the layers" >&2; status=1 ;;
    esac
done
[ "$status" -eq 0 ] && echo "core layers: ${layers[*]}, each including only those before it"
exit "$status"
