# Run by CPack on the staged files before it builds the .deb: what Debian
# wants in a binary package beyond the plain install (compressed man page and
# changelog, the copyright file, binaries without build notes).
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/${CPACK_ZARV_DOCDIR}")

execute_process(COMMAND "${CPACK_ZARV_STRIP}" --remove-section=.comment --remove-section=.note
                        "${root}/bin/zarv" COMMAND_ERROR_IS_FATAL ANY)

file(COPY "${CPACK_ZARV_DEBIAN_DIR}/copyright" DESTINATION "${doc}")

# A native package's changelog, made from the version's section of NEWS.md:
# its items ("- " and lines indented by two) become the entry's items.
file(READ "${CPACK_ZARV_NEWS}" news)
string(FIND "${news}" "\n## ${CPACK_PACKAGE_VERSION}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "NEWS.md has no section \"## ${CPACK_PACKAGE_VERSION}\"")
endif()
string(LENGTH "\n## ${CPACK_PACKAGE_VERSION}\n" heading)
math(EXPR at "${at} + ${heading}")
string(SUBSTRING "${news}" ${at} -1 items)
string(FIND "${items}" "\n## " end)
string(SUBSTRING "${items}" 0 ${end} items)
string(STRIP "${items}" items)
string(REPLACE "`" "" items "\n${items}")
string(REPLACE "\n  " "\n    " items "${items}")
string(REPLACE "\n- " "\n  * " items "${items}")
if(NOT items MATCHES "^\n  \\* ")
  message(FATAL_ERROR "NEWS.md: the section of ${CPACK_PACKAGE_VERSION} has no items")
endif()
# string(TIMESTAMP) honours SOURCE_DATE_EPOCH (scripts/package.sh sets it).
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
     "zarv (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n${items}\n\n"
     " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")

# -n: no name or time stamp in the gzip header, so that rebuilds match.
foreach(file "${doc}/changelog" "${root}/${CPACK_ZARV_MANDIR}/man1/zarv.1")
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
