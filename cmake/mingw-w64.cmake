# Cross-compiles for 64-bit Windows with mingw-w64 (the compilers: mingw-w64-compilers.cmake).
#
# Without Qt (-DTYPHALOR_GUI=OFF) the plain libraries, the command line and their tests are
# linked with -static: executables that need only the system's DLLs.
# With -DTYPHALOR_QT_KIT=<folder> (a Qt for mingw-w64, tools/build-qt-mingw.sh) the window is
# built too, and everything uses the shared compiler run-time that Qt's DLLs use, shipped
# beside the program: one C++ run-time in the process, not one per module.
# With -DTYPHALOR_MINGW_LIBS=<folder> (libpng, FreeType, HarfBuzz and libjpeg-turbo,
# tools/build-mingw-libs.sh) the text renderer, the PNG output and the thumbnails are built too:
# from its static libraries without Qt, from its DLLs with Qt, which was built against the same
# DLLs (one copy of each library in the program).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-compilers.cmake)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TYPHALOR_QT_KIT TYPHALOR_MINGW_LIBS)
if(TYPHALOR_MINGW_LIBS)
    if(TYPHALOR_QT_KIT)
        set(TYPHALOR_MINGW_PREFIX ${TYPHALOR_MINGW_LIBS}/shared)
    else()
        set(TYPHALOR_MINGW_PREFIX ${TYPHALOR_MINGW_LIBS}/static)
    endif()
    list(APPEND CMAKE_FIND_ROOT_PATH ${TYPHALOR_MINGW_PREFIX})
    list(APPEND CMAKE_PREFIX_PATH ${TYPHALOR_MINGW_PREFIX})
    # HarfBuzz is found through pkg-config: the prefix's .pc files and mingw-w64's (zlib, which
    # FreeType's names), never the host's.
    set(ENV{PKG_CONFIG_LIBDIR}
        "${TYPHALOR_MINGW_PREFIX}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "")
endif()
if(TYPHALOR_QT_KIT)
    list(APPEND CMAKE_FIND_ROOT_PATH ${TYPHALOR_QT_KIT})
    list(APPEND CMAKE_PREFIX_PATH ${TYPHALOR_QT_KIT})
    # moc, rcc and uic of the host's Qt, the version the kit was built from.
    set(QT_HOST_PATH /usr CACHE PATH "Qt for the build machine (moc, rcc, uic)")
else()
    set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()
# zlib from Debian's libz-mingw-w64-dev: linked statically without Qt; with Qt its zlib1.dll,
# which Qt's DLLs and the libraries' DLLs import too.
if(TYPHALOR_QT_KIT)
    set(ZLIB_USE_STATIC_LIBS OFF)
else()
    set(ZLIB_USE_STATIC_LIBS ON)
endif()
# Tests and gtest's test discovery run the Windows programs through Wine when it is there.
find_program(TYPHALOR_WINE NAMES wine)
if(TYPHALOR_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TYPHALOR_WINE})
endif()
