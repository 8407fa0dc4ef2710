# Run by CPack on the staged files before it builds the .deb: what Debian
# wants in a binary package beyond the plain install (compressed man page and
# changelog, the copyright file, binaries without build notes).
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/${CPACK_ZARV_DOCDIR}")

execute_process(COMMAND "${CPACK_ZARV_STRIP}" --remove-section=.comment --remove-section=.note
                        "${root}/bin/zarv" COMMAND_ERROR_IS_FATAL ANY)

# 0644 whatever mode the sources' copy has (a tarball unpacked with
# another umask) or the umask of this run.
set(doc_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY "${CPACK_ZARV_DEBIAN_DIR}/copyright" DESTINATION "${doc}" FILE_PERMISSIONS ${doc_mode})

# Depends, from dpkg-shlibdeps run as dpkg-buildpackage would, for the
# package's architecture (a cross build's libraries are that architecture's);
# it wants a debian/control where it runs. The deb generator reads the
# variable after this script.
set(shlibdeps_dir "${CPACK_TEMPORARY_DIRECTORY}/../shlibdeps")
file(REMOVE_RECURSE "${shlibdeps_dir}")
file(WRITE "${shlibdeps_dir}/debian/control" "")
set(ENV{DEB_HOST_ARCH} "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
execute_process(COMMAND dpkg-shlibdeps -O "-e${root}/bin/zarv" WORKING_DIRECTORY "${shlibdeps_dir}"
                OUTPUT_VARIABLE shlibs OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE warnings
                RESULT_VARIABLE failed)
# Its one warning about a staged binary outside debian/ is no news.
string(REGEX REPLACE "[^\n]*should already be installed in their package's directory\n" ""
                     warnings "${warnings}")
if(failed)
  message(FATAL_ERROR "dpkg-shlibdeps failed:\n${warnings}")
elseif(NOT warnings STREQUAL "")
  message(WARNING "dpkg-shlibdeps: ${warnings}")
endif()
file(REMOVE_RECURSE "${shlibdeps_dir}")
# The library's package is libcurl4, or libcurl4t64 since Debian 13.
if(NOT shlibs MATCHES "^shlibs:Depends=(.*(libcurl4[a-z0-9]*) \\(>= ([^)]+)\\).*)$")
  message(FATAL_ERROR "dpkg-shlibdeps named no libcurl4 version: ${shlibs}")
endif()
set(depends "${CMAKE_MATCH_1}")
set(curl "${CMAKE_MATCH_2}")
set(found "${CMAKE_MATCH_3}")
execute_process(COMMAND dpkg --compare-versions "${found}" lt "${CPACK_ZARV_LIBCURL_MIN}"
                RESULT_VARIABLE older)
if(older EQUAL 0)
  string(REPLACE "${curl} (>= ${found})" "${curl} (>= ${CPACK_ZARV_LIBCURL_MIN})" depends
                 "${depends}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")

# A native package's changelog, made from the version's section of NEWS.md:
# its items ("- " and lines indented by two) become the entry's items.
file(READ "${CPACK_ZARV_NEWS}" news)
string(FIND "${news}" "\n## ${CPACK_ZARV_NEWS_VERSION}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "NEWS.md has no section \"## ${CPACK_ZARV_NEWS_VERSION}\"")
endif()
string(LENGTH "\n## ${CPACK_ZARV_NEWS_VERSION}\n" heading)
math(EXPR at "${at} + ${heading}")
string(SUBSTRING "${news}" ${at} -1 items)
string(FIND "${items}" "\n## " end)
string(SUBSTRING "${items}" 0 ${end} items)
string(STRIP "${items}" items)
string(REPLACE "`" "" items "\n${items}")
string(REPLACE "\n  " "\n    " items "${items}")
string(REPLACE "\n- " "\n  * " items "${items}")
if(NOT items MATCHES "^\n  \\* ")
  message(FATAL_ERROR "NEWS.md: the section of ${CPACK_ZARV_NEWS_VERSION} has no items")
endif()
# string(TIMESTAMP) honours SOURCE_DATE_EPOCH (scripts/package.sh sets it).
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
     "zarv (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n${items}\n\n"
     " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")
file(CHMOD "${doc}/changelog" FILE_PERMISSIONS ${doc_mode})

# -n: no name or time stamp in the gzip header, so that rebuilds match.
foreach(file "${doc}/changelog" "${root}/${CPACK_ZARV_MANDIR}/man1/zarv.1")
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
