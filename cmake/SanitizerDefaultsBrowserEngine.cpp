// The sanitizer's defaults for a program that links Qt's browser engine (SanitizerDefaults.cpp).
#define VELMAR_SANITIZER_BROWSER_ENGINE
#include "SanitizerDefaults.cpp"
