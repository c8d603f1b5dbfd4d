# SPDX-FileCopyrightText: The blockmodel authors
#
# SPDX-License-Identifier: BSD-3-Clause

# cmake -DSOURCE=<source tree> -DWORK=<scratch folder> -DQT_MAJOR=<5|6> -DGENERATOR=<generator>
#       [-DCXX_FLAGS=...] [-DSHARED_LINKER_FLAGS=...] -P absolute_libdir.cmake
#
# Configures the libraries with an absolute CMAKE_INSTALL_LIBDIR, as distribution packaging
# passes it, and installs them under another prefix than the configured one. Only the two
# libraries are built and installed; the pkg-config consumer then builds against them.
file(REMOVE_RECURSE ${WORK})
include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF -DBLOCKMODEL_QT_MAJOR=${QT_MAJOR}
    -DCMAKE_INSTALL_PREFIX=${WORK}/configured -DCMAKE_INSTALL_LIBDIR=${WORK}/opt/lib64
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_SHARED_LINKER_FLAGS=${SHARED_LINKER_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK}/build --target blockmodel blockmodel-host)
foreach(part block host)
    run(${CMAKE_COMMAND} -DCMAKE_INSTALL_PREFIX=${WORK}/prefix
        -P ${WORK}/build/${part}/cmake_install.cmake)
endforeach()
foreach(pc blockmodel blockmodel-host)
    if(QT_MAJOR STREQUAL "6")
        set(pc ${pc}-qt6)
    endif()
    if(NOT EXISTS ${WORK}/opt/lib64/pkgconfig/${pc}.pc)
        message(FATAL_ERROR "no ${pc}.pc in ${WORK}/opt/lib64/pkgconfig")
    endif()
endforeach()
