# sim suites
