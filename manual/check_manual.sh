#!/usr/bin/env bash
# check_manual.sh PDF SOURCE.md PICTURE_DIR...
# Checks that the PDF opens, holds every heading of the source and, when a
# picture the source names exists in one of the picture folders, that it
# holds a picture.
set -euo pipefail
pdf=$1 source=$2
shift 2
picture_dirs=("$@")

command -v pdftotext >/dev/null || { echo "pdftotext (poppler-utils) is missing"; exit 1; }
[ -s "$pdf" ] || { echo "no manual at $pdf"; exit 1; }
pdfinfo "$pdf" >/dev/null || { echo "$pdf does not open as a PDF"; exit 1; }

# one line of text, whitespace squeezed, so headings broken across lines match
text=$(pdftotext -enc UTF-8 "$pdf" - | tr -s '[:space:]' ' ')
missing=0
count=0
while IFS= read -r heading; do
  count=$((count + 1))
  if [[ "$text" != *"$heading"* ]]; then
    echo "missing in the PDF: $heading"
    missing=$((missing + 1))
  fi
done < <(grep -E '^#{1,3} ' "$source" | sed -E 's/^#+ +//; s/[*`]//g; s/[[:space:]]+/ /g; s/ $//')

[ "$count" -ge 10 ] || { echo "only $count headings found in $source"; exit 1; }

# the troubleshooting table must list each message the program can show
for message in "Invalid data received from Macro" "No Dates Specified" \
  "Stop Date may not be before Start Date" "Stop Date may not be more than a year after Start Date" \
  "Error opening output file:" "Could not replace file" "Failed to copy default file" \
  "Stop Time cannot be less than Start Time" "Manual not found" \
  "Cannot calculate for specified latitude" "Shadow Processing Complete" "Stopped by user" \
  "Sun not shining on selected face" "Processing Error" "Processing cancelled"; do
  if [[ "$text" != *"$message"* ]]; then
    echo "message not explained in the PDF: $message"
    missing=$((missing + 1))
  fi
done

pictures=$(grep -oE '!\[[^]]*\]\([^)]+\)' "$source" | sed -E 's/.*\(([^)]+)\)/\1/' || true)
found() {
  local d
  for d in "${picture_dirs[@]}"; do [ -f "$d/$(basename "$1")" ] && return 0; done
  return 1
}
for p in $pictures; do
  if found "$p"; then
    n=$(pdfimages -list "$pdf" | tail -n +3 | wc -l)
    if [ "$n" -lt 1 ]; then
      echo "picture $p exists but the PDF holds no image"
      missing=$((missing + 1))
    fi
  elif [[ "$text" != *"is not included in this copy of the manual"* ]]; then
    echo "picture $p is missing and the PDF does not say so"
    missing=$((missing + 1))
  fi
done

pages=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
echo "$count headings checked, $pages pages, $missing problems"
[ "$missing" -eq 0 ]
