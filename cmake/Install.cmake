# What `cmake --install` puts under the prefix, and the Debian package that
# `cpack -G DEB` makes of the same files.
include(GNUInstallDirs)

# Directories made by the install get these, whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(zarv_dist ${PROJECT_SOURCE_DIR}/dist)
set(zarv_dist_out ${PROJECT_BINARY_DIR}/dist)
# systemd looks for user and system units in lib/systemd of its prefix, never
# in a multiarch library directory.
set(ZARV_USER_UNIT_DIR lib/systemd/user)
set(ZARV_SYSTEM_UNIT_DIR lib/systemd/system)

install(TARGETS zarv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${zarv_dist}/zarv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${zarv_dist}/bash-completion/zarv
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The services and the crontab name the installed binary by its full path.
# Each data set has a user service and timer, and a system service and timer
# template for a service user (zarv-jobs@USER), all in the same sandbox.
set(zarv_unit_targets -t "the target sites")
set(zarv_unit_channels -c "the channel configuration")
set(zarv_unit_jobs -j "the recording job list")
file(READ ${zarv_dist}/systemd/sandbox.conf zarv_unit_sandbox)
string(STRIP "${zarv_unit_sandbox}" zarv_unit_sandbox)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zarv_dist}/systemd/sandbox.conf)
foreach(set targets channels jobs)
  list(GET zarv_unit_${set} 0 zarv_unit_option)
  list(GET zarv_unit_${set} 1 zarv_unit_what)
  set(timer ${zarv_dist}/systemd/zarv-${set}.timer)
  configure_file(${zarv_dist}/systemd/zarv-user.service.in
                 ${zarv_dist_out}/systemd/user/zarv-${set}.service @ONLY)
  install(FILES ${zarv_dist_out}/systemd/user/zarv-${set}.service ${timer}
          DESTINATION ${ZARV_USER_UNIT_DIR})
  configure_file(${zarv_dist}/systemd/zarv-system.service.in
                 ${zarv_dist_out}/systemd/system/zarv-${set}@.service @ONLY)
  install(FILES ${zarv_dist_out}/systemd/system/zarv-${set}@.service
          DESTINATION ${ZARV_SYSTEM_UNIT_DIR})
  install(FILES ${timer} DESTINATION ${ZARV_SYSTEM_UNIT_DIR} RENAME zarv-${set}@.timer)
endforeach()

configure_file(${zarv_dist}/examples/crontab.in ${zarv_dist_out}/examples/crontab @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README's pages by topic, where its links find them.
set(zarv_doc_pages
    architecture.md
    benchmark.md
    checking.md
    data-directory.md
    hooks.md
    monitoring.md
    packaging.md
    result-codes.md
    root-runs.md
    systemd.md
    usage.md)
list(TRANSFORM zarv_doc_pages PREPEND ${PROJECT_SOURCE_DIR}/docs/)
install(FILES ${zarv_doc_pages} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES ${zarv_dist_out}/examples/crontab ${zarv_dist}/examples/logrotate.conf
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(PROGRAMS ${zarv_dist}/examples/action.sh DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The Debian package: `cpack -G DEB` in a build configured with
# CMAKE_INSTALL_PREFIX=/usr (scripts/package.sh does that).
set(CPACK_PACKAGE_NAME zarv)
set(CPACK_PACKAGE_VERSION ${ZARV_PACKAGE_VERSION})
# The package is of the architecture the compiler builds for, not the build
# machine's: a cross build makes an arm64 or armhf package.
find_program(ZARV_DPKG_ARCHITECTURE dpkg-architecture)
if(ZARV_DPKG_ARCHITECTURE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE zarv_target
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${ZARV_DPKG_ARCHITECTURE} -t ${zarv_target} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
set(CPACK_PACKAGE_CONTACT "zarv maintainers <maintainers@users.noreply.c-seed-b40fc050.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "sync a personal video recorder with its TV-listing service")
set(CPACK_PACKAGE_DESCRIPTION
    "zarv registers a personal video recorder (PVR) installation with its\n"
    "TV-listing and recording web service. Run from cron or a systemd timer,\n"
    "it then fetches the target sites, the channel configuration and the\n"
    "recording job list when they are due, stores each data set that the\n"
    "service has a newer version of, and runs that data set's action hook so\n"
    "that the recorder can apply it.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# The units name the binary under CMAKE_INSTALL_PREFIX, so the package installs
# there too.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: what dpkg-shlibdeps finds the binary needs, with libcurl's
# version raised to the first that has every option zarv sets (the symbols
# cannot tell: CURLOPT_PROTOCOLS_STR is 7.85's). cmake/DebianFiles.cmake
# works it out on the staged binary.
set(CPACK_ZARV_LIBCURL_MIN 7.85.0)
# The built-in service address is https; cron or the units run zarv, and
# logrotate the example's rotation.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cron | systemd, logrotate")
# Debian's compressed man page and changelog, and its copyright file, only in
# the package.
set(CPACK_ZARV_DEBIAN_DIR ${zarv_dist}/debian)
# The maintainer scripts tell the running systemd managers of the units the
# package adds, changes and takes away; they share one helper.
file(READ ${zarv_dist}/debian/each-user-manager.sh zarv_each_user_manager)
string(STRIP "${zarv_each_user_manager}" zarv_each_user_manager)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                       ${zarv_dist}/debian/each-user-manager.sh)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA)
foreach(script postinst prerm postrm)
  configure_file(${zarv_dist}/debian/${script}.in ${zarv_dist_out}/debian/${script} @ONLY)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${zarv_dist_out}/debian/${script})
endforeach()
# 0755 scripts, whatever the umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_ZARV_NEWS ${PROJECT_SOURCE_DIR}/NEWS.md)
set(CPACK_ZARV_NEWS_VERSION ${ZARV_VERSION_TEXT})
set(CPACK_ZARV_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_ZARV_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_ZARV_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianFiles.cmake)
include(CPack)
