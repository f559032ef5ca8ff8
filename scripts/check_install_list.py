#!/usr/bin/env python3
"""Fails when a configured build uses a system package that scripts/deps.sh does not install.

A package that happens to be installed on a developer's machine configures fine
there and fails on a new one. So for every CMake package configuration under
/usr that a build found (each `<Name>_DIR` in CMakeCache.txt), every pkg-config
module it found (with the modules those require) and every library file
pkg-config resolved, this looks up the Debian package that owns the file and
checks that the install list names it or brings it in through Depends /
Pre-Depends (recursively, a virtual package counting through its providers).
Recommends do not count: the scripts install with --no-install-recommends.

Usage: check_install_list.py [--packages "a b c"] BUILD_DIR [BUILD_DIR ...]
Exit status 0 when everything is covered, 1 when something is not (each gap
named with the Debian package to add), 2 when the check itself cannot run.
"""

import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# pkg_check_modules' own keywords, which share the cached argument list with the module names
PKG_CHECK_KEYWORDS = {"REQUIRED", "QUIET", "IMPORTED_TARGET", "GLOBAL", "NO_CMAKE_PATH",
                      "NO_CMAKE_ENVIRONMENT_PATH"}


def run(cmd):
    return subprocess.run(cmd, capture_output=True, text=True, check=False)


def install_list():
    out = run(["bash", os.path.join(HERE, "deps.sh"), "--list"])
    if out.returncode != 0:
        sys.exit("check_install_list: cannot read the install list from scripts/deps.sh: " + out.stderr.strip())
    return out.stdout.split()


def strip_arch(name):
    return name.split(":", 1)[0]


def providers(virtual):
    """The packages that provide a virtual package (apt installs one of them for it)."""
    out = run(["apt-cache", "showpkg", virtual]).stdout.splitlines()
    found = []
    if "Reverse Provides: " in out:
        for line in out[out.index("Reverse Provides: ") + 1:]:
            if line.strip():
                found.append(strip_arch(line.split()[0]))
    return found


def closure(packages):
    """Every package the list brings in through Depends and Pre-Depends."""
    out = run(["apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests",
               "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances"] + packages)
    if out.returncode != 0:
        sys.exit("check_install_list: apt-cache depends failed: " + out.stderr.strip())
    reached = set(packages)
    virtual_listed = []
    for line in out.stdout.splitlines():
        text = line.strip().lstrip("|")
        if not text:
            continue
        if not line.startswith(" ") and text.startswith("<") and text[1:-1] in packages:
            virtual_listed.append(text[1:-1])
        if ":" in text and text.split(":", 1)[0] in ("Depends", "PreDepends"):
            text = text.split(":", 1)[1].strip()
        # providers of a virtual package are listed on their own, indented lines
        if text.startswith("<") and text.endswith(">"):
            continue
        reached.add(strip_arch(text.split()[0]))
    # a virtual package named in the list brings in what apt picks for it
    extra = sorted({p for v in virtual_listed for p in providers(v)} - reached)
    return reached | closure(extra) if extra else reached


def owners(paths):
    """The Debian packages that installed each of `paths` (one dpkg query for all of them)."""
    variants = {}
    for path in paths:
        vs = [path, os.path.realpath(path)]
        # merged /usr: dpkg may know the file under /lib rather than /usr/lib
        vs += [v[len("/usr"):] for v in vs if v.startswith("/usr/lib/")]
        variants[path] = vs
    out = run(["dpkg", "-S"] + sorted({v for vs in variants.values() for v in vs}))
    owned_by = {}
    for line in out.stdout.splitlines():
        pkgs, _, owned = line.partition(": ")
        owned_by.setdefault(owned.strip(), [strip_arch(x.strip()) for x in pkgs.split(",")])
    result = {}
    for path, vs in variants.items():
        result[path] = next((owned_by[v] for v in vs if v in owned_by), None)
    return result


def read_cache(build_dir):
    path = os.path.join(build_dir, "CMakeCache.txt")
    entries = {}
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.match(r"^([^#/][^:=]*):[A-Z]+=(.*)$", line.rstrip("\n"))
                if m:
                    entries[m.group(1)] = m.group(2)
    except OSError as e:
        sys.exit("check_install_list: cannot read %s: %s" % (path, e.strerror))
    return entries


def cmake_packages(cache):
    """(package name, configuration file) for every package found through its configuration."""
    found = []
    for key, value in sorted(cache.items()):
        if not key.endswith("_DIR") or not value.startswith("/usr/") or value.startswith("/usr/local/"):
            continue
        name = key[:-len("_DIR")]
        for config in (name + "Config.cmake", name.lower() + "-config.cmake"):
            path = os.path.join(value, config)
            if os.path.isfile(path):
                found.append((name, path))
                break
    return found


def pkg_config_files(cache):
    """(what, file) for every pkg-config module found, the modules they require, and their libraries."""
    modules = []
    for key, value in cache.items():
        m = re.match(r"^__pkg_config_arguments_(.+)$", key)
        if not m or cache.get(m.group(1) + "_FOUND") != "1":
            continue
        for arg in value.split(";"):
            if arg and arg not in PKG_CHECK_KEYWORDS:
                modules.append(re.split(r"[<>=]", arg)[0].strip())
    seen = set()
    files = []
    while modules:
        module = modules.pop()
        if module in seen:
            continue
        seen.add(module)
        pcdir = run(["pkg-config", "--variable=pcfiledir", module]).stdout.strip()
        if pcdir:
            files.append(("pkg-config module " + module, os.path.join(pcdir, module + ".pc")))
        requires = run(["pkg-config", "--print-requires", module]).stdout.split("\n")
        modules.extend(r.split()[0] for r in requires if r.strip())
    for key, value in sorted(cache.items()):
        if key.startswith("pkgcfg_lib_") and value.startswith("/usr/") and os.path.exists(value):
            files.append(("library " + os.path.basename(value), value))
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--packages", help="check against this list instead of scripts/deps.sh")
    parser.add_argument("build_dirs", nargs="+")
    args = parser.parse_args()

    listed = args.packages.split() if args.packages is not None else install_list()
    reached = closure(listed)

    used = []
    for build_dir in args.build_dirs:
        cache = read_cache(build_dir)
        used += [("CMake package " + name, path) for name, path in cmake_packages(cache)]
        used += pkg_config_files(cache)

    checked = sorted(set(used))
    owned = owners([path for _, path in checked])
    gaps = []
    for what, path in checked:
        pkgs = owned[path]
        if pkgs is None:
            gaps.append("%s (%s) belongs to no Debian package: install it from one and list that "
                        "package in scripts/deps.sh" % (what, path))
        elif not any(p in reached for p in pkgs):
            gaps.append("%s (%s) comes from the Debian package %s, which scripts/deps.sh neither lists "
                        "nor brings in: add %s to UMBRASCOPE_PACKAGES"
                        % (what, path, " / ".join(pkgs), pkgs[0]))
    if not checked:
        print("check_install_list: the build found no system package to check", file=sys.stderr)
        return 2
    for gap in gaps:
        print("install list: " + gap, file=sys.stderr)
    if gaps:
        return 1
    print("install list: the %d packages, modules and libraries the build found are all installed "
          "by scripts/deps.sh" % len(checked))
    return 0


if __name__ == "__main__":
    sys.exit(main())
