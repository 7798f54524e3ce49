# What `cmake --install` puts under the prefix, in the places GNUInstallDirs names: the two
# programs and the bundled server in bin/, their manual pages compressed in share/man/man1 (vorn's
# page is quarn-vorn's, under a second name), and the bash and zsh completions where those shells
# look for them.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(QUARN_VORN_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
    CACHE STRING "Where the bash completion goes, under the prefix unless absolute")
set(QUARN_VORN_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions"
    CACHE STRING "Where the zsh completion goes, under the prefix unless absolute")

install(TARGETS quarn-vorn vorn quarn-memfs RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The pages' title lines carry the project's version: each page is configured into the build tree
# (@PROJECT_VERSION@ in its source), then compressed there without a name or time stamp in the gzip
# header so that the same page always gives the same bytes.
find_program(QUARN_VORN_GZIP gzip REQUIRED)
set(quarn_vorn_man_dir "${CMAKE_BINARY_DIR}/man")
set(quarn_vorn_pages)
foreach(page quarn-vorn quarn-memfs)
  set(copy "${quarn_vorn_man_dir}/${page}.1")
  configure_file("${CMAKE_SOURCE_DIR}/man/${page}.1" "${copy}" @ONLY)
  add_custom_command(
    OUTPUT "${copy}.gz"
    COMMAND ${QUARN_VORN_GZIP} -9 -n -k -f "${copy}"
    DEPENDS "${copy}"
    COMMENT "Compressing the manual page ${page}(1)"
    VERBATIM)
  list(APPEND quarn_vorn_pages "${copy}.gz")
endforeach()
add_custom_target(man ALL DEPENDS ${quarn_vorn_pages})
file(CREATE_LINK quarn-vorn.1.gz "${quarn_vorn_man_dir}/vorn.1.gz" SYMBOLIC)
install(FILES ${quarn_vorn_pages} "${quarn_vorn_man_dir}/vorn.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# bash looks a completion up by the command's name, so vorn gets a link to quarn-vorn's; the zsh
# file names both commands itself.
set(quarn_vorn_completion_dir "${CMAKE_BINARY_DIR}/completion")
file(MAKE_DIRECTORY "${quarn_vorn_completion_dir}")
file(CREATE_LINK quarn-vorn "${quarn_vorn_completion_dir}/vorn" SYMBOLIC)
install(FILES completion/quarn-vorn.bash DESTINATION ${QUARN_VORN_BASH_COMPLETION_DIR} RENAME quarn-vorn)
install(FILES "${quarn_vorn_completion_dir}/vorn" DESTINATION ${QUARN_VORN_BASH_COMPLETION_DIR})
install(FILES completion/_quarn-vorn DESTINATION ${QUARN_VORN_ZSH_COMPLETION_DIR})
