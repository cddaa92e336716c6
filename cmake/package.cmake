# What a Debian or Ubuntu user expects beside the programs: manual pages, bash completion,
# AppStream metadata, the copyright and changelog files; and the Debian package of it all,
# built by CPack (scripts/package.sh). Included once the desktop program is defined.
find_program(KELVARA_GZIP gzip REQUIRED)

set(KELVARA_HELP_HOST "kelvara.example.org" CACHE STRING
    "Web host of the project: the maintainer's mail, the AppStream ID and its screenshot")

set(KELVARA_PACKAGE_MAINTAINER "Kelvara developers <kelvara@${KELVARA_HELP_HOST}>" CACHE STRING
    "Maintainer field of the Debian package")

# The web site's host, reversed, is the AppStream component ID (kelvara.example.org gives
# org.example.kelvara); the screenshot is published on that host too.
string(REPLACE "." ";" KELVARA_HOST_PARTS ${KELVARA_HELP_HOST})
list(REVERSE KELVARA_HOST_PARTS)
list(JOIN KELVARA_HOST_PARTS "." KELVARA_APPSTREAM_ID)
set(KELVARA_METAINFO ${CMAKE_BINARY_DIR}/${KELVARA_APPSTREAM_ID}.metainfo.xml)
configure_file(res/kelvara.metainfo.xml.in ${KELVARA_METAINFO} @ONLY)

# Debian ships manual pages and changelogs compressed, without a name or time stamp in the
# gzip header, so that two builds of one source give the same bytes.
function(kelvara_gzip source target)
    add_custom_command(OUTPUT ${target}
                       COMMAND ${KELVARA_GZIP} -9n -c ${source} > ${target}
                       DEPENDS ${source}
                       COMMENT "Compressing ${target}")
endfunction()

# The manual pages name the program folder as installed.
set(KELVARA_PROGRAM_FOLDER ${CMAKE_INSTALL_FULL_LIBEXECDIR}/kelvara)
set(KELVARA_MAN_PAGES)
foreach(page kelvara kelvara-cli)
    configure_file(man/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
    kelvara_gzip(${CMAKE_BINARY_DIR}/man/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
    list(APPEND KELVARA_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
endforeach()
kelvara_gzip(${CMAKE_SOURCE_DIR}/res/debian/changelog ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_target(kelvara_docs ALL DEPENDS ${KELVARA_MAN_PAGES} ${CMAKE_BINARY_DIR}/changelog.gz)

install(FILES ${KELVARA_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completion/kelvara-cli.bash RENAME kelvara-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${KELVARA_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES res/debian/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The FAQ page the Help button opens ships with the package once the repository has it.
set(KELVARA_FAQ_PAGE)
if(EXISTS ${CMAKE_SOURCE_DIR}/docs/faq.htm)
    set(KELVARA_FAQ_PAGE ${CMAKE_SOURCE_DIR}/docs/faq.htm)
    install(FILES ${KELVARA_FAQ_PAGE} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The Debian package: what `cmake --install` puts below the configured prefix (/usr for a
# package), binaries stripped; its dependencies are computed from the binaries'
# libraries (dpkg-shlibdeps), plus the converter, which the programs run as a child.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvara)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelvara developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn a stretch of a video into an animated GIF")
# Lines of the long description are kept under 80 characters, as Debian wants them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Kelvara takes a stretch of a video file, grabs its frames through FFmpeg,\n"
       "reduces them to 256 colours (palettes fitted to the clip, still parts kept\n"
       "still, at a quality of your choice; or a palette per frame, or one fixed\n"
       "palette) and writes them into an animated GIF. Frames can be looked at and\n"
       "dropped before encoding.\n"
       "\n"
       "This package holds the desktop program kelvara (Qt 6) and the command-line\n"
       "tool kelvara-cli over the same conversion.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KELVARA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The converter, run as a program, and the font captions are drawn in; the libraries are found
# by dpkg-shlibdeps, libimagequant named too because the default encoding cannot do without it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, fonts-dejavu-core, libimagequant0")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
