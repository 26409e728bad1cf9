#!/usr/bin/env bash
# The program as users get it: installed into a staging root as a package would install it,
# packaged as three .debs (skerrow, libskerrow1 and libskerrow-dev, each holding its own files
# and checked by lintian, skerrow's with its licence) and as a portable archive, and run in a
# real X server: the installed program by an unprivileged user and by root, whose files both go
# to their data folders and never beside the program, though root could write there; the
# portable archive and the program copied into a folder of the user's, whose files go beside
# them. The example program of examples/cpp is built against the two library packages unpacked.
# Where the build has the Python module (WITH-PYTHON is 1), its package, python3-skerrow, is held
# to the same and its installed module imported and run on the library.
#
# Usage: install-and-package.sh BUILD-FOLDER WINDOW-MANAGER-CONFIG [WITH-PYTHON]
set -euo pipefail

build=$1
wm_config=$2
with_python=${3:-0}

work=$(mktemp -d)
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/xsession.sh"
require_tools cmake cpack dpkg-deb dpkg-shlibdeps dpkg-gensymbols dpkg-architecture lintian \
    desktop-file-validate appstreamcli man file setpriv Xvfb openbox xdotool xclip xwininfo xprop \
    cmp stat objdump nm pkg-config c++ ninja
source_folder="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# Anybody may walk into the test's folder; what lies in it decides who may write what.
chmod 755 "$work"

### The installed tree.

targets=(skerrow skerrow-scan libskerrow skerrow-icons skerrow-compressed-files)
[ "$with_python" != 1 ] || targets+=(skerrow_python)
cmake --build "$build" --target "${targets[@]}" >"$work/build.log" 2>&1 || fail "the build failed"
root="$work/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 \
    || fail "the install failed"

app_id=org.skerrow.Skerrow
expected=(
    usr/bin/skerrow
    usr/bin/skerrow-scan
    usr/share/applications/$app_id.desktop
    usr/share/metainfo/$app_id.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/$app_id.svg
    usr/share/man/man1/skerrow.1.gz
    usr/share/man/man1/skerrow-scan.1.gz
    usr/share/doc/skerrow/copyright
    usr/share/doc/skerrow/changelog.gz
    usr/share/skerrow/installed
)
for size in 16 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x$size/apps/$app_id.png")
done
for path in "${expected[@]}"; do
    [ -f "$root/$path" ] || fail "not installed: /$path"
done
for program in skerrow skerrow-scan; do
    [ "$(stat -c %a "$root/usr/bin/$program")" = 755 ] || fail "/usr/bin/$program is not 0755"
    file -b "$root/usr/bin/$program" | grep -q '^ELF' || fail "/usr/bin/$program is no program"
done
for size in 16 32 48 64 128 256; do
    image="$root/usr/share/icons/hicolor/${size}x$size/apps/$app_id.png"
    file -b "$image" | grep -q "PNG image data, $size x $size," \
        || fail "$image: $(file -b "$image")"
done
file -b "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg" | grep -q 'SVG' \
    || fail "the scalable icon is no SVG"

desktop="$root/usr/share/applications/$app_id.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate: $desktop"
grep -qx "Icon=$app_id" "$desktop" || fail "the menu entry does not name the icon"
grep -qx "Exec=skerrow" "$desktop" || fail "the menu entry does not start skerrow"
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate: $metainfo"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" \
    || fail "the metadata does not name the menu entry"
grep -q "<project_license>MIT</project_license>" "$metainfo" \
    || fail "the metadata does not name the MIT licence"
startup_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ -n "$startup_class" ] || fail "the menu entry names no StartupWMClass"

pages=("$root"/usr/share/man/man*/*)
for page in "${pages[@]}"; do
    # man -l says what it cannot render; a page that renders is quiet on standard error.
    MANWIDTH=80 man --warnings -l "$page" >"$work/page.txt" 2>"$work/man.log" \
        || fail "man -l $page"
    [ ! -s "$work/man.log" ] || fail "man -l $page: $(cat "$work/man.log")"
    name=$(basename "$page" | sed 's/\.[1-8]\.gz$//')
    grep -q "^NAME" "$work/page.txt" || fail "$page has no NAME section"
    grep -q "^ *$name " "$work/page.txt" || fail "$page does not name $name"
done
echo "installed tree: ${#expected[@]} files checked, ${#pages[@]} manual page(s) rendered"

### The packages.

cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 \
    || fail "cpack failed"
# Exactly one of each: the path of the .deb of package $1.
the_deb() {
    local debs=("$work"/packages/"$1"_*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single $1 .deb: ${debs[*]}"
    echo "${debs[0]}"
}
deb=$(the_deb skerrow)
library_deb=$(the_deb libskerrow1)
development_deb=$(the_deb libskerrow-dev)
archives=("$work"/packages/skerrow-*.tar.gz)
[ ${#archives[@]} -eq 1 ] && [ -f "${archives[0]}" ] || fail "no single .tar.gz: ${archives[*]}"
version=$(dpkg-deb -f "$deb" Version)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=usr/lib/$multiarch

# Checks that the package $1 holds exactly the files and links named after it, in any folders.
check_package_files() {
    local package=$1
    shift
    dpkg-deb -c "$package" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort \
        >"$work/package-files"
    printf '%s\n' "$@" | sort >"$work/expected-files"
    diff "$work/expected-files" "$work/package-files" >"$work/files.diff" \
        || fail "$(basename "$package") holds other files than it should (< missing, > extra):
$(cat "$work/files.diff")"
}
check_package_files "$deb" "${expected[@]}" usr/share/lintian/overrides/skerrow
check_package_files "$library_deb" "$libdir/libskerrow.so.1" "$libdir/libskerrow.so.$version" \
    usr/share/doc/libskerrow1/copyright usr/share/doc/libskerrow1/changelog.gz \
    usr/share/lintian/overrides/libskerrow1
# The CMake package's file of imported locations is named for the build's configuration.
configuration=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" \
    | tr '[:upper:]' '[:lower:]')
headers=()
for header in "$source_folder"/include/skerrow/*.h; do
    headers+=("usr/include/skerrow/$(basename "$header")")
done
check_package_files "$development_deb" "${headers[@]}" "$libdir/libskerrow.so" \
    "$libdir/cmake/Skerrow/SkerrowConfig.cmake" "$libdir/cmake/Skerrow/SkerrowConfigVersion.cmake" \
    "$libdir/cmake/Skerrow/SkerrowTargets.cmake" \
    "$libdir/cmake/Skerrow/SkerrowTargets-${configuration:-noconfig}.cmake" \
    "$libdir/pkgconfig/skerrow.pc" \
    usr/share/doc/libskerrow-dev/copyright usr/share/doc/libskerrow-dev/changelog.gz
echo "packages: skerrow, libskerrow1 and libskerrow-dev hold their own files"

for package in "$deb" "$library_deb" "$development_deb"; do
    for field in Maintainer Section Description; do
        [ -n "$(dpkg-deb -f "$package" "$field")" ] \
            || fail "$(basename "$package") has no $field"
    done
done
# Found by dpkg-shlibdeps: the Qt libraries the programs link. Not the library's package: the
# programs link the core itself.
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' \
    || fail "the package does not depend on Qt Widgets: $(dpkg-deb -f "$deb" Depends)"
# Named by the build: Qt's Wayland platform plugin, which no program links.
dpkg-deb -f "$deb" Depends | grep -qE '(^|, )qt6-wayland(,|$)' \
    || fail "the package does not depend on qt6-wayland: $(dpkg-deb -f "$deb" Depends)"
if dpkg-deb -f "$deb" Depends | grep -q libskerrow; then
    fail "skerrow depends on the library's packages: $(dpkg-deb -f "$deb" Depends)"
fi
for program in skerrow skerrow-scan; do
    if objdump -p "$root/usr/bin/$program" | grep -q 'NEEDED.*libskerrow'; then
        fail "$program loads libskerrow"
    fi
done

# The library's package: the libraries it loads, as dpkg-shlibdeps finds them; what programs
# built against it depend on (shlibs, and symbols covering every symbol it exports); the loader
# cache brought up to date by a trigger, with no scripts of its own.
[ "$(dpkg-deb -f "$library_deb" Section)" = libs ] || fail "libskerrow1 is not in section libs"
dpkg-deb -f "$library_deb" Depends | grep -q '^libc6 ' \
    || fail "libskerrow1 does not depend on libc6: $(dpkg-deb -f "$library_deb" Depends)"
dpkg-deb -e "$library_deb" "$work/library-control"
[ "$(ls "$work/library-control")" = "$(printf 'control\nmd5sums\nshlibs\nsymbols\ntriggers')" ] \
    || fail "libskerrow1's control files: $(ls "$work/library-control")"
[ "$(cat "$work/library-control/shlibs")" = "libskerrow 1 libskerrow1 (>= $version)" ] \
    || fail "libskerrow1's shlibs: $(cat "$work/library-control/shlibs")"
grep -qx 'activate-noawait ldconfig' "$work/library-control/triggers" \
    || fail "libskerrow1 does not activate the ldconfig trigger"
mkdir -p "$work/library-root" "$work/symbols-check/debian"
dpkg-deb -x "$library_deb" "$work/library-root"
touch "$work/symbols-check/debian/control"
(cd "$work/symbols-check" && dpkg-gensymbols -c4 -plibskerrow1 -v"$version" \
    -e"$work/library-root/$libdir/libskerrow.so.$version" \
    -I"$work/library-control/symbols" -O/dev/null) >"$work/symbols.log" 2>&1 \
    || fail "libskerrow1's symbols file does not match what the library exports:
$(cat "$work/symbols.log")"

[ "$(dpkg-deb -f "$development_deb" Section)" = libdevel ] \
    || fail "libskerrow-dev is not in section libdevel"
[ "$(dpkg-deb -f "$development_deb" Depends)" = "libskerrow1 (= $version)" ] \
    || fail "libskerrow-dev's Depends: $(dpkg-deb -f "$development_deb" Depends)"

# The licence: the copyright file in Debian's machine-readable format, naming the MIT licence
# (Expat, as the format calls it) with the whole text of LICENSE; the same in every package.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/skerrow/copyright >"$work/copyright" \
    || fail "the package has no copyright file"
head -1 "$work/copyright" \
    | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    || fail "the copyright file is not in the machine-readable format"
grep -qx 'License: Expat' "$work/copyright" || fail "the copyright file names no MIT licence"
licence_text="$source_folder/LICENSE"
sed -n '/^Permission is hereby granted/,$p' "$licence_text" | sed 's/^$/./; s/^/ /' \
    >"$work/licence-lines"
sed -n '/^ Permission is hereby granted/,$p' "$work/copyright" | sed 's/ *$//' \
    >"$work/copyright-lines"
cmp -s "$work/licence-lines" "$work/copyright-lines" \
    || fail "the copyright file's licence differs from LICENSE: $(diff "$work/licence-lines" "$work/copyright-lines" | head -5)"
if grep -qi 'no such permission\|not yet chosen' "$work/copyright"; then
    fail "the copyright file still withholds permission"
fi
for package in libskerrow1 libskerrow-dev; do
    dpkg-deb --fsys-tarfile "$(the_deb "$package")" \
        | tar -xO "./usr/share/doc/$package/copyright" | cmp -s - "$work/copyright" \
        || fail "$package's copyright file is not skerrow's"
done

# lintian, pedantic and informational tags included, finds nothing in any of the packages;
# where a tag is wrong for us, the package's override says why.
for package in "$deb" "$library_deb" "$development_deb"; do
    lintian --fail-on error --tag-display-limit 0 --pedantic -I "$package" \
        >"$work/lintian.log" 2>&1 \
        || fail "lintian on $(basename "$package"): $(cat "$work/lintian.log")"
    if grep -E '^[A-Z]: ' "$work/lintian.log"; then
        fail "lintian finds fault with $(basename "$package")"
    fi
done
echo "lintian on the three packages: nothing to report"

# The example program, built and run against the library's two packages unpacked.
dpkg-deb -x "$development_deb" "$work/library-root"
bash "$source_folder/tests/library/build-example.sh" "$source_folder" \
    --root "$work/library-root" /usr || fail "the example against the packages"

# The archive takes the window and the scanner with what they need, but not what only an
# installed copy has, nor the library and its development files.
tar -tzf "${archives[0]}" >"$work/archive.txt"
if grep -q 'skerrow/installed$\|lintian' "$work/archive.txt"; then
    fail "the portable archive carries the marker of an installed copy"
fi
if grep -E '/(lib|include)/|\.so|cmake|pkgconfig' "$work/archive.txt"; then
    fail "the portable archive carries the library or its development files"
fi

# The Python module's package, where the build has the module: its own files, a dependency on
# the library's package of the very same version (the module links libskerrow.so.1) and on the
# Python it was built for, not on skerrow; nothing at all for lintian to say; and the module of
# the installed tree imports and scans, with the library beside it.
if [ "$with_python" = 1 ]; then
    python_deb=$(the_deb python3-skerrow)
    python_version=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    module_files=(__init__.py _skerrow.pyi py.typed)
    module_files+=("$(basename "$(find "$root/usr/lib" -path '*/dist-packages/skerrow/_skerrow*.so')")")
    check_package_files "$python_deb" "${module_files[@]/#/usr/lib/python3/dist-packages/skerrow/}" \
        usr/share/doc/python3-skerrow/copyright usr/share/doc/python3-skerrow/changelog.gz
    [ "$(dpkg-deb -f "$python_deb" Section)" = python ] || fail "python3-skerrow is not in section python"
    python_depends=$(dpkg-deb -f "$python_deb" Depends)
    grep -qE "(^|, )libskerrow1 \(= $version\)(,|$)" <<<"$python_depends" \
        || fail "python3-skerrow does not depend on libskerrow1 (= $version): $python_depends"
    grep -qE "(^|, )python3 \(>= $python_version~\)(,|$)" <<<"$python_depends" \
        || fail "python3-skerrow does not depend on Python $python_version: $python_depends"
    if grep -qE '(^|, )skerrow( |,|$)' <<<"$python_depends"; then
        fail "python3-skerrow depends on skerrow: $python_depends"
    fi
    objdump -p "$root/usr/lib/python3/dist-packages/skerrow/${module_files[3]}" \
        | grep -q 'NEEDED *libskerrow\.so\.1$' || fail "the module does not link libskerrow.so.1"
    dpkg-deb --fsys-tarfile "$python_deb" \
        | tar -xO ./usr/share/doc/python3-skerrow/copyright | cmp -s - "$work/copyright" \
        || fail "python3-skerrow's copyright file is not skerrow's"
    lintian --fail-on error --tag-display-limit 0 --pedantic -I "$python_deb" \
        >"$work/lintian-python.log" 2>&1 || fail "lintian: $(cat "$work/lintian-python.log")"
    if grep -E '^[A-Z]: ' "$work/lintian-python.log"; then
        fail "lintian finds fault with $(basename "$python_deb")"
    fi
    module_dir=$(dirname "$(find "$root/usr/lib" -path '*/dist-packages/skerrow/__init__.py')")
    library_dir=$(dirname "$(find "$root/usr/lib" -name 'libskerrow.so.1')")
    found=$(PYTHONPATH="$(dirname "$module_dir")" LD_LIBRARY_PATH="$library_dir" /usr/bin/python3 \
        -c 'import skerrow; print(skerrow.scan("write to jo@example.com"))') \
        || fail "the installed skerrow module does not import"
    [ "$found" = "['jo@example.com']" ] || fail "the installed skerrow module found $found"
    echo "python3-skerrow: lintian has nothing to say; the installed module scans"
fi

### The installed program, run by a user who cannot write its folder.

if [ "$(id -u)" -eq 0 ]; then
    user=nobody
    as_user=(setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups)
else
    # Without root, the test's user runs it, from a folder made read-only.
    user=$(id -un)
    as_user=()
    chmod a-w "$root/usr/bin"
fi
home="$work/home"
mkdir -m 700 "$home" "$work/elsewhere" "$work/user-runtime"
[ "$(id -u)" -ne 0 ] || chown nobody "$home" "$work/elsewhere" "$work/user-runtime"

start_x_session "$wm_config"
printf 'Write to user@example.com, or\r\ninfo@example.org\r\nthanks' >"$work/clipboard.txt"
serve_clipboard "$work/clipboard.txt"
chmod 644 "$work/clipboard.txt"

# Runs the program $1 as the user, from a working directory of that user's own, with a home
# folder of the test's and no XDG_DATA_HOME: the data folder is ~/.local/share.
start_as_user() {
    (cd "$work/elsewhere" && exec "${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$home" \
        XDG_RUNTIME_DIR="$work/user-runtime" DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb "$1") >"$work/program.log" 2>&1 &
    program_pid=$!
    pids+=("$program_pid")
}

# One clipboard scan with the program $1: the completion message, and no other box after it.
# Keeps the class of the main window's WM_CLASS in window_class.
scan_clipboard_with() {
    start_as_user "$1"
    wait_for_main_window
    window_class=$(xprop -id "$main" WM_CLASS | sed -n 's/.*= "[^"]*", "\([^"]*\)"$/\1/p')
    click_do_clipboard
    answer_message_box
    sleep 1
    only_main_window_shown || fail "a second message box (an error) after the completion message"
    click_close_box
}

printf 'user@example.com::info@example.org::\r\n' >"$work/expected-results"
{ cat "$work/clipboard.txt"; printf '\r\n'; } >"$work/expected-staging"

# Checks the results and staging files in folder $1.
check_files_in() {
    cmp "$1/EmailsFoundFile.txt" "$work/expected-results" \
        || fail "results file: $(od -c "$1/EmailsFoundFile.txt" | head -5)"
    cmp "$1/Clipboardtemp.txt" "$work/expected-staging" \
        || fail "staging file: $(od -c "$1/Clipboardtemp.txt" | head -5)"
    [ "$(stat -c %a "$1/Clipboardtemp.txt")" = 600 ] \
        || fail "the staging file has mode $(stat -c %a "$1/Clipboardtemp.txt"), not 600"
    [ "$(stat -c %U "$1/Clipboardtemp.txt")" = "$user" ] || fail "the staging file is not $user's"
}

scan_clipboard_with "$root/usr/bin/skerrow"
# The class the window carries on X11, for docks to match it with its menu entry.
[ "$window_class" = "$startup_class" ] \
    || fail "the window's WM_CLASS class is '$window_class', the menu entry's '$startup_class'"
data_folder="$home/.local/share/skerrow"
check_files_in "$data_folder"
[ "$(stat -c %a "$data_folder")" = 700 ] || fail "the data folder is not for its user alone"
[ "$(ls "$root/usr/bin")" = "$(printf 'skerrow\nskerrow-scan')" ] \
    || fail "files written beside the installed program: $(ls "$root/usr/bin")"
[ -z "$(ls -A "$work/elsewhere")" ] || fail "files written to the working directory"
echo "installed program: the record is in $user's ~/.local/share/skerrow"

### The installed program run by root, who could write into its folder.

if [ "$(id -u)" -eq 0 ]; then
    saved_user=$user
    saved_home=$home
    saved_as_user=("${as_user[@]}")
    user=root
    home="$work/root-home"
    as_user=()
    mkdir -m 700 "$home"
    chmod u+w "$root/usr/bin"
    scan_clipboard_with "$root/usr/bin/skerrow"
    check_files_in "$home/.local/share/skerrow"
    [ "$(ls -A "$root/usr/bin")" = "$(printf 'skerrow\nskerrow-scan')" ] \
        || fail "root's run wrote beside the installed program: $(ls -A "$root/usr/bin")"
    [ -z "$(ls -A "$work/elsewhere")" ] || fail "files written to the working directory"
    echo "installed program run by root: the record is in root's ~/.local/share/skerrow"
    user=$saved_user
    home=$saved_home
    as_user=("${saved_as_user[@]}")
else
    echo "installed program run by root: skipped, the test does not run as root"
fi

### The portable archive, unpacked into a folder of the user's own.

portable="$work/portable"
mkdir "$portable"
tar -xzf "${archives[0]}" -C "$portable"
[ "$(id -u)" -ne 0 ] || chown -R nobody "$portable"
programs=("$portable"/skerrow-*/bin/skerrow)
[ -x "${programs[0]}" ] || fail "the archive has no bin/skerrow"
mv "$data_folder" "$work/data-folder-before"
scan_clipboard_with "${programs[0]}"
check_files_in "$(dirname "${programs[0]}")"
[ ! -e "$data_folder" ] || fail "the portable copy wrote to the user's data folder"
echo "portable copy: the record is beside the program"

### The installed program copied into a folder of the user's: a portable copy too.

copied="$work/copied"
mkdir "$copied"
cp "$root/usr/bin/skerrow" "$copied/"
[ "$(id -u)" -ne 0 ] || chown -R nobody "$copied"
scan_clipboard_with "$copied/skerrow"
check_files_in "$copied"
[ ! -e "$data_folder" ] || fail "the copied program wrote to the user's data folder"
echo "copied program: the record is beside it"

echo "PASS: installed, packaged and run as $user"
