# The Debian package (`make package`, CPack on the release build): the service, the built
# playground page, the manual pages, the systemd units and the class page script. Nothing runs at
# install time but what Debian's systemd helpers run for units that are not enabled.
set(PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)
set(PACKAGE_DOC share/doc/prolog-service)

# Debian wants manual pages and the changelog compressed, without a time stamp.
set(PACKAGE_GZIPPED)
foreach(source prolog_service.8 prolog-service-class.1 debian/changelog)
  get_filename_component(name ${source} NAME)
  set(gzipped ${PACKAGING_OUT}/${name}.gz)
  add_custom_command(OUTPUT ${gzipped}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PACKAGING_OUT}
    COMMAND gzip -9nc ${PACKAGING_DIR}/${source} > ${gzipped}
    DEPENDS ${PACKAGING_DIR}/${source})
  list(APPEND PACKAGE_GZIPPED ${gzipped})
endforeach()
add_custom_target(package_files ALL DEPENDS ${PACKAGE_GZIPPED})

install(TARGETS prolog_service RUNTIME DESTINATION sbin)
# Stripped as Debian's dh_strip does, without the compiler's notes.
install(CODE "execute_process(COMMAND strip --remove-section=.comment --remove-section=.note \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/sbin/prolog_service COMMAND_ERROR_IS_FATAL ANY)")
install(PROGRAMS ${PACKAGING_DIR}/prolog-service-class DESTINATION bin)
install(FILES ${PACKAGING_OUT}/prolog_service.8.gz DESTINATION share/man/man8)
install(FILES ${PACKAGING_OUT}/prolog-service-class.1.gz DESTINATION share/man/man1)
# The page as `make playground` builds it (the package target builds it first).
install(FILES ${PROJECT_SOURCE_DIR}/playground/index.html ${PROJECT_SOURCE_DIR}/playground/style.css
  DESTINATION share/prolog-service/playground)
install(FILES ${PROJECT_SOURCE_DIR}/playground/dist/playground.js ${PROJECT_SOURCE_DIR}/playground/dist/engine.js
  DESTINATION share/prolog-service/playground/dist)
# Debian 12 keeps the units of packages in /lib/systemd/system.
install(FILES
    ${PACKAGING_DIR}/systemd/prolog-service.service
    ${PACKAGING_DIR}/systemd/prolog-service@.service
    ${PACKAGING_DIR}/systemd/prolog-service-proxy@.socket
    ${PACKAGING_DIR}/systemd/prolog-service-proxy@.service
  DESTINATION /lib/systemd/system)
install(FILES ${PACKAGING_DIR}/debian/copyright ${PACKAGING_OUT}/changelog.gz
    ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/predicates.md ${PROJECT_SOURCE_DIR}/docs/openapi.yaml
  DESTINATION ${PACKAGE_DOC})
install(FILES ${PACKAGING_DIR}/debian/lintian-overrides DESTINATION share/lintian/overrides RENAME prolog-service)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME prolog-service)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Prolog service maintainers <prolog-service@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HTTP service holding one Prolog program and a live Prolog interpreter")
# Debian's extended description, one line each.
set(CPACK_PACKAGE_DESCRIPTION "A small HTTP service on port 8000 that holds one Prolog program and one live
ISO Prolog interpreter in memory: clients replace the program, add clauses,
run queries and get every solution as JSON, and download the program.
It comes with its web page (the playground), and with systemd units for one
service, or for one service per student of a class, each on a port of its own.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PACKAGING_DIR}/debian/postinst ${PACKAGING_DIR}/debian/prerm ${PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
