# Cross-compiles for 64-bit Windows with mingw-w64 (Debian package g++-mingw-w64-x86-64-posix).
# The -posix compilers give std::thread and std::mutex, which GoogleTest and Qt need.
#
# Without Qt (-DTYPHALOR_GUI=OFF) the plain libraries, the command line and their tests are
# linked with -static: executables that need only the system's DLLs.
# With -DTYPHALOR_QT_KIT=<folder> (a Qt for mingw-w64, tools/build-qt-mingw.sh) the window is
# built too, and everything uses the shared compiler run-time that Qt's DLLs use, shipped
# beside the program: one C++ run-time in the process, not one per module.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TYPHALOR_QT_KIT)
if(TYPHALOR_QT_KIT)
    list(APPEND CMAKE_FIND_ROOT_PATH ${TYPHALOR_QT_KIT})
    list(APPEND CMAKE_PREFIX_PATH ${TYPHALOR_QT_KIT})
    # moc, rcc and uic of the host's Qt, the version the kit was built from.
    set(QT_HOST_PATH /usr CACHE PATH "Qt for the build machine (moc, rcc, uic)")
else()
    set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()
# Tests and gtest's test discovery run the Windows programs through Wine when it is there.
find_program(TYPHALOR_WINE NAMES wine)
if(TYPHALOR_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TYPHALOR_WINE})
endif()
