# The Debian package, `make package` (cpack in the build folder): one velmar_<version>_amd64.deb
# of the application, the daemon's installation and Velmar's place on the desktop, in
# Debian's folders, with maintainer scripts that run the daemon's systemd unit. The
# application's own installer of the daemon (the component "installer") stays out of it.

if(NOT TARGET Velmar)
  return()
endif()

set(VELMAR_PACKAGE_MAINTAINER "Velmar developers <packages@ostry.com>" CACHE STRING
    "The Maintainer of the Debian package")
set(VELMAR_PACKAGE_VERSION "${PROJECT_VERSION}-${VELMAR_BUILD_NUMBER}")
set(VELMAR_UNIT com.ostry.velma.helper.service)
set(VELMAR_JOB_LABEL com.ostry.velma.helper)
velmar_system_path(VELMAR_STATE_FOLDER "/Library/Application Support/Velmar")
velmar_system_path(VELMAR_SOCKET_FOLDER "/run/velmar")
set(VELMAR_PACKAGED_SIGNATURES /usr/share/velmar/code-signatures)
set(VELMAR_PACKAGE_FOLDER ${CMAKE_BINARY_DIR}/package)

# The maintainer scripts, naming the unit and the places of the layout.
set(VELMAR_MAINTAINER_SCRIPTS)
foreach(_script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/resources/debian/${_script}.in ${VELMAR_PACKAGE_FOLDER}/${_script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                  WORLD_EXECUTE)
  list(APPEND VELMAR_MAINTAINER_SCRIPTS ${VELMAR_PACKAGE_FOLDER}/${_script})
endforeach()
# The folders whose changes by other packages run postinst's "triggered".
configure_file(${PROJECT_SOURCE_DIR}/resources/debian/triggers ${VELMAR_PACKAGE_FOLDER}/triggers COPYONLY)
list(APPEND VELMAR_MAINTAINER_SCRIPTS ${VELMAR_PACKAGE_FOLDER}/triggers)

# The copyright file and the package's changelog, compressed as Debian keeps them (no name or
# time in the gzip header, so the package's bytes depend on its contents only).
string(TIMESTAMP VELMAR_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/resources/debian/changelog.in ${VELMAR_PACKAGE_FOLDER}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${VELMAR_PACKAGE_FOLDER}/changelog.Debian.gz
  COMMAND gzip -9nkf ${VELMAR_PACKAGE_FOLDER}/changelog.Debian
  DEPENDS ${VELMAR_PACKAGE_FOLDER}/changelog.Debian
  VERBATIM)
add_custom_target(velmar_package_changelog ALL DEPENDS ${VELMAR_PACKAGE_FOLDER}/changelog.Debian.gz)
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/copyright ${VELMAR_PACKAGE_FOLDER}/changelog.Debian.gz
        DESTINATION /usr/share/doc/velmar COMPONENT documentation)
# What lintian reports that is so by design, each with its reason.
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/lintian-overrides DESTINATION /usr/share/lintian/overrides
        RENAME velmar COMPONENT documentation)

# What the package holds, and all that `make package` builds: the programs and what the
# components install, never the tests. cpack itself builds nothing.
add_custom_target(velmar_package_contents)
add_dependencies(velmar_package_contents deliverables velmar_build_signing velmar_desktop_icons velmar_package_changelog)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmar)
set(CPACK_PACKAGE_VENDOR "Velmar developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VELMAR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run several copies of one application side by side")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Velmar lets a desktop user run several independent copies (clones) of one
installed application side by side. Each clone is a copy of the application
with its own name, identity, icon badge, signature and data. Around that it
offers workspaces (named sets of applications, clones and websites opened with
one action), website clones and uninstalling applications together with the
files they leave behind.
.
The package holds the application, its root daemon VelmarHelper (a systemd
service) and the launcher that sits inside every clone.")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VELMAR_BUILD_NUMBER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMAR_PACKAGE_MAINTAINER}")
# The libraries come from dpkg-shlibdeps; these are programs the daemon and the package's
# scripts run, and plugins the application loads.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "attr, procps, passwd")
# PackageKit removes the packages of the applications the user uninstalls.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "qt6-image-formats-plugins, qt6-wayland, qt6-translations-l10n, xdg-utils, fonts-noto-cjk, packagekit")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${VELMAR_MAINTAINER_SCRIPTS})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# Every install rule names its place in the system: the staging folder is a DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_INSTALL_PREFIX /)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL application helper desktop documentation)
# The lone programs' signatures, which the archive cannot carry, into a file of the package.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageSignatures.cmake)
set(CPACK_VELMAR_PACKAGED_SIGNATURES ${VELMAR_PACKAGED_SIGNATURES})
set(CPACK_VELMAR_SIGNED_PROGRAMS "${VELMAR_INSTALL_HELPER};${VELMAR_INSTALL_COMPONENTS}/VelmarGatekeeper")
include(CPack)
