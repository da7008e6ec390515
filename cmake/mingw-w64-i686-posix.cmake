# The 32-bit tests: GoogleTest and the tests' own threads need the posix
# thread model. What they test is the shipped product, built by the win32
# toolchain and copied into this tree.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-i686.cmake)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
