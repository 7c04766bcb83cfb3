# SPDX-License-Identifier: MIT
# find_package(kelmora CONFIG) gives the imported target kelmora::kelmora: the
# shared library with the folder of kelmora.h.
include(${CMAKE_CURRENT_LIST_DIR}/kelmora-targets.cmake)
