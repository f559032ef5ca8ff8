#!/usr/bin/env bash
# check_package.sh BUILD_DIR
# Makes the Debian package from the build with CPack into a temporary folder
# and checks it: its declared dependencies, its contents in one folder, and
# that the programs unpacked from it run.
# Exit 77 (skipped) when the programs it packages have not been built or the
# Debian tools are missing.
set -uo pipefail
build=$1
bin=$build/bin

for f in Umbrascope UmbrascopeHelp UmbrascopeInvoker umbrascope umbrascope-import Umbrascope.pdf DefaultShadStat2.xlsx; do
  [ -e "$bin/$f" ] || { echo "skipped: $bin/$f is not built"; exit 77; }
done
for t in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$t" >/dev/null || { echo "skipped: $t is missing (packages cmake, dpkg-dev)"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"; echo "cpack failed"; exit 1
fi
deb=$(ls "$work"/out/umbrascope_*_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { cat "$work/cpack.log"; echo "no package made"; exit 1; }

fail=0
problem() { echo "$*"; fail=1; }

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# package names only: "libzip4 (>= 1.0), libc6 (>= 2.35)" -> libzip4, libc6
names=$(tr ',|' '\n\n' <<<"$depends" | sed -E 's/^ +//; s/[ (].*//')
for pkg in libqt6widgets6 libqt6gui6 libqt6core6 libzip4 libpugixml1v5 libstdc++6 libc6; do
  grep -qx "$pkg" <<<"$names" || problem "dependency $pkg not declared"
done
[ "$(dpkg-deb -f "$deb" Package)" = umbrascope ] || problem "package name is not umbrascope"

dpkg-deb -x "$deb" "$work/root" || problem "package does not unpack"
lib=$work/root/usr/lib/umbrascope
for f in Umbrascope1 UmbrascopeHelp UmbrascopeInvoker umbrascope umbrascope-import Umbrascope.pdf \
         DefaultShadStat1.xlsx DefaultShadStat2.xlsx DefaultShadStat1.xltx DefaultShadStat2.xltx; do
  [ -e "$lib/$f" ] || problem "package lacks usr/lib/umbrascope/$f"
done
for f in usr/bin/umbrascope usr/bin/umbrascope-gui usr/share/applications/umbrascope.desktop \
         usr/share/icons/hicolor/scalable/apps/umbrascope.svg; do
  [ -e "$work/root/$f" ] || problem "package lacks $f"
done
# stripped programs: no debugging sections left in them
for f in Umbrascope1 umbrascope; do
  if readelf -S "$lib/$f" 2>/dev/null | grep -q '\.debug_info'; then problem "$f is not stripped"; fi
done
"$work/root/usr/bin/umbrascope" --help >/dev/null 2>&1 || problem "unpacked umbrascope --help failed"
pdfinfo "$lib/Umbrascope.pdf" >/dev/null 2>&1 || problem "unpacked manual does not open"

echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"
[ "$fail" -eq 0 ] && echo "package: all checks passed"
exit "$fail"
