# Matrix cases that fail today because of a fault not yet fixed. ctest runs them with
# WILL_FAIL (and the server rescues a hanging client sooner), so each one that starts to
# pass shows up as a failure and leaves this list.
set(vt_fault_matrix_known_failures
)
foreach(name IN LISTS vt_fault_matrix_known_failures)
  set_tests_properties(Matrix/FaultMatrix.Case/${name} PROPERTIES
                       WILL_FAIL TRUE ENVIRONMENT VT_FAULT_MATRIX_KNOWN_FAILING=1)
endforeach()
