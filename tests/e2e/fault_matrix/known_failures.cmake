# Matrix cases that fail today because of a fault not yet fixed. ctest runs them with
# WILL_FAIL (and the server rescues a hanging client sooner), so each one that starts to
# pass shows up as a failure and leaves this list.
set(vt_fault_matrix_known_failures
  # A download the server accepted (150) that then delivered nothing (a close or reset of
  # the data connection, a silence, a 226 without data) empties the old local file.
  socket_get_data_connect_close
  socket_get_data_connect_reset
  socket_get_data_connect_stall
  system_active_get_data_connect_close
  system_active_get_data_connect_stall
  system_active_get_transfer_reply_wrong_code
  system_passive_get_data_connect_close
  system_passive_get_data_connect_reset
  system_passive_get_data_connect_stall
  system_passive_get_transfer_reply_wrong_code
  # A reply nobody asked for leaves the socket client one reply behind: the login or the
  # operation fails, or the next operation reads the previous command's reply (and a
  # failed download empties the old file, as above).
  socket_get_data_port_unasked
  socket_get_greeting_unasked
  socket_get_transfer_reply_unasked
  socket_get_user_unasked
  socket_list_data_port_unasked
  socket_list_transfer_reply_unasked
  socket_put_data_port_unasked
  socket_put_transfer_reply_unasked
)
foreach(name IN LISTS vt_fault_matrix_known_failures)
  set_tests_properties(Matrix/FaultMatrix.Case/${name} PROPERTIES
                       WILL_FAIL TRUE ENVIRONMENT VT_FAULT_MATRIX_KNOWN_FAILING=1)
endforeach()
