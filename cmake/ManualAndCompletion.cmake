# The manual page kalshift(1) and the bash completion, installed with the
# program (Linux).  The page is kept as hand-written roff in doc/ and
# installed compressed with "gzip -9n", as Debian's policy asks of manual
# pages (no name or time stamp in the archive, so the same page gives the
# same bytes in every build).
include(GNUInstallDirs)
find_program(KALSHIFT_GZIP gzip REQUIRED)
set(KALSHIFT_MANUAL_PAGE ${CMAKE_SOURCE_DIR}/doc/kalshift.1)
set(KALSHIFT_MANUAL_PAGE_GZ ${CMAKE_BINARY_DIR}/doc/kalshift.1.gz)
add_custom_command(
  OUTPUT ${KALSHIFT_MANUAL_PAGE_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
  COMMAND ${KALSHIFT_GZIP} -9nc ${KALSHIFT_MANUAL_PAGE} > ${KALSHIFT_MANUAL_PAGE_GZ}
  DEPENDS ${KALSHIFT_MANUAL_PAGE}
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(kalshift_manual_page ALL DEPENDS ${KALSHIFT_MANUAL_PAGE_GZ})
install(FILES ${KALSHIFT_MANUAL_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/completion/kalshift
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
