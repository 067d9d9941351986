# `cmake --install`: the two programs and everything a desktop, the service
# manager and the firewall tools look for, in the places XDG, freedesktop and
# Debian name, under CMAKE_INSTALL_PREFIX (the ufw profile under the system
# configuration folder, /etc for the /usr prefix).
include(GNUInstallDirs)

# The icons come from the tray's own glyph drawing, rendered at build time.
add_subdirectory(ui/icons)

install(TARGETS zyno-vivador zyno-client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/com.zynovivador.Host.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/com.zynovivador.Host.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${ZYNO_ICON_DIR}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# The unit names the installed program by its full path.
configure_file(packaging/zyno-vivador.service.in ${PROJECT_BINARY_DIR}/packaging/zyno-vivador.service
  @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/zyno-vivador.service
  DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/user)
install(FILES packaging/firewalld/zyno-vivador.xml DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/firewalld/services)
install(FILES packaging/ufw/zyno-vivador DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/ufw/applications.d)

# Manual pages from each program's --help, with Debian's help2man.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(man_dir ${PROJECT_BINARY_DIR}/man)
  set(pages)
  foreach(pair "zyno-vivador|share this computer's display with a paired phone or tablet"
                "zyno-client|the reference client of a Zyno Vivador host")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 program)
    list(GET pair 1 what)
    add_custom_command(OUTPUT ${man_dir}/${program}.1
      COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
      COMMAND ${HELP2MAN} --no-info --section=1 --name=${what}
        --version-string=${PROJECT_VERSION} --output=${man_dir}/${program}.1 $<TARGET_FILE:${program}>
      DEPENDS ${program}
      COMMENT "Writing the manual page of ${program}"
      VERBATIM)
    list(APPEND pages ${man_dir}/${program}.1)
  endforeach()
  add_custom_target(zyno_man_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man not found: no manual pages (scripts/install-deps installs it)")
endif()
