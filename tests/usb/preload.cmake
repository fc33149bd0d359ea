# Included by CTest after the test lists: the emulated-USB tests run with umockdev's preload library
# first, so the test bed they build is what libusb, udev and the programs they start see. The
# sanitizer runtimes are linked into the test program itself, so AddressSanitizer's check that its
# runtime comes first in the library list does not apply.
set_tests_properties(${usb_emulated_tests_TESTS} PROPERTIES ENVIRONMENT
                     "LD_PRELOAD=libumockdev-preload.so.0;ASAN_OPTIONS=verify_asan_link_order=0")
