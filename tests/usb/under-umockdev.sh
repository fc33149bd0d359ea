#!/bin/sh
# Runs a test program with umockdev's preload library first, so the USB test bed it builds is what
# libusb, udev and the programs it starts see. The sanitizer runtimes are linked into the program
# itself, so AddressSanitizer's check that its runtime comes first in the library list does not apply.
export ASAN_OPTIONS="verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
exec env LD_PRELOAD="libumockdev-preload.so.0${LD_PRELOAD:+:$LD_PRELOAD}" "$@"
