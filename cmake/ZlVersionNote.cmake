# zl_version_note(<target> [VERSION <major.minor.build.revision>])
# Embeds the file version of a program or shared library in an ELF note
# (section ".note.zephlane.version", owner "Zephlane", type 1; the two 32-bit
# words major<<16|minor and build<<16|revision), which util::getFileVersion
# reads back as Windows reads a version resource. VERSION defaults to the
# project version; missing parts are 0. The note is compiled into the target
# itself (not a static library), so the linker always keeps it.
set(ZL_VERSION_NOTE_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version_note.cpp.in)

function(zl_version_note target)
  cmake_parse_arguments(ARG "" "VERSION" "" ${ARGN})
  if(NOT ARG_VERSION)
    set(ARG_VERSION ${PROJECT_VERSION})
  endif()
  if(NOT ARG_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "zl_version_note(${target}): bad version '${ARG_VERSION}'")
  endif()
  string(REPLACE "." ";" parts "${ARG_VERSION}")
  list(APPEND parts 0 0 0)
  foreach(i RANGE 3)
    list(GET parts ${i} part)
    if(part GREATER 65535)
      message(FATAL_ERROR "zl_version_note(${target}): '${ARG_VERSION}' has a part above 65535")
    endif()
    set(part${i} ${part})
  endforeach()
  math(EXPR ZL_VERSION_MS "(${part0} << 16) | ${part1}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR ZL_VERSION_LS "(${part2} << 16) | ${part3}" OUTPUT_FORMAT HEXADECIMAL)
  set(ZL_VERSION_TEXT ${part0}.${part1}.${part2}.${part3})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.cpp)
  configure_file(${ZL_VERSION_NOTE_TEMPLATE} ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
