# Cross-compiles the plain C++ libraries for 64-bit Windows with mingw-w64 (Debian package
# g++-mingw-w64-x86-64-posix). The -posix compilers give std::thread and std::mutex, which
# GoogleTest needs; -static makes executables that need only the system's DLLs.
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
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# zlib from Debian's libz-mingw-w64-dev, linked statically like everything else.
set(ZLIB_USE_STATIC_LIBS ON)
# Tests and gtest's test discovery run the Windows programs through Wine when it is there.
find_program(TYPHALOR_WINE NAMES wine)
if(TYPHALOR_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TYPHALOR_WINE})
endif()
