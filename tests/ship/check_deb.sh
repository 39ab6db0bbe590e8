#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The programs as a technician installs them: cmake --install into a prefix,
# and the Debian package that the README tells users to build, made with
# dpkg-buildpackage from a copy of the sources, which runs the release tests
# against the programs Debian's flags build. lintian --pedantic -I -E must
# print no tag at all; the package must hold exactly the three programs
# (hardened as hardening-check asks, stripped, their symbols in the -dbgsym
# package), their man pages, the README, the changelog and a
# machine-readable copyright file, declare a versioned dependency on every
# shared library the programs load; its programs and pages must work from
# the unpacked tree, and its own tests (debian/tests, a rehearsal with the
# installed programs) pass under autopkgtest once it is installed.
#
#   check_deb.sh SOURCE_DIR CMAKE BUILD_DIR WORK_DIR VERSION
set -u
src=$1 cmake=$2 build=$3 work=$4 version=$5

missing() {
  # CI must run this check; elsewhere a missing tool only skips it.
  if [ -n "${CI:-}" ]; then echo "FAIL: $1 is needed for the package check"; exit 1; fi
  echo "SKIP: $1 not found"
  exit 77
}
for tool in dpkg dpkg-deb dpkg-buildpackage dh lintian hardening-check autopkgtest objdump readelf ldd; do
  command -v $tool >/dev/null 2>&1 || missing $tool
done

fail=0
bad() { echo "FAIL: $*"; fail=1; }

rm -rf "$work"
mkdir -p "$work/tmp"
# lintian and autopkgtest keep their temporary files here, not in the
# system's temporary directory.
export TMPDIR="$work/tmp"

# cmake --install: the same layout under any prefix.
if ! "$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install failed"
  exit 1
fi
(cd "$work/prefix" && find . -type f | sort) >"$work/installed"
sort >"$work/installed.want" <<'LIST'
./bin/qulflash-sim
./sbin/qulflash
./sbin/qulflash-basic
./share/doc/qulflash/README.md
./share/man/man1/qulflash-sim.1.gz
./share/man/man8/qulflash-basic.8.gz
./share/man/man8/qulflash.8.gz
LIST
diff -u "$work/installed.want" "$work/installed" || bad "cmake --install puts other files (- wanted, + found)"

# A copy of the sources without build trees or the leavings of an earlier
# package build, as a fresh checkout has them.
mkdir -p "$work/src"
rel=${build#"$src"/}
(cd "$src" && tar --exclude=./.git --exclude='./build*' --exclude='./obj-*' --exclude="./$rel" \
   --exclude=./debian/.debhelper --exclude=./debian/qulflash --exclude=./debian/tmp \
   --exclude=./debian/files --exclude='./debian/*.substvars' --exclude=./debian/debhelper-build-stamp --exclude='./debian/*.debhelper.log' \
   -cf - .) | tar -C "$work/src" -xf - || { echo "FAIL: cannot copy the sources"; exit 1; }
# The source package, as an archive would take it, from the fresh copy.
if ! (cd "$work" && dpkg-source -b src) >"$work/source.log" 2>&1; then
  cat "$work/source.log"
  echo "FAIL: dpkg-source -b failed"
  exit 1
fi
dsc=$work/qulflash_$version.dsc
grep -qx 'Testsuite: autopkgtest' "$dsc" || bad "the source package announces no autopkgtest (Testsuite)"
started=$(date +%s)
if ! (cd "$work/src" && DEB_BUILD_OPTIONS="parallel=${QULFLASH_JOBS:-6}" dpkg-buildpackage -us -uc -b) \
     >"$work/build.log" 2>&1; then
  tail -n 60 "$work/build.log"
  echo "FAIL: dpkg-buildpackage -us -uc -b failed (log $work/build.log)"
  exit 1
fi
echo "dpkg-buildpackage took $(($(date +%s) - started)) s with parallel=${QULFLASH_JOBS:-6}"
# The release tests ran in the build (dh_auto_test), on the programs the
# package holds.
grep -q '^100% tests passed, 0 tests failed out of [1-9]' "$work/build.log" ||
  bad "dpkg-buildpackage ran no release tests (log $work/build.log)"

arch=$(dpkg --print-architecture)
deb=$work/qulflash_${version}_$arch.deb
dbgsym=$work/qulflash-dbgsym_${version}_$arch.deb
changes=$work/qulflash_${version}_$arch.changes
for f in "$deb" "$dbgsym" "$changes"; do
  [ -f "$f" ] || { ls "$work"; echo "FAIL: dpkg-buildpackage made no $(basename "$f")"; exit 1; }
done

# lintian: no tag of any kind, the pedantic, informational and experimental
# ones included.
lintian --pedantic -I -E --tag-display-limit 0 "$dsc" "$changes" "$deb" >"$work/lintian.log" 2>"$work/lintian.err"
grep -E '^[A-Z]: ' "$work/lintian.log" | sed 's/^/FAIL: lintian: /'
grep -qE '^[A-Z]: ' "$work/lintian.log" && fail=1
grep -v 'running with root privileges' "$work/lintian.err" | grep . && bad "lintian could not check the package"

# The file list: modes, owners and paths, nothing more and nothing less.
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6, $7, $8 }' | sed 's/ *$//' | sort >"$work/files"
sort >"$work/files.want" <<'LIST'
drwxr-xr-x root/root ./
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/qulflash-sim
drwxr-xr-x root/root ./usr/sbin/
-rwxr-xr-x root/root ./usr/sbin/qulflash
-rwxr-xr-x root/root ./usr/sbin/qulflash-basic
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/qulflash/
-rw-r--r-- root/root ./usr/share/doc/qulflash/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/qulflash/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/qulflash/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/qulflash-sim.1.gz
drwxr-xr-x root/root ./usr/share/man/man8/
-rw-r--r-- root/root ./usr/share/man/man8/qulflash.8.gz
lrwxrwxrwx root/root ./usr/share/man/man8/qulflash-basic.8.gz -> qulflash.8.gz
LIST
if ! diff -u "$work/files.want" "$work/files"; then
  bad "the package's file list differs (- wanted, + found)"
fi

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = qulflash ] || bad "Package is \"$(field Package)\""
[ "$(field Version)" = "$version" ] || bad "Version is \"$(field Version)\", not $version"
[ "$(field Architecture)" = "$arch" ] || bad "Architecture is \"$(field Architecture)\", not $arch"
[ -n "$(field Maintainer)" ] || bad "no Maintainer"
[ "$(field Section)" = admin ] || bad "Section is \"$(field Section)\""
field Description | head -n 1 | grep -q 'ATAPI optical drive' || bad "Description is \"$(field Description | head -n 1)\""

root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$dbgsym" "$work/dbgsym"

# The copyright file in the machine-readable format, with the licence.
head -n 1 "$root/usr/share/doc/qulflash/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  bad "the copyright file is not in the machine-readable format"
grep -qx 'License: GPL-2+' "$root/usr/share/doc/qulflash/copyright" || bad "the copyright file names no GPL-2+ licence"

# Depends: a versioned dependency on the package of every library a packaged
# program needs.
depends=$(field Depends)
[ -n "$depends" ] || bad "no Depends"
# Control-flow protection: hardening-check looks for the marking that the
# linker gives a program only when every object of the link has it. Where
# the system's own start files lack it (bookworm's C library), no program
# has it, whatever its code: that check is then made on the code itself,
# whose functions must begin with an end-branch instruction.
cf_skip=
readelf -nW "$(cc -print-file-name=Scrt1.o)" 2>/dev/null | grep -q 'x86 feature: IBT' || cf_skip=--nocfprotection
owner() {
  for p in "$1" "/usr$1" "${1#/usr}"; do
    dpkg -S "$p" 2>/dev/null | sed -n '1s/:.*//p' | grep . && return 0
  done
  return 1
}
for prog in usr/sbin/qulflash usr/sbin/qulflash-basic usr/bin/qulflash-sim; do
  bin=$root/$prog
  for lib in $(objdump -p "$bin" | awk '$1 == "NEEDED" { print $2 }'); do
    path=$(ldd "$bin" | awk -v l="$lib" '$1 == l && $2 == "=>" { print $3 }')
    [ -n "$path" ] || { bad "$prog: $lib is not found on this system"; continue; }
    pkg=$(owner "$path") || { bad "$prog: no package owns $path"; continue; }
    printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//' | grep -qF "$pkg (>= " ||
      bad "$prog needs $lib from $pkg, for which Depends ($depends) has no versioned entry"
  done
  # Hardened as dpkg-buildflags asks (PIE, full RELRO, stack protector,
  # fortified calls), stripped, with the symbols in the -dbgsym package.
  readelf -hW "$bin" | grep -q 'Type: *DYN' || bad "$prog is not position-independent"
  readelf -lW "$bin" | grep -q GNU_RELRO || bad "$prog has no RELRO segment"
  readelf -dW "$bin" | grep -q 'FLAGS.*BIND_NOW\|FLAGS_1.*NOW' || bad "$prog is not linked with -z now"
  readelf -sW --dyn-syms "$bin" | grep -q '__stack_chk_fail' || bad "$prog has no stack protector"
  readelf -sW --dyn-syms "$bin" | grep -q '__[a-z]*printf_chk' || bad "$prog has no fortified calls"
  readelf -SW "$bin" | grep -q ' \.symtab ' && bad "$prog is not stripped"
  if ! hardening-check $cf_skip "$bin" >"$work/hardening.log" 2>&1; then
    bad "hardening-check fails on $prog:"
    cat "$work/hardening.log"
  fi
  if [ -n "$cf_skip" ]; then
    funcs=$(objdump -d "$bin" | grep -cE '^[0-9a-f]+ <')
    ends=$(objdump -d --no-show-raw-insn "$bin" | grep -c 'endbr64')
    [ "$ends" -ge "$funcs" ] || bad "$prog: $ends end-branch instructions for $funcs functions (no -fcf-protection?)"
  fi
  id=$(readelf -nW "$bin" | sed -n 's/.*Build ID: *\([0-9a-f]*\).*/\1/p')
  dir=$(printf '%s' "$id" | cut -c1-2) rest=$(printf '%s' "$id" | cut -c3-)
  [ -n "$id" ] && [ -f "$work/dbgsym/usr/lib/debug/.build-id/$dir/$rest.debug" ] ||
    bad "$prog: the -dbgsym package holds no symbols for build ID ${id:-(none)}"
done

# The unpacked programs run, and the unpacked pages render.
out=$("$root/usr/sbin/qulflash" 2>&1)
status=$?
[ $status -eq 0 ] || bad "the packaged qulflash without arguments ends with $status"
printf '%s\n' "$out" | head -n 1 | grep -q "^QULFLASH .*(Ver $version)$" || bad "the packaged qulflash prints: $(printf '%s\n' "$out" | head -n 1)"
"$root/usr/sbin/qulflash-basic" | grep -q '/ST: ST Micron Serial FLASH' || bad "the packaged qulflash-basic prints no usage text"
"$root/usr/bin/qulflash-sim" --chip list | grep -q '^SST39SF040 ' || bad "the packaged qulflash-sim lists no chips"
"$root/usr/bin/qulflash-sim" --version | grep -q "^qulflash-sim $version$" || bad "the packaged qulflash-sim --version prints no version $version"
if command -v man >/dev/null 2>&1; then
  for page in man8/qulflash.8.gz man8/qulflash-basic.8.gz man1/qulflash-sim.1.gz; do
    text=$(cd "$root/usr/share/man" && MANWIDTH=80 man -l "$page" 2>"$work/man.err")
    [ -s "$work/man.err" ] && bad "man -l complains about the packaged $page: $(cat "$work/man.err")"
    printf '%s\n' "$text" | grep -q '^NAME' || bad "the packaged $page renders no NAME section"
  done
fi

# The package's own tests as installed: autopkgtest with the null runner
# installs the package on this machine, runs debian/tests and leaves it
# installed, so it is purged afterwards. That takes root (or sudo without a
# password); a qulflash that the machine already has is not replaced.
if [ "$(id -u)" -eq 0 ]; then
  as_root=
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  as_root="sudo -n"
else
  as_root=none
fi
if dpkg-query -W -f='${db:Status-Status}' qulflash 2>/dev/null | grep -qx installed; then
  echo "SKIP: autopkgtest: this machine has a qulflash package installed, which the null runner would replace"
  [ $fail -eq 0 ] && exit 77
elif [ "$as_root" = none ]; then
  echo "SKIP: autopkgtest installs the package: run the package tier as root or with sudo that asks no password"
  [ $fail -eq 0 ] && exit 77
else
  # The tests need the package's debian/ alone, not the build tree.
  mkdir -p "$work/tests-src"
  cp -a "$src/debian" "$work/tests-src/"
  $as_root env TMPDIR="$TMPDIR" autopkgtest --output-dir "$work/autopkgtest" "$deb" "$work/tests-src" -- null \
    >"$work/autopkgtest.log" 2>&1
  status=$?
  $as_root dpkg --purge qulflash >"$work/purge.log" 2>&1 || bad "the installed package could not be purged: $(cat "$work/purge.log")"
  if [ $status -ne 0 ]; then
    tail -n 40 "$work/autopkgtest.log"
    bad "autopkgtest failed with status $status (log $work/autopkgtest.log)"
  fi
  grep -E '^[a-z0-9-]+ +(PASS|FAIL|SKIP)' "$work/autopkgtest/summary" 2>/dev/null | sed 's/^/autopkgtest: /'
fi

[ $fail -eq 0 ] && echo "package OK: $(basename "$deb") and $(basename "$dbgsym"), lintian clean, Depends: $depends"
exit $fail
