# What the releases say about the program, beside the version that project() holds. Included
# before src/ so that the Windows resources find their configured version resource.
set(BOXES_AUTHORS "The Boxes authors")
set(BOXES_COPYRIGHT_YEAR 2026)
# The release date of PROJECT_VERSION, for the package changelog and the AppStream release
# (whose earlier entries carry their own dates).
set(BOXES_RELEASE_DATE 2027-01-01)
# The name of the Debian package and of its command. Debian's archive has an unrelated `boxes`
# (a text filter), and two programs may not share a command name there.
set(BOXES_PACKAGE perspective-boxes)
# The desktop id: the name of the desktop entry (data/) and of the AppStream component, and what
# a window system that matches windows to desktop entries by id should be told.
set(BOXES_DESKTOP_ID io.github.boxes.Boxes)

if(WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/src/BoxesVersion.rc.in ${PROJECT_BINARY_DIR}/src/BoxesVersion.rc @ONLY)
endif()
