# Installing and packaging: the shared library with its soname links, the public
# header, vtftp and its man page, a pkg-config file, a CMake package that gives
# vt_ftplib::vt_ftplib, and a Debian package through CPack.
#
# The pkg-config file and the CMake package locate the prefix from their own place, so
# an installed tree can be moved (and the .deb, staged under /usr, works as it is).
include(CMakePackageConfigHelpers)

set(vt_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vt_ftplib)

install(TARGETS vt_ftplib
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
                COMPONENT runtime
                NAMELINK_COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/vt_ftplib.h ${PROJECT_SOURCE_DIR}/include/vt_ftp.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
# The page of the session-handle interface, beside the library it documents.
install(FILES ${PROJECT_SOURCE_DIR}/docs/vt_ftp.3
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)

install(TARGETS vtftp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/tools/vtftp/vtftp.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

# pkg-config: the prefix is found relative to the .pc file itself.
file(RELATIVE_PATH vt_pc_to_prefix "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
string(REGEX REPLACE "/$" "" vt_pc_to_prefix "${vt_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/vt_ftplib.pc.in
               ${CMAKE_CURRENT_BINARY_DIR}/vt_ftplib.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vt_ftplib.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# CMake package: an imported target over the installed library.
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vt_ftplibConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/vt_ftplibConfig.cmake
                              INSTALL_DESTINATION ${vt_package_dir}
                              PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vt_ftplibConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vt_ftplibConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/vt_ftplibConfigVersion.cmake
        DESTINATION ${vt_package_dir} COMPONENT development)

# The Debian package: one package with everything above, installed under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vt-ftplib)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vt_ftplib developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "FTP client library with a small C API, and the vtftp tool")
set(CPACK_PACKAGE_CONTACT "vt_ftplib developers <vt-ftplib@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "libvt_ftplib.so opens one FTP session per process and lists, uploads and downloads\n"
    "with a progress callback that can cancel, deletes, renames, creates folders and probes\n"
    "remote files, through one of two backends. vtftp is its command-line client.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
include(CPack)
