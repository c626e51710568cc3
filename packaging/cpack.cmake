# The package of the relay service (cpack in the build folder): a .deb of the
# program, its systemd unit and its settings. Built from the /usr prefix, so that the unit and
# the settings land where Debian keeps them (see install_relay_files.cmake).
set(CPACK_PACKAGE_NAME keyhouse)
set(CPACK_PACKAGE_VENDOR "Keyhouse")
set(CPACK_PACKAGE_CONTACT "Keyhouse maintainers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL relay)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENT_RELAY_DESCRIPTION
  "Keyhouse relay: rooms, lobby and matchmaking over UDP, with metrics, health and status")
set(CPACK_DEBIAN_RELAY_PACKAGE_NAME keyhouse-relay)
set(CPACK_DEBIAN_RELAY_PACKAGE_SECTION games)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RELAY_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/conffiles)
include(CPack)
