# Matrix cases that fail today because of a fault not yet fixed. ctest runs them with
# WILL_FAIL (and the server rescues a hanging client sooner), so each one that starts to
# pass shows up as a failure and leaves this list.
set(vt_fault_matrix_known_failures
  # The socket backend returns a listing that did not happen as an empty success (result 0),
  # and after a refused CWD the listing of the previous directory.
  socket_list_cwd_close
  socket_list_cwd_drip
  socket_list_cwd_garbage
  socket_list_cwd_overlong
  socket_list_cwd_reset
  socket_list_cwd_stall
  socket_list_data_connect_close
  socket_list_data_connect_reset
  socket_list_data_connect_stall
  socket_list_data_port_close
  socket_list_data_port_drip
  socket_list_data_port_garbage
  socket_list_data_port_long_code
  socket_list_data_port_overlong
  socket_list_data_port_reset
  socket_list_data_port_stall
  socket_list_data_port_unasked
  socket_list_data_port_wrong_code
  socket_list_final_reply_close
  socket_list_final_reply_drip
  socket_list_final_reply_garbage
  socket_list_final_reply_long_code
  socket_list_final_reply_reset
  socket_list_final_reply_stall
  socket_list_final_reply_wrong_code
  socket_list_mid_data_close
  socket_list_mid_data_reset
  socket_list_mid_data_stall
  socket_list_transfer_reply_close
  socket_list_transfer_reply_drip
  socket_list_transfer_reply_long_code
  socket_list_transfer_reply_overlong
  socket_list_transfer_reply_reset
  socket_list_transfer_reply_stall
  socket_list_transfer_reply_unasked
  socket_list_transfer_reply_wrong_code
  socket_list_type_close
  socket_list_type_drip
  socket_list_type_garbage
  socket_list_type_overlong
  socket_list_type_reset
  socket_list_type_stall
  # A download cut short, or longer than its announced size, with 226 is reported as success.
  socket_get_mid_data_long_data
  socket_get_mid_data_short_data
  system_active_get_mid_data_long_data
  system_active_get_mid_data_short_data
  system_passive_get_mid_data_long_data
  system_passive_get_mid_data_short_data
  # A download the server accepted (150) that then delivered nothing empties the old local
  # file.
  socket_get_data_connect_close
  socket_get_data_connect_reset
  socket_get_data_connect_stall
  socket_get_transfer_reply_unasked
  system_active_get_data_connect_close
  system_active_get_data_connect_stall
  system_active_get_transfer_reply_wrong_code
  system_passive_get_data_connect_close
  system_passive_get_data_connect_reset
  system_passive_get_data_connect_stall
  system_passive_get_transfer_reply_wrong_code
  # The engine's receive timeout restarts on every byte: a reply dripping one byte at a time
  # never times out.
  system_active_get_data_port_drip
  system_active_get_final_reply_drip
  system_active_get_transfer_reply_drip
  system_active_list_data_port_drip
  system_active_list_final_reply_drip
  system_active_list_transfer_reply_drip
  system_active_put_data_port_drip
  system_active_put_final_reply_drip
  system_active_put_transfer_reply_drip
  system_passive_get_data_port_drip
  system_passive_get_feat_drip
  system_passive_get_final_reply_drip
  system_passive_get_greeting_drip
  system_passive_get_pass_drip
  system_passive_get_transfer_reply_drip
  system_passive_get_type_drip
  system_passive_get_user_drip
  system_passive_list_data_port_drip
  system_passive_list_final_reply_drip
  system_passive_list_transfer_reply_drip
  system_passive_list_type_drip
  system_passive_put_data_port_drip
  system_passive_put_final_reply_drip
  system_passive_put_transfer_reply_drip
  system_passive_put_type_drip
  # A four-digit reply code ("2300") is read as a three-digit one.
  socket_get_transfer_reply_long_code
  socket_put_transfer_reply_long_code
  system_active_get_data_port_long_code
  system_active_get_final_reply_long_code
  system_active_list_data_port_long_code
  system_active_list_final_reply_long_code
  system_active_put_data_port_long_code
  system_active_put_final_reply_long_code
  system_passive_get_data_port_long_code
  system_passive_get_final_reply_long_code
  system_passive_get_greeting_long_code
  system_passive_get_pass_long_code
  system_passive_list_data_port_long_code
  system_passive_list_final_reply_long_code
  system_passive_put_data_port_long_code
  system_passive_put_final_reply_long_code
  # A reply nobody asked for leaves the socket client one reply behind.
  socket_get_data_port_unasked
  socket_get_greeting_unasked
  socket_get_user_unasked
  socket_put_data_port_unasked
  socket_put_transfer_reply_unasked
)
foreach(name IN LISTS vt_fault_matrix_known_failures)
  set_tests_properties(Matrix/FaultMatrix.Case/${name} PROPERTIES
                       WILL_FAIL TRUE ENVIRONMENT VT_FAULT_MATRIX_KNOWN_FAILING=1)
endforeach()
