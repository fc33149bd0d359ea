# Included by CTest after the test lists: the emulated-USB tests run with umockdev's preload library
# first, so the test bed they build is what libusb, udev and the programs they start see. Where the
# AddressSanitizer runtime is a shared library (gcc), it insists on coming first in the library list;
# the umockdev library has to, so that check is off (clang links the runtime into the program).
# The programs the tests start take their thread checker suppressions from tsan.supp. Nothing to do
# while the program is not built.
if(usb_emulated_tests_TESTS)
  set_tests_properties(${usb_emulated_tests_TESTS} PROPERTIES ENVIRONMENT
                       "LD_PRELOAD=libumockdev-preload.so.0;ASAN_OPTIONS=verify_asan_link_order=0;TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp")
endif()
