# foundation suites: debug log, status codes and texts, semaphores
vtfc_add_test(foundation_status_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_status.cpp
  LIBS vt_hxapi vt_hbacommon)

# These use the host-wide semaphore keys and files in /tmp.
vtfc_add_test(foundation_log_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_log.cpp
  LIBS vt_core Threads::Threads
  ISOLATED)
vtfc_add_test(foundation_sem_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sem.cpp
  LIBS vt_core
  ISOLATED)

# The log helpers by meaning against the primitive print calls.
vtfc_add_test(log_helpers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_helpers_test.cpp
  LIBS vt_core)
