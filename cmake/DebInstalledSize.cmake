# Run by CPack (CPACK_POST_BUILD_SCRIPTS) on the Debian package it made. CPack's Installed-Size
# counts every folder at the size the packer's file system gives it and the command's link as
# the whole program it points to; dpkg's own count (dpkg-gencontrol) is what the files take: each
# regular file in KiB rounded up, each link and folder 1 KiB. The package is built again around
# the same files with that count, by dpkg-deb, which also checks it; SOURCE_DATE_EPOCH, when it
# is set, stays every time stamp.
find_program(dpkg_deb dpkg-deb REQUIRED)
foreach(deb ${CPACK_PACKAGE_FILES})
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/installed-size-tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "${dpkg_deb}" --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)

  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${tree}" "${tree}/*")
  set(kib 0)
  foreach(entry ${entries})
    if(entry MATCHES "^DEBIAN(/|$)")
      continue()
    endif()
    if(IS_SYMLINK "${tree}/${entry}" OR IS_DIRECTORY "${tree}/${entry}")
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE "${tree}/${entry}" bytes)
      math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()

  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" fixed "${control}")
  if(fixed STREQUAL control AND NOT control MATCHES "\nInstalled-Size: ${kib}\n")
    message(FATAL_ERROR "DebInstalledSize: no Installed-Size field in ${deb}")
  endif()
  file(WRITE "${tree}/DEBIAN/control" "${fixed}")
  # What dpkg-deb --raw-extract made under the packer's umask is the release's again.
  set(CPACK_TEMPORARY_INSTALL_DIRECTORY "${tree}")
  include(${CMAKE_CURRENT_LIST_DIR}/PackModes.cmake)

  file(REMOVE "${deb}")
  execute_process(COMMAND "${dpkg_deb}" --root-owner-group -Zgzip -z9 --build "${tree}" "${deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
