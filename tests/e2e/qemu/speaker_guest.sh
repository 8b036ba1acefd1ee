#!/usr/bin/env bash
# Boots a small QEMU guest on Debian's own kernel that plays a tune with
# ZORVELIN_AUDIO=speaker (no path: the program finds the PC speaker itself)
# and records the emulated speaker to a WAV file. Before that, the same
# program run as user 65534 must be refused the speaker.
#
#   speaker_guest.sh PROGRAM CACHE_DIR WORK_DIR TUNE...
#
# PROGRAM is the built zorvelin-tune; the kernel is the machine's own, if
# dpkg installed one, or the package fetched with apt-get download into
# CACHE_DIR once and unpacked there (not installed);
# WORK_DIR gets initrd.cpio, console.log and speaker.wav. Exit status 0 once
# the guest has run the program, 77 when this machine cannot run the guest
# (the reason on standard error), anything else for a failure.
set -euo pipefail

program=$1
cache=$2
work=$3
shift 3
tune="$*"

skip() {
  echo "cannot run the guest here: $*" >&2
  exit 77
}

command -v qemu-system-x86_64 >/dev/null ||
  skip "no qemu-system-x86_64 (Debian package qemu-system-x86)"
busybox=/bin/busybox
# grep reads to the end (no -q), so that no writer of a pipe meets a closed
# one: with pipefail its SIGPIPE would fail the test.
[[ -x $busybox ]] && "$busybox" --list | grep -x cpio >/dev/null ||
  skip "no static busybox with cpio (Debian package busybox-static)"
file -L "$busybox" 2>/dev/null | grep 'statically linked' >/dev/null ||
  skip "$busybox is not statically linked (install busybox-static)"

mkdir -p "$cache" "$work"

inputs() { echo "lib/modules/$1/kernel/drivers/input"; }
# Whether ROOT holds the kernel RELEASE and its two modules.
has_kernel() {
  local root=$1 release=$2 module found
  [[ -r $root/boot/vmlinuz-$release ]] || return 1
  for module in evdev.ko misc/pcspkr.ko; do
    found=0
    for file in "$root/$(inputs "$release")/$module"*; do
      [[ -r $file ]] && found=1
    done
    ((found)) || return 1
  done
}

# The kernel: one that dpkg has installed on this machine, if its files are
# there; else the package of this machine's Debian release that
# linux-image-amd64 depends on, fetched with apt-get download into CACHE_DIR
# once and unpacked there. Where apt knows no packages (its lists empty, as
# on a machine that was never updated after its packages were installed),
# the lists are fetched into CACHE_DIR, leaving the machine's own as they
# are.
kernel_root=""
while read -r status package; do
  release=${package#linux-image-}
  if [[ $status == installed ]] && has_kernel / "$release"; then
    kernel_root=/
    break
  fi
done < <({ dpkg-query -W -f '${db:Status-Status} ${Package}\n' \
             'linux-image-[0-9]*' 2>/dev/null || true; } | sort -r -V -k 2)
apt_options=()
# apt-cache fails where it knows no such package.
depends_on_image() {
  { apt-cache "${apt_options[@]}" depends linux-image-amd64 2>/dev/null || true; } |
    awk '/Depends: linux-image-[0-9]/ && !found { print $2; found = 1 }'
}
if [[ -z $kernel_root ]]; then
  package=$(depends_on_image)
  if [[ -z $package ]]; then
    lists=$cache/apt
    mkdir -p "$lists/lists/partial" "$lists/cache/archives/partial"
    apt_options=(-o "Dir::State::Lists=$lists/lists"
                 -o "Dir::Cache=$lists/cache" -o Debug::NoLocking=1)
    package=$(depends_on_image)
    if [[ -z $package ]]; then
      apt-get "${apt_options[@]}" update -qq >"$lists/update.log" 2>&1 ||
        skip "apt-get update failed (no network?): $(tail -n 3 "$lists/update.log")"
      package=$(depends_on_image)
    fi
  fi
  [[ -n $package ]] || skip "apt knows no linux-image-amd64, even after an update"
  release=${package#linux-image-}
  kernel_root=$cache/$package
  if ! has_kernel "$kernel_root" "$release"; then
    (
      cd "$cache"
      rm -f "$package"_*.deb
      apt-get "${apt_options[@]}" download "$package" >/dev/null 2>&1
    ) || skip "apt-get download $package failed (no network?)"
    # Only the kernel and the two modules are kept (some 12 MB of 400).
    unpacked=$kernel_root
    rm -rf "$unpacked.part" "$unpacked.new"
    dpkg-deb -x "$cache/$package"_*.deb "$unpacked.part"
    rm -f "$cache/$package"_*.deb
    mkdir -p "$unpacked.new/boot" "$unpacked.new/$(inputs "$release")/misc"
    cp "$unpacked.part/boot/vmlinuz-$release" "$unpacked.new/boot/"
    for module in evdev.ko misc/pcspkr.ko; do
      for found in "$unpacked.part/$(inputs "$release")/$module"*; do
        cp "$found" "$unpacked.new/$(inputs "$release")/$(dirname "$module")/"
      done
    done
    rm -rf "$unpacked.part" "$unpacked"
    mv "$unpacked.new" "$unpacked"
  fi
else
  package=linux-image-$release
fi
kernel=$kernel_root/boot/vmlinuz-$release
modules=$kernel_root/$(inputs "$release")

# The guest's whole file system: busybox, the two modules, the program and
# the libraries it loads.
root=$work/root
rm -rf "$root"
mkdir -p "$root"/{bin,dev,etc,proc,sys,lib,lib64,tmp}
printf 'root:x:0:0::/:/bin/sh\nnobody:x:65534:65534::/:/bin/sh\n' > "$root/etc/passwd"
printf 'root:x:0:\nnogroup:x:65534:\n' > "$root/etc/group"
cp "$busybox" "$root/bin/busybox"
for tool in sh mount insmod poweroff ls cat sleep echo chmod su; do
  ln -s busybox "$root/bin/$tool"
done
for module in evdev.ko misc/pcspkr.ko; do
  if [[ -f $modules/$module ]]; then
    cp "$modules/$module" "$root/"
  elif [[ -f $modules/$module.xz ]]; then
    xz -dc "$modules/$module.xz" > "$root/$(basename "$module")"
  else
    echo "no $module in $package" >&2
    exit 1
  fi
done
strip -o "$root/bin/zorvelin-tune" "$program"
ldd "$program" | awk '/=> \// { print $3 } /^\t\/lib64\// { print $1 }' |
  while read -r library; do
    target=$root$library
    mkdir -p "$(dirname "$target")"
    cp -L "$library" "$target"
  done
# The program is loaded the way it is linked: /lib64/ld-linux-x86-64.so.2.
cat > "$root/init" <<INIT
#!/bin/sh
export ZORVELIN_AUDIO=speaker
mount -t devtmpfs devtmpfs /dev
mount -t proc proc /proc
mount -t sysfs sysfs /sys
insmod /evdev.ko
insmod /pcspkr.ko
for node in /dev/input/event*; do
  echo "zorvelin-guest: \$node \$(cat /sys/class/input/\${node#/dev/input/}/device/name)"
done
# A user without write access to the speaker is refused, with the fix.
chmod 600 /dev/input/event*
chmod 1777 /tmp
su nobody -c "ZORVELIN_AUDIO=speaker /bin/zorvelin-tune N34 2>/tmp/refused"
echo "zorvelin-guest: unprivileged status=\$?"
echo "zorvelin-guest: unprivileged said: \$(cat /tmp/refused)"
echo "zorvelin-guest: playing"
/bin/zorvelin-tune $tune
echo "zorvelin-guest: status=\$?"
poweroff -f
INIT
chmod +x "$root/init"
(cd "$root" && find . | "$busybox" cpio -o -H newc 2>/dev/null) > "$work/initrd.cpio"

rm -f "$work/speaker.wav"
# KVM would be faster, but stalls in the firmware inside a virtual machine;
# the emulator boots the kernel in some seconds.
status=0
timeout 90 qemu-system-x86_64 -accel tcg -cpu qemu64 -m 256 -nographic \
  -no-reboot -machine pc,pcspk-audiodev=snd0 \
  -audiodev wav,id=snd0,path="$work/speaker.wav" \
  -kernel "$kernel" -initrd "$work/initrd.cpio" \
  -append "console=ttyS0 panic=-1 loglevel=3" \
  < /dev/null > "$work/console.log" 2>&1 || status=$?
if ((status != 0)); then
  if grep -iE "could not|failed to|not supported" "$work/console.log" \
      >/dev/null && ! grep "zorvelin-guest" "$work/console.log" >/dev/null; then
    skip "qemu-system-x86_64 did not start: $(head -c 300 "$work/console.log")"
  fi
  echo "the guest did not finish (status $status); see $work/console.log" >&2
  exit 1
fi
grep -q "zorvelin-guest: status=" "$work/console.log" || {
  echo "the guest never ran the program; see $work/console.log" >&2
  exit 1
}
