# Tests of the desktop program: one Qt Test program per tests/ui/*_test.cpp, run on the
# offscreen platform with the real converter; and the driver that takes the main window's
# screenshot for the documentation (scripts/screenshot.sh).
find_package(Qt6 REQUIRED COMPONENTS Test)

file(GLOB KELVARA_UI_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/tests/ui/support/*.cpp ${CMAKE_SOURCE_DIR}/tests/ui/support/*.h)
add_library(kelvara_ui_test_support STATIC ${KELVARA_UI_TEST_SUPPORT_SOURCES})
set_target_properties(kelvara_ui_test_support PROPERTIES AUTOMOC ON)
target_include_directories(kelvara_ui_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests/ui/support)
target_link_libraries(kelvara_ui_test_support PUBLIC kelvara_ui kelvara_test_support Qt6::Test)
target_compile_definitions(kelvara_ui_test_support PUBLIC
    KELVARA_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

file(GLOB KELVARA_UI_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/ui/*_test.cpp)
foreach(source ${KELVARA_UI_TESTS})
    get_filename_component(name ${source} NAME_WE)
    set(target kelvara_test_ui_${name})
    add_executable(${target} ${source})
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    target_link_libraries(${target} PRIVATE kelvara_ui_test_support)
    add_dependencies(${target} kelvara_skin)
    add_test(NAME ui.${name} COMMAND ${target})
    set_tests_properties(ui.${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                         TIMEOUT 600 LABELS ui)
endforeach()

# The installed program folder, checked in a scratch prefix.
add_test(NAME ui.install
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                 -DPREFIX=${CMAKE_BINARY_DIR}/install-check -DBINDIR=${CMAKE_INSTALL_BINDIR}
                 -DLIBEXECDIR=${CMAKE_INSTALL_LIBEXECDIR} -DDATADIR=${CMAKE_INSTALL_DATADIR}
                 -P ${CMAKE_SOURCE_DIR}/tests/ui/install_check.cmake)
set_tests_properties(ui.install PROPERTIES LABELS integration)

add_executable(kelvara_screenshot ${CMAKE_SOURCE_DIR}/tests/ui/screenshot/screenshot_driver.cpp)
target_link_libraries(kelvara_screenshot PRIVATE kelvara_ui)
add_dependencies(kelvara_screenshot kelvara_skin)
