# The skins that ship: one style sheet template and its pictures, filled in
# with each skin's palette and packed by rcc into build/bin/skin/<Name>.kr1;
# krskinpack checks each package as the program reads it and packs the
# skins named PACKED into <Name>.krk as well.
set(kr_skin_source ${CMAKE_CURRENT_LIST_DIR})
set(kr_skin_files skin.qss pictures/check.svg pictures/dot.svg pictures/arrow-down.svg)

# kr_add_skin(<Name> [PACKED] PALETTE <KEY> <colour> ...)
function(kr_add_skin NAME)
  cmake_parse_arguments(S "PACKED" "" "PALETTE" ${ARGN})
  while(S_PALETTE)
    list(POP_FRONT S_PALETTE key colour)
    set(${key} ${colour})
  endwhile()
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/skins/${NAME})
  set(inputs)
  set(entries)
  foreach(file ${kr_skin_files})
    configure_file(${kr_skin_source}/${file}.in ${folder}/${file} @ONLY)
    list(APPEND inputs ${folder}/${file})
    string(APPEND entries "    <file>${file}</file>\n")
  endforeach()
  file(WRITE ${folder}/manifest.json "{\"name\": \"${NAME}\", \"format\": 1}\n")
  file(WRITE ${folder}/skin.qrc
       "<RCC>\n  <qresource prefix=\"/\">\n    <file>manifest.json</file>\n${entries}  </qresource>\n</RCC>\n")
  set(package ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/skin/${NAME}.kr1)
  set(outputs ${package})
  # zlib: the program refuses pictures compressed in other ways.
  set(commands COMMAND $<TARGET_FILE:Qt6::rcc> --binary --compress-algo zlib
               -o ${package} ${folder}/skin.qrc)
  if(S_PACKED)
    set(packed ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/skin/${NAME}.krk)
    list(APPEND outputs ${packed})
    list(APPEND commands COMMAND krskinpack ${package} ${packed})
  else()
    list(APPEND commands COMMAND krskinpack ${package})
  endif()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/skin
    ${commands}
    DEPENDS ${inputs} ${folder}/manifest.json ${folder}/skin.qrc krskinpack
    WORKING_DIRECTORY ${folder}
    COMMENT "Packing the skin ${NAME}")
  add_custom_target(skin_${NAME} ALL DEPENDS ${outputs})
endfunction()

kr_add_skin(Dark PALETTE
  WINDOW "#1d2128" SURFACE "#252a33" RAISED "#2e3440" FIELD "#171a20" BORDER "#3b4252"
  TEXT "#dce1e8" MUTED "#6c7583" ACCENT "#4c9be8" ON_ACCENT "#ffffff" VIDEO "#000000")
kr_add_skin(Light PACKED PALETTE
  WINDOW "#f4f6f8" SURFACE "#e8ecf0" RAISED "#ffffff" FIELD "#ffffff" BORDER "#c3cbd4"
  TEXT "#1f2933" MUTED "#9aa5b1" ACCENT "#0f8a8a" ON_ACCENT "#ffffff" VIDEO "#0b1a1a")
