# zovur.dll as it is released: a version resource, the same bytes from every build of one
# commit, a stripped copy with its debug symbols beside it, and the package
# zovur-<version>-win32.zip made by CPack from the install rules below (scripts/package.sh),
# with the host header include/zovur.h and the documentation.

enable_language(RC)

# ---- the version resource ----

set(ZOVUR_FILE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
configure_file(${PROJECT_SOURCE_DIR}/src/zovur.rc.in ${CMAKE_CURRENT_BINARY_DIR}/zovur.rc @ONLY)
target_sources(zovur PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/zovur.rc)

# ---- reproducible bytes ----

# No build folder or checkout path in the debug information or in __FILE__: both become "."
# (the build folder's map is given last, so it wins where the build lies inside the sources).
target_compile_options(zovur_objects PRIVATE
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
# No link time in the PE header or the export directory.
target_link_options(zovur PRIVATE -Wl,--no-insert-timestamp)

# ---- the released files: stripped DLL, debug symbols with a debug link ----

set(ZOVUR_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)
file(MAKE_DIRECTORY ${ZOVUR_RELEASE_DIR})
add_custom_command(
  OUTPUT ${ZOVUR_RELEASE_DIR}/zovur.dll ${ZOVUR_RELEASE_DIR}/zovur.dll.debug
  # objcopy stamps the PE header with the time of the copy unless SOURCE_DATE_EPOCH says.
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
          ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:zovur> zovur.dll.debug
  # The link names the symbol file without a folder: a debugger looks for it beside the DLL.
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
          ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=zovur.dll.debug
          $<TARGET_FILE:zovur> zovur.dll
  WORKING_DIRECTORY ${ZOVUR_RELEASE_DIR}
  DEPENDS zovur
  COMMENT "Stripping zovur.dll, its debug symbols into zovur.dll.debug"
  VERBATIM)
add_custom_target(zovur_release ALL
  DEPENDS ${ZOVUR_RELEASE_DIR}/zovur.dll ${ZOVUR_RELEASE_DIR}/zovur.dll.debug)

# ---- the package ----

install(FILES ${ZOVUR_RELEASE_DIR}/zovur.dll ${ZOVUR_RELEASE_DIR}/zovur.dll.debug
        DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
# The declarations a host and its bridge share with the module (docs/hosting.md links to it).
install(FILES ${PROJECT_SOURCE_DIR}/include/zovur.h DESTINATION include)
# The guides for script authors and host integrators, and the changes, where they exist.
install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION . OPTIONAL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION docs OPTIONAL
        FILES_MATCHING PATTERN "*.md")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zovur)
set(CPACK_PACKAGE_VENDOR zovur)
set(CPACK_PACKAGE_FILE_NAME zovur-${PROJECT_VERSION}-win32)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
