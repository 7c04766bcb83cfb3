# Cross build for i686 Windows.
set(mingw_arch i686)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64.cmake)
