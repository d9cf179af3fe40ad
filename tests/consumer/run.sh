#!/bin/sh
# Installs the built tree into a scratch prefix, then builds a program outside
# the tree against it with find_package (shared and static) and with pkg-config
# (shared and static), and checks that each writes the sample map byte for byte.
# Arguments: the build tree, the source tree, a scratch directory.
set -eu
build=$1 source=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
sample=$source/docs/sample.GIF

cmake -S "$source/tests/consumer" -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$scratch/cmake" >/dev/null
LD_LIBRARY_PATH=$prefix/lib "$scratch/cmake/consumer_shared" "$scratch/a.gif"
"$scratch/cmake/consumer_static" "$scratch/b.gif"
cmp "$sample" "$scratch/a.gif"
cmp "$sample" "$scratch/b.gif"
# The shared one really is the shared library's client.
ldd "$scratch/cmake/consumer_shared" | grep -q 'libfaultmap\.so\.1'

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib64/pkgconfig"
libdir=$(pkg-config --variable=libdir faultmap)
${CXX:-c++} -std=c++20 -o "$scratch/pc_shared" "$source/tests/consumer/main.cpp" \
  $(pkg-config --cflags --libs faultmap)
${CXX:-c++} -std=c++20 -o "$scratch/pc_static" "$source/tests/consumer/main.cpp" \
  $(pkg-config --cflags faultmap) "$libdir/libfaultmap.a" $(pkg-config --static --libs-only-l faultmap | sed 's/-lfaultmap//')
LD_LIBRARY_PATH=$libdir "$scratch/pc_shared" "$scratch/c.gif"
"$scratch/pc_static" "$scratch/d.gif"
cmp "$sample" "$scratch/c.gif"
cmp "$sample" "$scratch/d.gif"
# Where the build has the Python module, the installed one writes it too.
for site in "$prefix"/lib/python3*/dist-packages; do
  [ -e "$site/faultmap.pyi" ] || continue
  (cd "$scratch" && PYTHONPATH=$site /usr/bin/python3 -c '
import faultmap
faultmap.Planet(640, 320, 42, 500, 60, 10).save("e.gif")')
  cmp "$sample" "$scratch/e.gif"
  echo "the installed Python module writes the sample map"
done
echo "the installed library builds outside the tree and writes the sample map"
