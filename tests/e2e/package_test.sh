#!/usr/bin/env bash
# The Debian package as a user gets it: built by scripts/package.sh, clean
# for lintian, holding the programs, modules, manual pages, documents and
# completion; unpacked into a temporary root, its zorvelin finds its modules
# there and renders a song byte for byte as the build's own zorvelin does;
# its completion and manual pages read without a fault.
# Usage: package_test.sh BUILD_DIR (the build holding the zorvelin compared).
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

export ZORVELIN_PACKAGE_BUILD="$build_dir/package-test"
if ! deb=$("$source_dir/scripts/package.sh" | tail -n 1) || [[ ! -f $deb ]]; then
  echo "FAILED: scripts/package.sh made no package"
  exit 1
fi
version=$(sed -n 's/^project(zorvelin VERSION \([0-9.]*\).*/\1/p' \
  "$source_dir/CMakeLists.txt")
[[ $(basename "$deb") == "zorvelin_${version}_$(dpkg --print-architecture).deb" ]] ||
  fail "package name $(basename "$deb") for version $version"

# lintian: no error and no warning.
lintian_out=$(lintian "$deb" 2>&1 | grep -v '^running with root privileges')
if grep -q '^[EW]: ' <<<"$lintian_out"; then
  fail "lintian: $lintian_out"
fi

# The files, from the package's own listing.
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
libdir=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for file in usr/bin/zorvelin usr/bin/zorvelin-tune usr/bin/zorvelin-import \
    "$libdir/zorvelin/zorvelin-sdl.so" "$libdir/zorvelin/zorvelin-file.so" \
    usr/share/man/man1/zorvelin.1.gz usr/share/man/man1/zorvelin-tune.1.gz \
    usr/share/man/man1/zorvelin-import.1.gz \
    usr/share/doc/zorvelin/README.md usr/share/doc/zorvelin/copyright \
    usr/share/doc/zorvelin/changelog.gz \
    usr/share/bash-completion/completions/zorvelin \
    usr/share/bash-completion/completions/zorvelin-tune \
    usr/share/bash-completion/completions/zorvelin-import; do
  grep -qx "\./$file" <<<"$listing" || fail "dpkg-deb -c lists no $file"
done
for example in "$source_dir"/examples/*.txt; do
  file=usr/share/doc/zorvelin/examples/$(basename "$example")
  grep -qx "\./$file" <<<"$listing" || fail "dpkg-deb -c lists no $file"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libsdl2 libsndfile1 libasound2 libtinfo6 libc6; do
  grep -q "$library" <<<"$depends" || fail "Depends has no $library: $depends"
done

# Unpacked, the program takes its modules from the unpacked root.
root=$work/root
dpkg-deb -x "$deb" "$root"
mkdir "$work/song"
cp "$source_dir/examples/scale.txt" "$work/song/SCALE.TXT"
render() {
  (cd "$work/song" && env -i PATH=/usr/bin:/bin ZORVELIN_AUDIO="file:$2" \
    "$1" SCALE.TXT >"$2.out" 2>"$2.err")
}
render "$root/usr/bin/zorvelin" "$work/packaged.wav" ||
  fail "the unpacked zorvelin failed: $(cat "$work/packaged.wav.err")"
render "$build_dir/zorvelin" "$work/built.wav" ||
  fail "build/zorvelin failed: $(cat "$work/built.wav.err")"
[[ -s $work/built.wav ]] || fail "build/zorvelin rendered nothing"
cmp -s "$work/packaged.wav" "$work/built.wav" ||
  fail "the unpacked zorvelin's render differs from build/zorvelin's"
cmp -s "$work/packaged.wav.out" "$work/built.wav.out" ||
  fail "the unpacked zorvelin's output differs from build/zorvelin's"

# The completion: it parses, and offers the options and the song files.
completions=$root/usr/share/bash-completion/completions
for file in "$completions"/zorvelin "$completions"/zorvelin-tune \
    "$completions"/zorvelin-import; do
  bash -n "$file" || fail "bash -n $file"
done
offered=$(cd "$work/song" && bash -c '
  source "$1"
  COMP_WORDS=(zorvelin --l); COMP_CWORD=1; _zorvelin; echo "${COMPREPLY[@]}"
  COMP_WORDS=(zorvelin SC); COMP_CWORD=1; _zorvelin; echo "${COMPREPLY[@]}"
  source "$2"
  COMP_WORDS=(zorvelin-tune --v); COMP_CWORD=1; _zorvelin_tune
  echo "${COMPREPLY[@]}"' sh "$completions/zorvelin" \
  "$completions/zorvelin-tune")
[[ $offered == $'--list-devices\nSCALE.TXT\n--version' ]] ||
  fail "the completion offered: $offered"

# The manual pages format without a warning.
for page in "$root"/usr/share/man/man1/zorvelin.1.gz \
    "$root"/usr/share/man/man1/zorvelin-tune.1.gz \
    "$root"/usr/share/man/man1/zorvelin-import.1.gz; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
  [[ -z $warnings ]] || fail "man -l $page: $warnings"
  grep -q "zorvelin $version" <<<"$text" || fail "$page has not version $version"
done

if ((failures > 0)); then
  exit 1
fi
echo "package $(basename "$deb") checked"
