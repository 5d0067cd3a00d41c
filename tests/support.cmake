# The test support's own checks (tests/support): the table of expected
# requests.  One case loads the library (flash semaphore, key 980).
vtfc_add_test(support_test
  SOURCES support_test.cpp
  LIBS vt_lifecycle vtfcsim
  ISOLATED)
