# The install step (`cmake --install build --prefix P`): P/bin/kalshift with
# the README under P/share/doc/kalshift.  When the OpenSSL found is not the
# system's (the private OpenSSL 3.5 prefix that scripts/setup.sh builds when
# the system's is older), its parts go with the program into
# P/lib/kalshift, so that the installation needs nothing of the build tree
# or of that prefix and still works when moved:
#
#   libcrypto.so.3, libssl.so.3  the libraries (libssl for openssl alone)
#   fips.so                      the FIPS provider module
#   openssl                      OpenSSL's program, for `openssl fipsinstall`,
#                                which writes the module's checksum file
#                                fipsmodule.cnf on the machine it is
#                                installed on
#
# The installed program finds them through its run path $ORIGIN/../lib/kalshift
# and its FIPS provider and that checksum file through the package directory
# it derives from its own path; the bundled parts find each other through
# $ORIGIN (set with Debian's patchelf).  The build tree keeps its own run path.
#
# A plain install (no DESTDIR) also runs fipsinstall at once; a staged one
# (DESTDIR, as scripts/package.sh makes for the Debian package) leaves it to
# the installing machine (the package's postinst).  With --strip the bundled
# parts are stripped too, before any checksum is made of them.
#
# Tests, benchmarks and fuzz targets are not installed.

set(KALSHIFT_PACKAGE_DIR lib/kalshift)
install(TARGETS kalshift RUNTIME DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/kalshift)

if(WIN32)
  return()
endif()

set(KALSHIFT_PRIVATE_OPENSSL OFF)
if(NOT KALSHIFT_OPENSSL_LIBDIR MATCHES "^/(usr/)?lib(64|32)?(/|$)")
  set(KALSHIFT_PRIVATE_OPENSSL ON)
endif()
if(NOT KALSHIFT_PRIVATE_OPENSSL)
  # The system's OpenSSL and its FIPS provider serve the installed program.
  set_target_properties(kalshift PROPERTIES INSTALL_RPATH "")
  return()
endif()

set_target_properties(kalshift PROPERTIES INSTALL_RPATH "$ORIGIN/../${KALSHIFT_PACKAGE_DIR}")

find_program(KALSHIFT_PATCHELF patchelf)
if(NOT KALSHIFT_PATCHELF)
  message(WARNING "patchelf (Debian's patchelf) is not installed: the install step cannot bundle OpenSSL")
endif()

set(bundled_libraries)
foreach(name libcrypto.so.3 libssl.so.3)
  if(NOT EXISTS ${KALSHIFT_OPENSSL_LIBDIR}/${name})
    message(FATAL_ERROR "${KALSHIFT_OPENSSL_LIBDIR}/${name} is missing from the OpenSSL prefix")
  endif()
  list(APPEND bundled_libraries ${KALSHIFT_OPENSSL_LIBDIR}/${name})
endforeach()
set(fips_module ${KALSHIFT_OPENSSL_LIBDIR}/ossl-modules/fips.so)
set(openssl_program ${KALSHIFT_OPENSSL_PREFIX}/bin/openssl)
foreach(part ${fips_module} ${openssl_program})
  if(NOT EXISTS ${part})
    message(FATAL_ERROR "${part} is missing from the OpenSSL prefix")
  endif()
endforeach()

# OpenSSL's licence text: the one the set-up copies into the prefix, else
# Debian's copy of the same licence (Apache 2.0).
set(openssl_licence "")
foreach(candidate ${KALSHIFT_OPENSSL_PREFIX}/LICENSE.txt /usr/share/common-licenses/Apache-2.0)
  if(EXISTS ${candidate})
    set(openssl_licence ${candidate})
    break()
  endif()
endforeach()
if(NOT openssl_licence)
  message(FATAL_ERROR "no licence text of OpenSSL: neither ${KALSHIFT_OPENSSL_PREFIX}/LICENSE.txt nor Debian's")
endif()

install(FILES ${bundled_libraries} ${fips_module} DESTINATION ${KALSHIFT_PACKAGE_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(PROGRAMS ${openssl_program} DESTINATION ${KALSHIFT_PACKAGE_DIR})
install(FILES ${openssl_licence} DESTINATION share/doc/kalshift RENAME LICENSE.OpenSSL)

set(bundled_names libcrypto.so.3 libssl.so.3 fips.so openssl)
install(CODE "
  set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KALSHIFT_PACKAGE_DIR}\")
  foreach(name ${bundled_names})
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${dir}/\${name}\" COMMAND_ERROR_IS_FATAL ANY)
    endif()
    execute_process(COMMAND \"${KALSHIFT_PATCHELF}\" --set-rpath \"\\$ORIGIN\" \"\${dir}/\${name}\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    message(STATUS \"Writing \${dir}/fipsmodule.cnf (openssl fipsinstall)\")
    execute_process(COMMAND \"\${dir}/openssl\" fipsinstall -quiet -module \"\${dir}/fips.so\"
                            -out \"\${dir}/fipsmodule.cnf\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
")
