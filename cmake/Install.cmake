# Install rules (cmake --install, and the packages CPack makes from them).
#
# Natively, the freedesktop layout under the prefix:
#   bin/boxes
#   share/applications/io.github.boxes.Boxes.desktop
#   share/metainfo/io.github.boxes.Boxes.metainfo.xml
#   share/icons/hicolor/{32x32,64x64,128x128}/apps/boxes.png
#   share/man/man1/boxes.1.gz
#   share/doc/boxes/{copyright,changelog.gz}
# On Windows, the zip's flat layout: Boxes.exe, README.md, LICENSE.
# In the browser build, the same for the page: index.html, Boxes.js, README.md, LICENSE.

if(WIN32)
  if(TARGET boxes)
    install(TARGETS boxes RUNTIME DESTINATION .)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  endif()
  return()
endif()

if(EMSCRIPTEN)
  if(TARGET boxes)
    install(FILES ${PROJECT_BINARY_DIR}/src/index.html $<TARGET_FILE:boxes> DESTINATION .)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  endif()
  return()
endif()

include(GNUInstallDirs)

# Icon sizes, each a whole multiple of the icon's 32 pixels.
set(BOXES_ICON_FACTORS 1 2 4)
# Debian and AppStream want the mail address of whoever answers for the package.
set(BOXES_MAINTAINER "${BOXES_AUTHORS} <boxes@example.org>" CACHE STRING "Maintainer of the Debian package, as 'Name <address>'")

set(data ${PROJECT_SOURCE_DIR}/data)
set(out ${PROJECT_BINARY_DIR}/data)
file(MAKE_DIRECTORY ${out})

# The changelog's date in the form Debian requires (RFC 2822), from the release date.
string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" date_ok "${BOXES_RELEASE_DATE}")
if(NOT date_ok)
  message(FATAL_ERROR "BOXES_RELEASE_DATE must be YYYY-MM-DD, not '${BOXES_RELEASE_DATE}'")
endif()
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
math(EXPR month_index "${CMAKE_MATCH_2} - 1")
list(GET month_names ${month_index} month_name)
# Zeller's congruence for the day of the week.
set(y ${CMAKE_MATCH_1})
math(EXPR m "${CMAKE_MATCH_2}")
math(EXPR d "${CMAKE_MATCH_3}")
if(m LESS 3)
  math(EXPR m "${m} + 12")
  math(EXPR y "${y} - 1")
endif()
math(EXPR weekday "(${d} + (13 * (${m} + 1)) / 5 + ${y} % 100 + (${y} % 100) / 4 + (${y} / 100) / 4 + 5 * (${y} / 100)) % 7")
set(day_names Sat Sun Mon Tue Wed Thu Fri)
list(GET day_names ${weekday} day_name)
set(BOXES_RELEASE_DATE_RFC2822 "${day_name}, ${CMAKE_MATCH_3} ${month_name} ${CMAKE_MATCH_1} 12:00:00 +0000")

configure_file(${data}/${BOXES_DESKTOP_ID}.metainfo.xml.in ${out}/${BOXES_DESKTOP_ID}.metainfo.xml @ONLY)
configure_file(${data}/boxes.1.in ${out}/boxes.1 @ONLY)
configure_file(${data}/changelog.in ${out}/changelog @ONLY)

# The machine-readable copyright file, with the licence text taken from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" license_terms "${license}")
string(REGEX REPLACE "\n+$" "" license_terms "${license_terms}")
string(REGEX REPLACE "\n\n" "\n.\n" license_terms "${license_terms}")
string(REGEX REPLACE "\n" "\n " license_terms "${license_terms}")
file(CONFIGURE OUTPUT ${out}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Boxes

Files: *
Copyright: ${BOXES_COPYRIGHT_YEAR} ${BOXES_AUTHORS}
License: Expat

License: Expat
 ${license_terms}
")

# Debian wants the manual page and the changelog compressed at the highest level, with no name
# or time stamp in the header, so that the same source gives the same package.
find_program(BOXES_GZIP gzip REQUIRED)
foreach(name boxes.1 changelog)
  add_custom_command(
    OUTPUT ${out}/${name}.gz
    COMMAND ${BOXES_GZIP} -9n -c ${out}/${name} > ${out}/${name}.gz
    DEPENDS ${out}/${name}
    COMMENT "Compressing ${name}")
endforeach()

# The icon's one source is src/Boxes.icon; this folder makes its own .ico of it (a generated file
# of another folder is no dependency here).
set(ico ${out}/boxes.ico)
add_custom_command(
  OUTPUT ${ico}
  COMMAND make-icon ${PROJECT_SOURCE_DIR}/src/Boxes.icon ${ico}
  DEPENDS make-icon ${PROJECT_SOURCE_DIR}/src/Boxes.icon
  COMMENT "Making the icon for the desktop")
set(icons)
foreach(factor ${BOXES_ICON_FACTORS})
  math(EXPR size "32 * ${factor}")
  set(icon ${out}/icons/${size}x${size}/boxes.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}/icons/${size}x${size}
    COMMAND icon-png ${ico} ${factor} ${icon}
    DEPENDS icon-png ${ico}
    COMMENT "Making the ${size}x${size} icon")
  list(APPEND icons ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

add_custom_target(boxes_install_data ALL DEPENDS ${icons} ${out}/boxes.1.gz ${out}/changelog.gz)

if(TARGET boxes)
  install(TARGETS boxes RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped install (cmake --install --strip, and the Debian package) also drops the
  # compilers' identification strings, as Debian's own packages do.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/boxes\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endif()
install(FILES ${data}/${BOXES_DESKTOP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${out}/${BOXES_DESKTOP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${out}/boxes.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${out}/copyright ${out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/boxes)
