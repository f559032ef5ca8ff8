#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, once.
# Sourced by demo.sh and test.sh; the list below is the only list.
set -euo pipefail

UMBRASCOPE_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev libqt6opengl6-dev qt6-svg-dev libgl-dev
  libcli11-dev nlohmann-json3-dev
  # polygon unions on integer coordinates (the vertical sky component)
  libpolyclipping-dev
  libzip-dev libpugixml-dev libxlsxwriter-dev libcairo2-dev
  # model files: the mesh reader, and the real files its tests read
  libassimp-dev assimp-testmodels
  # site time zones by name: the date library over the system's tz database
  libhowardhinnant-date-dev tzdata
  # city models: the CityGML reader, its XML parser, and PROJ with its CRS database
  libcitygml-dev libxerces-c-dev libproj-dev proj-data
  python3 python3-openpyxl
  # the independent check of the assessments: numpy, and Assimp's own exporter of models
  python3-numpy assimp-utils
  # the independent check of the shadow plans' areas: its own projection and union
  python3-shapely
  poppler-utils xvfb xauth fonts-dejavu-core locales
  # the Debian package check: CPack's dependency scan needs file(1); the
  # install check validates the desktop entry and the icon with these two
  file desktop-file-utils libxml2-utils
  # the cluster stage: a one-node Slurm and its authentication
  slurm-wlm munge
)

# `bash scripts/deps.sh --list` prints the list and installs nothing.
if [ "${BASH_SOURCE[0]}" = "$0" ] && [ "${1:-}" = --list ]; then
  printf '%s\n' "${UMBRASCOPE_PACKAGES[@]}"
  exit 0
fi

missing=()
for p in "${UMBRASCOPE_PACKAGES[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"
  elif command -v sudo >/dev/null 2>&1; then sudo "$@"
  else
    echo "error: need root or sudo to install: ${missing[*]}" >&2
    exit 1
  fi
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Tests write CSV in a comma-decimal locale as well as in English.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "Generating the de_DE.UTF-8 locale"
  as_root sh -c "sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen; grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen; locale-gen >/dev/null"
fi
if ! locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$'; then
  as_root sh -c "sed -i 's/^# *en_US.UTF-8 UTF-8/en_US.UTF-8 UTF-8/' /etc/locale.gen; grep -q '^en_US.UTF-8 UTF-8' /etc/locale.gen || echo 'en_US.UTF-8 UTF-8' >> /etc/locale.gen; locale-gen >/dev/null"
fi
