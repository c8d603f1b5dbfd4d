# SPDX-FileCopyrightText: The blockmodel authors
#
# SPDX-License-Identifier: BSD-3-Clause

# blockmodel_install_application(<target>): the finishing of each of the project's
# programs. <target> is named blockhost, blockeditor, ... in the tree; it is built and
# installed as blockhost, or blockhost-qt6 beside the Qt 5 build's, and the installed
# program finds the installed libraries wherever the prefix is.
function(blockmodel_install_application target)
    string(REPLACE blockmodel ${target} name ${BLOCKMODEL_NAME})
    if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
        set(rpath "${CMAKE_INSTALL_LIBDIR}")
    else()
        file(RELATIVE_PATH rpath /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
        set(rpath "$ORIGIN/${rpath}")
    endif()
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME ${name}
        INSTALL_RPATH "${rpath}")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
