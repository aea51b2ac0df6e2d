#!/bin/sh
# The package's postrm takes the access grant back from the units' hidraw nodes only: a node
# counts as a unit's when its own USB device has the units' IDs, whatever its hubs have.
# Runs the script over hidraw nodes of a private mount (root and a mount namespace needed; skipped
# otherwise) with stand-ins for udevadm and setfacl.
set -eu
postrm="$1"
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root for a mount namespace"; exit 77; }
unshare -m true 2>/dev/null || { echo "skipped: no mount namespace"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/walks"

cat >"$work/bin/udevadm" <<STUB
#!/bin/sh
[ "\$1" = info ] || exit 0
node=\${3##*/}
cat "$work/walks/\$node"
STUB
cat >"$work/bin/setfacl" <<STUB
#!/bin/sh
echo "\$*" >>"$work/setfacl.log"
STUB
chmod +x "$work/bin/udevadm" "$work/bin/setfacl"

# walk NODE VENDOR PRODUCT [VENDOR PRODUCT of the hub above]
walk() {
    {
        printf '  looking at device '"'"'/devices/x/%s'"'"':\n    KERNEL=="%s"\n\n' "$1" "$1"
        printf '  looking at parent device '"'"'/devices/x'"'"':\n'
        printf '    ATTRS{idProduct}=="%s"\n    ATTRS{idVendor}=="%s"\n\n' "$3" "$2"
        if [ $# -ge 5 ]; then
            printf '  looking at parent device '"'"'/devices'"'"':\n'
            printf '    ATTRS{idProduct}=="%s"\n    ATTRS{idVendor}=="%s"\n\n' "$5" "$4"
        fi
    } >"$work/walks/$1"
}
walk hidraw0 04d8 003f 1d6b 0002  # a unit
walk hidraw1 1234 5678 04d8 003f  # another device on a hub with the units' IDs
walk hidraw2 04d8 0001 0000 003f  # the units' vendor, and their product ID only on the hub
walk hidraw3 abcd 003f 04d8 0001

unshare -m sh -c "
    mount -t tmpfs none /sys/class/hidraw
    touch /sys/class/hidraw/hidraw0 /sys/class/hidraw/hidraw1 /sys/class/hidraw/hidraw2 \
        /sys/class/hidraw/hidraw3
    PATH='$work/bin':\$PATH sh '$postrm' remove
"
expected="--remove-all /dev/hidraw0"
actual=$(cat "$work/setfacl.log" 2>/dev/null || true)
if [ "$actual" != "$expected" ]; then
    echo "setfacl was run as:"
    echo "$actual"
    echo "expected only: $expected"
    exit 1
fi
echo "postrm took the grant back from the unit's node only"
