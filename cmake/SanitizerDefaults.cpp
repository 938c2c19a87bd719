// The AddressSanitizer defaults of every program of a sanitizer build. ASAN_OPTIONS, where
// set, adds to them and wins.
//   detect_leaks=0               Qt, its browser engine and the font libraries keep memory
//                                until the end by design
//   allocator_may_return_null=1  an allocation too large fails as it does without the
//                                sanitizer (image decoding refuses such sizes)
//   verify_asan_link_order=0     a test loads a library ahead of everything (LD_PRELOAD)
// A program that links Qt's browser engine also has (SanitizerDefaultsBrowserEngine.cpp):
//   new_delete_type_mismatch=0   the engine's own code frees some of its objects through a
//                                type of another size as its page goes; the check stays on
//                                in every other program
#ifndef VELMAR_SANITIZER_BROWSER_ENGINE
#define VELMAR_SANITIZER_BROWSER_ENGINE_OPTIONS ""
#else
#define VELMAR_SANITIZER_BROWSER_ENGINE_OPTIONS ":new_delete_type_mismatch=0"
#endif

extern "C" const char* __asan_default_options() {
    return "detect_leaks=0:allocator_may_return_null=1:verify_asan_link_order=0" VELMAR_SANITIZER_BROWSER_ENGINE_OPTIONS;
}
