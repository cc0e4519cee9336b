# Every executable and shared library of the project carries a version block:
# a small binary resource in an ELF section of its own (".jxdversion"), laid out
# like a classic version resource (a root block with the 52-byte fixed file
# information, signature 0xFEEF04BD, and a "VarFileInfo\Translation" table).
# FileVersionInfo reads it back from any file.

set(JXD_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(JXD_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(JXD_VERSION_RELEASE ${PROJECT_VERSION_PATCH})
set(JXD_VERSION_BUILD ${PROJECT_VERSION_TWEAK})

configure_file(${CMAKE_CURRENT_LIST_DIR}/version_block.c.in
               ${CMAKE_BINARY_DIR}/generated/version_block.c @ONLY)
add_library(jxd_version_block OBJECT ${CMAKE_BINARY_DIR}/generated/version_block.c)

# jxd_embed_version(<target>): puts the version block into <target>.
function(jxd_embed_version target)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:jxd_version_block>)
endfunction()
