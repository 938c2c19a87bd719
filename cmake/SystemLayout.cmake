# The physical places of the logical system paths, read from the one table the programs use
# (platform/system/SystemPaths.cpp, an entry a line), so that every install rule puts a file
# where the programs look for it.

file(STRINGS ${PROJECT_SOURCE_DIR}/platform/system/SystemPaths.cpp _velmar_layout_lines
     REGEX "^    {\"/[^\"]*\", \"/[^\"]*\"},$")
set(VELMAR_SYSTEM_LAYOUT_LOGICAL)
set(VELMAR_SYSTEM_LAYOUT_PHYSICAL)
foreach(_line IN LISTS _velmar_layout_lines)
  string(REGEX REPLACE "^    {\"(/[^\"]*)\", \"(/[^\"]*)\"},$" "\\1" _logical "${_line}")
  string(REGEX REPLACE "^    {\"(/[^\"]*)\", \"(/[^\"]*)\"},$" "\\2" _physical "${_line}")
  list(APPEND VELMAR_SYSTEM_LAYOUT_LOGICAL "${_logical}")
  list(APPEND VELMAR_SYSTEM_LAYOUT_PHYSICAL "${_physical}")
endforeach()
if(NOT VELMAR_SYSTEM_LAYOUT_LOGICAL)
  message(FATAL_ERROR "no system layout found in platform/system/SystemPaths.cpp")
endif()

# velmar_system_path(VAR LOGICAL): the physical place of a logical system path, as
# SystemPaths::resolve gives it for the root "/" (the longest logical folder wins).
function(velmar_system_path out logical)
  set(_best_length -1)
  set(_result "${logical}")
  list(LENGTH VELMAR_SYSTEM_LAYOUT_LOGICAL _count)
  math(EXPR _last "${_count} - 1")
  foreach(_index RANGE ${_last})
    list(GET VELMAR_SYSTEM_LAYOUT_LOGICAL ${_index} _folder)
    list(GET VELMAR_SYSTEM_LAYOUT_PHYSICAL ${_index} _place)
    string(LENGTH "${_folder}" _length)
    if(_length GREATER _best_length)
      if(logical STREQUAL _folder)
        set(_result "${_place}")
        set(_best_length ${_length})
      else()
        string(FIND "${logical}" "${_folder}/" _at)
        if(_at EQUAL 0)
          string(SUBSTRING "${logical}" ${_length} -1 _rest)
          set(_result "${_place}${_rest}")
          set(_best_length ${_length})
        endif()
      endif()
    endif()
  endforeach()
  set(${out} "${_result}" PARENT_SCOPE)
endfunction()

# The places the install rules use.
velmar_system_path(VELMAR_INSTALL_APPLICATION "/Applications/Velmar.app")
velmar_system_path(VELMAR_INSTALL_HELPER_TOOLS "/Library/PrivilegedHelperTools")
velmar_system_path(VELMAR_INSTALL_LAUNCH_DAEMONS "/Library/LaunchDaemons")
velmar_system_path(VELMAR_INSTALL_COMPONENTS "/Library/Application Support/Velmar/Components")
velmar_system_path(VELMAR_INSTALL_ANCHORS "/etc/velmar/codesign-anchors")
velmar_system_path(VELMAR_INSTALL_TOOLS "/usr/libexec/velmar")
set(VELMAR_INSTALL_HELPER "${VELMAR_INSTALL_HELPER_TOOLS}/VelmarHelper")
