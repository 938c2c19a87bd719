# The installed application's executable, once signed where it lands: root's, of the group
# VELMAR_APPLICATION_GROUP, set-group-ID (2755). The kernel then runs it in secure mode, and
# the daemon serves only connections made with that group.
#
# This is the install component "application-group", apart from "application": a whole
# install (`cmake --install build`, the run command's staging) includes it; the Debian
# package does not, since its archive holds root's files only, and its postinst sets the same
# owner and mode (dpkg-statoverride) once it has made the group. The mode is set only where
# the group exists and the install runs as root: with any other group the bit would hand the
# program that group's rights, so otherwise the program stays 0755 and the step says so.

if(NOT TARGET Velmar)
  return()
endif()

set(VELMAR_APPLICATION_PROGRAM_PATH ${VELMAR_INSTALL_APPLICATION}/Contents/MacOS/Velmar)
install(CODE "
  set(_executable \"\$ENV{DESTDIR}${VELMAR_APPLICATION_PROGRAM_PATH}\")
  execute_process(COMMAND getent group ${VELMAR_APPLICATION_GROUP} RESULT_VARIABLE _missing OUTPUT_QUIET ERROR_QUIET)
  if(NOT EXISTS \"\${_executable}\")
    message(STATUS \"Velmar is not installed: nothing to make set-group-ID\")
  elseif(_missing)
    message(STATUS \"Velmar is not set-group-ID: the group ${VELMAR_APPLICATION_GROUP} is missing\")
  else()
    # The owner first: a change of owner clears the set-group-ID bit.
    execute_process(COMMAND chown root:${VELMAR_APPLICATION_GROUP} \"\${_executable}\" RESULT_VARIABLE _failed
                    OUTPUT_QUIET ERROR_QUIET)
    if(_failed)
      message(STATUS \"Velmar is not set-group-ID: its owner cannot be set (not root)\")
    else()
      execute_process(COMMAND chmod 2755 \"\${_executable}\" COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endif()" COMPONENT application-group)
