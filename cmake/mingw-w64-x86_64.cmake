# Cross-builds libzum and its programs for 64-bit Windows with Debian's
# MinGW-w64 compilers, in their POSIX-threads flavour (std::thread needs it).
# The programs and the DLL carry the compiler's runtime inside them, so that
# they run on a Windows without any MinGW DLL beside them. Where Wine is
# installed, CTest runs the test programs through it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZUM_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZUM_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZUM_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZUM_MINGW_TRIPLET}-windres)

# Libraries and headers come from the cross tree only; programs that run at
# build time from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZUM_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

find_program(ZUM_WINE NAMES wine64 wine)
if(ZUM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZUM_WINE})
endif()
