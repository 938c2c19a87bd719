# Fuzz builds (-DVELMAR_BUILD_FUZZ=ON, clang only): every target gets coverage and address
# instrumentation, so the fuzz targets see into the libraries they call.
if(VELMAR_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELMAR_BUILD_FUZZ needs clang (configure with CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
endif()

# velmar_fuzz_target(NAME SOURCES ... DEPENDS ...): a libFuzzer program, fuzz builds only.
function(velmar_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# velmar_library(NAME SOURCES ... DEPENDS ...): one static library per folder. Each function
# and object gets a section of its own, so that a program linked with --gc-sections (the
# fast-start ones) keeps only what it reaches.
function(velmar_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -ffunction-sections -fdata-sections)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# velmar_test(NAME SOURCES ... DEPENDS ... [LABELS ...] [NO_MAIN]): a GoogleTest program
# registered with ctest, one test entry per test case.
function(velmar_test name)
  cmake_parse_arguments(ARG "NO_MAIN" "TIMEOUT" "SOURCES;DEPENDS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(VELMAR_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")  # the sanitizer's checks slow every program
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES ${properties} ${ARG_PROPERTIES})
endfunction()

# Adds each named folder that has a CMakeLists.txt of its own.
function(velmar_add_folders)
  foreach(folder ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
      add_subdirectory(${folder})
    endif()
  endforeach()
endfunction()

# velmar_link_for_fast_start(TARGET): for programs started often and briefly (the launcher,
# the tools a clone creation runs). Linked as a static PIE, the loader has no libraries to
# map and no symbols to bind, only the program's own relocations, which are packed (RELR) so
# that the table the start reads is a few entries rather than a hundred kilobytes. Sections
# nothing reaches are dropped: every page the start touches, or writes a relocation into, is
# a page fault, and those are dear on a virtual machine. CMake's automatic -pie
# (or -no-pie) for a position-independent target is kept off by leaving that property
# unset, so that nothing undoes -static-pie. The launch benchmark's minimal spawner is
# built with it too, so that the two are compared alike.
function(velmar_link_for_fast_start target)
  if(VELMAR_SANITIZE)
    return()  # the sanitizer's runtime is a shared library, and it starts the program itself
  endif()
  set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE)
  set_property(TARGET ${target} PROPERTY VELMAR_STATIC_PROGRAM ON)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-fPIE>)
  # Its entry has the writable pages copied in with one call before the relocations
  # (platform/process/FastStart.S).
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/process/FastStart.S)
  target_link_options(${target} PRIVATE -static-pie LINKER:-z,pack-relative-relocs LINKER:--gc-sections
                      LINKER:-e,velmar_fast_start)
endfunction()

# OpenSSL's crypto library for whatever links the platform layer: the shared one, or the
# static archive for a program that asks for it (property VELMAR_STATIC_CRYPTO, set by
# velmar_link_mostly_static). The choice is made for the program being linked.
find_library(VELMAR_STATIC_CRYPTO_LIBRARY NAMES libcrypto.a)
add_library(velmar_crypto INTERFACE)
if(VELMAR_STATIC_CRYPTO_LIBRARY)
  target_include_directories(velmar_crypto INTERFACE ${OPENSSL_INCLUDE_DIR})
  target_link_libraries(velmar_crypto INTERFACE
    "$<IF:$<BOOL:$<TARGET_PROPERTY:VELMAR_STATIC_CRYPTO>>,${VELMAR_STATIC_CRYPTO_LIBRARY},OpenSSL::Crypto>")
else()
  target_link_libraries(velmar_crypto INTERFACE OpenSSL::Crypto)
endif()

# zlib for what reads compressed files: its static archive for a static program (property
# VELMAR_STATIC_PROGRAM, set by velmar_link_for_fast_start), the shared library for the rest.
find_package(ZLIB REQUIRED)
find_library(VELMAR_STATIC_ZLIB_LIBRARY NAMES libz.a REQUIRED)
add_library(velmar_zlib INTERFACE)
target_include_directories(velmar_zlib INTERFACE ${ZLIB_INCLUDE_DIRS})
target_link_libraries(velmar_zlib INTERFACE
  "$<IF:$<BOOL:$<TARGET_PROPERTY:VELMAR_STATIC_PROGRAM>>,${VELMAR_STATIC_ZLIB_LIBRARY},ZLIB::ZLIB>")

# velmar_link_static_with_crypto(TARGET): a static PIE (as velmar_link_for_fast_start) that
# links OpenSSL's crypto library in. That library refers to the loader (for provider modules)
# and to the name services (for network addresses), which a static program would have to take
# from the very glibc it was built with; the tools load no modules and open no connections,
# so those calls are linked to ones that fail instead (NoModulesNorHostNames.cpp).
function(velmar_link_static_with_crypto target)
  if(VELMAR_SANITIZE)
    return()
  endif()
  velmar_link_for_fast_start(${target})
  set_property(TARGET ${target} PROPERTY VELMAR_STATIC_CRYPTO ON)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/tools/common/NoModulesNorHostNames.cpp)
  target_link_options(${target} PRIVATE LINKER:--wrap=dlopen LINKER:--wrap=getaddrinfo LINKER:--wrap=gethostbyname)
endfunction()

# velmar_link_mostly_static(TARGET): for a tool that may ask the name services about users or
# groups (callerread, launchctl, lsregister), which a static program cannot do with the
# system's own modules. The C++ runtime and OpenSSL's crypto library are linked in: their symbols need no
# binding at start (the build binds everything at start), and their relocations are packed
# (RELR). Unused sections are left out: fewer pages to map and relocate at each start.
function(velmar_link_mostly_static target)
  if(VELMAR_SANITIZE)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY VELMAR_STATIC_CRYPTO ON)
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc LINKER:-z,pack-relative-relocs LINKER:--gc-sections)
endfunction()
