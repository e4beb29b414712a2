# The layering check run over a small tree that breaks each rule once: it
# must fail and name each broken line, and pass the lines that keep to it.
#   cmake -DFIXTURE=tests/layering/fixture -P tests/layering/expect_faults.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -DQM_ROOT=${FIXTURE}
                        -P ${CMAKE_CURRENT_LIST_DIR}/check.cmake
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with wrong includes")
endif()
foreach(want
    "src/core/wrong.cpp: core may not use render (\"render/surface.h\")"
    "src/core/wrong.cpp: core may not include the system header <X11/Xlib.h>"
    "src/stray/orphan.cpp: in no module"
    "layering: 3 fault(s)")
  string(FIND "${out}" "${want}" at)
  if(at LESS 0)
    message(FATAL_ERROR "missing from the check's report: ${want}")
  endif()
endforeach()
