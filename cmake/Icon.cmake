# The program's icon: src/Boxes.icon (a text picture) is turned into Boxes.ico by make-icon.
# boxes_icon(<out-var>) sets <out-var> to the path of the generated .ico.
function(boxes_icon out_var)
  set(source ${PROJECT_SOURCE_DIR}/src/Boxes.icon)
  set(ico ${PROJECT_BINARY_DIR}/src/Boxes.ico)
  if(CMAKE_CROSSCOMPILING)
    # The cross compiler cannot build a tool to run here: build make-icon with the host's.
    find_program(BOXES_HOST_CXX NAMES c++ g++ REQUIRED)
    set(tool ${PROJECT_BINARY_DIR}/host/make-icon)
    add_custom_command(
      OUTPUT ${tool}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/host
      COMMAND ${BOXES_HOST_CXX} -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror
              -o ${tool} ${PROJECT_SOURCE_DIR}/tools/make-icon.cpp
      DEPENDS ${PROJECT_SOURCE_DIR}/tools/make-icon.cpp
      COMMENT "Building make-icon for the host")
    set(tool_dep ${tool})
  else()
    set(tool $<TARGET_FILE:make-icon>)
    set(tool_dep make-icon)
  endif()
  add_custom_command(
    OUTPUT ${ico}
    COMMAND ${tool} ${source} ${ico}
    DEPENDS ${source} ${tool_dep}
    COMMENT "Making Boxes.ico")
  set(${out_var} ${ico} PARENT_SCOPE)
endfunction()
