# Writes KaveloPAY.pc during installation; the install rule sets
# KP_PC_TEMPLATE, KP_PC_OUTPUT, KP_PC_VERSION, KP_PC_LIBDIR and
# KP_PC_INCLUDEDIR. The folders are taken below the prefix unless absolute.
foreach(dir LIBDIR INCLUDEDIR)
  if(NOT IS_ABSOLUTE "${KP_PC_${dir}}")
    set(KP_PC_${dir} "\${prefix}/${KP_PC_${dir}}")
  endif()
endforeach()
set(KP_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
configure_file("${KP_PC_TEMPLATE}" "${KP_PC_OUTPUT}" @ONLY)
