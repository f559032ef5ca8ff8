# The console program in a container, for batch clusters (Kubernetes Jobs,
# Slurm with a container runtime): built from the repository with the
# Debian packages scripts/deps.sh installs, and run on Debian with only the
# packages that own the libraries the program links. The commands are the
# README's (Installation): the whole build, since the install step copies
# every program the configuration makes (the launcher and the model reader
# besides the console program) and the default workbooks.
#
#   podman build -t umbrascope -f Containerfile .     (or: docker build -f Containerfile .)
#   podman run --rm -v "$PWD:/data" umbrascope assess /data/city.json --rules en17037 ...
FROM debian:bookworm AS build
WORKDIR /src
COPY . .
RUN bash scripts/deps.sh \
 && cmake -S . -B /build -G Ninja -DCMAKE_BUILD_TYPE=Release -DUMBRASCOPE_GUI=OFF \
      -DUMBRASCOPE_TESTS=OFF -DUMBRASCOPE_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/opt/umbrascope \
 && cmake --build /build \
 && cmake --install /build --strip
# the Debian packages that own the libraries the program loads (a library is
# known to dpkg by the path it was installed at: /lib or /usr/lib)
RUN for f in $(ldd /opt/umbrascope/lib/umbrascope/umbrascope | awk '/=> \// {print $3}'); do \
      dpkg -S "$f" 2>/dev/null || dpkg -S "$(realpath "$f")" 2>/dev/null || dpkg -S "${f#/usr}" 2>/dev/null \
        || dpkg -S "/usr$f" || exit 1; \
    done > /tmp/owners && cut -d: -f1 /tmp/owners | sort -u > /opt/umbrascope/runtime-packages

FROM debian:bookworm
COPY --from=build /opt/umbrascope /opt/umbrascope
RUN apt-get update -qq \
 && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      $(cat /opt/umbrascope/runtime-packages) tzdata proj-data \
 && rm -rf /var/lib/apt/lists/* \
 && ln -s /opt/umbrascope/lib/umbrascope/umbrascope /usr/local/bin/umbrascope
ENTRYPOINT []
CMD ["umbrascope", "--help"]
