# The daemon's installer package among the application's resources, "VelmarHelper.pkg": the
# install component "helper" staged as its payload (signed where it lands, as every install
# of the component is), and the program that installs that payload as root. It is staged
# before the application bundle is signed, since the bundle's seal covers it.

if(NOT TARGET Velmar)
  return()
endif()

set(VELMAR_HELPER_PACKAGE ${CMAKE_BINARY_DIR}/Velmar.app/Contents/Resources/VelmarHelper.pkg)
set(VELMAR_HELPER_PACKAGE_STAMP ${CMAKE_BINARY_DIR}/signing/helper-package.staged)

get_property(_velmar_tools GLOBAL PROPERTY VELMAR_DELIVERABLE_TARGETS)
set(_velmar_payload_targets)
foreach(_target VelmarHelper VelmarGatekeeper VelmarGatekeeperAlert velmar_tool_codesign ${_velmar_tools})
  if(TARGET ${_target})
    list(APPEND _velmar_payload_targets ${_target})
  endif()
endforeach()
file(GLOB_RECURSE _velmar_payload_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/helper/*
     ${PROJECT_SOURCE_DIR}/resources/gatekeeper/*)

# The installation program, naming the payload's places (the system's layout).
set(VELMAR_INSTALL_HELPER_PROGRAM ${CMAKE_BINARY_DIR}/signing/install-helper)
configure_file(${PROJECT_SOURCE_DIR}/resources/helper/install-helper.in ${VELMAR_INSTALL_HELPER_PROGRAM} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

add_custom_command(OUTPUT ${VELMAR_HELPER_PACKAGE_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VELMAR_HELPER_PACKAGE}
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${VELMAR_HELPER_PACKAGE}/payload
          ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --component helper
  COMMAND ${CMAKE_COMMAND} -E copy ${VELMAR_INSTALL_HELPER_PROGRAM} ${VELMAR_HELPER_PACKAGE}/
  COMMAND ${CMAKE_COMMAND} -E touch ${VELMAR_HELPER_PACKAGE_STAMP}
  DEPENDS ${_velmar_payload_targets} ${_velmar_payload_files} ${VELMAR_INSTALL_HELPER_PROGRAM}
  COMMENT "Staging the daemon's installer package in Velmar.app"
  VERBATIM)
add_custom_target(velmar_helper_package ALL DEPENDS ${VELMAR_HELPER_PACKAGE_STAMP})

# Copied with its extended attributes, which hold the payload's signatures (an install rule
# would drop them). The component "installer" belongs to an installation with cmake only: the
# system package brings the daemon itself, so its application offers no installer.
install(CODE "
  set(_resources \"\$ENV{DESTDIR}${VELMAR_INSTALL_APPLICATION}/Contents/Resources\")
  file(REMOVE_RECURSE \"\${_resources}/VelmarHelper.pkg\")
  file(MAKE_DIRECTORY \"\${_resources}\")
  execute_process(COMMAND cp -R --no-dereference --preserve=mode,links,xattr ${VELMAR_HELPER_PACKAGE}
                          \"\${_resources}/\"
                  COMMAND_ERROR_IS_FATAL ANY)" COMPONENT installer)

# The authorization prompt's words for that installer, in both languages.
set(VELMAR_INSTALL_HELPER_INSTALLED_PROGRAM ${VELMAR_INSTALL_APPLICATION}/Contents/Resources/VelmarHelper.pkg/install-helper)
configure_file(${PROJECT_SOURCE_DIR}/resources/polkit/com.ostry.velma.install-helper.policy.in
               ${CMAKE_BINARY_DIR}/resources/com.ostry.velma.install-helper.policy @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/resources/com.ostry.velma.install-helper.policy
        DESTINATION /usr/share/polkit-1/actions COMPONENT installer)
