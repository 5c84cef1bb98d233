#!/usr/bin/env bash
# Builds the Debian package as a user does (cmake --build BUILD --target package) and checks it
# without installing it: its control fields, its exact file list with owners and modes, lintian,
# and, unpacked into a throwaway root, what is inside: stripped programs without RPATH that run,
# manual pages (gzip -9n) that cover every command and option of --help, the desktop entry, the
# metainfo, the MIME type, the bash completion, the copyright file and the changelog.
#   package-test.sh BUILD_DIR VERSION WORK_DIR
set -euo pipefail
build=$1
version=$2
work=$3

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work

deb=$build/patchloft_${version}_amd64.deb
rm -f "$deb"
cmake --build "$build" --target package >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "the package target failed"; exit 1; }
[ -f "$deb" ] || { fail "no $deb"; exit 1; }
echo "built $deb"

# --- Control fields -------------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = patchloft ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = sound ] || fail "Section: $(field Section)"
[[ "$(field Homepage)" == https://* ]] || fail "Homepage: $(field Homepage)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Description | wc -l)" -ge 3 ] || fail "Description has no long text"
# The dependencies come from the programs' libraries (libasound's, loaded at run time, from the packaging).
depends=$(field Depends)
for lib in libc6 libstdc++6 libasound2 libjack libqt6core6 libqt6gui6 libqt6widgets6 libjpeg62-turbo; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

# --- File list: exactly these, root's, 0755 for programs and folders, 0644 for the rest --------
expected=$(sort <<'EOF'
./usr/bin/patchloft
./usr/bin/patchloft-cli
./usr/share/applications/patchloft.desktop
./usr/share/bash-completion/completions/patchloft-cli
./usr/share/doc/patchloft/changelog.gz
./usr/share/doc/patchloft/copyright
./usr/share/doc/patchloft/examples/bcr2000-preset.bcl
./usr/share/doc/patchloft/examples/bcr2000-preset.syx
./usr/share/doc/patchloft/examples/cut-short.syx
./usr/share/doc/patchloft/examples/generic-dump.syx
./usr/share/icons/hicolor/16x16/apps/patchloft.png
./usr/share/icons/hicolor/32x32/apps/patchloft.png
./usr/share/icons/hicolor/48x48/apps/patchloft.png
./usr/share/icons/hicolor/scalable/apps/patchloft.svg
./usr/share/man/man1/patchloft-cli.1.gz
./usr/share/man/man1/patchloft.1.gz
./usr/share/metainfo/io.github.patchloft.Patchloft.metainfo.xml
./usr/share/mime/packages/patchloft.xml
EOF
)
listing=$(dpkg-deb -c "$deb")
actual=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sort)
if [ "$actual" != "$expected" ]; then
  fail "file list differs (- expected, + in the package):"
  diff <(echo "$expected") <(echo "$actual") >&2 || true
fi
while read -r mode owner _ _ _ path _; do
  [ "$owner" = root/root ] || fail "$path belongs to $owner"
  case $mode:$path in
    d*) [ "$mode" = drwxr-xr-x ] || fail "folder $path is $mode" ;;
    -*:./usr/bin/*) [ "$mode" = -rwxr-xr-x ] || fail "$path is $mode" ;;
    -*) [ "$mode" = -rw-r--r-- ] || fail "$path is $mode" ;;
    *) fail "$path is neither a file nor a folder ($mode)" ;;
  esac
done <<<"$listing"

# --- lintian: no error; its warnings are shown --------------------------------------------------
if lintian --fail-on error --display-level '>=warning' "$deb" >"$work/lintian.txt" 2>&1; then
  echo "lintian: no error"
else
  fail "lintian reports errors"
fi
grep -E '^[EW]: ' "$work/lintian.txt" >&2 || echo "lintian: no warning"

# --- Unpacked into a throwaway root -------------------------------------------------------------
root=$work/root
dpkg-deb -x "$deb" "$root"
for program in "$root"/usr/bin/*; do
  file -b "$program" | grep -q ', stripped' || fail "$program is not stripped: $(file -b "$program")"
  ! readelf -d "$program" | grep -qE 'RPATH|RUNPATH' || fail "$program has an RPATH"
done
cli=$root/usr/bin/patchloft-cli
app=$root/usr/bin/patchloft
[ "$("$cli" --version)" = "patchloft-cli $version" ] || fail "patchloft-cli --version: $("$cli" --version)"
[ "$("$app" --version)" = "patchloft $version" ] || fail "patchloft --version: $("$app" --version)"
"$cli" dump "$root/usr/share/doc/patchloft/examples/bcr2000-preset.syx" >"$work/dump.txt" || fail "dump of the example failed"
grep -q 'controller BCR-2000' "$work/dump.txt" || fail "dump of the example: $(tail -3 "$work/dump.txt")"
# The same preset as BCL text: the same messages.
"$cli" dump "$root/usr/share/doc/patchloft/examples/bcr2000-preset.bcl" >"$work/dump-bcl.txt" || fail "dump of the text example failed"
cmp -s "$work/dump.txt" "$work/dump-bcl.txt" || fail "the text example dumps otherwise: $(diff "$work/dump.txt" "$work/dump-bcl.txt" | head -3)"
mkdir -m 700 "$work/runtime"
shown=$(cd "$work" && QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/runtime PATCHLOFT_TEST_QUIT_MS=300 \
          "$app" "$root/usr/share/doc/patchloft/examples/bcr2000-preset.syx" 2>/dev/null) || fail "the window failed"
[ "$shown" = $'platform: offscreen\nlabel: bcr2000-preset.syx' ] || fail "the window showed: $shown"

# Manual pages: gzip -9n (no name, no time stamp, best compression), well-formed roff.
for page in patchloft patchloft-cli; do
  gz=$root/usr/share/man/man1/$page.1.gz
  header=$(od -An -tx1 -N10 "$gz" | tr -d ' \n')
  # 1f8b 08, flags 00 (no name), time 00000000, extra flags 02 (best compression)
  [[ "$header" == 1f8b08000000000002* ]] || fail "$gz is not gzip -9n ($header)"
  warnings=$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$gz" 2>&1 >/dev/null) || fail "man cannot show $gz"
  [ -z "$warnings" ] || fail "man warns about $gz: $warnings"
  LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l "$gz" 2>/dev/null | sed 's/\xe2\x80\x90/-/g' >"$work/$page.txt"
  tail -1 "$work/$page.txt" | grep -q "^Patchloft $version " || fail "$page(1) is not of version $version: $(tail -1 "$work/$page.txt")"
done
# Every command and option --help names is in the manual page, and every exit status.
covered() {  # page help-text
  local page=$1 word
  for word in $(grep -oE -- '(^|[ [|])--?[a-z][a-z-]*' <<<"$2" | sed 's/^[ [|]//' | sort -u); do
    grep -qF -- "$word" "$work/$page.txt" || fail "$page(1) does not name $word"
  done
}
help=$("$cli" --help)
covered patchloft-cli "$help"
commands=$(sed -n '/^Commands:/,/^$/p' <<<"$help" | sed -n 's/^  \([a-z][a-z-]*\).*/\1/p')
[ -n "$commands" ] || fail "no commands in patchloft-cli --help"
for command in $commands; do
  grep -qE "^ +$command( |$)" "$work/patchloft-cli.txt" || fail "patchloft-cli(1) has no entry for $command"
  covered patchloft-cli "$("$cli" "$command" --help)"
done
covered patchloft "$("$app" --help)"
for status in 0 1 2 130; do
  grep -qE "^ +$status( |\$)" "$work/patchloft-cli.txt" || fail "patchloft-cli(1) does not explain exit status $status"
done
for status in 0 1 2; do
  grep -qE "^ +$status( |\$)" "$work/patchloft.txt" || fail "patchloft(1) does not explain exit status $status"
done
for section in FILES EXAMPLES 'EXIT STATUS'; do
  grep -q "^$section" "$work/patchloft-cli.txt" || fail "patchloft-cli(1) has no $section"
  grep -q "^$section" "$work/patchloft.txt" || fail "patchloft(1) has no $section"
done

# The desktop entry opens a file, names the MIME type the package defines, and is valid.
entry=$root/usr/share/applications/patchloft.desktop
grep -qx 'Exec=patchloft %f' "$entry" || fail "desktop entry: $(grep '^Exec=' "$entry")"
grep -qx 'MimeType=audio/x-sysex;text/x-bcl;' "$entry" || fail "desktop entry: $(grep '^MimeType=' "$entry" || echo no MimeType)"
out=$(desktop-file-validate "$entry" 2>&1) && [ -z "$out" ] || fail "desktop-file-validate: $out"

# The MIME type: *.syx is audio/x-sysex in a database built from the package's file alone.
mkdir -p "$work/mime/packages"
cp "$root/usr/share/mime/packages/patchloft.xml" "$work/mime/packages/"
XDG_DATA_HOME=$work update-mime-database "$work/mime" 2>&1 | (! grep .) || fail "update-mime-database warns"
grep -qx 'audio/x-sysex' "$work/mime/types" || fail "no audio/x-sysex type: $(cat "$work/mime/types")"
grep -q ':audio/x-sysex:\*\.syx' "$work/mime/globs2" || fail "no *.syx glob: $(cat "$work/mime/globs2")"
grep -qx 'text/x-bcl' "$work/mime/types" || fail "no text/x-bcl type: $(cat "$work/mime/types")"
grep -q ':text/x-bcl:\*\.bcl' "$work/mime/globs2" || fail "no *.bcl glob: $(cat "$work/mime/globs2")"

# AppStream: valid, launches the desktop entry, screenshots on https, each the size of its file.
metainfo=$root/usr/share/metainfo/io.github.patchloft.Patchloft.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$work/appstream.txt" 2>&1 || { cat "$work/appstream.txt" >&2; fail "appstreamcli validate"; }
# And with what it refers to in the tree it is installed with (the desktop entry, the icons).
appstreamcli validate-tree --no-net "$root" >"$work/appstream-tree.txt" 2>&1 || { cat "$work/appstream-tree.txt" >&2; fail "appstreamcli validate-tree"; }
grep -q '<launchable type="desktop-id">patchloft.desktop</launchable>' "$metainfo" || fail "metainfo launches no patchloft.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
shots=$(grep -oE 'https://[^<]*/docs/screenshots/[a-z]+\.png' "$metainfo" || true)
[ "$(wc -l <<<"$shots")" -ge 2 ] || fail "metainfo screenshots: $shots"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
for url in $shots; do
  png=$source_dir/docs/screenshots/${url##*/}
  [ -f "$png" ] || { fail "$url: no $png"; continue; }
  size=$(file -b "$png" | grep -oE '[0-9]+ x [0-9]+' | tr -d ' ')
  grep -q "width=\"${size%x*}\" height=\"${size#*x}\">$url<" "$metainfo" || fail "$url is given another size than $png's $size"
done

# Copyright in the machine-readable format, a changelog for this version.
doc=$root/usr/share/doc/patchloft
head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "copyright is not machine-readable: $(head -1 "$doc/copyright")"
grep -q '^License: ' "$doc/copyright" || fail "copyright names no licence"
top=$(zcat "$doc/changelog.gz" | head -1)
[[ "$top" == "patchloft ($version) "* ]] || fail "changelog's last entry is not $version: $top"

# The README makes this package and then installs the file the package target wrote, in that order.
made=$(grep -nF -m1 "cmake --build build --target package" "$source_dir/README.md" | cut -d: -f1 || true)
installs=$(grep -nF -m1 "apt install ./build/${deb##*/}" "$source_dir/README.md" | cut -d: -f1 || true)
[ -n "$made" ] && [ -n "$installs" ] && [ "$made" -lt "$installs" ] \
  || fail "README.md does not make the package and then install ./build/${deb##*/} (lines: ${made:-none}, ${installs:-none})"

# Bash completion, with bash-completion's helpers as an interactive shell has them.
"$(dirname "$0")/completion-test.sh" "$root/usr/share/bash-completion/completions/patchloft-cli" "$cli" "$work" \
  || fail "bash completion"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "package $deb checked"
