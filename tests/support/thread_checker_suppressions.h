// Included once by each test program's entry point. The system's Qt libraries are not built with
// the thread checker, so the hand-overs inside them (thread pools used for painting and image
// scaling, queued calls, their own atomics) are invisible to it and read as races: reports whose
// stacks pass through Qt are dropped. The same holds for umockdev's USB test bed: its worker thread
// (GLib, GIO), its preload library and the libudev it feeds hand file descriptors and memory over
// through the kernel. The program's own hand-overs use standard library primitives and stay checked.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define QVR_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QVR_THREAD_SANITIZER 1
#endif
#endif

#ifdef QVR_THREAD_SANITIZER
extern "C" const char *__tsan_default_suppressions()
{
    return "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\n"
           "race:libglib-2.0.so\nrace:libgio-2.0.so\nrace:libumockdev.so\nrace:libumockdev-preload.so\n"
           "race:libudev.so\n";
}
#endif
