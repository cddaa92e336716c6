# The desktop program: the window library kelvara_ui (everything in ui/ but main.cpp), the
# program kelvara, its skin beside the programs, and the installation of the whole program.
find_package(Qt6 REQUIRED COMPONENTS Widgets)


set(KELVARA_ICON_SIDES 16 32 48 64 128 256)

file(GLOB KELVARA_UI_LIBRARY_SOURCES CONFIGURE_DEPENDS ui/*.cpp ui/*.h)
list(REMOVE_ITEM KELVARA_UI_LIBRARY_SOURCES ${CMAKE_SOURCE_DIR}/ui/main.cpp)
add_library(kelvara_ui STATIC ${KELVARA_UI_LIBRARY_SOURCES})
set_target_properties(kelvara_ui PROPERTIES AUTOMOC ON)
target_link_libraries(kelvara_ui PUBLIC kelvara_core Qt6::Widgets)

set(KELVARA_ICON_FILES)
foreach(side ${KELVARA_ICON_SIDES})
    list(APPEND KELVARA_ICON_FILES ${CMAKE_SOURCE_DIR}/res/icons/${side}/kelvara.png)
endforeach()
qt_add_resources(kelvara_ui kelvara_icons PREFIX /kelvara BASE ${CMAKE_SOURCE_DIR}/res
                 FILES ${KELVARA_ICON_FILES})

add_executable(kelvara ui/main.cpp)
target_link_libraries(kelvara PRIVATE kelvara_ui)

# The skin lies beside the programs, where the program looks for it.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/ui.smf
                   COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/res/ui.smf
                           ${CMAKE_BINARY_DIR}/ui.smf
                   DEPENDS ${CMAKE_SOURCE_DIR}/res/ui.smf
                   COMMENT "Placing the skin ui.smf beside the programs")
# The FAQ page too, so that Help works from the build tree.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/faq.htm
                   COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/docs/faq.htm
                           ${CMAKE_BINARY_DIR}/faq.htm
                   DEPENDS ${CMAKE_SOURCE_DIR}/docs/faq.htm
                   COMMENT "Placing the FAQ page faq.htm beside the programs")
add_custom_target(kelvara_skin ALL DEPENDS ${CMAKE_BINARY_DIR}/ui.smf ${CMAKE_BINARY_DIR}/faq.htm)
add_dependencies(kelvara kelvara_skin)

# Installed: the programs, the converter link and the skin together in one program folder
# (the programs find the others beside their own binary), links to the programs in bin/, and
# the icon and desktop entry where the desktop looks for them.
set(KELVARA_PROGRAM_DIR ${CMAKE_INSTALL_LIBEXECDIR}/kelvara)
# The FAQ page the Help button opens is installed with the documentation (package.cmake); the
# program finds it from its own folder, below whatever prefix it was installed to.
file(RELATIVE_PATH KELVARA_PROGRAMS_TO_DOCS /${KELVARA_PROGRAM_DIR} /${CMAKE_INSTALL_DOCDIR})
target_compile_definitions(kelvara_ui PRIVATE
    KELVARA_HELP_PAGE_FROM_PROGRAMS="${KELVARA_PROGRAMS_TO_DOCS}/faq.htm")
install(TARGETS kelvara RUNTIME DESTINATION ${KELVARA_PROGRAM_DIR})
install(FILES res/ui.smf DESTINATION ${KELVARA_PROGRAM_DIR})
install(FILES res/kelvara.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(side ${KELVARA_ICON_SIDES})
    install(FILES res/icons/${side}/kelvara.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${side}x${side}/apps)
endforeach()
# Both folders are taken below the prefix given at install time (cmake --install --prefix).
file(RELATIVE_PATH KELVARA_BIN_TO_PROGRAMS /${CMAKE_INSTALL_BINDIR} /${KELVARA_PROGRAM_DIR})
install(CODE "
    set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(programs \"\${root}/${KELVARA_PROGRAM_DIR}\")
    set(bin \"\${root}/${CMAKE_INSTALL_BINDIR}\")
    # A converter below the same prefix (a package's /usr/bin/ffmpeg) is linked relatively.
    set(converter \"${KELVARA_FFMPEG}\")
    string(FIND \"\${converter}\" \"\${CMAKE_INSTALL_PREFIX}/\" at)
    if(at EQUAL 0)
        file(RELATIVE_PATH converter \"\${CMAKE_INSTALL_PREFIX}/${KELVARA_PROGRAM_DIR}\"
             \"\${converter}\")
    endif()
    message(STATUS \"Installing: \${programs}/conv.dll -> \${converter}\")
    file(CREATE_LINK \"\${converter}\" \"\${programs}/conv.dll\" SYMBOLIC)
    file(MAKE_DIRECTORY \"\${bin}\")
    foreach(program kelvara kelvara-cli)
        set(target \"${KELVARA_BIN_TO_PROGRAMS}/\${program}\")
        message(STATUS \"Installing: \${bin}/\${program} -> \${target}\")
        file(CREATE_LINK \"\${target}\" \"\${bin}/\${program}\" SYMBOLIC)
    endforeach()
")
