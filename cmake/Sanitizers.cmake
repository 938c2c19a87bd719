# A build with a sanitizer in every program, in a folder of its own, for example:
#   cmake -S . -B build-asan -G Ninja -DVELMAR_SANITIZE=address
#   cmake --build build-asan -j4
#   QT_QPA_PLATFORM=offscreen ctest --test-dir build-asan --output-on-failure -j4
# Every program carries its own defaults (velmar_add_sanitizer_defaults below), so that those
# started with an environment of their own (the daemon, the tools, the launcher) keep them.
# AddressSanitizer reports the first fault and ends the program. Leaks are not reported: Qt,
# its browser engine and the font libraries keep memory until the process ends by design.

set(VELMAR_SANITIZE "" CACHE STRING "A sanitizer in every program: address, or empty for none")
set_property(CACHE VELMAR_SANITIZE PROPERTY STRINGS "" address)

if(VELMAR_SANITIZE STREQUAL "address")
  if(VELMAR_BUILD_FUZZ)
    message(FATAL_ERROR "VELMAR_SANITIZE and VELMAR_BUILD_FUZZ are separate builds")
  endif()
  # Line tables, so that a report names files and lines.
  add_compile_options(-fsanitize=address -fno-omit-frame-pointer -g1)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis sees the sanitizer's checks as paths that skip a variant's
    # initialization and warns about every copy of one; the warning stays on in other builds.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=address)
elseif(NOT VELMAR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VELMAR_SANITIZE: unknown sanitizer ${VELMAR_SANITIZE} (address, or empty)")
endif()

# _velmar_links_browser_engine(TARGET OUT): whether TARGET links Qt's browser engine, directly
# or through the libraries it links.
function(_velmar_links_browser_engine target out)
  set(found FALSE)
  set(pending ${target})
  set(seen "")
  while(pending AND NOT found)
    list(POP_FRONT pending current)
    # Qt's imported targets are seen only in the folders that looked for them: the name does.
    if(current MATCHES "^Qt6::WebEngine")
      set(found TRUE)
    endif()
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(type ${current} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND pending ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND pending ${interface})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# velmar_add_sanitizer_defaults(): gives every executable target defined so far (in this folder
# and below it) the sanitizer's defaults, those for the browser engine to the programs that
# link it. Called once, at the end of the top folder.
function(velmar_add_sanitizer_defaults)
  if(NOT VELMAR_SANITIZE)
    return()
  endif()
  set(folders ${CMAKE_CURRENT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        _velmar_links_browser_engine(${target} browser)
        if(browser)
          target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/SanitizerDefaultsBrowserEngine.cpp)
        else()
          target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/SanitizerDefaults.cpp)
        endif()
      endif()
    endforeach()
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
  endwhile()
endfunction()
