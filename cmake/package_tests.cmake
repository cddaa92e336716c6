# Tests of what the Debian package ships: the manual page and completion of kelvara-cli
# against its usage text, the desktop entry and AppStream metadata through the checkers
# software centres use, the video types the desktop entry claims, and the package itself
# (contents, dependencies, lintian).
set(KELVARA_PACKAGE_TESTS ${CMAKE_SOURCE_DIR}/tests/package)

add_test(NAME package.cli_docs
         COMMAND ${KELVARA_PACKAGE_TESTS}/cli_docs_test.sh $<TARGET_FILE:kelvara-cli>
                 ${CMAKE_BINARY_DIR}/man/kelvara-cli.1
                 ${CMAKE_SOURCE_DIR}/completion/kelvara-cli.bash)

add_test(NAME package.metadata
         COMMAND ${KELVARA_PACKAGE_TESTS}/metadata_test.sh ${CMAKE_SOURCE_DIR}/res/kelvara.desktop
                 ${KELVARA_METAINFO} ${CMAKE_SOURCE_DIR}/res/debian/changelog ${PROJECT_VERSION})

add_test(NAME package.mime_types
         COMMAND ${KELVARA_PACKAGE_TESTS}/mime_types_test.sh $<TARGET_FILE:kelvara-cli>
                 ${KELVARA_FFMPEG} ${CMAKE_SOURCE_DIR}/res/kelvara.desktop)

add_test(NAME package.deb
         COMMAND ${KELVARA_PACKAGE_TESTS}/deb_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_CPACK_COMMAND}
                 ${PROJECT_VERSION} ${CMAKE_INSTALL_PREFIX} ${KELVARA_APPSTREAM_ID}
                 ${KELVARA_FAQ_PAGE})
set_tests_properties(package.deb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
set_tests_properties(package.cli_docs package.metadata package.mime_types package.deb
                     PROPERTIES LABELS package)
