#!/bin/sh
# The programs as a technician installs them: cmake --install into a
# prefix, and the Debian package built by cpack from the build tree, each
# holding exactly the three programs, their man pages and the README (the
# package with the usual owners and modes, its control fields right and
# every shared library the programs load declared), and the programs and
# pages working from the unpacked tree.
#
#   check_deb.sh CMAKE CPACK BUILD_DIR WORK_DIR VERSION
set -u
cmake=$1 cpack=$2 build=$3 work=$4 version=$5

missing() {
  # CI must run this check; elsewhere a missing tool only skips it.
  if [ -n "${CI:-}" ]; then echo "FAIL: $1 is needed for the package check"; exit 1; fi
  echo "SKIP: $1 not found"
  exit 77
}
for tool in dpkg dpkg-deb objdump ldd; do
  command -v $tool >/dev/null 2>&1 || missing $tool
done

fail=0
bad() { echo "FAIL: $*"; fail=1; }

rm -rf "$work"
mkdir -p "$work"

# cmake --install: the same files under any prefix.
if ! "$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install failed"
  exit 1
fi
(cd "$work/prefix" && find . -type f | sort) >"$work/installed"
sort >"$work/installed.want" <<'EOF'
./bin/qulflash
./bin/qulflash-basic
./bin/qulflash-sim
./share/doc/qulflash/README.md
./share/man/man1/qulflash-basic.1.gz
./share/man/man1/qulflash-sim.1.gz
./share/man/man1/qulflash.1.gz
EOF
diff -u "$work/installed.want" "$work/installed" || bad "cmake --install puts other files (- wanted, + found)"

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack could not build the package"
  exit 1
fi
arch=$(dpkg --print-architecture)
deb=$work/qulflash_${version}_$arch.deb
if [ ! -f "$deb" ]; then
  ls "$work"
  echo "FAIL: no package $deb"
  exit 1
fi

# The file list: modes, owners and paths, nothing more and nothing less.
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | sort >"$work/files"
sort >"$work/files.want" <<'EOF'
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/qulflash
-rwxr-xr-x root/root ./usr/bin/qulflash-basic
-rwxr-xr-x root/root ./usr/bin/qulflash-sim
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/qulflash/
-rw-r--r-- root/root ./usr/share/doc/qulflash/README.md
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/qulflash-basic.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/qulflash-sim.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/qulflash.1.gz
EOF
if ! diff -u "$work/files.want" "$work/files"; then
  bad "the package's file list differs (- wanted, + found)"
fi

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = qulflash ] || bad "Package is \"$(field Package)\""
[ "$(field Version)" = "$version" ] || bad "Version is \"$(field Version)\", not $version"
[ "$(field Architecture)" = "$arch" ] || bad "Architecture is \"$(field Architecture)\", not $arch"
[ -n "$(field Maintainer)" ] || bad "no Maintainer"
[ -n "$(field Section)" ] || bad "no Section"
field Description | head -n 1 | grep -q 'ATAPI optical drive' || bad "Description is \"$(field Description | head -n 1)\""

# Depends: the package of every library a packaged program needs.
depends=$(field Depends)
[ -n "$depends" ] || bad "no Depends"
names=$(printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//; s/[ (:].*//')
owner() {
  for p in "$1" "/usr$1" "${1#/usr}"; do
    dpkg -S "$p" 2>/dev/null | sed -n '1s/:.*//p' | grep . && return 0
  done
  return 1
}
root=$work/root
dpkg-deb -x "$deb" "$root"
for prog in qulflash qulflash-basic qulflash-sim; do
  for lib in $(objdump -p "$root/usr/bin/$prog" | awk '$1 == "NEEDED" { print $2 }'); do
    path=$(ldd "$root/usr/bin/$prog" | awk -v l="$lib" '$1 == l && $2 == "=>" { print $3 }')
    [ -n "$path" ] || { bad "$prog: $lib is not found on this system"; continue; }
    pkg=$(owner "$path") || { bad "$prog: no package owns $path"; continue; }
    printf '%s\n' $names | grep -qx "$pkg" || bad "$prog needs $lib from $pkg, which Depends ($depends) lacks"
  done
done

# The unpacked programs run, and the unpacked pages render.
out=$("$root/usr/bin/qulflash" 2>&1)
status=$?
[ $status -eq 0 ] || bad "the packaged qulflash without arguments ends with $status"
printf '%s\n' "$out" | head -n 1 | grep -q "^QULFLASH .*(Ver $version)$" || bad "the packaged qulflash prints: $(printf '%s\n' "$out" | head -n 1)"
"$root/usr/bin/qulflash-basic" | grep -q '/ST: ST Micron Serial FLASH' || bad "the packaged qulflash-basic prints no usage text"
"$root/usr/bin/qulflash-sim" --chip list | grep -q '^SST39SF040 ' || bad "the packaged qulflash-sim lists no chips"
if command -v man >/dev/null 2>&1; then
  for page in qulflash qulflash-basic qulflash-sim; do
    text=$(cd "$root/usr/share/man" && MANWIDTH=80 man -l "man1/$page.1.gz" 2>"$work/$page.err")
    [ -s "$work/$page.err" ] && bad "man -l complains about the packaged $page.1.gz: $(cat "$work/$page.err")"
    printf '%s\n' "$text" | grep -q '^NAME' || bad "the packaged $page.1.gz renders no NAME section"
  done
fi

[ $fail -eq 0 ] && echo "package OK: $(basename "$deb"), Depends: $depends"
exit $fail
