# Installs the build into a scratch prefix and checks the installed program folder: the
# programs, the converter link and the skin together, reached from bin/ through links (the
# programs find their folder by resolving their own path), the icon and the desktop entry.
# Run as: cmake -DBUILD_DIR=<build> -DPREFIX=<scratch prefix> -DBINDIR=<bin> -DLIBEXECDIR=<libexec>
#         -DDATADIR=<share> -P install_check.cmake (the folders as the build installs them)
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

function(expect condition message)
    if(NOT ${condition})
        message(FATAL_ERROR "${message}")
    endif()
endfunction()

foreach(program kelvara kelvara-cli)
    set(link "${PREFIX}/${BINDIR}/${program}")
    expect("IS_SYMLINK;${link}" "${link} is not a link")
    file(REAL_PATH "${link}" binary)
    get_filename_component(folder "${binary}" DIRECTORY)
    file(REAL_PATH "${PREFIX}/${LIBEXECDIR}/kelvara" programs)
    expect("folder;STREQUAL;programs" "${link} leads to ${binary}, not into ${programs}")
    expect("EXISTS;${binary}" "${binary} is missing")
endforeach()

file(REAL_PATH "${programs}/conv.dll" converter)
expect("EXISTS;${converter}" "conv.dll leads nowhere")
expect("EXISTS;${programs}/ui.smf" "the skin is missing")
# The FAQ page Help opens.
expect("EXISTS;${PREFIX}/${DATADIR}/doc/kelvara/faq.htm" "the FAQ page is missing")
expect("EXISTS;${PREFIX}/${DATADIR}/applications/kelvara.desktop"
       "the desktop entry is missing")
expect("EXISTS;${PREFIX}/${DATADIR}/icons/hicolor/256x256/apps/kelvara.png"
       "the icon is missing")

# The installed converter link works: the converter runs from the program folder.
execute_process(COMMAND "${programs}/conv.dll" -version RESULT_VARIABLE result OUTPUT_QUIET
                ERROR_QUIET)
expect("result;EQUAL;0" "the installed conv.dll does not run")
file(REMOVE_RECURSE "${PREFIX}")
