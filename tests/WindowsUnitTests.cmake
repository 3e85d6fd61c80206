# The unit tests built for Windows (the Windows build, cmake/mingw-w64-x86_64.cmake)
# into unit_tests.exe, which the Linux build runs under wine (windows.unit_tests).
# GoogleTest comes from Debian's source package (googletest), built here with
# the cross compiler.
#
# The tests are those whose code builds for Windows.  Left out, each for its
# reason:
#   - the tests of the platform layer's POSIX side and of what only POSIX has
#     (symbolic links, flock, modes and owners, ACLs and extended attributes,
#     fork, signals, terminals, FIFOs, /proc): test_diskfile, test_paths,
#     test_file_locks, test_temporary_file, test_long_paths, test_console_keys,
#     test_platform_call_checks, test_held_old_file, test_secret_descriptors,
#     test_secret_prompt, test_locked_memory, test_device_cache,
#     test_name_list, test_report_records, test_run_context, test_backup_name,
#     test_secret_switch, test_secret_first_line, test_system_fips_switch,
#     test_crypto_startup, test_openssl_errors, test_hash_sink, test_v2_*
#     rewrite, reader, writer and RSA tests: their code, or the support code
#     they share (process runner, fork runs, test mounts, pipes), is written
#     against POSIX calls;
#   - test_card_softhsm: SoftHSM2 is a Linux library.
set(KALSHIFT_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built with the cross compiler")
if(NOT EXISTS ${KALSHIFT_GTEST_SOURCE}/CMakeLists.txt)
  message(STATUS "No GoogleTest sources in ${KALSHIFT_GTEST_SOURCE}: no unit tests for Windows")
  return()
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${KALSHIFT_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

set(support ${CMAKE_CURRENT_SOURCE_DIR}/support)
add_library(kalshift_windows_test_support STATIC
  ${support}/CollectingSink.cpp ${support}/ReferenceCrypto.cpp ${support}/TempDir.cpp ${support}/TestBytes.cpp
  ${support}/TestCommon.cpp ${support}/TestRsaKeys.cpp ${support}/V1TestWriter.cpp ${support}/V2TestFiles.cpp
  ${support}/V2SlotTestSupport.cpp ${support}/WriteAll.cpp)
target_include_directories(kalshift_windows_test_support PUBLIC ${support})
target_link_libraries(kalshift_windows_test_support PUBLIC kalshift_tool kalshift_json gtest PRIVATE kalshift_warnings)

set(unit ${CMAKE_CURRENT_SOURCE_DIR}/unit)
add_executable(unit_tests
  ${unit}/test_bytebuffer.cpp ${unit}/test_card_cert_id.cpp ${unit}/test_command_line_secret.cpp
  ${unit}/test_decode_base64.cpp ${unit}/test_error_names.cpp ${unit}/test_hmac_context.cpp
  ${unit}/test_key_readers.cpp ${unit}/test_little_endian.cpp ${unit}/test_new_file_check.cpp
  ${unit}/test_printable_name.cpp ${unit}/test_public_key_pem.cpp ${unit}/test_secret_files.cpp
  ${unit}/test_unicode_paths.cpp ${unit}/test_ustring.cpp ${unit}/test_v1_aes_cbc.cpp
  ${unit}/test_v1_crypt_buffer.cpp ${unit}/test_v1_crypt_stream.cpp ${unit}/test_v1_decryptor.cpp
  ${unit}/test_v1_derive_lanes.cpp ${unit}/test_v1_hmac.cpp ${unit}/test_v1_key_derivation.cpp
  ${unit}/test_v1_random.cpp ${unit}/test_v1_records.cpp ${unit}/test_v1_user_list.cpp
  ${unit}/test_v1_writer.cpp ${unit}/test_v2_key_schedule.cpp ${unit}/test_v2_key_slots.cpp
  ${unit}/test_wiped_bytes.cpp ${unit}/test_zq_list.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tools/windows/UnitTestsMain.cpp)
target_link_libraries(unit_tests PRIVATE kalshift_windows_test_support kalshift_warnings)
set_target_properties(unit_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
