# The Debian packages: `cpack -G DEB` in the build folder makes, from the
# install rules,
#   jxdwriter_<version>_amd64.deb     the component "writer"
#   jxdrefserver_<version>_amd64.deb  the component "refserver": the reference
#                                     administration server, for trying and
#                                     testing the writer
# Their dependencies are computed from their programs and libraries by
# dpkg-shlibdeps.

# Debian's documentation files: the copyright and the (compressed) changelog,
# one pair per package.
add_custom_command(OUTPUT ${JXD_STAGING_DIR}/changelog.gz
                   COMMAND ${JXD_GZIP} -9n -c ${JXD_DATA_DIR}/changelog > ${JXD_STAGING_DIR}/changelog.gz
                   DEPENDS ${JXD_DATA_DIR}/changelog VERBATIM)
add_custom_command(OUTPUT ${JXD_STAGING_DIR}/jxdrefserver/changelog.gz
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${JXD_STAGING_DIR}/jxdrefserver
                   COMMAND ${JXD_GZIP} -9n -c ${JXD_DATA_DIR}/jxdrefserver/changelog
                           > ${JXD_STAGING_DIR}/jxdrefserver/changelog.gz
                   DEPENDS ${JXD_DATA_DIR}/jxdrefserver/changelog VERBATIM)
add_custom_target(jxd_package_docs ALL
                  DEPENDS ${JXD_STAGING_DIR}/changelog.gz ${JXD_STAGING_DIR}/jxdrefserver/changelog.gz)
install(FILES ${JXD_DATA_DIR}/copyright ${JXD_STAGING_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/jxdwriter COMPONENT writer)
install(FILES ${JXD_DATA_DIR}/jxdrefserver/copyright ${JXD_STAGING_DIR}/jxdrefserver/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/jxdrefserver COMPONENT refserver ${JXD_REFSERVER_EXCLUDE})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME jxdwriter)
set(CPACK_PACKAGE_VENDOR Orvanta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Orvanta Packaging <packaging@orvanta.example>")

# One package per component.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL writer refserver)
set(CPACK_COMPONENTS_GROUPING IGNORE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE "")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.orvanta.example/jxdwriter/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Each description's first line is the package's summary; CPack indents the
# other lines and turns the empty ones into paragraph breaks.
set(CPACK_DEBIAN_WRITER_PACKAGE_NAME jxdwriter)
set(CPACK_DEBIAN_WRITER_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_WRITER_DESCRIPTION "protect Flash movies and register them with an administration server
Orvanta Reelward Writer turns Flash movies (.swf) into protected documents
(.jxd) and registers each of them with the publisher's administration
server, which hands out the documents' keys to the customers allowed to
open them.

In its main window the publisher sets, for every document, who may open
it, when it expires, how often the viewer checks that it is still valid,
whether it may be printed, how often it may be viewed, screen-capture and
thin-client controls and its branding; watermarks are set by the
command-line program. It also upgrades documents made by older versions
in bulk, edits its proxy, changes the account password and opens the
account's administration page.

The command-line program jxd publishes, inspects and verifies protected
documents without a window.")

set(CPACK_DEBIAN_REFSERVER_PACKAGE_NAME jxdrefserver)
set(CPACK_DEBIAN_REFSERVER_PACKAGE_SUGGESTS "jxdwriter")
set(CPACK_DEBIAN_REFSERVER_DESCRIPTION "reference administration server for trying and testing jxdwriter
jxdrefserver speaks the protocol of the publisher's administration server
that Orvanta Reelward Writer (package jxdwriter) registers its protected
documents with. It keeps accounts, publications and documents in one
SQLite file and answers on the loopback address only, so that the writer
can be tried and tested on one machine without an account of a real
server: it provisions a test account and writes the writer's account file.

It is a reference for trying and testing the writer, not an administration
server for production. A sample movie to publish is in
/usr/share/doc/jxdrefserver/examples.")
include(CPack)
