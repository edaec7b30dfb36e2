# The device service's session: whatever a client sends over the socket.
suite_add_fuzz(torv1284_session
  SOURCES ${CMAKE_SOURCE_DIR}/tests/torv1284/service/SessionFuzz.cpp
  LIBS torv1284_service
  CORPUS ${CMAKE_SOURCE_DIR}/fuzz/corpus/torv1284_session)
set_target_properties(torv1284_session_replay PROPERTIES AUTOMOC OFF)
set_tests_properties(torv1284_session_replay PROPERTIES TIMEOUT 120)
