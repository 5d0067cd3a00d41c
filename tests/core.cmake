# core suites
