# Windows programs built on the toolkit. Their resources (the stored layout TFORM1, the icon
# MAINICON and the application manifest) are compiled once, here in src/, and linked into each.
#
# boxes_win32_app(<target>): a GUI-subsystem program with those resources.

if(CMAKE_RC_COMPILER)
  set(BOXES_WINDRES ${CMAKE_RC_COMPILER})
else()
  find_program(BOXES_WINDRES NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-windres windres REQUIRED)
endif()

set(_boxes_resources ${PROJECT_BINARY_DIR}/src/Boxes_res.o)
add_custom_command(
  OUTPUT ${_boxes_resources}
  COMMAND ${BOXES_WINDRES} -I ${CMAKE_CURRENT_SOURCE_DIR} -I ${PROJECT_BINARY_DIR}/src
          --input-format=rc --output-format=coff
          -i ${CMAKE_CURRENT_SOURCE_DIR}/Boxes.rc -o ${_boxes_resources}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Boxes.rc ${CMAKE_CURRENT_SOURCE_DIR}/Unit1.layout
          ${CMAKE_CURRENT_SOURCE_DIR}/Boxes.manifest ${BOXES_ICO} ${PROJECT_BINARY_DIR}/src/BoxesVersion.rc
  COMMENT "Compiling the Windows resources")
# Programs in other folders reach the resources through this target.
add_custom_target(boxes_win32_resources DEPENDS ${_boxes_resources})

function(boxes_win32_app target)
  set(resources ${PROJECT_BINARY_DIR}/src/Boxes_res.o)
  target_sources(${target} PRIVATE ${resources})
  set_source_files_properties(${resources} TARGET_DIRECTORY ${target}
                              PROPERTIES GENERATED TRUE EXTERNAL_OBJECT TRUE)
  add_dependencies(${target} boxes_win32_resources)
  # Windows XP SP3 is the oldest Windows that loads the program: its header says 5.1, which is
  # what XP checks, and the import check in the package tests keeps newer functions out.
  target_link_options(${target} PRIVATE -mwindows
    -Wl,--major-subsystem-version,5,--minor-subsystem-version,1
    -Wl,--major-os-version,5,--minor-os-version,1)
endfunction()
