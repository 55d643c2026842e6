# The window on Windows, included from src/app once the target `typhalor` exists:
# - the icon and version information as resources of typhalor.exe;
# - beside it in the program folder (build tree and install alike) what windeployqt would put
#   there for this program: Qt's DLLs, the platform plugin, the Windows style, the ICO reader
#   (the cursor and drag-pointer files) and, from mingw-w64, the compiler's run-time DLLs.
enable_language(RC)
set(TYPHALOR_ICON_FILE ${PROJECT_SOURCE_DIR}/resources/typhalor.ico)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/typhalor.rc.in
               ${CMAKE_CURRENT_BINARY_DIR}/typhalor.rc @ONLY)
target_sources(typhalor PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/typhalor.rc)
set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/typhalor.rc APPEND PROPERTY OBJECT_DEPENDS
             ${TYPHALOR_ICON_FILE})

# The colour dialog is the system's (ChooseColorW).
target_link_libraries(typhalor_app PRIVATE comdlg32)

# Files as "source|folder below the program folder".
set(deployed)
foreach(module Core Gui Widgets)
    list(APPEND deployed "$<TARGET_FILE:Qt6::${module}>|.")
endforeach()
list(APPEND deployed "$<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>|platforms"
     "$<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>|styles"
     "$<TARGET_FILE:Qt6::QICOPlugin>|imageformats")
if(MINGW)
    # The compiler names its own run-time files; Qt's DLLs and the program share them. Qt's
    # Core and Gui were built with mingw-w64's zlib and import its zlib1.dll, which Windows
    # does not have (Wine does, so only tests/win/imports_test.sh notices it missing).
    foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll zlib1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
            message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
        endif()
        get_filename_component(path "${path}" REALPATH)
        list(APPEND deployed "${path}|.")
    endforeach()
endif()
if(TYPHALOR_MINGW_PREFIX)
    # The DLLs of libpng, FreeType, HarfBuzz and libjpeg-turbo (tools/build-mingw-libs.sh), which
    # the program and Qt's Gui share.
    file(GLOB library_dlls ${TYPHALOR_MINGW_PREFIX}/bin/*.dll)
    if(NOT library_dlls)
        message(FATAL_ERROR "${TYPHALOR_MINGW_PREFIX}/bin holds no DLL")
    endif()
    foreach(path ${library_dlls})
        list(APPEND deployed "${path}|.")
    endforeach()
endif()

foreach(item ${deployed})
    string(REPLACE "|" ";" parts "${item}")
    list(GET parts 0 file)
    list(GET parts 1 folder)
    add_custom_command(TARGET typhalor POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory ${TYPHALOR_PROGRAM_DIR}/${folder}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} ${TYPHALOR_PROGRAM_DIR}/${folder}
        VERBATIM)
    install(FILES ${file} DESTINATION ${TYPHALOR_INSTALL_DIR}/${folder})
endforeach()
# `cmake --install --strip` strips the executables; the DLLs copied above are stripped alike
# (Qt's release DLLs keep their symbol tables: 59 MB of files instead of 25).
install(CODE "
if(CMAKE_INSTALL_DO_STRIP)
    file(GLOB_RECURSE dlls \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TYPHALOR_INSTALL_DIR}/*.dll\")
    foreach(dll \${dlls})
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${dll}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
endif()")
