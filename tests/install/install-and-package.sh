#!/usr/bin/env bash
# The program as users get it: installed into a staging root as a package would install it,
# packaged as a .deb (checked by lintian, with its licence) and as a portable archive, and run
# in a real X server: the installed program by an unprivileged user and by root, whose files
# both go to their data folders and never beside the program, though root could write there;
# the portable archive and the program copied into a folder of the user's, whose files go
# beside them.
#
# Usage: install-and-package.sh BUILD-FOLDER WINDOW-MANAGER-CONFIG
set -euo pipefail

build=$1
wm_config=$2

work=$(mktemp -d)
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/xsession.sh"
require_tools cmake cpack dpkg-deb dpkg-shlibdeps lintian desktop-file-validate appstreamcli \
    man file setpriv Xvfb openbox xdotool xclip xwininfo xprop cmp stat

# Anybody may walk into the test's folder; what lies in it decides who may write what.
chmod 755 "$work"

### The installed tree.

cmake --build "$build" --target skerrow skerrow-scan skerrow-icons skerrow-compressed-files \
    >"$work/build.log" 2>&1 || fail "the build failed"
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
debs=("$work"/packages/skerrow_*.deb)
archives=("$work"/packages/skerrow-*.tar.gz)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single .deb: ${debs[*]}"
[ ${#archives[@]} -eq 1 ] && [ -f "${archives[0]}" ] || fail "no single .tar.gz: ${archives[*]}"
deb=${debs[0]}
for field in Maintainer Section Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the package has no $field"
done
# Found by dpkg-shlibdeps: the Qt libraries the programs link.
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' \
    || fail "the package does not depend on Qt Widgets: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -c "$deb" >"$work/contents.txt"
grep -q ' ./usr/bin/skerrow$' "$work/contents.txt" || fail "the package has no /usr/bin/skerrow"

# The licence: the copyright file in Debian's machine-readable format, naming the MIT licence
# (Expat, as the format calls it) with the whole text of LICENSE.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/skerrow/copyright >"$work/copyright" \
    || fail "the package has no copyright file"
head -1 "$work/copyright" \
    | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    || fail "the copyright file is not in the machine-readable format"
grep -qx 'License: Expat' "$work/copyright" || fail "the copyright file names no MIT licence"
licence_text="$(dirname "${BASH_SOURCE[0]}")/../../LICENSE"
sed -n '/^Permission is hereby granted/,$p' "$licence_text" | sed 's/^$/./; s/^/ /' \
    >"$work/licence-lines"
sed -n '/^ Permission is hereby granted/,$p' "$work/copyright" | sed 's/ *$//' \
    >"$work/copyright-lines"
cmp -s "$work/licence-lines" "$work/copyright-lines" \
    || fail "the copyright file's licence differs from LICENSE: $(diff "$work/licence-lines" "$work/copyright-lines" | head -5)"
if grep -qi 'no such permission\|not yet chosen' "$work/copyright"; then
    fail "the copyright file still withholds permission"
fi

# lintian fails on errors; its warnings are listed. No hardening tag and no needless section
# may show, even among the pedantic and informational ones.
lintian --fail-on error --tag-display-limit 0 --pedantic -I "$deb" >"$work/lintian.log" 2>&1 \
    || fail "lintian: $(cat "$work/lintian.log")"
if grep -E 'hardening-|binary-has-unneeded-section' "$work/lintian.log"; then
    fail "lintian finds the programs not hardened or carrying needless sections"
fi
echo "lintian on $(basename "$deb"):"
grep -E '^[EWIP]: ' "$work/lintian.log" || echo "  nothing to report"
# The archive takes everything but what only an installed copy has.
tar -tzf "${archives[0]}" >"$work/archive.txt"
if grep -q 'skerrow/installed$\|lintian' "$work/archive.txt"; then
    fail "the portable archive carries the marker of an installed copy"
fi

# The Python module's package, where the build has the module: nothing at all for lintian to
# say, and the module of the installed tree imports and scans, with the library beside it.
python_debs=("$work"/packages/python3-skerrow_*.deb)
if [ -f "${python_debs[0]}" ]; then
    lintian --fail-on error --tag-display-limit 0 --pedantic -I "${python_debs[0]}" \
        >"$work/lintian-python.log" 2>&1 || fail "lintian: $(cat "$work/lintian-python.log")"
    if grep -E '^[EWIP]: ' "$work/lintian-python.log"; then
        fail "lintian has something to say of $(basename "${python_debs[0]}")"
    fi
    dpkg-deb -f "${python_debs[0]}" Depends | grep -q 'skerrow (= ' \
        || fail "python3-skerrow does not depend on the skerrow that holds its library"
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
