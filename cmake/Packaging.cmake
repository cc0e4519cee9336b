# The Debian package: `cpack -G DEB` in the build folder makes
# jxdwriter_<version>_amd64.deb from the install rules (component "writer";
# the reference server is never part of it). Its dependencies are computed
# from the programs and libraries by dpkg-shlibdeps.

# Debian's documentation files: the copyright and the (compressed) changelog.
add_custom_command(OUTPUT ${JXD_STAGING_DIR}/changelog.gz
                   COMMAND ${JXD_GZIP} -9n -c ${JXD_DATA_DIR}/changelog > ${JXD_STAGING_DIR}/changelog.gz
                   DEPENDS ${JXD_DATA_DIR}/changelog VERBATIM)
add_custom_target(jxd_package_docs ALL DEPENDS ${JXD_STAGING_DIR}/changelog.gz)
install(FILES ${JXD_DATA_DIR}/copyright ${JXD_STAGING_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/jxdwriter COMPONENT writer)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME jxdwriter)
set(CPACK_PACKAGE_VENDOR Orvanta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "protect Flash movies and register them with an administration server")
set(CPACK_PACKAGE_CONTACT "Orvanta Packaging <packaging@orvanta.example>")

# One package holding the writer's component only.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL writer)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME jxdwriter)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE "")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.orvanta.example/jxdwriter/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
# The extended description: CPack puts the summary line above it, indents
# every line and turns the empty lines into paragraph breaks.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Orvanta Reelward Writer turns Flash movies (.swf) into protected documents
(.jxd) and registers each of them with the publisher's administration
server, which hands out the documents' keys to the customers allowed to
open them.

In its main window the publisher sets, for every document, who may open
it, when it expires, how often the viewer checks that it is still valid,
printing and viewing limits, screen-capture and thin-client controls,
watermarks and branding. It also upgrades documents made by older versions
in bulk, edits its proxy, changes the account password and opens the
account's administration page.

The command-line program jxd publishes, inspects and verifies protected
documents without a window.")
include(CPack)
