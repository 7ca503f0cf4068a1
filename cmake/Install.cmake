# Install rules (cmake --install, and the packages CPack makes from them).
#
# Natively, the freedesktop layout under the prefix:
#   libexec/perspective-boxes/Boxes      the program, whose file name is its application name
#   bin/perspective-boxes                a symbolic link to it, the command
#   share/applications/io.github.boxes.Boxes.desktop
#   share/metainfo/io.github.boxes.Boxes.metainfo.xml
#   share/icons/hicolor/{16x16,...,256x256}/apps/io.github.boxes.Boxes.png
#   share/icons/hicolor/scalable/apps/io.github.boxes.Boxes.svg
#   share/man/man1/perspective-boxes.1.gz
#   share/doc/perspective-boxes/{copyright,changelog.gz}
# On Windows, the zip's one folder (cmake/Package.cmake): Boxes.exe, README.txt, LICENSE.txt.
# In the browser build, the web zip's one folder Boxes-<version>-web/: index.html, Boxes.js,
# Boxes.ico, README.txt, LICENSE.txt.

if(WIN32)
  if(TARGET boxes)
    # Texts for Windows users, with Windows line ends whatever the checkout has: the README for
    # whoever unpacks the zip, the licence with the notices of the run-time code in the exe.
    set(out ${PROJECT_BINARY_DIR}/data)
    configure_file(${PROJECT_SOURCE_DIR}/data/windows/README.txt.in ${out}/README.txt @ONLY NEWLINE_STYLE CRLF)
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
    file(READ ${PROJECT_SOURCE_DIR}/data/windows/NOTICES.txt notices)
    file(CONFIGURE OUTPUT ${out}/LICENSE.txt CONTENT "${license}${notices}" @ONLY NEWLINE_STYLE CRLF)
    set(folder Boxes-${PROJECT_VERSION})
    install(TARGETS boxes RUNTIME DESTINATION ${folder})
    install(FILES ${out}/README.txt ${out}/LICENSE.txt DESTINATION ${folder})
    # The linker writes its own time into the program's header (SOURCE_DATE_EPOCH only if the
    # link saw it): what is installed with SOURCE_DATE_EPOCH set carries that, however the build
    # folder was made. pe-stamp is built with the host's compiler, as make-icon is.
    find_program(BOXES_HOST_CXX NAMES c++ g++ REQUIRED)
    set(pe_stamp ${PROJECT_BINARY_DIR}/host/pe-stamp)
    add_custom_command(
      OUTPUT ${pe_stamp}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/host
      COMMAND ${BOXES_HOST_CXX} -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror
              -o ${pe_stamp} ${PROJECT_SOURCE_DIR}/tools/pe-stamp.cpp
      DEPENDS ${PROJECT_SOURCE_DIR}/tools/pe-stamp.cpp
      COMMENT "Building pe-stamp for the host")
    add_custom_target(boxes_pe_stamp ALL DEPENDS ${pe_stamp})
    install(CODE "
      if(DEFINED ENV{SOURCE_DATE_EPOCH})
        execute_process(COMMAND \"${pe_stamp}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${folder}/Boxes.exe\"
                                \"\$ENV{SOURCE_DATE_EPOCH}\" COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endif()
  return()
endif()

if(EMSCRIPTEN)
  if(TARGET boxes)
    # The texts for whoever opens or hosts the page, with Windows line ends as the Windows zip's
    # (a double click opens them in Notepad as well as anywhere else): the README, and the
    # licence with the notices of the run-time code that Emscripten builds into Boxes.js.
    set(out ${PROJECT_BINARY_DIR}/data)
    configure_file(${PROJECT_SOURCE_DIR}/data/web/README.txt.in ${out}/README.txt @ONLY NEWLINE_STYLE CRLF)
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
    file(READ ${PROJECT_SOURCE_DIR}/data/web/NOTICES.txt notices)
    file(CONFIGURE OUTPUT ${out}/LICENSE.txt CONTENT "${license}${notices}" @ONLY NEWLINE_STYLE CRLF)
    set(folder Boxes-${PROJECT_VERSION}-web)
    install(FILES ${PROJECT_BINARY_DIR}/src/index.html $<TARGET_FILE:boxes> ${PROJECT_BINARY_DIR}/src/Boxes.ico
            DESTINATION ${folder})
    install(FILES ${out}/README.txt ${out}/LICENSE.txt DESTINATION ${folder})
  endif()
  return()
endif()

include(GNUInstallDirs)

# The icon sizes desktops ask for; the multiples of the icon's 32 pixels are exact squares.
set(BOXES_ICON_SIZES 16 32 48 64 128 256)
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
configure_file(${data}/manual-page.1.in ${out}/${BOXES_PACKAGE}.1 @ONLY)
configure_file(${data}/changelog.in ${out}/changelog @ONLY)

# The machine-readable copyright file, with the licence text taken from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" license_terms "${license}")
string(REGEX REPLACE "\n+$" "" license_terms "${license_terms}")
string(REGEX REPLACE "\n\n" "\n.\n" license_terms "${license_terms}")
string(REGEX REPLACE "\n" "\n " license_terms "${license_terms}")
# The program also holds the code that wayland-scanner generates from the protocol descriptions
# it speaks (src/forms/wayland): each under the notice of its description, as that file states it.
get_property(protocols GLOBAL PROPERTY BOXES_WAYLAND_PROTOCOL_XML)
set(protocol_paragraphs "")
set(protocol_licences "")
set(protocol_terms "")
foreach(xml ${protocols})
  file(READ ${xml} description)
  if(NOT description MATCHES "<copyright>\n(.*)</copyright>")
    message(FATAL_ERROR "${xml} has no <copyright>: its notice is needed in the copyright file")
  endif()
  # The notice as the description has it, its indent taken away and its XML entities read.
  string(REGEX REPLACE "\n[ \t]*$" "" notice "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "(^|\n)    " "\\1" notice "${notice}")
  string(REPLACE "&lt;" "<" notice "${notice}")
  string(REPLACE "&gt;" ">" notice "${notice}")
  string(REPLACE "&amp;" "&" notice "${notice}")
  # The holders' lines, then the licence terms after the first blank line.
  string(FIND "${notice}" "\n\n" split)
  string(SUBSTRING "${notice}" 0 ${split} holders)
  math(EXPR terms_start "${split} + 2")
  string(SUBSTRING "${notice}" ${terms_start} -1 terms)
  string(REGEX REPLACE "Copyright © ?" "" holders "${holders}")
  string(REGEX REPLACE "\n" "\n " holders "${holders}")
  get_filename_component(name ${xml} NAME_WE)
  # The descriptions share the X.org form of the MIT licence: one paragraph for each text.
  string(MD5 terms_id "${terms}")
  list(FIND protocol_terms ${terms_id} index)
  if(index EQUAL -1)
    list(LENGTH protocol_terms index)
    list(APPEND protocol_terms ${terms_id})
  endif()
  set(licence "Expat-Wayland")
  if(index GREATER 0)
    math(EXPR number "${index} + 1")
    set(licence "Expat-Wayland-${number}")
  endif()
  string(APPEND protocol_paragraphs "
Files: ${name}-protocol.c ${name}-client-protocol.h
Copyright: ${holders}
License: ${licence}
Comment: Generated by wayland-scanner at build time from ${name}.xml of
 wayland-protocols, and compiled into the program.
")
  if(NOT protocol_licences MATCHES "License: ${licence}\n")
    string(REGEX REPLACE "\n+$" "" terms "${terms}")
    string(REGEX REPLACE "\n\n" "\n.\n" terms "${terms}")
    string(REGEX REPLACE "\n" "\n " terms "${terms}")
    string(APPEND protocol_licences "
License: ${licence}
 ${terms}
")
  endif()
endforeach()
file(CONFIGURE OUTPUT ${out}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Boxes

Files: *
Copyright: ${BOXES_COPYRIGHT_YEAR} ${BOXES_AUTHORS}
License: Expat
${protocol_paragraphs}
License: Expat
 ${license_terms}
${protocol_licences}" @ONLY)

# Debian wants the manual page and the changelog compressed at the highest level, with no name
# or time stamp in the header, so that the same source gives the same package.
find_program(BOXES_GZIP gzip REQUIRED)
foreach(name ${BOXES_PACKAGE}.1 changelog)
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
# The icons are named after the desktop id, as the desktop entry and AppStream find them.
set(icons)
foreach(size ${BOXES_ICON_SIZES})
  set(icon ${out}/icons/${size}x${size}/${BOXES_DESKTOP_ID}.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}/icons/${size}x${size}
    COMMAND icon-png ${ico} ${size} ${icon}
    DEPENDS icon-png ${ico}
    COMMENT "Making the ${size}x${size} icon")
  list(APPEND icons ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
set(svg ${out}/icons/scalable/${BOXES_DESKTOP_ID}.svg)
add_custom_command(
  OUTPUT ${svg}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${out}/icons/scalable
  COMMAND icon-svg ${ico} ${svg}
  DEPENDS icon-svg ${ico}
  COMMENT "Making the scalable icon")
install(FILES ${svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

add_custom_target(boxes_install_data ALL DEPENDS ${icons} ${svg} ${out}/${BOXES_PACKAGE}.1.gz ${out}/changelog.gz)

if(TARGET boxes)
  # The program keeps its own name, Boxes, in a folder of the package's; the command is a
  # link to it, and the program reads its application name from the file the link points to.
  set(program_dir ${CMAKE_INSTALL_LIBEXECDIR}/${BOXES_PACKAGE})
  install(TARGETS boxes RUNTIME DESTINATION ${program_dir})
  file(RELATIVE_PATH link_target /${CMAKE_INSTALL_BINDIR} /${program_dir}/Boxes)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK ${link_target} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${BOXES_PACKAGE}\" SYMBOLIC)")
  # A stripped install (cmake --install --strip, and the Debian package) also drops the
  # compilers' identification strings, as Debian's own packages do.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${program_dir}/Boxes\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endif()
install(FILES ${data}/${BOXES_DESKTOP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${out}/${BOXES_DESKTOP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${out}/${BOXES_PACKAGE}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${out}/copyright ${out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${BOXES_PACKAGE})
