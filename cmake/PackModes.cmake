# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged files of every package, before it packs
# them: the modes in a package are the release's, not the packer's umask. Folders and programs
# rwxr-xr-x, every other file rw-r--r--; symbolic links keep their own.
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(NOT IS_DIRECTORY "${staged}")
  message(FATAL_ERROR "PackModes: no staging folder '${staged}'")
endif()
foreach(rule "-type;d;-exec;chmod;0755" "-type;f;-perm;-u+x;-exec;chmod;0755" "-type;f;!;-perm;-u+x;-exec;chmod;0644")
  execute_process(COMMAND find "${staged}" -mindepth 1 ${rule} {} + COMMAND_ERROR_IS_FATAL ANY)
endforeach()
