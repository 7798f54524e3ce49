# The Debian package, made by `cpack -G DEB` in a Release build tree: everything the install rules
# put under /usr, plus what Debian asks of every package (the copyright file and the changelog in
# /usr/share/doc/quarn-vorn) and the note to lintian that the programs are linked statically on
# purpose.
set(QUARN_VORN_MAINTAINER "quarn-vorn developers <quarn-vorn@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME quarn-vorn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the quarn-vorn developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "client for a 9P2000 file server on a Unix-domain socket")
set(CPACK_PACKAGE_DESCRIPTION [=[
quarn-vorn runs one command against the quarn file server, which serves a
file tree with the 9P2000 protocol over a Unix-domain socket: read, write,
rdwr, stat, ls, create, mkdir and remove. Each run connects, attaches, does
its one job, prints the result and exits with a status that tells how it
went, so that shell scripts can rely on what it prints. vorn is the earlier
build of the same program.

The package also holds quarn-memfs, a small in-memory 9P2000 file server to
try the client out, the manual pages, and bash and zsh completion that
completes the paths of the served tree.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUARN_VORN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The date column reads the time zone database, and falls back to UTC without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS tzdata)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Debian's files go into a tree of their own in the build directory, which only the package
# copies: a plain `cmake --install` leaves them out.
set(quarn_vorn_deb_tree "${CMAKE_BINARY_DIR}/debian-files")
set(quarn_vorn_deb_doc "${quarn_vorn_deb_tree}/share/doc/quarn-vorn")
file(MAKE_DIRECTORY "${quarn_vorn_deb_doc}" "${quarn_vorn_deb_tree}/share/lintian/overrides")
configure_file(packaging/copyright "${quarn_vorn_deb_doc}/copyright" COPYONLY)
configure_file(packaging/lintian-overrides "${quarn_vorn_deb_tree}/share/lintian/overrides/quarn-vorn" COPYONLY)
configure_file(debian/changelog "${quarn_vorn_deb_doc}/changelog" COPYONLY)
execute_process(COMMAND ${QUARN_VORN_GZIP} -9 -n -f "${quarn_vorn_deb_doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
# The tree's place in the package is the packaging prefix, named without its leading slash.
string(REGEX REPLACE "^/" "" quarn_vorn_deb_prefix "${CPACK_PACKAGING_INSTALL_PREFIX}")
set(CPACK_INSTALLED_DIRECTORIES "${quarn_vorn_deb_tree};${quarn_vorn_deb_prefix}")

include(CPack)
