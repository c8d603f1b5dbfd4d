# SPDX-FileCopyrightText: The blockmodel authors
#
# SPDX-License-Identifier: BSD-3-Clause

# cmake -DSOURCE=<outside project> -DWORK=<scratch folder> -DPACKAGE_PREFIX=<installed package>
#       -DPACKAGE=<package name> -DBLOCKHOST=<program name> -DGENERATOR=<generator>
#       [-DCXX_FLAGS=...] [-DMODULE_LINKER_FLAGS=...] -P plugin_outside.cmake
#
# Builds the plug-in in SOURCE against the installed package, installs it into a prefix of
# its own, and has the installed blockhost find it through BLOCKMODEL_PLUGIN_PATH, beside
# the example plug-ins in the package's own plug-in folder.
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${PACKAGE_PREFIX} -DCMAKE_INSTALL_PREFIX=${prefix}
    -DBLOCKMODEL_PACKAGE=${PACKAGE} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_MODULE_LINKER_FLAGS=${MODULE_LINKER_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK}/build)
run(${CMAKE_COMMAND} --install ${WORK}/build)

file(GLOB_RECURSE installed ${prefix}/outside.so)
list(LENGTH installed count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "the plug-in was not installed once under ${prefix}: ${installed}")
endif()
get_filename_component(folder ${installed} DIRECTORY)
if(NOT folder MATCHES "/lib(64)?/blockmodel(-qt6)?/plugins$")
    message(FATAL_ERROR "the plug-in was installed into ${folder}, not a block plug-in folder")
endif()

set(ENV{BLOCKMODEL_PLUGIN_PATH} ${folder})
execute_process(COMMAND ${PACKAGE_PREFIX}/bin/${BLOCKHOST} types
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT result EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "blockhost types failed (${result})")
endif()
if(NOT out MATCHES "(^|\n)Outside\tElsewhere\t${installed}\n")
    message(FATAL_ERROR "the installed blockhost did not find ${installed}")
endif()
if(NOT out MATCHES "(^|\n)Gain\tMath\t${PACKAGE_PREFIX}/[^\n]*/plugins/gain.so\n")
    message(FATAL_ERROR "the installed blockhost did not find the package's own plug-ins")
endif()
