#!/usr/bin/env bash
# check_install.sh BUILD_DIR
# Installs the build into a temporary root (DESTDIR) with the prefix /usr and
# checks the installed layout: every program, the data files and the manual
# in one folder, the commands on the PATH resolving into it, the desktop entry
# and the icon; then runs the installed programs from there.
# Exit 77 (skipped) when the programs it installs have not been built.
set -uo pipefail
build=$1
bin=$build/bin

needed=(Umbrascope UmbrascopeHelp UmbrascopeInvoker umbrascope umbrascope-import Umbrascope.pdf
        DefaultShadStat1.xlsx DefaultShadStat2.xlsx DefaultShadStat1.xltx DefaultShadStat2.xltx)
unbuilt=()
for f in "${needed[@]}"; do [ -e "$bin/$f" ] || unbuilt+=("$f"); done
if [ ${#unbuilt[@]} -gt 0 ]; then
  echo "skipped: not built in $bin: ${unbuilt[*]}"
  exit 77
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
if ! DESTDIR="$root" cmake --install "$build" --prefix /usr >"$root.log" 2>&1; then
  cat "$root.log"; rm -f "$root.log"
  echo "cmake --install failed"
  exit 1
fi
rm -f "$root.log"

fail=0
problem() { echo "$*"; fail=1; }
lib=$root/usr/lib/umbrascope

# all in one folder
for f in Umbrascope1 UmbrascopeHelp UmbrascopeInvoker umbrascope umbrascope-import; do
  [ -f "$lib/$f" ] && [ -x "$lib/$f" ] || problem "missing program $lib/$f"
done
for f in Umbrascope.pdf DefaultShadStat1.xlsx DefaultShadStat2.xlsx DefaultShadStat1.xltx DefaultShadStat2.xltx; do
  [ -s "$lib/$f" ] || problem "missing data file $lib/$f"
  [ -x "$lib/$f" ] && problem "data file is executable: $lib/$f"
done
[ -e "$lib/Umbrascope" ] && problem "the main program is installed under its build name too"

# commands on the PATH: relative links into the folder
for pair in "umbrascope:umbrascope" "umbrascope-gui:Umbrascope1"; do
  cmd=${pair%%:*} target=${pair##*:}
  link=$root/usr/bin/$cmd
  if [ ! -L "$link" ]; then problem "$link is not a symbolic link"; continue; fi
  [ "$(readlink "$link")" = "../lib/umbrascope/$target" ] || problem "$link points to $(readlink "$link")"
  [ "$(readlink -f "$link")" = "$(readlink -f "$lib/$target")" ] || problem "$link does not resolve to $lib/$target"
done

desktop=$root/usr/share/applications/umbrascope.desktop
icon=$root/usr/share/icons/hicolor/scalable/apps/umbrascope.svg
[ -f "$desktop" ] || problem "missing $desktop"
[ -f "$icon" ] || problem "missing $icon"
if [ -f "$desktop" ]; then
  grep -qx 'Exec=umbrascope-gui %f' "$desktop" || problem "desktop entry does not start umbrascope-gui"
  grep -qx 'Icon=umbrascope' "$desktop" || problem "desktop entry names another icon"
  if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop" || problem "desktop entry invalid"; fi
fi
if [ -f "$icon" ] && command -v xmllint >/dev/null; then
  xmllint --noout "$icon" || problem "icon is not well-formed"
fi

# the worked examples, ready to open
for ex in sydney-terrace london-street; do
  for f in scene.json exchange/ShStat.ini exchange/ShSf.dat exchange/ShEx.dat exchange/ShNw.dat; do
    [ -f "$root/usr/share/doc/umbrascope/examples/$ex/$f" ] || problem "missing example file $ex/$f"
  done
done
"$root/usr/bin/umbrascope" info "$root/usr/share/doc/umbrascope/examples/sydney-terrace/exchange/" >/dev/null 2>&1 \
  || problem "the installed Sydney example does not read"
# a workbook needs the default workbook beside the real program: this fails
# if the command's link did not lead the program to its folder
(cd "$root" && ./usr/bin/umbrascope run usr/share/doc/umbrascope/examples/sydney-terrace/exchange/ \
   --date 2026-06-21 --speed 0 -o "$root/study.xlsx" >/dev/null 2>&1) \
  || problem "a workbook study with the installed console program failed"
[ -s "$root/study.xlsx" ] || problem "the installed console program wrote no workbook"
rm -f "$root/study.xlsx"

# a model is read by the child program beside the console program
"$root/usr/bin/umbrascope" objects "$root/usr/share/doc/umbrascope/examples/berlin-citygml/street.gml" >/dev/null 2>&1 \
  || problem "the installed console program does not read a model (umbrascope-import beside it?)"

# nothing stray outside the expected places
stray=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | grep -vE '^usr/(lib/umbrascope/[^/]+|bin/(umbrascope|umbrascope-gui)|share/applications/umbrascope\.desktop|share/icons/hicolor/scalable/apps/umbrascope\.svg|share/doc/umbrascope/examples/.+)$' || true)
[ -z "$stray" ] && : || problem "unexpected installed files: $stray"

# the installed programs run from the folder: the console program through
# its link, the launcher with a stand-in main program beside a copy of it
"$root/usr/bin/umbrascope" --help >/dev/null 2>&1 || problem "installed umbrascope --help failed"
stage=$(mktemp -d)
cp "$lib/UmbrascopeInvoker" "$stage/"
printf '#!/bin/sh\nprintf "%%s" "$1" > "$(dirname "$0")/got"\n' > "$stage/Umbrascope1"
chmod +x "$stage/Umbrascope1"
out=$("$stage/UmbrascopeInvoker" "/tmp/with blank/") ; status=$?
for _ in $(seq 100); do [ -e "$stage/got" ] && break; sleep 0.1; done
[ "$status" -eq 0 ] && [ -z "$out" ] || problem "installed launcher: status $status, output '$out'"
[ "$(cat "$stage/got" 2>/dev/null)" = "/tmp/with blank/" ] || problem "installed launcher did not pass the folder whole"
rm -rf "$stage"

echo "installed files:"
(cd "$root" && find . -type f -o -type l | sort | sed 's|^\./|  /|')
[ "$fail" -eq 0 ] && echo "install tree: all checks passed"
exit "$fail"
