# The skins: one style sheet template and its pictures, filled in with each
# skin's palette and packed by rcc into build/bin/skin/<Name>.kr1; krskinpack
# checks each package as the program reads it and packs the skins named
# PACKED into <Name>.krk as well. A skin named OFFERED is not shipped but
# offered for download: it goes into offer/skins/ beside the program, whose
# list file skins1.txt names it (kr_write_skin_offer), and is built by the
# target tavrilo_offer.
set(kr_skin_source ${CMAKE_CURRENT_LIST_DIR})
set(kr_skin_files skin.qss pictures/check.svg pictures/dot.svg pictures/arrow-down.svg)
set(kr_skin_offer_folder ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/offer/skins)

# kr_add_skin(<Name> [PACKED] [OFFERED] PALETTE <KEY> <colour> ...)
function(kr_add_skin NAME)
  cmake_parse_arguments(S "PACKED;OFFERED" "" "PALETTE" ${ARGN})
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
  if(S_OFFERED)
    set(target_folder ${kr_skin_offer_folder})
    set_property(GLOBAL APPEND PROPERTY KR_OFFERED_SKINS ${NAME}.kr1)
  else()
    set(target_folder ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/skin)
  endif()
  set(package ${target_folder}/${NAME}.kr1)
  set(outputs ${package})
  # zlib: the program refuses pictures compressed in other ways.
  set(commands COMMAND $<TARGET_FILE:Qt6::rcc> --binary --compress-algo zlib
               -o ${package} ${folder}/skin.qrc)
  if(S_PACKED)
    set(packed ${target_folder}/${NAME}.krk)
    list(APPEND outputs ${packed})
    list(APPEND commands COMMAND krskinpack ${package} ${packed})
  else()
    list(APPEND commands COMMAND krskinpack ${package})
  endif()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${target_folder}
    ${commands}
    DEPENDS ${inputs} ${folder}/manifest.json ${folder}/skin.qrc krskinpack
    WORKING_DIRECTORY ${folder}
    COMMENT "Packing the skin ${NAME}")
  add_custom_target(skin_${NAME} ALL DEPENDS ${outputs})
  if(S_OFFERED)
    add_dependencies(tavrilo_offer skin_${NAME})
  endif()
endfunction()

# The list file of the offered skins, one package name a line; rewritten only when it changes.
function(kr_write_skin_offer)
  get_property(names GLOBAL PROPERTY KR_OFFERED_SKINS)
  list(JOIN names "\n" lines)
  file(CONFIGURE OUTPUT ${kr_skin_offer_folder}/skins1.txt CONTENT "${lines}\n" @ONLY)
endfunction()

kr_add_skin(Dark PALETTE
  WINDOW "#1d2128" SURFACE "#252a33" RAISED "#2e3440" FIELD "#171a20" BORDER "#3b4252"
  TEXT "#dce1e8" MUTED "#6c7583" ACCENT "#4c9be8" ON_ACCENT "#ffffff" VIDEO "#000000")
kr_add_skin(Light PACKED PALETTE
  WINDOW "#f4f6f8" SURFACE "#e8ecf0" RAISED "#ffffff" FIELD "#ffffff" BORDER "#c3cbd4"
  TEXT "#1f2933" MUTED "#9aa5b1" ACCENT "#0f8a8a" ON_ACCENT "#ffffff" VIDEO "#0b1a1a")

# Offered: a calm blue-grey, and one of strong contrast for poor eyesight or bright rooms.
kr_add_skin(Slate OFFERED PALETTE
  WINDOW "#35414e" SURFACE "#3d4a58" RAISED "#475666" FIELD "#2c3641" BORDER "#58697b"
  TEXT "#e4e9ef" MUTED "#8d9aaa" ACCENT "#8db2d8" ON_ACCENT "#15212d" VIDEO "#10161c")
kr_add_skin(Contrast OFFERED PALETTE
  WINDOW "#000000" SURFACE "#0d0d0d" RAISED "#1c1c1c" FIELD "#000000" BORDER "#ffffff"
  TEXT "#ffffff" MUTED "#c8c8c8" ACCENT "#ffd600" ON_ACCENT "#000000" VIDEO "#000000")
kr_write_skin_offer()
