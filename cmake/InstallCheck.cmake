# Installs the build into a fresh prefix and runs the installed programs from there.
# cmake -DBUILD_DIR=... -DPREFIX=... -DBIN_DIR=bin -DDATA_DIR=share/keyhouse -P InstallCheck.cmake
foreach(variable BUILD_DIR PREFIX BIN_DIR DATA_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "InstallCheck: ${variable} is not set")
  endif()
endforeach()

function(run_checked)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${PREFIX} RESULT_VARIABLE result
    OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "InstallCheck: '${command}' failed (${result}):\n${output}")
  endif()
endfunction()

file(REMOVE_RECURSE ${PREFIX})
file(MAKE_DIRECTORY ${PREFIX})
run_checked(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

foreach(program keyhouse keyhouse-relay keyhouse-loadgen)
  if(NOT EXISTS ${PREFIX}/${BIN_DIR}/${program})
    message(FATAL_ERROR "InstallCheck: ${program} is not installed in ${PREFIX}/${BIN_DIR}")
  endif()
endforeach()
file(GLOB maps ${PREFIX}/${DATA_DIR}/maps/*.map)
if(NOT maps)
  message(FATAL_ERROR "InstallCheck: no map files in ${PREFIX}/${DATA_DIR}/maps")
endif()

# Every installed map is playable, and the installed program finds them by itself.
run_checked(${PREFIX}/${BIN_DIR}/keyhouse check-maps --maps-dir ${PREFIX}/${DATA_DIR}/maps)
run_checked(${PREFIX}/${BIN_DIR}/keyhouse check-maps)
run_checked(${PREFIX}/${BIN_DIR}/keyhouse-relay --help)
run_checked(${PREFIX}/${BIN_DIR}/keyhouse-loadgen --help)

# The maps it checks are the installed ones, not the source tree's: a broken one put beside them
# is found.
set(broken ${PREFIX}/${DATA_DIR}/maps/zz_broken.map)
file(WRITE ${broken} "not a map\n")
execute_process(COMMAND ${PREFIX}/${BIN_DIR}/keyhouse check-maps WORKING_DIRECTORY ${PREFIX}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(FIND "${output}" "zz_broken.map" named)
if(result EQUAL 0 OR named EQUAL -1)
  message(FATAL_ERROR "InstallCheck: the installed keyhouse did not check the installed maps "
    "(${result}):\n${output}")
endif()
file(REMOVE_RECURSE ${PREFIX})
