# SPDX-FileCopyrightText: The blockmodel authors
#
# SPDX-License-Identifier: BSD-3-Clause

# blockmodel_install_pkgconfig(<name> <template>)
#
# Configures <template> into <name>.pc and installs it into ${CMAKE_INSTALL_LIBDIR}/pkgconfig.
# The template names its folders @PC_PREFIX@, @PC_LIBDIR@ and @PC_INCLUDEDIR@, which work
# with relative and absolute install folders alike.
function(blockmodel_install_pkgconfig name template)
    set(pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
        # The file lies outside the prefix and cannot find it from where it lies. The
        # prefix is written when the file is installed, since `cmake --install --prefix`
        # may name another than the one configured.
        set(PC_PREFIX "@PC_INSTALL_PREFIX@")
        set(PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
    else()
        # Relative to the file itself, so that the installation can move as a whole.
        file(RELATIVE_PATH up /${pcdir} /)
        set(PC_PREFIX "\${pcfiledir}/${up}")
        set(PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
    endif()
    if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
        set(PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/${BLOCKMODEL_NAME}")
    else()
        set(PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}/${BLOCKMODEL_NAME}")
    endif()

    set(configured ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc)
    configure_file(${template} ${configured} @ONLY)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
        set(installed ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig-installed/${name}.pc)
        install(CODE "
            set(PC_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
            configure_file(\"${configured}\" \"${installed}\" @ONLY)
        ")
        install(FILES ${installed} DESTINATION ${pcdir})
    else()
        install(FILES ${configured} DESTINATION ${pcdir})
    endif()
endfunction()
