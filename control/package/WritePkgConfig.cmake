# Writes KaveloPAY.pc during installation; the install rule sets
# KP_PC_TEMPLATE, KP_PC_OUTPUT, KP_PC_VERSION, KP_PC_LIBDIR,
# KP_PC_INCLUDEDIR and KP_PC_SYSTEM_LIBDIRS (the folders the toolchain links
# from by itself). The folders are taken below the prefix unless absolute.
set(KP_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(libdir_path "${KP_PC_LIBDIR}")
if(NOT IS_ABSOLUTE "${libdir_path}")
  set(libdir_path "${KP_PC_PREFIX}/${libdir_path}")
endif()
cmake_path(NORMAL_PATH libdir_path)
string(REGEX REPLACE "(.)/$" "\\1" libdir_path "${libdir_path}")
foreach(dir LIBDIR INCLUDEDIR)
  if(NOT IS_ABSOLUTE "${KP_PC_${dir}}")
    set(KP_PC_${dir} "\${prefix}/${KP_PC_${dir}}")
  endif()
endforeach()

# A run path to the library folder, so that a host linked with these flags
# finds the two libraries when it starts, without LD_LIBRARY_PATH or the
# dynamic linker's cache. The system's own folders need none.
set(KP_PC_RPATH " -Wl,-rpath,\${libdir}")
foreach(system_dir IN LISTS KP_PC_SYSTEM_LIBDIRS)
  cmake_path(NORMAL_PATH system_dir)
  string(REGEX REPLACE "(.)/$" "\\1" system_dir "${system_dir}")
  if(libdir_path STREQUAL system_dir)
    set(KP_PC_RPATH "")
  endif()
endforeach()
configure_file("${KP_PC_TEMPLATE}" "${KP_PC_OUTPUT}" @ONLY)
