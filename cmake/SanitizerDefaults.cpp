// The AddressSanitizer defaults of every program of a sanitizer build. ASAN_OPTIONS, where
// set, adds to them and wins.
//   detect_leaks=0               Qt, its browser engine and the font libraries keep memory
//                                until the end by design
//   allocator_may_return_null=1  an allocation too large fails as it does without the
//                                sanitizer (image decoding refuses such sizes)
//   verify_asan_link_order=0     a test loads a library ahead of everything (LD_PRELOAD)
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0:allocator_may_return_null=1:verify_asan_link_order=0";
}
