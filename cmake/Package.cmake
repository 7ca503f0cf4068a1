# The release packages, made by CPack from the install rules (cmake/Install.cmake):
#   natively   perspective-boxes_<version>_<arch>.deb  (DEB generator, dependencies from dpkg-shlibdeps)
#   on Windows Boxes-<version>-win32.zip               (ZIP generator: the folder Boxes-<version>/)
#   for the web Boxes-<version>-web.zip                 (ZIP generator: the folder Boxes-<version>-web/)
# ./package builds them all into dist/, reproducibly, with their checksums.

set(CPACK_PACKAGE_VENDOR "${BOXES_AUTHORS}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
# Whatever the umask of the machine that packs: CPack takes the modes of what it staged, and the
# install rules leave folders (and what a rule makes itself) to the umask, so every package's
# staged files get the release's modes before they are packed.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackModes.cmake)

if(WIN32)
  if(TARGET boxes)
    # The static run-time brings its debug information along; a release leaves it behind.
    target_link_options(boxes PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
  endif()
  set(CPACK_PACKAGE_NAME Boxes)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME Boxes-${PROJECT_VERSION}-win32)
  # The install rules already put everything in the one folder Boxes-<version>/.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
elseif(EMSCRIPTEN)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME Boxes-${PROJECT_VERSION}-web)
  # The install rules put everything in the one folder Boxes-<version>-web/.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_PACKAGE_NAME ${BOXES_PACKAGE})
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # perspective-boxes_<version>_<arch>.deb
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BOXES_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Loaded when there is an accessibility bus to reach, so dpkg-shlibdeps cannot see them: the
  # bridge that serves screen readers, and libdbus to look for their bus. Both are in every
  # Debian release this builds on; any version has what the program calls.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libatk-bridge2.0-0, libdbus-1-3")
  # Boxes 1.0.0 was the package boxes; this one takes its place whole (the desktop entry and the
  # AppStream metadata keep their names): it conflicts with and replaces it, so that dpkg removes
  # it. Debian's unrelated boxes (2.2.0) stays installable beside. apt still prefers to settle a
  # conflict by upgrading the old boxes to Debian's, so the README's command names the removal.
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS "boxes (<< 1.1~)")
  set(CPACK_DEBIAN_PACKAGE_REPLACES "boxes (<< 1.1~)")
  # CPack's Installed-Size counts folders and the command's link wrongly: dpkg's count instead.
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebInstalledSize.cmake)
  # Lines of the extended description, as Debian shows them (at most 80 columns).
  string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Boxes opens a single empty window. A left click anywhere in it draws a fixed"
    "scene of two solid boxes, a green one behind a yellow one, in one-point"
    "perspective."
    ""
    "The picture is built point by point: every integer point of every face is"
    "projected onto the window and written at once as one pixel if it is nearer"
    "than what that pixel already shows, so hidden surfaces are removed with a"
    "depth buffer. Faces are filled with their box's colour and outlined in black."
    "Nothing keeps the picture: the next click draws the whole scene anew.")
endif()

include(CPack)
