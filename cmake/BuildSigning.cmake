# Build signing. A development certificate authority and a leaf for the team "KQ3ZT7MWP5" are
# made once in the build folder (their keys never leave it); the programs are signed with the
# leaf after they are linked, and signed again where they are installed, since an installed
# copy loses the extended attributes that hold a lone file's signature. The run and test
# commands make the authority a trust anchor of their own system roots.

set(VELMAR_SIGNING_DIR ${CMAKE_BINARY_DIR}/signing)
set(VELMAR_SIGNING_AUTHORITY ${VELMAR_SIGNING_DIR}/development-ca.pem)
set(VELMAR_SIGNING_CERTIFICATE ${VELMAR_SIGNING_DIR}/developer.pem)
set(VELMAR_SIGNING_KEY ${VELMAR_SIGNING_DIR}/developer.key)

if(NOT EXISTS ${VELMAR_SIGNING_CERTIFICATE} OR NOT EXISTS ${VELMAR_SIGNING_KEY})
  file(MAKE_DIRECTORY ${VELMAR_SIGNING_DIR})
  set(_identity_script ${PROJECT_SOURCE_DIR}/cmake/make-signing-identity)
  execute_process(
    COMMAND ${_identity_script} authority ${VELMAR_SIGNING_AUTHORITY} ${VELMAR_SIGNING_DIR}/development-ca.key
            "Velmar Development CA"
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(
    COMMAND ${_identity_script} leaf ${VELMAR_SIGNING_CERTIFICATE} ${VELMAR_SIGNING_KEY}
            "Velmar Development: KQ3ZT7MWP5" KQ3ZT7MWP5 ${VELMAR_SIGNING_AUTHORITY}
            ${VELMAR_SIGNING_DIR}/development-ca.key
    COMMAND_ERROR_IS_FATAL ANY)
endif()

set(_velmar_sign_command $<TARGET_FILE:velmar_tool_codesign> --force --sign ${VELMAR_SIGNING_CERTIFICATE}
    --key ${VELMAR_SIGNING_KEY})

# The signed products: target, signing identifier, what is signed in the build folder (a
# bundle or the program itself), where it is installed, further files the signature covers,
# separated by commas (a bundle's Info.plist and resources are sealed with it), and the
# install component it belongs to.
set(_velmar_signed_products)
if(TARGET Velmar)
  set(_bundle ${CMAKE_BINARY_DIR}/Velmar.app)
  list(APPEND _velmar_signed_products
       "Velmar|com.ostry.velma|${_bundle}|${VELMAR_INSTALL_APPLICATION}|${_bundle}/Contents/Info.plist,${VELMAR_HELPER_PACKAGE_STAMP}|application")
endif()
if(TARGET VelmarHelper)
  list(APPEND _velmar_signed_products
       "VelmarHelper|com.ostry.velma.helper|$<TARGET_FILE:VelmarHelper>|${VELMAR_INSTALL_HELPER}||helper")
endif()
if(TARGET VelmarGatekeeper)
  list(APPEND _velmar_signed_products
       "VelmarGatekeeper|com.ostry.velma.gatekeeper|$<TARGET_FILE:VelmarGatekeeper>|${VELMAR_INSTALL_COMPONENTS}/VelmarGatekeeper||helper")
endif()

set(_velmar_signing_stamps)
foreach(_product IN LISTS _velmar_signed_products)
  string(REPLACE "|" ";" _fields "${_product}")
  list(GET _fields 0 _target)
  list(GET _fields 1 _identifier)
  list(GET _fields 2 _built)
  list(GET _fields 3 _installed)
  list(GET _fields 4 _covered)
  list(GET _fields 5 _component)
  string(REPLACE "," ";" _covered "${_covered}")
  set(_stamp ${VELMAR_SIGNING_DIR}/${_target}.signed)
  add_custom_command(OUTPUT ${_stamp}
    COMMAND ${_velmar_sign_command} --identifier ${_identifier} ${_built}
    COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
    DEPENDS ${_target} velmar_tool_codesign ${_covered}
    COMMENT "Signing ${_target} as ${_identifier}"
    VERBATIM)
  list(APPEND _velmar_signing_stamps ${_stamp})
  install(CODE "
    set(_path \"\$ENV{DESTDIR}${_installed}\")
    if(EXISTS \"\${_path}\")
      execute_process(COMMAND \"$<TARGET_FILE:velmar_tool_codesign>\" --force --sign \"${VELMAR_SIGNING_CERTIFICATE}\"
                              --key \"${VELMAR_SIGNING_KEY}\" --identifier ${_identifier} \"\${_path}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${_component})
endforeach()

if(_velmar_signing_stamps)
  add_custom_target(velmar_build_signing ALL DEPENDS ${_velmar_signing_stamps})
endif()
