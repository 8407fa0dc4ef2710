# Run by CPack on the staged files before it builds the .deb: what Debian
# wants in a binary package beyond the plain install (compressed man page and
# changelog, the copyright file, binaries without build notes).
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/${CPACK_ZARV_DOCDIR}")

execute_process(COMMAND "${CPACK_ZARV_STRIP}" --remove-section=.comment --remove-section=.note
                        "${root}/bin/zarv" COMMAND_ERROR_IS_FATAL ANY)

file(COPY "${CPACK_ZARV_DEBIAN_DIR}/copyright" DESTINATION "${doc}")

# A native package's changelog; the history itself is the project's.
# string(TIMESTAMP) honours SOURCE_DATE_EPOCH.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
     "zarv (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
     "  * zarv ${CPACK_PACKAGE_VERSION}.\n\n"
     " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")

# -n: no name or time stamp in the gzip header, so that rebuilds match.
foreach(file "${doc}/changelog" "${root}/${CPACK_ZARV_MANDIR}/man1/zarv.1")
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
