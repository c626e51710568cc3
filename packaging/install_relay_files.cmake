# Runs at install time (cmake --install, and CPack's staging): the relay's systemd unit and
# settings go where the prefix's system looks for them, and the unit names the installed
# program and settings. For the prefix /usr the settings go to /etc, as for every system
# package; elsewhere under the prefix. A settings file already there is the operator's: kept.
# Given: KEYHOUSE_BINDIR (relative to the prefix), KEYHOUSE_PACKAGING (the sources),
# KEYHOUSE_STAGING (a folder of the build).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(config_dir /etc/keyhouse)
else()
  set(config_dir ${CMAKE_INSTALL_PREFIX}/etc/keyhouse)
endif()
set(KEYHOUSE_RELAY_PROGRAM ${CMAKE_INSTALL_PREFIX}/${KEYHOUSE_BINDIR}/keyhouse-relay)
set(KEYHOUSE_RELAY_CONFIG ${config_dir}/relay.json)
# Staged apart for each destination: two installs of one build may run at once.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(staged ${KEYHOUSE_STAGING}/${destination}/keyhouse-relay.service)
configure_file(${KEYHOUSE_PACKAGING}/keyhouse-relay.service.in ${staged} @ONLY)
file(INSTALL ${staged} DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
if(EXISTS "$ENV{DESTDIR}${config_dir}/relay.json")
  message(STATUS "Keeping: $ENV{DESTDIR}${config_dir}/relay.json")
else()
  file(INSTALL ${KEYHOUSE_PACKAGING}/relay.json DESTINATION ${config_dir})
endif()
