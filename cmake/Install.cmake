# Install rules: `cmake --install <build> --prefix P` lays out a working program.
#
#   P/lib/jxdwriter/     jxdwriter, jxd, libKVQw.so, libKvqLib.so, Languages/
#                        (the programs load the libraries and the language
#                        files from their own folder, found through
#                        /proc/self/exe, which names the file behind a link)
#   P/bin/               links to the programs
#   P/share/...          desktop entry, icons (the writer's and its documents'),
#                        AppStream metadata, MIME type, man pages, bash
#                        completion
#   P/lib/systemd/user/  jxd-watch@.service, the watched folder as a service
#
# The reference server is the component "refserver": P/bin/jxdrefserver, its
# man page, and P/share/doc/jxdrefserver/ (copyright, changelog, a sample
# movie in examples/). CPack makes it the package jxdrefserver; a plain
# `cmake --install` leaves it out unless configured with
# -DJXD_INSTALL_REFSERVER=ON, and `cmake --install --component refserver`
# installs it either way.

option(JXD_INSTALL_REFSERVER "Install the reference administration server with the writer (component refserver)" OFF)
# Install rules of the component refserver take this: without the option they
# run only when that component is asked for by name (as CPack does).
if(JXD_INSTALL_REFSERVER)
    set(JXD_REFSERVER_EXCLUDE)
else()
    set(JXD_REFSERVER_EXCLUDE EXCLUDE_FROM_ALL)
endif()

include(GNUInstallDirs)
set(JXD_INSTALL_PROGRAM_DIR lib/jxdwriter)
set(JXD_DATA_DIR ${PROJECT_SOURCE_DIR}/data)
set(JXD_STAGING_DIR ${CMAKE_BINARY_DIR}/install-staging)
set(JXD_APPSTREAM_ID example.orvanta.jxdwriter)

# The programs that go into the program folder, each with a link in bin/.
set(JXD_INSTALLED_PROGRAMS)
foreach(program jxdwriter jxd)
    if(TARGET ${program})
        list(APPEND JXD_INSTALLED_PROGRAMS ${program})
    endif()
endforeach()

if(JXD_INSTALLED_PROGRAMS)
    install(TARGETS ${JXD_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${JXD_INSTALL_PROGRAM_DIR} COMPONENT writer)
endif()
# The document libraries are opened by path, never linked: they go beside the
# programs, without the executable bit.
install(TARGETS KVQw KvqLib LIBRARY DESTINATION ${JXD_INSTALL_PROGRAM_DIR} COMPONENT writer
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Languages/ DESTINATION ${JXD_INSTALL_PROGRAM_DIR}/Languages
        COMPONENT writer FILES_MATCHING PATTERN "*.lng")

# Relative links, made in the build tree and installed as links, so that the
# installed tree can be moved as a whole.
file(MAKE_DIRECTORY ${JXD_STAGING_DIR}/bin)
foreach(program ${JXD_INSTALLED_PROGRAMS})
    file(CREATE_LINK ../${JXD_INSTALL_PROGRAM_DIR}/${program} ${JXD_STAGING_DIR}/bin/${program} SYMBOLIC)
    install(FILES ${JXD_STAGING_DIR}/bin/${program} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT writer)
endforeach()

# Desktop integration: only with the window program.
if(TARGET jxdwriter)
install(FILES ${JXD_DATA_DIR}/jxdwriter.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT writer)
configure_file(${JXD_DATA_DIR}/${JXD_APPSTREAM_ID}.metainfo.xml.in ${JXD_STAGING_DIR}/${JXD_APPSTREAM_ID}.metainfo.xml
               @ONLY)
install(FILES ${JXD_STAGING_DIR}/${JXD_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT writer)
install(FILES ${JXD_DATA_DIR}/jxdwriter-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME jxdwriter.xml COMPONENT writer)
# The writer's icon, and the icon of its protected documents that the MIME
# type names.
install(FILES ${JXD_DATA_DIR}/icons/jxdwriter.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT writer)
install(FILES ${JXD_DATA_DIR}/icons/application-x-jxd.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/mimetypes COMPONENT writer)
foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${JXD_DATA_DIR}/icons/${size}x${size}/jxdwriter.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT writer)
    install(FILES ${JXD_DATA_DIR}/icons/${size}x${size}/application-x-jxd.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/mimetypes COMPONENT writer)
endforeach()
endif()

# The watched folder as a systemd user service (a template: one instance per
# folder).
if(TARGET jxd)
    set(JXD_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/jxd)
    configure_file(${JXD_DATA_DIR}/jxd-watch@.service.in ${JXD_STAGING_DIR}/jxd-watch@.service @ONLY)
    install(FILES ${JXD_STAGING_DIR}/jxd-watch@.service DESTINATION lib/systemd/user COMPONENT writer)
endif()

# Man pages, compressed as Debian ships them (gzip -n: no name or time inside,
# so the file is the same on every build).
find_program(JXD_GZIP gzip REQUIRED)
set(JXD_MAN_PAGES)
foreach(program ${JXD_INSTALLED_PROGRAMS})
    set(page ${program}.1)
    if(EXISTS ${JXD_DATA_DIR}/${page})
        add_custom_command(OUTPUT ${JXD_STAGING_DIR}/man/${page}.gz
                           COMMAND ${CMAKE_COMMAND} -E make_directory ${JXD_STAGING_DIR}/man
                           COMMAND ${JXD_GZIP} -9n -c ${JXD_DATA_DIR}/${page} > ${JXD_STAGING_DIR}/man/${page}.gz
                           DEPENDS ${JXD_DATA_DIR}/${page} VERBATIM)
        list(APPEND JXD_MAN_PAGES ${JXD_STAGING_DIR}/man/${page}.gz)
    endif()
endforeach()
install(FILES ${JXD_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT writer)
set(JXD_REFSERVER_MAN_PAGE ${JXD_STAGING_DIR}/man/jxdrefserver.1.gz)
add_custom_command(OUTPUT ${JXD_REFSERVER_MAN_PAGE}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${JXD_STAGING_DIR}/man
                   COMMAND ${JXD_GZIP} -9n -c ${JXD_DATA_DIR}/jxdrefserver.1 > ${JXD_REFSERVER_MAN_PAGE}
                   DEPENDS ${JXD_DATA_DIR}/jxdrefserver.1 VERBATIM)
add_custom_target(jxd_man_pages ALL DEPENDS ${JXD_MAN_PAGES} ${JXD_REFSERVER_MAN_PAGE})

if(TARGET jxd AND EXISTS ${JXD_DATA_DIR}/bash-completion/jxd)
    install(FILES ${JXD_DATA_DIR}/bash-completion/jxd DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            COMPONENT writer)
endif()

# The reference server, for trying the writer on one machine.
install(TARGETS jxdrefserver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT refserver
        ${JXD_REFSERVER_EXCLUDE})
install(FILES ${JXD_REFSERVER_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT refserver
        ${JXD_REFSERVER_EXCLUDE})
# A small movie to publish with it: always the same bytes, made at build time.
set(JXD_SAMPLE_MOVIE ${JXD_STAGING_DIR}/examples/sample.swf)
add_custom_command(OUTPUT ${JXD_SAMPLE_MOVIE}
                   COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/demo/make-samples.sh --sample ${JXD_SAMPLE_MOVIE}
                   DEPENDS ${PROJECT_SOURCE_DIR}/scripts/demo/make-samples.sh VERBATIM)
add_custom_target(jxd_sample_movie ALL DEPENDS ${JXD_SAMPLE_MOVIE})
install(FILES ${JXD_SAMPLE_MOVIE} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/jxdrefserver/examples
        COMPONENT refserver ${JXD_REFSERVER_EXCLUDE})
