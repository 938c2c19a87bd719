# Run by cpack once the package's files are staged. A lone program keeps its code signature
# in extended attributes, which a package's archive cannot carry: their values go into a file
# of the package (getfattr's dump, paths relative to "/"), from which the package's postinst
# puts them back. And the archive gives every file to root's user and group, so no file keeps
# a set-user-ID or set-group-ID bit an install as root gave it (it would be root's): the
# maintainer scripts set the modes that need one.

set(_staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(EXISTS "${_staged}/ALL_COMPONENTS_IN_ONE")
  set(_staged "${_staged}/ALL_COMPONENTS_IN_ONE")
endif()

set(_programs)
foreach(_program IN LISTS CPACK_VELMAR_SIGNED_PROGRAMS)
  string(REGEX REPLACE "^/" "" _relative "${_program}")
  if(NOT EXISTS "${_staged}/${_relative}")
    message(FATAL_ERROR "the signed program ${_program} is not in the package (${_staged})")
  endif()
  list(APPEND _programs "${_relative}")
endforeach()

string(REGEX REPLACE "^/" "" _dump "${CPACK_VELMAR_PACKAGED_SIGNATURES}")
get_filename_component(_dump_folder "${_staged}/${_dump}" DIRECTORY)
file(MAKE_DIRECTORY "${_dump_folder}")
execute_process(COMMAND getfattr --dump --encoding=base64 --match=^user\\.com\\.apple\\.cs\\. ${_programs}
                WORKING_DIRECTORY "${_staged}"
                OUTPUT_FILE "${_staged}/${_dump}"
                RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "cannot read the signatures of ${_programs}")
endif()
file(READ "${_staged}/${_dump}" _signatures)
foreach(_program IN LISTS _programs)
  string(FIND "${_signatures}" "# file: ${_program}\n" _at)
  if(_at LESS 0)
    message(FATAL_ERROR "${_program} carries no signature")
  endif()
endforeach()
file(CHMOD "${_staged}/${_dump}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

execute_process(COMMAND find . -type f -perm /6000 -exec chmod ug-s {} +
                WORKING_DIRECTORY "${_staged}" RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "cannot clear the set-ID bits of the staged files")
endif()
