# bd_gui_module_beside(SUITE): the window module (internal/gui) is copied
# into the folder of the suite's executable (its area's with BD_TEST_GROUPS),
# where the program's loader looks for it: beside the executable only.
function(bd_gui_module_beside suite)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  if(TARGET ${rel}_suites)
    set(exe ${rel}_suites)
    set(dir ${CMAKE_BINARY_DIR}/tests)
  else()
    set(exe ${suite})
    set(dir ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  # One copy per folder, however many executables share it.
  string(MAKE_C_IDENTIFIER "gui_module_${dir}" copy)
  if(NOT TARGET ${copy})
    add_custom_target(${copy}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:brisel_gui> ${dir}/libbrisel_gui.so VERBATIM)
    add_dependencies(${copy} brisel_gui)
  endif()
  add_dependencies(${exe} ${copy})
endfunction()
