#!/usr/bin/env bash
# check_generator.sh MAKEMANUAL
# Bad input gives a clear error and a non-zero status, and never replaces or
# damages a manual that is already there.
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

printf '# Title\n\nSome text.\n\n# Second\n\n![Missing](nowhere.png)\n' > "$work/good.md"
"$tool" "$work/good.md" "$work/out.pdf" --image-dir "$work/none"
cp "$work/out.pdf" "$work/before.pdf"
if ! pdftotext "$work/out.pdf" - | grep -q 'is not included in this copy of the manual'; then
  echo "a missing picture is not noted in the PDF"; fail=1
fi

expect_error() {  # name, then the command's arguments
  local name=$1; shift
  if "$tool" "$@" 2>"$work/err"; then
    echo "$name: succeeded"; fail=1
  elif ! grep -q '^makemanual: ' "$work/err"; then
    echo "$name: no clear message: $(cat "$work/err")"; fail=1
  fi
  if ! cmp -s "$work/out.pdf" "$work/before.pdf"; then
    echo "$name: the existing manual was changed"; fail=1
  fi
}
expect_error "missing source" "$work/absent.md" "$work/out.pdf"
: > "$work/empty.md"
expect_error "empty source" "$work/empty.md" "$work/out.pdf"
expect_error "no output named" "$work/good.md"
expect_error "unwritable folder" "$work/good.md" "$work/no/such/dir/out.pdf"
expect_error "dangling --image-dir" "$work/good.md" "$work/out.pdf" --image-dir

[ "$fail" -eq 0 ] && echo "generator errors: all cases behave"
exit "$fail"
